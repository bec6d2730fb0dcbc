// The quenmark-cli program itself, run as a script would run it, against
// the local shortening server.
#include "cli/run.h"
#include "quenmark_version.h"
#include "records/records.h"
#include "support/local_shortener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quenmark::cli {
namespace {

using shorten::RecordState;
using test_support::LocalShortener;
using test_support::TempDir;

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program's standard descriptors, when not the usual files.
struct Standard {
    std::vector<int> closed; // of 0, 1 and 2
    int output = -1;         // the test's descriptor to use as standard output
    // Started with SIGPIPE ignored, as some launchers do; otherwise with its
    // default action, as from a terminal.
    bool pipe_signal_ignored = false;
};

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

class CliProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(local.valid());
        // The local server's rows, as a services file of the user's.
        std::string rows;
        for (const auto& endpoint : local.services().services) {
            rows += std::string(rows.empty() ? "" : ",\n") + "{\"number\": " + std::to_string(endpoint.number)
                    + ", \"host\": \"" + endpoint.host + "\", \"failure_tag\": \"" + endpoint.failure_tag
                    + "\", \"caption\": \"" + endpoint.caption + "\""
                    + (endpoint.target_code.empty() ? "" : ", \"target_code\": \"" + endpoint.target_code + "\"")
                    + "}";
        }
        services = home.write("services.json", "{\"services\": [\n" + rows + "\n]}").string();
    }

    // Starts the program with `arguments` and `input` on standard input;
    // its output goes to files in `home`, unless `standard` says otherwise.
    pid_t start(const std::vector<std::string>& arguments, const std::string& input = {},
                const std::vector<std::string>& extra_environment = {}, const Standard& standard = {})
    {
        const std::string in = home.write("in", input).string();
        out = home.path() / "out";
        err = home.path() / "err";
        std::vector<std::string> words = {QUENMARK_CLI_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        // Nothing of the user's: no remembered service, no services file.
        std::vector<std::string> variables = {"XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                              "XDG_DATA_HOME=" + (home.path() / "data").string()};
        variables.insert(variables.end(), extra_environment.begin(), extra_environment.end());
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).rfind("XDG_", 0) != 0)
                variables.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const auto closed = [&standard](int fd) {
            return std::find(standard.closed.begin(), standard.closed.end(), fd) != standard.closed.end();
        };
        // The files exist either way, for wait_for to read.
        std::ofstream(out, std::ios::trunc).close();
        std::ofstream(err, std::ios::trunc).close();
        if (closed(0))
            posix_spawn_file_actions_addclose(&files, 0);
        else
            posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
        if (standard.output >= 0)
            posix_spawn_file_actions_adddup2(&files, standard.output, 1);
        else if (closed(1))
            posix_spawn_file_actions_addclose(&files, 1);
        else
            posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (closed(2))
            posix_spawn_file_actions_addclose(&files, 2);
        else
            posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
        // This process ignores SIGPIPE (its server does), and an ignored
        // signal stays ignored in the program unless set back.
        struct sigaction ignore {}, before {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &before);
        if (!standard.pipe_signal_ignored)
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), envp.data()), 0);
        sigaction(SIGPIPE, &before, nullptr);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&files);
        return pid;
    }

    // Waits for the program to end; one still running after `limit` is
    // killed, and its status is that of SIGKILL.
    Finished wait_for(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        Finished finished;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        pid_t ended = 0;
        while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ended == 0) {
            kill(pid, SIGKILL);
            ended = waitpid(pid, &status, 0);
        }
        if (ended == pid)
            finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        finished.out = read_file(out);
        finished.err = read_file(err);
        return finished;
    }

    Finished run_program(const std::vector<std::string>& arguments, const std::string& input = {},
                         const std::vector<std::string>& extra_environment = {})
    {
        return wait_for(start(arguments, input, extra_environment));
    }

    LocalShortener local;
    TempDir home;
    std::string services;
    std::filesystem::path out;
    std::filesystem::path err;
};

TEST_F(CliProgram, VersionAndHelp)
{
    const Finished version = run_program({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("quenmark-cli ") + QUENMARK_VERSION + "\n");
    const Finished help = run_program({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: quenmark-cli [OPTIONS] [FILE...]", 0), 0u);
    EXPECT_NE(help.out.find("Example:\n  quenmark-cli "), std::string::npos);
}

TEST_F(CliProgram, UsageAndServicesFileErrorsEndWithStatusTwoAndOneLine)
{
    const std::string broken = home.write("broken.json", "{\"services\": [").string();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--jobs=99"}, std::vector<std::string>{"--services", broken},
          std::vector<std::string>{"--services", services, (home.path() / "nothing.txt").string()}}) {
        const Finished finished = run_program(arguments, "http://a.example/1\n");
        EXPECT_EQ(finished.status, exit_usage) << arguments[0];
        EXPECT_EQ(finished.out, "");
        EXPECT_EQ(finished.err.rfind("quenmark-cli: ", 0), 0u) << finished.err;
        EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
    }
}

TEST_F(CliProgram, APipeInTheBoxsLinesOut)
{
    const Finished ok = run_program({"--services", services, "--service", "2"}, "http://a.example/1\nhttp://a.example/2\n");
    EXPECT_EQ(ok.status, exit_all_shortened) << ok.err;
    EXPECT_EQ(std::count(ok.out.begin(), ok.out.end(), '\n'), 2) << ok.out;
    EXPECT_EQ(ok.out.rfind("https://" + local.services().services[1].host + "/", 0), 0u) << ok.out;
    EXPECT_EQ(ok.err, "");

    const Finished failed =
        run_program({"--services=" + services, "--service=2"}, "http://a.example/?quenmark-fault=fail\n");
    EXPECT_EQ(failed.status, exit_some_failed);
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
}

TEST_F(CliProgram, ASignalAbortsTheRequestInFlightAndWritesWhatEnded)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        // The second link never gets an answer; only the signal ends its wait.
        const pid_t pid = start({"--services", services, "--service", "3", "--format", "csv"},
                                "http://a.example/1\nhttp://a.example/?quenmark-fault=timeout\nhttp://a.example/3\n");
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (read_file(out).find("http://a.example/1") == std::string::npos
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(kill(pid, signal), 0);
        const Finished finished = wait_for(pid);
        EXPECT_EQ(finished.status, exit_interrupted) << finished.err;
        const records::RecordsRead read = records::read_records(finished.out);
        ASSERT_FALSE(read.error) << *read.error;
        ASSERT_EQ(read.records.size(), 3u);
        EXPECT_EQ(read.records[0].state, RecordState::succeeded);
        EXPECT_EQ(read.records[1].state, RecordState::unreached);
        EXPECT_EQ(read.records[2].state, RecordState::unreached);
        EXPECT_NE(finished.out.find(",未处理,"), std::string::npos);
    }
}

TEST_F(CliProgram, NoSecretReachesTheOutputOrTheMessages)
{
    // A service that refuses every link: the local server has no such route.
    const std::string key = "s3cr3t-key-0042";
    const std::string file = home.write("secret.json", "{\"services\": [{\"number\": 6, \"caption\": \"sh\", "
                                                       "\"failure_tag\": \"sh\", \"preset\": \"shlink\", "
                                                       "\"base_url\": \"https://" + local.services().services[5].host
                                                       + "\", \"api_key\": {\"env\": \"QM_TEST_KEY\"}}]}")
                                 .string();
    for (const char* format : {"lines", "csv", "jsonl"}) {
        const Finished finished = run_program({"--services", file, "--service", "6", "--format", format},
                                              "http://a.example/1\n", {"QM_TEST_KEY=" + key});
        EXPECT_EQ(finished.status, exit_some_failed) << finished.err;
        EXPECT_NE(finished.err, "");
        EXPECT_EQ(finished.out.find(key), std::string::npos) << finished.out;
        EXPECT_EQ(finished.err.find(key), std::string::npos) << finished.err;
    }
}

TEST_F(CliProgram, ClosedStandardDescriptorsAreNoInputAndNoHang)
{
    const std::vector<std::string> arguments = {"--services", services, "--service", "3", "--format", "csv"};
    const std::chrono::seconds hang(60); // only a program that reads its own signal pipe waits that long
    const Finished no_input = wait_for(start(arguments, "http://a.example/1\n", {}, {.closed = {0}}), hang);
    EXPECT_EQ(no_input.status, exit_all_shortened) << no_input.err;
    EXPECT_EQ(no_input.out, records::to_csv({})); // the header alone (output is a file: with its BOM)
    EXPECT_EQ(no_input.err, "");
    const Finished nothing_open = wait_for(start(arguments, {}, {}, {.closed = {0, 1, 2}}), hang);
    EXPECT_EQ(nothing_open.status, exit_all_shortened);
}

TEST_F(CliProgram, OutputWithNoReaderStopsTheRunQuietlyWith141)
{
    // No link after the first gets an answer before its 15 s time-out: six
    // of them outlast the wait below unless the run stops as soon as the
    // first line cannot go out.
    std::string input = "http://a.example/1\n";
    for (int i = 0; i < 6; ++i)
        input += "http://a.example/?quenmark-fault=timeout\n";
    for (int round = 0; round < 4; ++round) {
        const bool ignored = round % 2 == 1;
        for (const char* format : {"lines", "csv"}) {
            int ends[2] = {-1, -1};
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            ::close(ends[0]); // the reader is gone before anything is written
            const pid_t pid = start({"--services", services, "--service", "3", "--jobs", "1", "--format", format},
                                    input, {}, {.output = ends[1], .pipe_signal_ignored = ignored});
            ::close(ends[1]);
            const Finished finished = wait_for(pid, std::chrono::seconds(60));
            ASSERT_EQ(finished.status, exit_output_closed) << format << ", SIGPIPE ignored: " << ignored;
            EXPECT_EQ(finished.err, "") << format;
        }
    }
}

// --output names a file to replace, but also a stream, a device or a link:
// written through, and a write that fails is reported.
TEST_F(CliProgram, OutputToAStreamADeviceOrALink)
{
    const std::vector<std::string> arguments = {"--services", services, "--service", "3", "--format", "csv", "--output"};
    const auto with = [&arguments](const std::string& output) {
        std::vector<std::string> all = arguments;
        all.push_back(output);
        return all;
    };
    const std::string input = "http://a.example/1\n";

    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const pid_t pid = start(with("/dev/stdout"), input, {}, {.output = ends[1]});
    ::close(ends[1]);
    const Finished piped = wait_for(pid);
    std::string through_pipe(64 * 1024, '\0');
    const ssize_t got = ::read(ends[0], through_pipe.data(), through_pipe.size());
    ::close(ends[0]);
    through_pipe.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_EQ(piped.status, exit_all_shortened) << piped.err;
    const records::RecordsRead read = records::read_records(through_pipe);
    ASSERT_FALSE(read.error) << *read.error;
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].state, RecordState::succeeded);

    const Finished full = run_program(with("/dev/full"), input);
    EXPECT_EQ(full.status, exit_usage);
    EXPECT_NE(full.err.find("/dev/full: cannot be written: "), std::string::npos) << full.err;
    EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;

    const std::filesystem::path target = home.write("results.csv", "old");
    std::filesystem::create_symlink(target, home.path() / "latest.csv");
    const Finished linked = run_program(with((home.path() / "latest.csv").string()), input);
    EXPECT_EQ(linked.status, exit_all_shortened) << linked.err;
    EXPECT_TRUE(std::filesystem::is_symlink(home.path() / "latest.csv"));
    EXPECT_EQ(records::read_records(read_file(target)).records.size(), 1u);
}

} // namespace
} // namespace quenmark::cli
