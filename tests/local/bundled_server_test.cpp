// The bundled local server, started when a row it serves has a batch and
// nothing answers, and stopped with the program.
#include "local/bundled_server.h"
#include "shorten/shorten_one.h"
#include "support/local_https_server.h"
#include "support/local_shortener.h"

#include <gtest/gtest.h>

namespace quenmark::local {
namespace {

using test_support::TempDir;

// A services file for the server with every row on a free port.
std::string services_file(const TempDir& dir, std::vector<std::string>& hosts)
{
    std::string rows;
    const char* codes[] = {"a", "b", "", "d", "", ""};
    for (int n = 1; n <= 6; ++n) {
        hosts.push_back("127.0.0.1:" + std::to_string(test_support::free_port()));
        rows += std::string(n > 1 ? "," : "") + "{\"number\": " + std::to_string(n) + ", \"host\": \"" + hosts.back()
                + "\", \"failure_tag\": \"t\", \"caption\": \"c\""
                + (*codes[n - 1] != '\0' ? std::string(", \"target_code\": \"") + codes[n - 1] + "\"" : std::string())
                + (n == 1 ? ", \"tooltip_domains\": [\"x\", \"y\"]" : "") + "}";
    }
    return dir.write("services.json", "{\"services\": [" + rows + "]}").string();
}

TEST(BundledServer, StartsWhenNeededServesTheRowAndStopsWithItsOwner)
{
    const TempDir dir;
    std::vector<std::string> hosts;
    const std::string file = services_file(dir, hosts);
    const std::string data = (dir.path() / "data").string();
    {
        BundledServer bundled(QUENMARK_SERVER_PROGRAM, data, {"--services", file});
        EXPECT_FALSE(answers(hosts[2]));
        const Startup startup = bundled.ensure(hosts[2]);
        ASSERT_TRUE(startup.ok) << startup.problem;
        EXPECT_TRUE(bundled.started());
        EXPECT_EQ(startup.log, data + "/server.log");

        // Its rows trust its authority alone, through their CA file.
        shorten::ServiceSpec row = shorten::make_service_row(3, hosts[2], "", "t");
        row.ca_file = data + "/ca.pem";
        const shorten::LinkOutcome outcome = shorten::shorten_one(row, "http://a.example/x");
        EXPECT_TRUE(outcome.ok) << outcome.reason;

        // A second ask finds it answering and starts nothing more.
        EXPECT_TRUE(bundled.ensure(hosts[2]).ok);
    }
    EXPECT_FALSE(answers(hosts[2])); // stopped with its owner
}

TEST(BundledServer, AServerThatCannotStartIsAProblemNamingItsLog)
{
    const TempDir dir;
    const std::string data = (dir.path() / "data").string();
    const std::string host = "127.0.0.1:" + std::to_string(test_support::free_port());
    struct Case {
        std::string program;
        std::string says;
    };
    const std::string silent = dir.write("silent", "#!/bin/sh\nsleep 5\n").string();
    std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
    const Case cases[] = {
        {"", "was not found"},
        {"/bin/false", "stopped at once; see " + data + "/server.log"},
        {silent, "did not answer within 1 s; see " + data + "/server.log"},
    };
    for (const Case& c : cases) {
        BundledServer bundled(c.program, data);
        const Startup startup = bundled.ensure(host, {}, 1000);
        EXPECT_FALSE(startup.ok) << c.program;
        EXPECT_NE(startup.problem.find(c.says), std::string::npos) << startup.problem;
    }
}

TEST(BundledServer, TheProgramIsFoundWhereABuildOrAnInstallPutsIt)
{
    const TempDir dir;
    const auto make = [&](const std::string& path) {
        std::filesystem::create_directories((dir.path() / path).parent_path());
        dir.write(path, "#!/bin/sh\n");
        std::filesystem::permissions(dir.path() / path, std::filesystem::perms::owner_all);
        return (dir.path() / path).string();
    };
    std::filesystem::create_directories(dir.path() / "bin");
    std::filesystem::create_directories(dir.path() / "src/app");
    EXPECT_EQ(find_server_program((dir.path() / "bin/quenmark").string()), "");
    make("libexec/quenmark/quenmark-server");
    EXPECT_EQ(find_server_program((dir.path() / "bin/quenmark").string()),
              (dir.path() / "bin/../libexec/quenmark/quenmark-server").string());
    make("src/server/quenmark-server");
    EXPECT_EQ(find_server_program((dir.path() / "src/app/quenmark").string()),
              (dir.path() / "src/app/../server/quenmark-server").string());
}

} // namespace
} // namespace quenmark::local
