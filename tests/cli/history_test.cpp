// quenmark-cli and the history: every run written to it, links shortened
// before answered from it without a request, --no-reuse, --no-history,
// a history that cannot be used, --history printing it, and an output that
// would replace the history or an input.
#include "cli/run.h"
#include "history/store.h"
#include "local/bundled_server.h"
#include "records/records.h"
#include "support/local_shortener.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace quenmark::cli {
namespace {

using shorten::LinkRecord;
using shorten::RecordState;
using test_support::LocalShortener;
using test_support::TempDir;

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
    long connections = 0; // connections the run opened: none means nothing was sent
};

const std::string fail_link = "http://a.example/?quenmark-fault=fail";

class CliHistory : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(local.valid());
        catalogue = local.catalogue();
        use.on = true;
        use.file = (files.path() / "data" / "history.sqlite").string();
    }

    Ran run_cli(const std::vector<std::string_view>& arguments, const std::string& input = {})
    {
        const ParsedOptions parsed = parse_options(arguments);
        EXPECT_FALSE(parsed.error) << *parsed.error;
        const int fd = ::open(files.write("stdin", input).c_str(), O_RDONLY | O_CLOEXEC);
        Ran ran;
        RunContext context;
        context.catalogue = catalogue;
        context.history = use;
        context.streams.input = fd;
        std::stop_source interrupt;
        context.interrupt = interrupt.get_token();
        context.streams.output = [&ran, &interrupt, this](std::string_view piece) {
            ran.out += piece;
            if (interrupt_after_output)
                interrupt.request_stop();
            return Status{};
        };
        context.streams.error = [&ran](std::string_view piece) { ran.err += piece; };
        context.streams.output_is_terminal = output_is_terminal;
        const long before = http::connections_opened();
        ran.status = run(parsed.options, context);
        ran.connections = http::connections_opened() - before;
        ::close(fd);
        return ran;
    }

    std::vector<LinkRecord> records_of(const Ran& ran)
    {
        Result<records::RecordsRead> read = records::read_records(ran.out);
        EXPECT_TRUE(read.ok()) << read.error().reason << " in:\n" << ran.out << ran.err;
        return read.ok() ? read->records : std::vector<LinkRecord>{};
    }

    std::int64_t kept() const
    {
        Result<history::Store> store = history::Store::open(use.file);
        return store ? store->count({}).value_or({.records = -1}).records : -1;
    }

    LocalShortener local;
    shorten::Catalogue catalogue;
    TempDir files;
    history::Use use;
    bool interrupt_after_output = false; // as Ctrl-C once the first result is out
    bool output_is_terminal = false;
};

const std::string two_links = "http://a.example/one\nhttp://a.example/two\n";

TEST_F(CliHistory, ASecondRunOfTheSameLinksSendsNothing)
{
    catalogue[2].trust_reused = true; // its short links are not even asked
    const Ran first = run_cli({"-s", "3", "-f", "jsonl"}, two_links + fail_link + "\n");
    ASSERT_EQ(first.status, exit_some_failed) << first.err;
    const std::vector<LinkRecord> sent = records_of(first);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_GT(first.connections, 0);
    EXPECT_FALSE(sent[0].reused);
    EXPECT_EQ(kept(), 3);

    const Ran again = run_cli({"-s", "3", "-f", "jsonl"}, two_links);
    EXPECT_EQ(again.status, exit_all_shortened) << again.err;
    EXPECT_EQ(again.connections, 0);
    const std::vector<LinkRecord> reused = records_of(again);
    ASSERT_EQ(reused.size(), 2u);
    for (std::size_t i = 0; i < reused.size(); ++i) {
        EXPECT_TRUE(reused[i].reused);
        EXPECT_EQ(reused[i].short_link, sent[i].short_link);
        EXPECT_EQ(reused[i].reason, shorten::reused_reason);
        EXPECT_EQ(reused[i].attempts, 0);
    }
    // The box's lines are the short links, as the row writes them.
    const Ran lines = run_cli({"-s", "3"}, two_links);
    EXPECT_EQ(lines.out, sent[0].short_link + "\n" + sent[1].short_link + "\n");
    EXPECT_EQ(lines.connections, 0);

    // What failed is sent again; so is everything through another row, or
    // with --no-reuse.
    const Ran failed_again = run_cli({"-s", "3", "-f", "jsonl"}, fail_link + "\n");
    EXPECT_GT(failed_again.connections, 0);
    EXPECT_FALSE(records_of(failed_again).at(0).reused);
    for (const std::vector<std::string_view>& arguments :
         {std::vector<std::string_view>{"-s", "4", "-f", "jsonl"},
          std::vector<std::string_view>{"-s", "3", "-f", "jsonl", "--no-reuse"}}) {
        const Ran other = run_cli(arguments, two_links);
        EXPECT_EQ(other.status, exit_all_shortened) << other.err;
        EXPECT_GT(other.connections, 0) << testing::PrintToString(arguments);
        for (const LinkRecord& record : records_of(other))
            EXPECT_FALSE(record.reused) << testing::PrintToString(arguments);
    }
    // Every record of every run is kept, the reused ones marked.
    EXPECT_EQ(kept(), 3 + 2 + 2 + 1 + 2 + 2);
    Result<history::Store> store = history::Store::open(use.file);
    ASSERT_TRUE(store);
    const std::vector<history::Entry> newest = store->page({}, 0, 100).value_or({});
    const auto reused_kept = std::count_if(newest.begin(), newest.end(),
                                           [](const history::Entry& e) { return e.record.reused; });
    EXPECT_EQ(reused_kept, 4);
    EXPECT_EQ(newest.back().source, history::Source::cli);
    EXPECT_EQ(newest.back().row_name, local.row(3).description);
}

// An interrupted run keeps in the history the links it did not reach, as
// the window's stopped batches do.
TEST_F(CliHistory, AnInterruptKeepsTheLinksNotReached)
{
    interrupt_after_output = true;
    const Ran ran = run_cli({"-s", "3"}, "http://a.example/one\nhttp://a.example/?quenmark-fault=timeout\n"
                                         "http://a.example/three\n");
    EXPECT_EQ(ran.status, exit_interrupted) << ran.err;
    Result<history::Store> store = history::Store::open(use.file);
    ASSERT_TRUE(store);
    const std::vector<history::Entry> newest = store->page({}, 0, 10).value_or({});
    ASSERT_EQ(newest.size(), 3u);
    const std::vector<history::Entry> batch = store->links_of_batch(newest.front().batch).value_or({});
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[0].record.state, RecordState::succeeded);
    EXPECT_EQ(batch[1].record.state, RecordState::unreached);
    EXPECT_EQ(batch[2].record.state, RecordState::unreached);
    EXPECT_EQ(batch[2].record.link, "http://a.example/three");
}

// A short link the service has forgotten is not handed out again: the
// link is sent anew, and stderr and the record say why.
TEST_F(CliHistory, AForgottenShortLinkIsReplaced)
{
    {
        // The same row, as the history knows it, on a server that then goes away.
        LocalShortener gone;
        ASSERT_TRUE(gone.valid());
        catalogue[2] = gone.row(3);
        catalogue[2].identity = local.row(3).identity;
        ASSERT_EQ(run_cli({"-s", "3"}, two_links).status, exit_all_shortened);
    }
    catalogue[2] = local.row(3);
    const Ran again = run_cli({"-s", "3", "-f", "jsonl"}, two_links);
    EXPECT_EQ(again.status, exit_all_shortened) << again.err;
    const std::vector<LinkRecord> renewed = records_of(again);
    ASSERT_EQ(renewed.size(), 2u);
    for (const LinkRecord& record : renewed) {
        EXPECT_FALSE(record.reused);
        EXPECT_EQ(record.reason.rfind(shorten::stale_reused_lead, 0), 0u) << record.reason;
    }
    EXPECT_NE(again.err.find(std::string("link 2 [http://a.example/two]: ") +
                             std::string(shorten::stale_reused_lead)),
              std::string::npos)
        << again.err;
    // The new short links are the ones a third run takes.
    const Ran third = run_cli({"-s", "3", "-f", "jsonl"}, two_links);
    EXPECT_TRUE(records_of(third).at(1).reused);
    EXPECT_EQ(third.err, "");
}

TEST_F(CliHistory, ARowOffInItsFileAlwaysSends)
{
    catalogue[2].reuse = false;
    ASSERT_EQ(run_cli({"-s", "3"}, two_links).status, exit_all_shortened);
    const Ran again = run_cli({"-s", "3", "-f", "jsonl"}, two_links);
    EXPECT_GT(again.connections, 0);
    EXPECT_FALSE(records_of(again).at(0).reused);
    EXPECT_EQ(kept(), 4); // still written
}

TEST_F(CliHistory, OffNothingIsWrittenAndNothingReused)
{
    struct Case {
        const char* name;
        bool setting;
        std::vector<std::string_view> arguments;
    };
    for (const Case& c : {Case{"--no-history", true, {"-s", "3", "--no-history"}}, Case{"settings", false, {"-s", "3"}}}) {
        use.on = c.setting;
        for (int i = 0; i < 2; ++i) {
            const Ran ran = run_cli(c.arguments, two_links);
            EXPECT_EQ(ran.status, exit_all_shortened) << c.name;
            EXPECT_GT(ran.connections, 0) << c.name;
            EXPECT_EQ(ran.err, "") << c.name;
        }
        EXPECT_FALSE(path_exists(use.file)) << c.name;
    }
}

TEST_F(CliHistory, AHistoryThatCannotBeUsedCostsTheRunOneLine)
{
    const std::string damaged = files.write("damaged.sqlite", std::string(4096, 'x')).string();
    struct Case {
        std::string file;
        std::string unavailable;
        std::string said;
    };
    const std::vector<Case> cases = {
        {damaged, "", damaged + ": cannot be read: file is not a database"},
        {"", "HOME is not set", "HOME is not set"},
    };
    for (const Case& c : cases) {
        use.file = c.file;
        use.unavailable = c.unavailable;
        const Ran ran = run_cli({"-s", "3"}, two_links + fail_link + "\n");
        EXPECT_EQ(ran.status, exit_some_failed);
        EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 3) << ran.out;
        const std::string line = "quenmark-cli: history is off for this run: " + c.said;
        EXPECT_EQ(ran.err.find(line), 0u) << ran.err;
        EXPECT_EQ(ran.err.find("history", line.size()), std::string::npos) << ran.err; // once
    }
}

TEST_F(CliHistory, HistoryPrintsWhatWasKeptWithoutSending)
{
    // Nothing kept yet: no file is made for reading it.
    const Ran empty = run_cli({"--history", "-f", "csv"});
    EXPECT_EQ(empty.status, exit_all_shortened) << empty.err;
    EXPECT_EQ(empty.out, records::csv_header(false, "\r\n", true));
    EXPECT_FALSE(path_exists(use.file));

    ASSERT_EQ(run_cli({"-s", "3"}, "http://shop.example/item-1\nhttp://news.example/a\n").status,
              exit_all_shortened);
    ASSERT_EQ(run_cli({"-s", "5"}, "http://shop.example/item-2\n").status, exit_all_shortened);

    const Ran all = run_cli({"--history"});
    EXPECT_EQ(all.status, exit_all_shortened) << all.err;
    EXPECT_EQ(all.connections, 0);
    ASSERT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 3) << all.out;
    // Oldest first: time, service, short link, long link.
    const std::string first = all.out.substr(0, all.out.find('\n'));
    EXPECT_NE(first.find("  " + local.row(3).caption + "  " + "https://"), std::string::npos) << first;
    EXPECT_EQ(first.substr(first.size() - 28), "  http://shop.example/item-1") << first;

    const Ran shop = run_cli({"--history", "-f", "jsonl", "SHOP.example/item"});
    const std::vector<LinkRecord> found = records_of(shop);
    ASSERT_EQ(found.size(), 2u) << shop.out;
    EXPECT_EQ(found[0].link, "http://shop.example/item-1");
    EXPECT_EQ(found[1].link, "http://shop.example/item-2");
    EXPECT_NE(shop.out.find("\"service\":\"" + local.row(5).caption + "\""), std::string::npos) << shop.out;
    EXPECT_NE(shop.out.find("\"time\":\"20"), std::string::npos) << shop.out;

    EXPECT_EQ(records_of(run_cli({"--history", "-f", "tsv", "--since", "2999-01-01"})).size(), 0u);
    EXPECT_EQ(records_of(run_cli({"--history", "-f", "csv", "--since", "2000-01-01", "news"})).size(), 1u);
    const Ran to_file = run_cli({"--history", "-f", "csv", "-o", (files.path() / "h.csv").c_str()});
    EXPECT_EQ(to_file.status, exit_all_shortened) << to_file.err;
    std::ifstream saved(files.path() / "h.csv", std::ios::binary);
    EXPECT_EQ(records::read_records(std::string(std::istreambuf_iterator<char>(saved), {}))->records.size(), 3u);
}

// --output never replaces what the run reads, whatever name it is given:
// refused with status 2 before anything is sent, the file left whole.
TEST_F(CliHistory, AnOutputNeverReplacesAnInputOrTheHistory)
{
    // A history not made yet is no place for a result either.
    const Ran before_any = run_cli({"--history", "-f", "csv", "-o", use.file});
    EXPECT_EQ(before_any.status, exit_usage) << before_any.err;
    EXPECT_FALSE(path_exists(use.file));
    ASSERT_EQ(run_cli({"-s", "3"}, two_links).status, exit_all_shortened); // the history exists
    const std::string history_before = [this] {
        std::ifstream in(use.file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const std::filesystem::path links = files.write("links.txt", two_links);
    std::filesystem::create_symlink(links, files.path() / "link");
    std::filesystem::create_hard_link(links, files.path() / "hard");
    std::filesystem::create_directory(files.path() / "sub");
    const std::string services = files.write("services.json", "{\"services\": []}").string();
    const std::string stdin_file = (files.path() / "stdin").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string replaced; // as the message names it
    };
    const std::string as_links = "the file of links " + links.string();
    const std::vector<Case> cases = {
        {{"-o", links.string(), links.string()}, as_links},
        {{"-o", (files.path() / "sub/../links.txt").string(), links.string()}, as_links},
        {{"-o", (files.path() / "link").string(), "-", links.string()}, as_links},
        {{"-o", (files.path() / "hard").string(), links.string()}, as_links},
        {{"-o", stdin_file}, "the file on standard input"},
        {{"-o", services, "--services", services}, "the services file " + services},
        {{"-o", use.file}, "the history's database " + use.file},
        {{"-o", (files.path() / "sub/../data/history.sqlite").string(), "--no-history"},
         "the history's database " + use.file},
        {{"--history", "-f", "csv", "-o", use.file}, "the history's database " + use.file},
    };
    for (const Case& c : cases) {
        std::vector<std::string_view> arguments = {"-f", "csv"};
        if (c.arguments.front() != "--history")
            arguments.insert(arguments.end(), {"-s", "3"});
        else
            arguments.clear();
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Ran ran = run_cli(arguments, two_links);
        const std::string& output = c.arguments[c.arguments.front() == "-o" ? 1 : 4];
        EXPECT_EQ(ran.status, exit_usage) << output;
        EXPECT_EQ(ran.err, "quenmark-cli: " + output + ": is " + c.replaced +
                               ", which the result would replace; name another file with -o\n");
        EXPECT_EQ(ran.connections, 0) << output;
        EXPECT_EQ(ran.out, "");
        std::ifstream in(links, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), two_links);
        std::ifstream standard(stdin_file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(standard), {}), two_links);
    }
    std::ifstream history(use.file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(history), {}), history_before);
    EXPECT_EQ(kept(), 2);
    // Beside them all is a file the result may go to.
    const std::string beside = (files.path() / "short.txt").string();
    EXPECT_EQ(run_cli({"-s", "3", "-o", beside, links.string()}).status, exit_all_shortened);
}

// On a terminal a table of the history shows what a link hides, escaped,
// and acts on nothing; anywhere else it holds the links as they are.
TEST_F(CliHistory, HistoryOnATerminalShowsHiddenCharactersEscaped)
{
    const std::string hidden = "http://a.example/invoice-\xE2\x80\xAEgpj.exe";
    const std::string acting = "http://a.example/\x1B]0;PWNED\x07\x1B[2J";
    ASSERT_EQ(run_cli({"-s", "3"}, hidden + "\n" + acting + "\n").status, exit_some_failed);
    for (const char* format : {"tsv", "csv"}) {
        output_is_terminal = true;
        const Ran shown = run_cli({"--history", "-f", format});
        EXPECT_EQ(shown.status, exit_all_shortened) << shown.err;
        for (const std::string raw : {"\xE2\x80\xAE", "\x1B", "\x07"})
            EXPECT_EQ(shown.out.find(raw), std::string::npos) << format << ": " << shown.out;
        // tsv writes the escapes' backslashes as it writes any backslash.
        const std::string slash = std::string(format) == "tsv" ? "\\\\" : "\\";
        EXPECT_NE(shown.out.find("invoice-" + slash + "u202Egpj.exe"), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find(slash + "x1B]0;PWNED" + slash + "x07" + slash + "x1B[2J"), std::string::npos)
            << shown.out;

        output_is_terminal = false;
        const std::vector<LinkRecord> kept_as_is = records_of(run_cli({"--history", "-f", format}));
        ASSERT_EQ(kept_as_is.size(), 2u) << format;
        EXPECT_EQ(kept_as_is[0].link, hidden);
        EXPECT_EQ(kept_as_is[1].link, acting);
    }
}

// A bundled server's row reuses a short link only while the server's own
// database still holds it, at the port it listens on now: one that forgot
// it, or a link at a port it left, gets the link again.
TEST_F(CliHistory, ABundledRowReusesOnlyWhatItsServerStillRedirectsWhereItListens)
{
    shorten::ServiceSpec& row = catalogue[2];
    row.bundled_server = true;
    use.confirm = local::reuse_confirmation(local.data_dir().string());
    ASSERT_EQ(run_cli({"-s", "3"}, two_links).status, exit_all_shortened);
    EXPECT_EQ(run_cli({"-s", "3"}, two_links).connections, 0);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((local.data_dir() / "links.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM links WHERE url LIKE '%/two'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    const Ran after = run_cli({"-s", "3", "-f", "jsonl"}, two_links);
    EXPECT_GT(after.connections, 0);
    const std::vector<LinkRecord> records = records_of(after);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].reused);
    EXPECT_FALSE(records[1].reused);
    EXPECT_EQ(records[1].state, RecordState::succeeded);

    // The first link's short link as a server on another port gave it, its
    // code still in the database.
    std::string at_port = ":";
    at_port.append(row.host, row.host.rfind(':') + 1).append("/");
    ASSERT_EQ(sqlite3_open(use.file.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    const std::string moved = "UPDATE records SET short_link = replace(short_link, '" + at_port +
                              "', ':42021/') WHERE link LIKE '%/one'";
    EXPECT_EQ(sqlite3_exec(db, moved.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::vector<LinkRecord> moved_away =
        records_of(run_cli({"-s", "3", "-f", "jsonl"}, two_links));
    ASSERT_EQ(moved_away.size(), 2u);
    EXPECT_FALSE(moved_away[0].reused);
    EXPECT_NE(moved_away[0].short_link.find(at_port), std::string::npos)
        << moved_away[0].short_link;
    EXPECT_TRUE(moved_away[1].reused);
}

// Listing reads the history and writes nothing: a history the user may
// not write (a read-only file in a read-only folder) is listed all the same.
TEST_F(CliHistory, AReadOnlyHistoryIsListed)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes a read-only file";
    ASSERT_EQ(run_cli({"-s", "3"}, two_links).status, exit_all_shortened);
    const std::string folder = (files.path() / "data").string();
    ::chmod(use.file.c_str(), 0400);
    ::chmod(folder.c_str(), 0500);
    const Ran listed = run_cli({"--history", "-f", "jsonl"});
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(listed.status, exit_all_shortened) << listed.err;
    EXPECT_EQ(records_of(listed).size(), 2u);
}

} // namespace
} // namespace quenmark::cli
