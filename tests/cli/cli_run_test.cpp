// quenmark-cli's run, in process, against the local shortening server.
#include "cli/run.h"
#include "records/records.h"
#include "support/local_shortener.h"
#include "support/raw_http_server.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenmark::cli {
namespace {

using shorten::LinkRecord;
using shorten::RecordState;
using test_support::LocalShortener;
using test_support::TempDir;

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The umask, read where it is shown rather than set and set back.
unsigned current_umask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

std::vector<std::string> lines_of(const std::string& out)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t end = out.find('\n', start);
        lines.push_back(out.substr(start, end - start));
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
    // Both streams as they were written, piece by piece: 'O' for standard
    // output, 'E' for standard error.
    std::vector<std::pair<char, std::string>> pieces;
};

// Which standard streams are terminals.
struct Terminals {
    bool input = false;
    bool output = false;
    bool error = false;
};

class CliRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(local->valid());
        catalogue = local->catalogue();
    }

    // Runs the command line `arguments` with `input` on standard input.
    // `watch` sees both streams as they grow and may interrupt the run.
    Ran run_cli(const std::vector<std::string_view>& arguments, const std::string& input = {},
                const std::function<void(const Ran&, std::stop_source&)>& watch = {},
                Terminals terminals = {})
    {
        const ParsedOptions parsed = parse_options(arguments);
        EXPECT_FALSE(parsed.error) << *parsed.error;
        const int fd = ::open(files.write("stdin-" + std::to_string(++runs), input).c_str(), O_RDONLY | O_CLOEXEC);
        Ran ran;
        std::stop_source interrupt;
        // Member by member: GCC 12 takes a skipped std::function member of
        // a designated initializer for an uninitialised one.
        RunContext context;
        context.catalogue = catalogue;
        context.batch.timeout_s = timeout_s;
        context.interrupt = interrupt.get_token();
        context.streams.input = fd;
        context.streams.output = [&](std::string_view piece) {
            ran.out += piece;
            ran.pieces.emplace_back('O', piece);
            if (watch)
                watch(ran, interrupt);
            return Status{};
        };
        context.streams.error = [&](std::string_view piece) {
            ran.err += piece;
            ran.pieces.emplace_back('E', piece);
            if (watch)
                watch(ran, interrupt);
        };
        context.streams.input_is_terminal = terminals.input;
        context.streams.output_is_terminal = terminals.output;
        context.streams.error_is_terminal = terminals.error;
        ran.status = run(parsed.options, context);
        ::close(fd);
        return ran;
    }

    Ran run_words(const std::vector<std::string>& arguments, const std::string& input = {})
    {
        return run_cli(std::vector<std::string_view>(arguments.begin(), arguments.end()), input);
    }

    std::vector<LinkRecord> records_of(const std::string& content)
    {
        Result<records::RecordsRead> read = records::read_records(content);
        EXPECT_TRUE(read.ok()) << read.error().reason << " in:\n" << content;
        return read->records;
    }

    std::string short_base(int service) const
    {
        return "https://" + local->services().services[static_cast<std::size_t>(service - 1)].host + "/";
    }

    std::unique_ptr<LocalShortener> local = std::make_unique<LocalShortener>();
    shorten::Catalogue catalogue; // the local server's rows, unless a test puts others
    int timeout_s = 0;            // each request's, when set
    TempDir files;
    int runs = 0;
};

const std::string fail_link = "http://a.example/?quenmark-fault=fail";
const std::string timeout_link = "http://a.example/?quenmark-fault=timeout";

TEST_F(CliRun, EveryFormatHoldsEveryEntryInOrder)
{
    const std::string input = "http://a.example/1\n\n" + fail_link + "\r\nhttp://a.example/4\n";
    const Ran lines = run_cli({"--service", "3"}, input);
    EXPECT_EQ(lines.status, exit_some_failed);
    const std::vector<std::string> box = lines_of(lines.out);
    ASSERT_EQ(box.size(), 3u) << lines.out;
    EXPECT_EQ(box[0].rfind(short_base(3), 0), 0u);
    EXPECT_EQ(box[0].size(), short_base(3).size() + 8);
    const std::string failure = shorten::failure_line(local->row(3), 3, fail_link);
    EXPECT_EQ(box[1] + "\r\n", failure); // the box's line, LF-ended
    EXPECT_EQ(box[2].rfind(short_base(3), 0), 0u);
    EXPECT_EQ(lines.out.find('\r'), std::string::npos);

    for (const char* format : {"csv", "tsv", "jsonl"}) {
        const Ran ran = run_cli({"--service=3", "--format", format}, input);
        EXPECT_EQ(ran.status, exit_some_failed) << format;
        EXPECT_NE(ran.out.substr(0, 3), "\xEF\xBB\xBF") << format;
        const std::vector<LinkRecord> records = records_of(ran.out);
        ASSERT_EQ(records.size(), 3u) << format;
        EXPECT_EQ(records[0].number, 1);
        EXPECT_EQ(records[1].number, 3);
        EXPECT_EQ(records[2].number, 4);
        EXPECT_EQ(records[1].link, fail_link);
        EXPECT_EQ(records[1].state, RecordState::failed);
        EXPECT_FALSE(records[1].reason.empty());
        // The local server gives a link the same code every time.
        EXPECT_EQ(records[0].short_link, box[0]) << format;
        EXPECT_EQ(records[2].short_link, box[2]) << format;
    }
}

TEST_F(CliRun, LinksComeFromEachFileAndStandardInputInTurn)
{
    const std::string chinese_local = "\xD6\xD0\xCE\xC4"; // 中文 in GB18030
    const auto a = files.write("a.txt", "\xEF\xBB\xBFhttp://a.example/1\n\nhttp://a.example/3\n");
    const auto c = files.write("c.txt", "http://c.example/" + chinese_local + "\n");
    // UTF-16 with its byte-order mark on standard input.
    static constexpr char utf16_bytes[] = "\xFF\xFEh\0t\0t\0p\0:\0/\0/\0b\0/\0\r\0\n\0";
    const std::string utf16(utf16_bytes, sizeof utf16_bytes - 1);

    const Ran ran = run_cli({"--service", "4", "--format", "jsonl", a.c_str(), "-", c.c_str()}, utf16);
    EXPECT_EQ(ran.status, exit_all_shortened) << ran.err;
    const std::vector<LinkRecord> records = records_of(ran.out);
    ASSERT_EQ(records.size(), 4u);
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "http://a.example/1"}, {3, "http://a.example/3"}, {4, "http://b/"}, {5, "http://c.example/中文"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(records[i].number, expected[i].first);
        EXPECT_EQ(records[i].link, expected[i].second);
        EXPECT_EQ(records[i].state, RecordState::succeeded);
    }

    // No file at all: standard input.
    const Ran piped = run_cli({"--service", "4"}, "http://a.example/1\n");
    EXPECT_EQ(piped.status, exit_all_shortened);
    EXPECT_EQ(lines_of(piped.out).size(), 1u);
}

// A zero or Ctrl-Z byte ends no input: the line holding it fails, named,
// and the lines after it are sent.
TEST_F(CliRun, AZeroOrCtrlZByteFailsItsLineAndReadingGoesOn)
{
    const std::string input = "https://example.org/one\nhttps://example.org/two\032x\n" +
                              std::string("https://example.org/\0zero\n", 26) +
                              "https://example.org/three\n";
    const Ran ran = run_cli({"--service", "3", "--format", "tsv"}, input);
    EXPECT_EQ(ran.status, exit_some_failed);
    const std::vector<LinkRecord> records = records_of(ran.out);
    ASSERT_EQ(records.size(), 4u) << ran.out;
    EXPECT_EQ(records[0].state, RecordState::succeeded);
    EXPECT_EQ(records[1].state, RecordState::failed);
    EXPECT_NE(records[1].reason.find("0x1A"), std::string::npos) << records[1].reason;
    EXPECT_EQ(records[2].state, RecordState::failed);
    EXPECT_NE(records[2].reason.find("0x00"), std::string::npos) << records[2].reason;
    EXPECT_EQ(records[3].number, 4);
    EXPECT_EQ(records[3].link, "https://example.org/three");
    EXPECT_EQ(records[3].state, RecordState::succeeded);
    EXPECT_NE(ran.err.find("link 2 [https://example.org/twox]: "), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("link 3 [https://example.org/␀zero]: "), std::string::npos) << ran.err;
}

// A table written to a terminal shows control and bidirectional characters
// escaped; to a file or a pipe it is written byte for byte.
TEST_F(CliRun, ATableOnATerminalEscapesWhatWouldActOnIt)
{
    const std::string hidden = "https://example.org/invoice-\xE2\x80\xAEgpj.exe";
    const std::string acting = "https://example.org/\x1B]0;PWNED\x07\x1B[2J";
    const std::string input = hidden + "\n" + acting + "\n";
    for (const char* format : {"tsv", "csv"}) {
        const Ran shown = run_cli({"--service", "3", "--format", format}, input, {}, {.output = true});
        EXPECT_EQ(shown.status, exit_some_failed) << format;
        for (const std::string raw : {"\xE2\x80\xAE", "\x1B", "\x07"})
            EXPECT_EQ(shown.out.find(raw), std::string::npos) << format << ": " << shown.out;
        // tsv writes the escapes' backslashes as it writes any backslash.
        const std::string slash = std::string(format) == "tsv" ? "\\\\" : "\\";
        EXPECT_NE(shown.out.find("invoice-" + slash + "u202Egpj.exe"), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find(slash + "x1B]0;PWNED" + slash + "x07" + slash + "x1B[2J"), std::string::npos)
            << shown.out;

        const std::vector<LinkRecord> exact = records_of(run_cli({"--service", "3", "--format", format}, input).out);
        ASSERT_EQ(exact.size(), 2u) << format;
        EXPECT_EQ(exact[0].link, hidden);
        EXPECT_EQ(exact[1].link, acting);
    }
}

TEST_F(CliRun, TheFilterSkipsWhatTheBoxAlreadyHoldsAndKeepsTheLineNumbers)
{
    const auto a = files.write("a.txt", "http://a.example/1\nhttp://a.example/2\nhttp://a.example/1\n");
    const auto b = files.write("b.txt", "http://a.example/2\nhttp://a.example/3\n");
    const Ran ran = run_cli({"--service=4", "--filter", "--format=tsv", a.c_str(), b.c_str()});
    EXPECT_EQ(ran.status, exit_all_shortened);
    const std::vector<LinkRecord> records = records_of(ran.out);
    ASSERT_EQ(records.size(), 3u);
    // Each keeps the number of its line in the input, as a blank line's
    // neighbours do.
    EXPECT_EQ(records[1].number, 2);
    EXPECT_EQ(records[2].number, 5);
    EXPECT_EQ(records[2].link, "http://a.example/3");
}

TEST_F(CliRun, ExitStatusAndOneLineMessages)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        int status;
        std::string message; // a part of standard error; empty for none at all
    };
    const std::string missing = (files.path() / "missing.txt").string();
    const std::string bad_retry = files.write("bad.csv", "not,a,result\n").string();
    const std::string no_folder = (files.path() / "no/such/out.csv").string();
    const std::string long_retry =
        files.write("long.csv", records::to_csv({}) + "1,http://a/" + std::string(2 << 20, 'x') + ",,失败,x\r\n")
            .string();
    const std::vector<Case> cases = {
        {{"--service", "3"}, "http://a.example/1\nhttp://a.example/2\n", exit_all_shortened, ""},
        {{"--service", "3"}, "http://a.example/1\n" + fail_link + "\n", exit_some_failed, "link 2 [" + fail_link + "]"},
        {{"--service", "3", missing}, "", exit_usage, missing + ": No such file or directory"},
        {{"--retry", bad_retry}, "", exit_usage, bad_retry + ": line 1: not the header row"},
        {{"--retry", long_retry}, "", exit_usage, long_retry + ": line 2: over 1 MiB"},
        {{"--service", "3", "--output", no_folder}, "http://a.example/1\n", exit_usage, "cannot write in "},
        {{"--service", "3", files.path().string()}, "", exit_usage, ": not a regular file"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string_view> arguments(c.arguments.begin(), c.arguments.end());
        const Ran ran = run_cli(arguments, c.input);
        EXPECT_EQ(ran.status, c.status) << c.message;
        if (c.message.empty()) {
            EXPECT_EQ(ran.err, "");
        } else {
            EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
            EXPECT_EQ(ran.err.rfind("quenmark-cli: ", 0), 0u);
            EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
        }
    }
}

TEST_F(CliRun, ARetrySendsOnlyWhatDidNotSucceedAndKeepsTheOrder)
{
    const std::vector<LinkRecord> earlier = {
        {.number = 1, .link = "http://a.example/1", .state = RecordState::succeeded, .short_link = "https://kept.example/one"},
        {.number = 2, .link = "http://a.example/2", .state = RecordState::failed, .reason = "timed out"},
        {.number = 4, .link = "http://a.example/4", .state = RecordState::unreached},
        {.number = 5, .link = "http://a.example/5", .state = RecordState::succeeded, .short_link = "https://kept.example/five"},
        {.number = 7, .link = fail_link, .state = RecordState::failed, .reason = "failure answer"},
    };
    struct Case {
        std::string name;
        std::string content;
        std::vector<std::string> format; // the --format argument, if any
        records::RecordsFormat written;  // what the file holds afterwards
    };
    const std::vector<Case> cases = {
        {"old.csv", records::to_csv(earlier), {}, records::RecordsFormat::csv},
        {"old.tsv", records::to_tsv(earlier), {}, records::RecordsFormat::tsv},
        {"old.jsonl", records::to_jsonl(earlier), {}, records::RecordsFormat::jsonl},
        {"to-csv.jsonl", records::to_jsonl(earlier), {"-f", "csv"}, records::RecordsFormat::csv},
    };
    for (const auto& [name, content, format, written_format] : cases) {
        const std::string path = files.write(name, content).string();
        std::filesystem::permissions(path, std::filesystem::perms(0640));
        // Written over the file it reads, as a scheduled job would, in the
        // file's own format unless told otherwise.
        std::vector<std::string> arguments = {"--retry", path, "--service", "3", "--output", path};
        arguments.insert(arguments.end(), format.begin(), format.end());
        const Ran ran = run_words(arguments);
        EXPECT_EQ(ran.status, exit_some_failed) << name;
        const std::string written = read_file(path);
        EXPECT_EQ(records::read_records(written)->format, written_format) << name;
        EXPECT_EQ(written.rfind("\xEF\xBB\xBF", 0) == 0, written_format == records::RecordsFormat::csv)
            << name << ": a CSV file, and only that, starts with a BOM";
        EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640)) << name;
        const std::vector<LinkRecord> merged = records_of(written);
        ASSERT_EQ(merged.size(), 5u) << name;
        const std::vector<int> numbers = {merged[0].number, merged[1].number, merged[2].number, merged[3].number,
                                          merged[4].number};
        EXPECT_EQ(numbers, (std::vector<int>{1, 2, 4, 5, 7}));
        EXPECT_EQ(merged[0].short_link, "https://kept.example/one");
        EXPECT_EQ(merged[3].short_link, "https://kept.example/five");
        for (const int i : {1, 2}) {
            EXPECT_EQ(merged[static_cast<std::size_t>(i)].state, RecordState::succeeded) << name;
            EXPECT_EQ(merged[static_cast<std::size_t>(i)].short_link.rfind(short_base(3), 0), 0u);
        }
        EXPECT_EQ(merged[4].state, RecordState::failed);
        EXPECT_EQ(merged[4].link, fail_link);
    }

    // As the box's lines: a failure keeps its own number.
    const std::string path = files.write("old-lines.csv", records::to_csv(earlier)).string();
    const std::string retry_argument = "--retry=" + path;
    const Ran lines = run_cli({retry_argument, "--service=3", "-flines"});
    const std::vector<std::string> box = lines_of(lines.out);
    ASSERT_EQ(box.size(), 5u) << lines.out;
    EXPECT_EQ(box[0], "https://kept.example/one");
    EXPECT_EQ(box[3], "https://kept.example/five");
    EXPECT_EQ(box[4] + "\r\n", shorten::failure_line(local->row(3), 7, fail_link));

    // Those lines keep no long links: nothing to retry from.
    const std::string lines_path = files.write("short.txt", lines.out).string();
    const Ran refused = run_cli({"--retry", lines_path, "--output", lines_path});
    EXPECT_EQ(refused.status, exit_usage);
    EXPECT_EQ(refused.err, "quenmark-cli: " + lines_path + ": a lines result cannot be retried: it keeps no long"
                           " links; --retry reads a csv, tsv or jsonl result (-f csv, tsv or jsonl)\n");
    EXPECT_EQ(read_file(lines_path), lines.out);
}

// A retry sends through the row that made the file, which the file names
// by its identity (the messages by its description); -s may name only a
// row that reaches the same service, unless --service-change insists.
TEST_F(CliRun, ARetrySendsThroughTheRowThatMadeTheFile)
{
    const std::string one = local->row(1).identity;
    const std::string two = local->row(2).identity;
    const std::string gone = "builtin:1@gone.example";
    const std::vector<LinkRecord> earlier = {
        {.number = 1,
         .link = "http://a.example/1",
         .state = RecordState::succeeded,
         .short_link = "https://kept.example/one"},
        {.number = 2,
         .link = "http://a.example/2",
         .state = RecordState::failed,
         .reason = "timed out"},
        {.number = 3, .link = "http://a.example/3", .state = RecordState::unreached},
    };
    const auto made_by = [&earlier](const std::vector<std::string>& rows) {
        std::string content = records::csv_header(true, "\r\n", true);
        for (std::size_t i = 0; i < earlier.size(); ++i)
            content += records::to_csv_row(earlier[i], "\r\n", rows[i]);
        return content;
    };
    struct Case {
        std::string name;
        std::string content;
        std::vector<std::string> arguments;
        int sent_through;    // the row the two entries go through; 0: refused
        std::string kept_by; // the row the kept entry names afterwards
        std::string message; // when refused, after "quenmark-cli: <file>: "
    };
    const std::vector<Case> cases = {
        {"named", made_by({two, one, one}), {}, 1, two, ""},
        {"same-s", made_by({two, one, one}), {"-s", "1"}, 1, two, ""},
        {"other-s",
         made_by({two, one, one}),
         {"-s", "3"},
         0,
         "",
         "made through " + local->row(1).description + ", not through row 3 (" +
             local->row(3).description +
             "); leave out -s to send through row 1, or add --service-change to send through row 3 "
             "anyway"},
        {"switched", made_by({two, one, one}), {"-s", "3", "--service-change"}, 3, two, ""},
        {"unnamed",
         records::to_csv(earlier),
         {},
         0,
         "",
         "it does not say which service row made it; give -s N, the row to send its entries "
         "through"},
        {"unnamed-s", records::to_csv(earlier), {"-s", "2"}, 2, two, ""},
        {"mixed",
         made_by({one, one, two}),
         {"-s", "1"},
         0,
         "",
         "its entries were made through different services (" + local->row(1).description + "; " +
             local->row(2).description +
             "); give -s N --service-change to send them all through row N"},
        {"mixed-switched", made_by({one, one, two}), {"-s", "1", "--service-change"}, 1, one, ""},
        {"gone",
         made_by({one, gone, gone}),
         {},
         0,
         "",
         "made through " + gone +
             ", which no row reaches now; give -s N --service-change to send its entries"
             " through row N"},
    };
    for (const Case& c : cases) {
        const std::string path = files.write(c.name + ".csv", c.content).string();
        std::vector<std::string> arguments = {"--retry", path, "-o", path};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Ran ran = run_words(arguments);
        if (c.sent_through == 0) {
            EXPECT_EQ(ran.status, exit_usage) << c.name;
            EXPECT_EQ(ran.err, "quenmark-cli: " + path + ": " + c.message + "\n") << c.name;
            EXPECT_EQ(read_file(path), c.content) << c.name << ": left as it was";
            continue;
        }
        EXPECT_EQ(ran.status, exit_all_shortened) << c.name << ": " << ran.err;
        const Result<records::RecordsRead> read = records::read_records(read_file(path));
        ASSERT_TRUE(read.ok()) << c.name;
        ASSERT_EQ(read->records.size(), 3u) << c.name;
        EXPECT_EQ(read->records[0].short_link, "https://kept.example/one") << c.name;
        for (const std::size_t i : {1u, 2u}) {
            EXPECT_EQ(read->records[i].short_link.rfind(short_base(c.sent_through), 0), 0u)
                << c.name << ": " << read->records[i].short_link;
        }
        const std::string& sender = local->row(c.sent_through).identity;
        EXPECT_EQ(read->made_by, (std::vector<std::string>{c.kept_by, sender, sender})) << c.name;
    }
}

// A link holding a TAB goes out again from a TSV result byte for byte.
TEST_F(CliRun, ALinkWithATabIsSentAgainFromTsvAsItWas)
{
    const std::string link = "http://a.example/a\tb?quenmark-fault=fail";
    const std::string path = (files.path() / "tab.tsv").string();
    ASSERT_EQ(run_cli({"-s", "3", "-f", "tsv", "-o", path}, link + "\n").status, exit_some_failed);
    EXPECT_EQ(records_of(read_file(path)).at(0).link, link);
    const Ran again = run_cli({"--retry", path, "-o", path, "-s", "3"});
    EXPECT_EQ(again.status, exit_some_failed) << again.err;
    const std::vector<LinkRecord> records = records_of(read_file(path));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].link, link);
    EXPECT_EQ(records[0].state, RecordState::failed);
}

TEST_F(CliRun, ARetryWritesFormulaFieldsBackExactlyAsItReadThem)
{
    std::vector<LinkRecord> earlier;
    for (const char* link : {"=HYPERLINK(\"http://evil.example/\",\"open\")", "+1+2", "-2+3", "@SUM(A1:A9)",
                             "=cmd|' /C calc'!A0", "'=not a formula"}) {
        const int number = static_cast<int>(earlier.size()) + 1;
        earlier.push_back({.number = number, .link = link, .state = RecordState::succeeded,
                           .short_link = "https://kept.example/" + std::to_string(number)});
    }
    // Made through row 3, as the retry writes it again.
    std::string csv = records::csv_header(true, "\r\n", true);
    std::string tsv = records::tsv_header(true);
    for (const LinkRecord& record : earlier) {
        csv += records::to_csv_row(record, "\r\n", local->row(3).identity);
        tsv += records::to_tsv_row(record, local->row(3).identity);
    }
    for (const auto& [format, content] :
         std::vector<std::pair<std::string_view, std::string>>{{"csv", csv}, {"tsv", tsv}}) {
        const std::string path = files.write("formulas." + std::string(format), content).string();
        const std::string out = (files.path() / "again").string();
        const Ran ran = run_cli({"--retry", path, "--service", "3", "--format", format, "--output", out});
        EXPECT_EQ(ran.status, exit_all_shortened) << ran.err;
        EXPECT_EQ(read_file(out), content) << format;
    }
}

TEST_F(CliRun, ARetrySendsAgainAnOkEntryWhoseShortLinkIsNoWebLink)
{
    const std::vector<std::pair<std::string, bool>> short_links = {
        {"=cmd|' /C calc'!A0", false},
        {"javascript:alert(1)", false},
        {"http://", false},
        {"https://kept.example/\x1b[2J", false},
        {"ftp://kept.example/x", false},
        {"https://kept.example/kept", true},
        {"HTTP://kept.example/KEPT", true},
    };
    std::vector<LinkRecord> earlier;
    for (const auto& [short_link, kept] : short_links) {
        const int number = static_cast<int>(earlier.size()) + 1;
        earlier.push_back({.number = number, .link = "http://a.example/" + std::to_string(number),
                           .state = RecordState::succeeded, .short_link = short_link});
    }
    const std::string path = files.write("old.jsonl", records::to_jsonl(earlier)).string();
    const Ran ran = run_cli({"--retry", path, "--service", "3", "--format", "jsonl"});
    EXPECT_EQ(ran.status, exit_all_shortened) << ran.err;
    const std::vector<LinkRecord> merged = records_of(ran.out);
    ASSERT_EQ(merged.size(), short_links.size());
    for (std::size_t i = 0; i < merged.size(); ++i) {
        EXPECT_EQ(merged[i].state, RecordState::succeeded);
        if (short_links[i].second) {
            EXPECT_EQ(merged[i].short_link, short_links[i].first);
        } else {
            EXPECT_EQ(merged[i].short_link.rfind(short_base(3), 0), 0u) << short_links[i].first << " was kept";
            EXPECT_EQ(merged[i].attempts, 1);
        }
    }
}

// A retry sends its entries packed: a link that failed twice is sent once,
// and its repeat names the entry by its own number.
TEST_F(CliRun, ARetrySendsARepeatedLinkOnceAndNamesItsOwnNumbers)
{
    std::vector<LinkRecord> earlier;
    for (const int number : {1, 2, 3, 4})
        earlier.push_back({.number = number,
                           .link = number % 2 == 0 ? "http://a.example/again" : "http://a.example/" + std::to_string(number),
                           .state = number % 2 == 0 ? RecordState::failed : RecordState::succeeded,
                           .short_link = number % 2 == 0 ? "" : "https://kept.example/" + std::to_string(number),
                           .reason = number % 2 == 0 ? "HTTP 500" : ""});
    const std::string path = files.write("again.jsonl", records::to_jsonl(earlier)).string();
    const Ran ran = run_cli({"--retry", path, "--service", "3", "--format", "jsonl"});
    EXPECT_EQ(ran.status, exit_all_shortened) << ran.err;
    const std::vector<LinkRecord> merged = records_of(ran.out);
    ASSERT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged[1].attempts, 1);
    EXPECT_EQ(merged[3].attempts, 0);
    EXPECT_EQ(merged[3].short_link, merged[1].short_link);
    EXPECT_EQ(merged[3].repeat_of, 2);
    EXPECT_EQ(merged[3].reason, "与第 2 条相同");
}

TEST_F(CliRun, ManyJobsKeepTheOrderOfTheEntries)
{
    local.reset(); // one trusted authority at a time
    local = std::make_unique<LocalShortener>(30);
    ASSERT_TRUE(local->valid());
    catalogue = local->catalogue();
    std::string input;
    for (int i = 1; i <= 24; ++i)
        input += "http://a.example/page/" + std::to_string(i) + "\n";
    const Ran ran = run_cli({"--service", "3", "--jobs", "8", "--format", "jsonl"}, input);
    EXPECT_EQ(ran.status, exit_all_shortened) << ran.err;
    const std::vector<LinkRecord> records = records_of(ran.out);
    ASSERT_EQ(records.size(), 24u);
    for (int i = 1; i <= 24; ++i) {
        EXPECT_EQ(records[static_cast<std::size_t>(i - 1)].number, i);
        EXPECT_EQ(records[static_cast<std::size_t>(i - 1)].link, "http://a.example/page/" + std::to_string(i));
    }
    // Written piece by piece as the entries ended, it is still the whole file.
    std::string whole;
    for (const LinkRecord& record : records)
        whole += records::to_jsonl_line(record, {{"row", local->row(3).identity}});
    EXPECT_EQ(ran.out, whole);
}

// A row's max_parallel is the most -j gets, said once; the bundled
// server's rows take any -j.
TEST_F(CliRun, JobsAboveTheRowsMaxParallelRunAtItAndSaySo)
{
    const std::string note = "quenmark-cli: -j 8: row 3 sends 2 requests at a time (its max_parallel); raise"
                             " max_parallel in the services file if its server takes more\n";
    for (const bool bundled : {false, true}) {
        catalogue[2].bundled_server = bundled;
        catalogue[2].max_parallel = 2;
        const Ran ran = run_cli({"-s", "3", "-j", "8", "-q"}, "http://a.example/1\nhttp://a.example/2\nhttp://a.example/3\n");
        EXPECT_EQ(ran.status, exit_all_shortened) << ran.err;
        EXPECT_EQ(ran.err, bundled ? "" : note);
        EXPECT_EQ(lines_of(ran.out).size(), 3u) << ran.out;
    }
}

TEST_F(CliRun, AnInterruptWritesWhatEndedAndMarksTheRest)
{
    const std::string input = "http://a.example/1\n" + timeout_link + "\nhttp://a.example/3\n";
    for (const char* format : {"csv", "jsonl"}) {
        // The second entry never gets an answer: it is in flight when the
        // first record is out.
        const Ran ran = run_cli({"--service", "3", "--format", format}, input,
                                [](const Ran& so_far, std::stop_source& interrupt) {
                                    if (so_far.out.find("http://a.example/1") != std::string::npos)
                                        interrupt.request_stop();
                                });
        EXPECT_EQ(ran.status, exit_interrupted) << format;
        const std::vector<LinkRecord> records = records_of(ran.out);
        ASSERT_EQ(records.size(), 3u) << format;
        EXPECT_EQ(records[0].state, RecordState::succeeded);
        EXPECT_EQ(records[1].state, RecordState::unreached);
        EXPECT_EQ(records[2].state, RecordState::unreached);
        EXPECT_NE(ran.out.find(std::string(format) == "csv" ? "2," + timeout_link + ",,未处理," : "\"unreached\""),
                  std::string::npos)
            << ran.out;
    }
}

// The line an interrupt leaves says how far the run got and how to finish
// it; where the result is a file a retry can read, its command does.
TEST_F(CliRun, AnInterruptTellsHowToFinishTheJob)
{
    const std::string input = fail_link + "\n" + timeout_link + "\nhttp://a.example/3\n";
    const std::string saved = (files.path() / "out.jsonl").string();
    const std::string finish = "to finish: quenmark-cli --retry " + saved + " -o " + saved +
                               " -s 3 -j 1 --no-reuse --no-history";
    struct Case {
        std::vector<std::string> arguments;
        std::string advice;
    };
    const std::vector<Case> cases = {
        {{"-f", "csv"}, "write the result to a file (-o) to finish a job with --retry"},
        {{"-f", "lines"}, "a lines result cannot be finished; write csv, tsv or jsonl to a file (-f, -o) to finish"
                          " a job with --retry"},
        {{"-f", "jsonl", "-o", saved}, finish},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"-s", "3", "-j", "1", "--no-reuse", "--no-history"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The first entry's failure is reported while the second is in flight.
        const Ran ran = run_cli(std::vector<std::string_view>(arguments.begin(), arguments.end()), input,
                                [](const Ran& so_far, std::stop_source& interrupt) {
                                    if (so_far.err.find("link 1 [") != std::string::npos)
                                        interrupt.request_stop();
                                });
        EXPECT_EQ(ran.status, exit_interrupted);
        const std::vector<std::string> messages = lines_of(ran.err);
        ASSERT_EQ(messages.size(), 2u) << ran.err;
        EXPECT_EQ(messages[1], "quenmark-cli: interrupted: 1 entry ended, 2 unreached; " + c.advice);
    }

    // The command given finishes the job in the same file.
    timeout_s = 1;
    std::vector<std::string> words;
    for (std::size_t at = 0; at < finish.size();) {
        const std::size_t blank = finish.find(' ', at);
        words.push_back(finish.substr(at, blank - at));
        at = blank == std::string::npos ? finish.size() : blank + 1;
    }
    const Ran finished = run_words(std::vector<std::string>(words.begin() + 3, words.end()));
    EXPECT_EQ(finished.status, exit_some_failed) << finished.err;
    const std::vector<LinkRecord> records = records_of(read_file(saved));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].state, RecordState::failed);
    EXPECT_EQ(records[1].state, RecordState::failed);
    EXPECT_EQ(records[1].error, ErrorKind::timeout);
    EXPECT_EQ(records[2].state, RecordState::succeeded);
}

// A path the result cannot be written to is found before the first
// request, not after the whole batch.
TEST_F(CliRun, AnOutputThatCannotBeWrittenCostsNoRequest)
{
    const std::string body = R"({"shortUrl": "https://s.example/abc"})";
    test_support::RawHttpServer service(test_support::RawHttpServer::answer(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n" + body));
    ASSERT_TRUE(service.valid());
    const std::string rows = files.write("services.json", R"({"services": [{"number": 4, "caption": "raw",)"
                                                          R"( "failure_tag": "raw", "request": {"method": "GET",)"
                                                          R"( "url": ")" + service.url("/s?u=") + R"({url}"},)"
                                                          R"( "answer": {"json_pointer": "/shortUrl"}}]})")
                                 .string();
    const shorten::CatalogueLoad loaded = shorten::load_catalogue(rows);
    ASSERT_FALSE(loaded.error) << *loaded.error;
    catalogue = loaded.catalogue;

    const std::filesystem::path locked = files.path() / "locked";
    std::filesystem::create_directory(locked);
    std::filesystem::permissions(locked, std::filesystem::perms(0555));
    // Root writes in a folder whatever its permissions: /sys takes no new
    // file from anyone.
    const std::filesystem::path read_only = ::access(locked.c_str(), W_OK) == 0 ? "/sys" : locked;
    std::filesystem::create_directory(files.path() / "folder");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(files.path() / "no/such/out.csv").string(), "cannot write in "},
        {(read_only / "out.csv").string(), "cannot write in "},
        {(files.path() / "folder").string(), "cannot be replaced: Is a directory"},
    };
    for (const auto& [path, reason] : cases) {
        const Ran ran = run_cli({"-s", "4", "-f", "csv", "-o", path}, "http://a.example/1\nhttp://a.example/2\n");
        EXPECT_EQ(ran.status, exit_usage) << path;
        EXPECT_EQ(ran.err.rfind("quenmark-cli: " + path + ": " + reason, 0), 0u) << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
        EXPECT_EQ(service.requests().size(), 0u) << path;
    }
    EXPECT_TRUE(std::filesystem::is_empty(locked));
    EXPECT_TRUE(std::filesystem::is_empty(files.path() / "folder"));

    // The same row with a path that can be written does send.
    const std::string written = (files.path() / "out.csv").string();
    EXPECT_EQ(run_cli({"-s", "4", "-o", written}, "http://a.example/1\n").status, exit_all_shortened);
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(std::filesystem::status(written).permissions(), std::filesystem::perms(0644 & ~current_umask()));
}

TEST_F(CliRun, CsvStartsWithAByteOrderMarkInAFileOrWhenAskedFor)
{
    struct Case {
        std::vector<std::string> arguments;
        bool to_file;
        bool bom;
    };
    const std::string out = (files.path() / "out.csv").string();
    const std::vector<Case> cases = {
        {{"--format", "csv"}, false, false},
        {{"--format", "csv", "--bom"}, false, true},
        {{"--format", "csv", "--output", out}, true, true},
        {{"--format", "tsv", "--bom"}, false, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--service", "3"});
        const std::vector<std::string_view> views(arguments.begin(), arguments.end());
        const Ran ran = run_cli(views, "http://a.example/1\n");
        ASSERT_EQ(ran.status, exit_all_shortened);
        const std::string written = c.to_file ? read_file(out) : ran.out;
        EXPECT_EQ(written.rfind("\xEF\xBB\xBF", 0) == 0, c.bom) << c.arguments.back();
        if (c.to_file) {
            EXPECT_EQ(ran.out, "");
        }
    }
}

TEST_F(CliRun, AProgressLineOnlyOnATerminalClearedAtTheEnd)
{
    const std::string input = "http://a.example/1\n" + fail_link + "\n";
    const Ran terminal = run_cli({"--service", "3"}, input, {}, {.error = true});
    EXPECT_NE(terminal.err.find("\r\033[K2/2  1 ok  1 failed"), std::string::npos) << terminal.err;
    EXPECT_EQ(terminal.err.substr(terminal.err.size() - 4), "\r\033[K"); // cleared
    EXPECT_NE(terminal.err.find("\r\033[Kquenmark-cli: link 2 ["), std::string::npos); // errors on a line of their own

    const Ran quiet = run_cli({"--service", "3", "--quiet"}, input, {}, {.error = true});
    const Ran piped = run_cli({"--service", "3"}, input, {}, {});
    for (const Ran* ran : {&quiet, &piped}) {
        EXPECT_EQ(ran->err.find('\r'), std::string::npos) << ran->err;
        EXPECT_EQ(ran->err.rfind("quenmark-cli: link 2 [" + fail_link + "]: ", 0), 0u) << ran->err;
        EXPECT_EQ(std::count(ran->err.begin(), ran->err.end(), '\n'), 1);
    }
}

// With the result on the terminal of the progress line, that line is
// cleared before every other line, of either stream, and drawn again after.
TEST_F(CliRun, OnATerminalTheProgressLineMakesWayForEveryOtherLine)
{
    std::string input;
    for (int i = 1; i <= 12; ++i)
        input += (i == 5 ? fail_link : "http://a.example/" + std::to_string(i)) + "\n";
    for (const char* format : {"lines", "csv"}) {
        const Ran ran = run_cli({"-s", "3", "-j", "1", "-f", format}, input, {}, {.output = true, .error = true});
        EXPECT_EQ(ran.status, exit_some_failed);
        // The terminal as a person sees it: whether a progress line stands
        // on its last row.
        bool progress_shown = false;
        int drawn_again = 0;
        char last = ' ';
        for (const auto& [stream, piece] : ran.pieces) {
            const bool progress =
                stream == 'E' && piece.rfind("\r\033[K", 0) == 0 && piece.find('\n') == std::string::npos;
            if (progress) {
                drawn_again += last == 'O' && piece.size() > 4 ? 1 : 0;
                progress_shown = piece.size() > 4;
            } else {
                EXPECT_FALSE(progress_shown) << format << ": written over the progress line: " << piece;
            }
            last = progress ? 'P' : stream;
        }
        EXPECT_FALSE(progress_shown) << format << ": left at the end";
        EXPECT_GT(drawn_again, 0) << format;
        EXPECT_EQ(lines_of(ran.out).size(), std::string(format) == "csv" ? 13u : 12u) << format;
    }
}

TEST_F(CliRun, LinksTypedOnATerminalGetOneHint)
{
    const std::string hint =
        "quenmark-cli: reading links from the terminal, one a line; end with Ctrl-D at the start of a line\n";
    const auto file = files.write("links.txt", "http://a.example/2\n").string();
    struct Case {
        std::vector<std::string_view> arguments;
        bool input_is_terminal;
        bool hint;
    };
    const std::vector<Case> cases = {
        {{"-s", "3"}, true, true},
        {{"-s", "3", "-", file, "-"}, true, true}, // read once, the hint once
        {{"-s", "3", file}, true, false},          // the terminal is not read
        {{"-s", "3"}, false, false},
    };
    for (const Case& c : cases) {
        const Ran ran = run_cli(c.arguments, "http://a.example/1\n", {}, {.input = c.input_is_terminal});
        EXPECT_EQ(ran.status, exit_all_shortened) << ran.err;
        EXPECT_EQ(ran.err, c.hint ? hint : "") << ::testing::PrintToString(c.arguments);
    }
}

} // namespace
} // namespace quenmark::cli
