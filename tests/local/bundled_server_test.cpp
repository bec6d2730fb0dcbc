// The bundled local server, started when a row it serves has a batch and
// nothing answers, and stopped with the program.
#include "local/bundled_server.h"
#include "platform/files.h"
#include "server/link_store.h"
#include "services/row_settings.h"
#include "shorten/shorten_one.h"
#include "support/local_https_server.h"
#include "support/local_shortener.h"
#include "support/recording_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

// Whether nothing answers at `host` any more within a few seconds.
bool stops_answering(const std::string& host)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (answers(host) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !answers(host);
}

TEST(BundledServer, StartsWhenNeededServesTheRowAndEndsWhenUnused)
{
    const TempDir dir;
    std::vector<std::string> hosts;
    const std::string file = services_file(dir, hosts);
    const std::string data = (dir.path() / "data").string();
    {
        BundledServer bundled(QUENMARK_SERVER_PROGRAM, data, {"--services", file});
        EXPECT_FALSE(answers(hosts[2]));
        const Result<services::Listening> startup = bundled.ensure();
        ASSERT_TRUE(startup) << startup.error().reason;
        EXPECT_TRUE(bundled.started());
        EXPECT_EQ(bundled.log_file(), data + "/server.log");
        EXPECT_EQ(services::with_port("127.0.0.1", startup->ports[2]), hosts[2])
            << "the file's hosts, as it was told";

        // Its rows trust its authority alone, through their CA file, and
        // send its token.
        shorten::ServiceSpec row = shorten::built_in_catalogue()[2];
        ASSERT_TRUE(batch_preparation(bundled)(row, {}));
        EXPECT_EQ(row.host, hosts[2]);
        EXPECT_EQ(row.ca_file, bundled.ca_file());
        EXPECT_EQ(row.secrets, std::vector<std::string>{bundled.token().value_or("none")});
        const shorten::LinkOutcome outcome = shorten::shorten_one(row, "http://a.example/x");
        EXPECT_TRUE(outcome.ok) << outcome.reason;
        // Told to trust another authority, a row of the bundled server does
        // not fall back on the system's store, even one that trusts it.
        std::ifstream authority(bundled.ca_file());
        const std::string pem{std::istreambuf_iterator<char>(authority), std::istreambuf_iterator<char>()};
        const test_support::TrustedAuthority store(pem);
        row.ca_file = dir.write("other.pem", server::make_tls_identity("Someone else").ca_certificate).string();
        EXPECT_EQ(shorten::shorten_one(row, "http://a.example/x").error, ErrorKind::tls);
        row.bundled_server = false;
        EXPECT_TRUE(shorten::shorten_one(row, "http://a.example/x").ok) << "any other row does";

        // A second ask finds it listening and starts nothing more.
        EXPECT_EQ(BundledServer("", data).ensure().value_or({}), *startup);
    }
    EXPECT_TRUE(stops_answering(hosts[2])) << "it ends once no program uses it";
}

// Two programs share the server one of them started: the one that found
// it keeps it when the other ends, and it ends with the last of them.
TEST(BundledServer, TheServerLivesWhileAnyProgramUsesIt)
{
    const TempDir dir;
    const std::string data = (dir.path() / "data").string();
    auto first = std::make_unique<BundledServer>(QUENMARK_SERVER_PROGRAM, data);
    auto second = std::make_unique<BundledServer>(QUENMARK_SERVER_PROGRAM, data);
    const Result<services::Listening> started = first->ensure();
    ASSERT_TRUE(started) << started.error().reason;
    const Result<services::Listening> found = second->ensure();
    ASSERT_TRUE(found) << found.error().reason;
    EXPECT_FALSE(second->started());
    const std::string host = services::with_port("127.0.0.1", found->ports[2]);

    first.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the server looks every 100 ms
    EXPECT_TRUE(answers(host)) << "a batch of the second would lose it halfway";
    test_support::RecordingSink sink;
    const shorten::BatchOptions options{.prepare = batch_preparation(*second)};
    const std::vector<shorten::LinkRecord> records =
        shorten::run_batch({.row = shorten::built_in_catalogue()[2],
                            .entries = {"http://example.org/a", "http://example.org/b"}},
                           sink, {}, options);
    ASSERT_EQ(records.size(), 2u);
    for (const shorten::LinkRecord& record : records)
        EXPECT_EQ(record.state, shorten::RecordState::succeeded) << record.reason;
    EXPECT_EQ(second->ensure().value_or({}), *found) << "the same server, not a new one";
    EXPECT_FALSE(second->started());

    second.reset();
    EXPECT_TRUE(stops_answering(host)) << "it ends with the last program that used it";
}

// Only a data folder of the user's own is trusted: another user who owns
// or can change it could put that user's listening file, authority and
// database there, and the links would go to that user's server.
TEST(BundledServer, AFolderAnotherUserCanChangeIsNotTrusted)
{
    const TempDir dir;
    std::vector<std::string> hosts;
    const std::string file = services_file(dir, hosts);
    const std::string data = (dir.path() / "data").string();
    BundledServer bundled(QUENMARK_SERVER_PROGRAM, data, {"--services", file});
    const Result<services::Listening> startup = bundled.ensure();
    ASSERT_TRUE(startup) << startup.error().reason;
    shorten::ServiceSpec row =
        shorten::make_service_row(services::Interface::code_query, 3, hosts[2], "", "t");
    row.bundled_server = true;
    ASSERT_TRUE(batch_preparation(bundled)(row, {})); // its authority and token
    const shorten::LinkOutcome outcome = shorten::shorten_one(row, "http://a.example/x");
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    const std::string code =
        outcome.value.substr(outcome.value.rfind('/') + 1); // a code or a whole link
    const std::unordered_map<std::string, std::string> known = {
        {"http://a.example/x", "https://" + hosts[2] + "/" + code}};
    std::unordered_map<std::string, std::string> kept = known;
    keep_redirected(data, row, kept);
    EXPECT_EQ(kept, known) << "the user's own folder";

    struct Case {
        unsigned mode;
        unsigned owner; // 0: the user's (the folder is given away as root only)
        std::string reason;
    };
    const Case cases[] = {
        {0777, 0, data + " can be changed by other users"},
        {0755, 65534, data + " belongs to another user (uid 65534)"},
    };
    for (const Case& c : cases) {
        if (c.owner != 0 && geteuid() != 0)
            continue;
        ASSERT_EQ(chmod(data.c_str(), c.mode), 0);
        if (c.owner != 0) {
            ASSERT_EQ(chown(data.c_str(), c.owner, c.owner), 0);
        }
        const Result<services::Listening> refused = BundledServer(QUENMARK_SERVER_PROGRAM, data).ensure();
        ASSERT_FALSE(refused) << c.reason;
        EXPECT_EQ(refused.error().kind, ErrorKind::unsafe);
        EXPECT_EQ(refused.error().reason,
                  "本机短链服务的文件夹不能使用：" + c.reason +
                      (c.owner != 0 ? ", not to this one (uid 0)"
                                    : "; make it private with: chmod go-w " + data));
        kept = known;
        keep_redirected(data, row, kept);
        EXPECT_TRUE(kept.empty()) << c.reason;
        ASSERT_EQ(chown(data.c_str(), geteuid(), getegid()), 0);
        ASSERT_EQ(chmod(data.c_str(), 0700), 0);
    }
}

// Two users' data folders, whose servers start at the same moment for the
// build's own rows: each picks ports of its own, keeps them, and shortens
// there, its rows moved from the build's ports to its own.
TEST(BundledServer, TwoDataFoldersStartedAtOnceGetPortsOfTheirOwnAndBothShorten)
{
    const TempDir dir;
    const std::string data[2] = {(dir.path() / "one").string(), (dir.path() / "two").string()};
    BundledServer one(QUENMARK_SERVER_PROGRAM, data[0]);
    BundledServer two(QUENMARK_SERVER_PROGRAM, data[1]);
    BundledServer* servers[2] = {&one, &two};
    const shorten::ServiceSpec& row = shorten::built_in_catalogue()[2];
    ASSERT_TRUE(row.bundled_server);
    test_support::RecordingSink sinks[2];
    {
        std::vector<std::jthread> users;
        for (std::size_t i = 0; i < 2; ++i) {
            users.emplace_back([&, i] {
                const shorten::BatchOptions options{.prepare = batch_preparation(*servers[i])};
                (void)shorten::run_batch({.row = row, .entries = {"http://example.org/" + std::to_string(i)}},
                                         sinks[i], {}, options);
            });
        }
    }
    services::BundledPorts ports[2] = {};
    for (std::size_t i = 0; i < 2; ++i) {
        const Result<std::optional<services::BundledPorts>> kept =
            services::read_ports_file(services::kept_ports_file(data[i]));
        ASSERT_TRUE(kept.ok() && kept->has_value()) << data[i];
        ports[i] = **kept;
        const std::vector<shorten::LinkRecord> records = sinks[i].records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].state, shorten::RecordState::succeeded) << records[0].reason;
        const std::string origin = "https://" + services::with_port("127.0.0.1", ports[i][2]) + "/";
        EXPECT_EQ(records[0].short_link.rfind(origin, 0), 0u) << records[0].short_link;
    }
    for (const int port : ports[0])
        EXPECT_EQ(std::count(ports[1].begin(), ports[1].end(), port), 0) << "both have port " << port;
}

// A listening socket on `port` of 127.0.0.1 that never blocks; -1 when
// the port cannot be had.
int listen_on(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd, 8) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Another program has taken a port the folder keeps since the server last
// ran. That row's links fail with a reason naming the port and how to move
// the row, the batch says it once, and nothing ever connects to that
// program: it is not the user's server, whatever it answers. The other rows
// shorten as ever, and the row moved as the reason says shortens too.
TEST(BundledServer, AProgramOnAKeptPortFailsOnlyItsRowUntilTheRowMoves)
{
    const TempDir dir;
    const std::string data = (dir.path() / "data").string();
    ASSERT_TRUE(make_private_folders(data));
    const std::string file = services::kept_ports_file(data);
    services::BundledPorts kept = test_support::free_ports();
    ASSERT_TRUE(services::write_ports_file(file, kept));
    const int other = listen_on(kept[2]);
    ASSERT_GE(other, 0);

    BundledServer bundled(QUENMARK_SERVER_PROGRAM, data);
    const auto run = [&](int number, test_support::RecordingSink& sink) {
        const shorten::BatchOptions options{.prepare = batch_preparation(bundled)};
        return shorten::run_batch(
            {.row = shorten::built_in_catalogue()[static_cast<std::size_t>(number - 1)],
             .entries = {"http://example.org/a", "http://example.org/b"}},
            sink, {}, options);
    };
    test_support::RecordingSink held;
    const std::vector<shorten::LinkRecord> failed = run(3, held);
    ASSERT_EQ(failed.size(), 2u);
    const std::string reason = failed[0].reason;
    EXPECT_EQ(reason.rfind("本机服务的端口 " + std::to_string(kept[2]) +
                               " 被其他程序占用：要让第 3 行换用空闲端口，请把 " + file + " 中的 " +
                               std::to_string(kept[2]) + " 改为",
                           0),
              0u)
        << reason;
    for (const shorten::LinkRecord& record : failed) {
        EXPECT_EQ(record.state, shorten::RecordState::failed);
        EXPECT_EQ(record.reason, reason);
    }
    EXPECT_EQ(held.problems(), std::vector<std::string>{reason});
    for (const int number : {1, 6}) {
        test_support::RecordingSink sink;
        for (const shorten::LinkRecord& record : run(number, sink))
            EXPECT_EQ(record.state, shorten::RecordState::succeeded)
                << "row " << number << ": " << record.reason;
    }
    EXPECT_LT(accept(other, nullptr, nullptr), 0) << "a connection reached the other program";
    EXPECT_EQ(services::read_ports_file(file).value_or(std::nullopt), kept);

    // Moved as the reason says, while the other program keeps the port.
    kept[2] = test_support::free_port();
    ASSERT_TRUE(services::write_ports_file(file, kept));
    std::vector<shorten::LinkRecord> moved;
    for (int attempt = 0; attempt < 40; ++attempt) { // the server looks every second
        test_support::RecordingSink sink;
        moved = run(3, sink);
        if (moved.at(0).state == shorten::RecordState::succeeded)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(moved.at(0).state, shorten::RecordState::succeeded) << moved.at(0).reason;
    EXPECT_EQ(moved.at(0).short_link.rfind("https://127.0.0.1:" + std::to_string(kept[2]) + "/", 0),
              0u)
        << moved.at(0).short_link;
    EXPECT_LT(accept(other, nullptr, nullptr), 0) << "a connection reached the other program";
    close(other);
}

// Whether process `pid` has ended: gone, or a zombie not yet reaped by the
// process it was handed to.
bool ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && line.compare(name_end, 3, ") Z") == 0;
}

// The first line `fd` gives within `within`.
std::string line_from(int fd, std::chrono::milliseconds within)
{
    std::string line;
    const auto until = std::chrono::steady_clock::now() + within;
    char c = 0;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 100) == 1 && read(fd, &c, 1) == 1)
            line += c;
        else if ((wait.revents & POLLHUP) != 0)
            break;
    }
    return line;
}

// The server follows its owner out even when the owner is killed outright
// (or ends by SIGPIPE), though the thread that started it ended long before.
TEST(BundledServer, AServerEndsWithItsOwnerEvenAfterKill9)
{
    using namespace std::chrono_literals;
    // Started on new ports a few times: a port found free may be taken by
    // a test beside this one before the server binds it.
    std::optional<TempDir> dir;
    std::vector<std::string> hosts;
    std::string data;
    pid_t owner = -1;
    pid_t server = -1;
    std::string said;
    std::string logged;
    for (int attempt = 0; attempt < 3 && server <= 0; ++attempt) {
        dir.emplace();
        hosts.clear();
        const std::string file = services_file(*dir, hosts);
        data = (dir->path() / "data").string();

        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
        std::vector<std::string> args = {QUENMARK_BUNDLED_OWNER, QUENMARK_SERVER_PROGRAM, data, "--services", file};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&owner, argv[0], &files, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&files);
        close(out[1]);
        said = line_from(out[0], 15s);
        close(out[0]);
        server = said.starts_with("ready ") ? std::stoi(said.substr(6)) : -1;
        if (server <= 0) {
            kill(owner, SIGKILL);
            waitpid(owner, nullptr, 0);
            std::ifstream log(data + "/server.log");
            logged.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
            if (logged.find("cannot listen") == std::string::npos)
                break; // not a port taken meanwhile: no second try
        }
    }
    ASSERT_GT(server, 0) << said << "\n" << logged;

    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(answers(hosts[2])) << "the server must outlive the thread that started it";
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);

    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!ended(server) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(ended(server));
    if (!ended(server))
        kill(server, SIGKILL);
    EXPECT_FALSE(answers(hosts[2]));
    std::ifstream log(data + "/server.log");
    logged.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("stopping: no program uses it any more"), std::string::npos) << logged;
}

TEST(BundledServer, AServerThatCannotStartIsAProblemNamingItsLog)
{
    const TempDir dir;
    const std::string data = (dir.path() / "data").string();
    struct Case {
        std::string program;
        std::string says;
    };
    const std::string silent = dir.write("silent", "#!/bin/sh\nsleep 5\n").string();
    std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
    const Case cases[] = {
        {"", "找不到本机短链服务的程序"},
        {"/bin/false", "启动后随即退出，详见 " + data + "/server.log"},
        {silent, "在 1 秒内没有应答，详见 " + data + "/server.log"},
    };
    for (const Case& c : cases) {
        BundledServer bundled(c.program, data);
        const Result<services::Listening> startup = bundled.ensure({}, 1000);
        ASSERT_FALSE(startup) << c.program;
        EXPECT_NE(startup.error().reason.find(c.says), std::string::npos) << startup.error().reason;
    }
}

// What `argv` writes to its standard output and error, run with `env`.
std::string output_of(std::vector<std::string> argv, std::vector<std::string> env)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return "no pipe";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files, out[1], STDERR_FILENO);
    const auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (std::string& s : strings)
            list.push_back(s.data());
        list.push_back(nullptr);
        return list;
    };
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0].c_str(), &files, nullptr, pointers(argv).data(), pointers(env).data());
    posix_spawn_file_actions_destroy(&files);
    close(out[1]);
    std::string got;
    char buffer[512];
    for (ssize_t n; failed == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    if (failed == 0)
        waitpid(pid, nullptr, 0);
    return got;
}

// A short link the history kept for a row of the bundled server is reused
// only where the server listens now: at the port its folder keeps (or the
// one it listens on), with a code its database still holds. With no port
// kept (ports.json removed), the next server picks new ones: nothing is.
TEST(ReuseConfirmation, KeepsOnlyTheLinksAtThePortTheServerHoldsNow)
{
    TempDir data;
    const shorten::ServiceSpec row = shorten::built_in_catalogue()[2];
    ASSERT_TRUE(row.bundled_server);
    std::string code;
    {
        server::LinkStore links(services::link_database_file(data.path().string()));
        code = links.code_for(3, "https://a.example/");
        ASSERT_FALSE(code.empty());
    }
    const std::string at_8443 = "https://127.0.0.1:8443/" + code;
    const std::string at_42021 = "https://127.0.0.1:42021/" + code;
    const std::unordered_map<std::string, std::string> found = {
        {"https://a.example/", at_42021},
        {"https://b.example/", at_8443},
        {"https://c.example/", at_42021 + "x"}};
    const auto confirmed = reuse_confirmation(data.path().string());

    std::unordered_map<std::string, std::string> known = found;
    confirmed(row, known);
    EXPECT_TRUE(known.empty());

    ASSERT_TRUE(services::write_ports_file(services::kept_ports_file(data.path().string()),
                                           {42019, 42020, 42021, 42022, 42023, 42024}));
    known = found;
    confirmed(row, known);
    EXPECT_EQ(known,
              (std::unordered_map<std::string, std::string>{{"https://a.example/", at_42021}}));
}

// Without HOME no place can be named: each message says which variable is
// missing rather than showing an empty path.
TEST(NoHome, MessagesNameTheVariableInsteadOfAnEmptyPath)
{
    const services::Environment no_home = [](std::string_view) { return std::optional<std::string>(); };
    const struct {
        const char* where;
        std::string message;
        const char* also; // what else it must name
    } cases[] = {
        {"bundled server",
         BundledServer(QUENMARK_SERVER_PROGRAM, services::bundled_server_data_dir(no_home)).ensure().error().reason,
         "XDG_DATA_HOME"},
        {"services file", services::save_services({}, services::user_services_path(no_home), no_home).error,
         "XDG_CONFIG_HOME"},
        // With an address it refuses, so that it could not stay running.
        {"server program", output_of({QUENMARK_SERVER_PROGRAM, "--listen", "0.0.0.0"}, {"PATH=/usr/bin:/bin"}),
         "--data DIR"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(c.message.find("HOME is not set"), std::string::npos) << c.where << ": " << c.message;
        EXPECT_NE(c.message.find(c.also), std::string::npos) << c.where << ": " << c.message;
        EXPECT_EQ(c.message.find("  "), std::string::npos) << c.where << ": " << c.message;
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
