// The quenmark-cli program itself, run as a script would run it, against
// the local shortening server.
#include "cli/run.h"
#include "quenmark_version.h"
#include "records/records.h"
#include "support/local_shortener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/stat.h>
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
    int input = -1;          // the test's descriptor to use as standard input
    int output = -1;         // the test's descriptor to use as standard output
    // Started with SIGPIPE ignored, as some launchers do; otherwise with its
    // default action, as from a terminal.
    bool pipe_signal_ignored = false;
    std::string invoked_as; // the program's name in its argv[0]; empty: its path
};

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

// Waits until the process `pid` has a handler for `signal` (as its
// /proc status shows), at most 20 s.
bool catches(pid_t pid, int signal)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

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
        std::vector<std::string> words = {standard.invoked_as.empty() ? QUENMARK_CLI_PROGRAM
                                                                      : standard.invoked_as};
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
        if (standard.input >= 0)
            posix_spawn_file_actions_adddup2(&files, standard.input, 0);
        else if (closed(0))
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
        EXPECT_EQ(
            posix_spawn(&pid, QUENMARK_CLI_PROGRAM, &files, &attributes, argv.data(), envp.data()),
            0);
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
    for (const char* option : {"--version", "-V"}) {
        const Finished version = run_program({option});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string("quenmark-cli ") + QUENMARK_VERSION + "\n");
    }
    for (const char* option : {"--help", "-h"}) {
        const Finished help = run_program({option});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out, usage_text());
        EXPECT_NE(help.out.find("Examples:\n  quenmark-cli "), std::string::npos);
    }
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
    const std::filesystem::path program = QUENMARK_CLI_PROGRAM;
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        // The command that finishes the job starts this program as a shell
        // here would: by its name when PATH finds it, else by its path.
        const bool on_path = signal == SIGTERM;
        Standard standard;
        std::vector<std::string> environment;
        if (on_path) {
            standard.invoked_as = program.filename().string();
            environment.push_back("PATH=/nonexistent:" + program.parent_path().string());
        }
        // The second link never gets an answer; only the signal ends its wait.
        const pid_t pid = start(
            {"--services", services, "--service", "3", "--format", "csv", "--no-reuse"},
            "http://a.example/1\nhttp://a.example/?quenmark-fault=timeout\nhttp://a.example/3\n",
            environment, standard);
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (read_file(out).find("http://a.example/1") == std::string::npos
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(kill(pid, signal), 0);
        const Finished finished = wait_for(pid);
        EXPECT_EQ(finished.status, status) << finished.err;
        const Result<records::RecordsRead> read = records::read_records(finished.out);
        ASSERT_TRUE(read.ok()) << read.error().reason;
        ASSERT_EQ(read->records.size(), 3u);
        EXPECT_EQ(read->records[0].state, RecordState::succeeded);
        EXPECT_EQ(read->records[1].state, RecordState::unreached);
        EXPECT_EQ(read->records[2].state, RecordState::unreached);
        EXPECT_NE(finished.out.find(",未处理,"), std::string::npos);
        // Standard output is a file: the line names it in the command
        // that finishes the job.
        const std::string saved = std::filesystem::canonical(out).string();
        EXPECT_EQ(finished.err,
                  "quenmark-cli: interrupted: 1 entry ended, 2 unreached; to finish: " +
                      (on_path ? "quenmark-cli" : program.string()) + " --retry " + saved + " -o " +
                      saved + " -s 3 --services " + services + " --no-reuse\n");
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
    // Nor the history, which keeps every run.
    const Finished history = run_program({"--history", "-f", "jsonl"});
    EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '\n'), 3) << history.out << history.err;
    for (const char* name : {"history.sqlite", "history.sqlite-wal"}) {
        const std::string bytes = read_file(home.path() / "data" / "quenmark" / name);
        EXPECT_EQ(bytes.find(key), std::string::npos) << name;
    }
    EXPECT_EQ(history.out.find(key), std::string::npos) << history.out;
}

// The program keeps its history in the data folder and follows
// settings.json's choice.
TEST_F(CliProgram, TheHistoryFollowsTheSettings)
{
    const std::string links = "http://a.example/1\nhttp://a.example/2\n";
    const Finished first = run_program({"--services", services, "-s", "2", "-f", "jsonl"}, links);
    EXPECT_EQ(first.status, exit_all_shortened) << first.err;
    const Finished second = run_program({"--services", services, "-s", "2", "-f", "jsonl"}, links);
    EXPECT_EQ(std::count(second.out.begin(), second.out.end(), '\n'), 2) << second.out;
    const std::size_t first_reused = second.out.find("\"reused\":true,\"row\":");
    EXPECT_NE(first_reused, std::string::npos) << second.out;
    EXPECT_NE(second.out.find("\"reused\":true,\"row\":", first_reused + 1), std::string::npos) << second.out;
    struct stat facts {};
    ASSERT_EQ(::stat((home.path() / "data" / "quenmark" / "history.sqlite").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600u);

    std::filesystem::remove_all(home.path() / "data");
    std::filesystem::create_directories(home.path() / "config" / "quenmark");
    home.write("config/quenmark/settings.json", "{\"history\": false}");
    for (int run = 0; run < 2; ++run) {
        const Finished off = run_program({"--services", services, "-s", "2", "-f", "jsonl"}, links);
        EXPECT_EQ(off.status, exit_all_shortened) << off.err;
        EXPECT_EQ(off.out.find("reused"), std::string::npos) << off.out;
    }
    EXPECT_FALSE(std::filesystem::exists(home.path() / "data" / "quenmark" / "history.sqlite"));
}

TEST_F(CliProgram, ClosedStandardDescriptorsAreNoInputAndNoHang)
{
    const std::vector<std::string> arguments = {"--services", services, "--service", "3", "--format", "csv"};
    const std::chrono::seconds hang(60); // only a program that reads its own signal pipe waits that long
    const Finished no_input = wait_for(start(arguments, "http://a.example/1\n", {}, {.closed = {0}}), hang);
    EXPECT_EQ(no_input.status, exit_all_shortened) << no_input.err;
    // The header alone (output is a file: with its BOM).
    EXPECT_EQ(no_input.out, records::csv_header(true, "\r\n", true));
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

// --output names a file to replace, but also a stream, a device, a FIFO
// or a link: each written through, never replaced by a file, and a write
// that fails is reported with the system's reason.
TEST_F(CliProgram, OutputThroughWhateverThePathNames)
{
    const std::vector<std::string> arguments = {"--services", services, "-s", "3", "-f", "csv"};
    const auto with = [&arguments](std::initializer_list<std::string> more) {
        std::vector<std::string> all = arguments;
        all.insert(all.end(), more);
        return all;
    };
    const std::string input = "http://a.example/1\nhttp://a.example/2\n";
    const auto holds_the_result = [](const std::string& written) {
        const Result<records::RecordsRead> read = records::read_records(written);
        return read.ok() && read->records.size() == 2 && read->records[0].state == RecordState::succeeded
               && read->records[1].state == RecordState::succeeded;
    };

    // A pipe as /dev/stdout: the program's own standard output.
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const pid_t pid = start(with({"-o", "/dev/stdout"}), input, {}, {.output = ends[1]});
    ::close(ends[1]);
    const Finished piped = wait_for(pid);
    std::string through_pipe(64 * 1024, '\0');
    const ssize_t got = ::read(ends[0], through_pipe.data(), through_pipe.size());
    ::close(ends[0]);
    through_pipe.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_EQ(piped.status, exit_all_shortened) << piped.err;
    EXPECT_TRUE(holds_the_result(through_pipe)) << through_pipe;

    const Finished dash = run_program(with({"-o", "-"}), input);
    EXPECT_EQ(dash.status, exit_all_shortened) << dash.err;
    EXPECT_TRUE(holds_the_result(dash.out)) << dash.out;

    const Finished null = run_program(with({"--output", "/dev/null"}), input);
    EXPECT_EQ(null.status, exit_all_shortened) << null.err;
    EXPECT_EQ(null.out, "");
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

    const std::string full_reason = std::string(": ") + std::strerror(ENOSPC) + "\n";
    const Finished full = run_program(with({"-o", "/dev/full"}), input);
    EXPECT_EQ(full.status, exit_usage);
    EXPECT_EQ(full.err, "quenmark-cli: /dev/full: cannot be written" + full_reason);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    const int device = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(device, 0);
    const Finished full_stdout = wait_for(start(arguments, input, {}, {.output = device}));
    ::close(device);
    EXPECT_EQ(full_stdout.status, exit_usage);
    EXPECT_EQ(full_stdout.err, "quenmark-cli: standard output" + full_reason);

    // A link: its target replaced, with the target's permissions; the link stays.
    const std::filesystem::path target = home.write("results.csv", "old");
    std::filesystem::permissions(target, std::filesystem::perms(0640));
    std::filesystem::create_symlink(target, home.path() / "latest.csv");
    const Finished linked = run_program(with({"-o", (home.path() / "latest.csv").string()}), input);
    EXPECT_EQ(linked.status, exit_all_shortened) << linked.err;
    EXPECT_TRUE(std::filesystem::is_symlink(home.path() / "latest.csv"));
    EXPECT_TRUE(holds_the_result(read_file(target)));
    EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0640));

    // A FIFO: written to its reader, and still a FIFO.
    const std::filesystem::path fifo = home.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = start(with({"-o", fifo.string()}), input);
    const std::string from_fifo = read_file(fifo); // waits for the writer, then reads to its end
    const Finished to_fifo = wait_for(writer);
    EXPECT_EQ(to_fifo.status, exit_all_shortened) << to_fifo.err;
    EXPECT_TRUE(holds_the_result(from_fifo)) << from_fifo;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A FIFO nobody reads yet is waited for, and so are input that does not
// end and a FIFO of links nobody writes yet; the first signal ends each
// wait.
TEST_F(CliProgram, ASignalEndsAWaitForAReaderOrForInput)
{
    const std::filesystem::path fifo = home.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int input[2] = {-1, -1};
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0); // its writer stays open: no end of input
    struct Case {
        std::vector<std::string> arguments;
        Standard standard;
        int signal;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-o", fifo.string()}, {}, SIGTERM, exit_terminated,
         fifo.string() + ": cannot be written: stopped while waiting for a reader"},
        {{}, {.input = input[0]}, SIGINT, exit_interrupted, "standard input: interrupted while reading"},
        {{fifo.string()}, {}, SIGINT, exit_interrupted, fifo.string() + ": interrupted while reading"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--services", services, "-s", "3"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const pid_t pid = start(arguments, "http://a.example/1\n", {}, c.standard);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(catches(pid, c.signal));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // on to its wait
        ASSERT_EQ(kill(pid, c.signal), 0);
        const Finished finished = wait_for(pid, std::chrono::seconds(20));
        EXPECT_EQ(finished.status, c.status);
        EXPECT_EQ(finished.err, "quenmark-cli: " + c.message + "\n");
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    ::close(input[0]);
    ::close(input[1]);
}

} // namespace
} // namespace quenmark::cli
