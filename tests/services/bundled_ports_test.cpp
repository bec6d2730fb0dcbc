// The bundled server's ports file: read back exactly as written, and
// refused whole when it could send a row to a port that is not its own.
#include "services/bundled_ports.h"
#include "support/local_https_server.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quenmark::services {
namespace {

TEST(BundledPorts, AFileReadsBackAsWrittenAndPrivately)
{
    const test_support::TempDir dir;
    const std::string file = kept_ports_file(dir.path().string());
    const Result<std::optional<BundledPorts>> none = read_ports_file(file);
    ASSERT_TRUE(none.ok()) << none.error().reason;
    EXPECT_FALSE(none->has_value()) << "no file: no ports kept yet";

    const BundledPorts ports = {40001, 40002, 1, 65535, 40005, 8443};
    ASSERT_TRUE(write_ports_file(file, ports).ok());
    const Result<std::optional<BundledPorts>> read = read_ports_file(file);
    ASSERT_TRUE(read.ok()) << read.error().reason;
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, ports);
    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(BundledPorts, AnythingButSixDifferentPortsIsRefused)
{
    const char* const refused[] = {
        "",
        "not json",
        "[40001, 40002, 40003, 40004, 40005, 40006]",
        R"({"ports": [40001, 40002, 40003, 40004, 40005]})",
        R"({"ports": [40001, 40002, 40003, 40004, 40005, 40006, 40007]})",
        R"({"ports": [40001, 40002, 40003, 40004, 40005, 40001]})",
        R"({"ports": [0, 40002, 40003, 40004, 40005, 40006]})",
        R"({"ports": [40001, 40002, 40003, 40004, 40005, 65536]})",
        R"({"ports": [-40001, 40002, 40003, 40004, 40005, 40006]})",
        R"({"ports": [40001.5, 40002, 40003, 40004, 40005, 40006]})",
        R"({"ports": ["40001", 40002, 40003, 40004, 40005, 40006]})",
        R"({"ports": [40001, 40002, 40003, 40004, 40005, 40006], "more": 1})",
    };
    for (const char* content : refused) {
        const Result<BundledPorts> parsed = parse_ports(content, "/d/ports.json");
        ASSERT_FALSE(parsed.ok()) << content;
        EXPECT_EQ(parsed.error().kind, ErrorKind::invalid) << content;
        EXPECT_EQ(parsed.error().reason.rfind("/d/ports.json: ", 0), 0u) << parsed.error().reason;
    }
}

// The listening file: the ports file's six ports, and the rows that wait
// for theirs.
TEST(BundledPorts, AListeningFileSaysWhichRowsWaitForTheirPort)
{
    const BundledPorts ports = {40001, 40002, 40003, 40004, 40005, 40006};
    const Listening held{.ports = ports, .held = {false, false, true, false, false, true}};
    EXPECT_EQ(render_listening(held),
              "{\"held\":[3,6],\"ports\":[40001,40002,40003,40004,40005,40006]}\n");
    EXPECT_EQ(render_listening({.ports = ports}), render_ports(ports))
        << "none held: the ports file's text";
    EXPECT_EQ(parse_listening(render_listening(held), "f").value_or({}), held);
    EXPECT_EQ(parse_listening(render_ports(ports), "f").value_or(held), Listening{.ports = ports});
    const char* const refused[] = {
        R"({"ports": [40001, 40002, 40003, 40004, 40005, 40006], "held": [0]})",
        R"({"ports": [40001, 40002, 40003, 40004, 40005, 40006], "held": [7]})",
        R"({"ports": [40001, 40002, 40003, 40004, 40005, 40006], "held": [3, 3]})",
        R"({"ports": [40001, 40002, 40003, 40004, 40005, 40006], "held": 3})",
        R"({"ports": [40001, 40002, 40003, 40004, 40005, 40006], "held": [], "more": 1})",
        R"({"ports": [40001, 40002, 40003, 40004, 40005], "held": []})",
        R"({"held": [3]})",
    };
    for (const char* content : refused) {
        const Result<Listening> parsed = parse_listening(content, "/d/listening.json");
        ASSERT_FALSE(parsed.ok()) << content;
        EXPECT_EQ(parsed.error().reason.rfind("/d/listening.json: ", 0), 0u)
            << parsed.error().reason;
    }
}

TEST(BundledPorts, AHostTakesThePortWhateverItsForm)
{
    const struct {
        const char* host;
        const char* moved;
    } cases[] = {
        {"127.0.0.1:8441", "127.0.0.1:40001"},
        {"127.0.0.1", "127.0.0.1:40001"},
        {"localhost:8441", "localhost:40001"},
        {"[::1]:8441", "[::1]:40001"},
        {"[::1]", "[::1]:40001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_port(c.host, 40001), c.moved) << c.host;
}

} // namespace
} // namespace quenmark::services
