// The command line of quenmark-cli, and the service the window remembers.
#include "cli/options.h"
#include "cli/run.h"
#include "support/local_https_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace quenmark::cli {
namespace {

ParsedOptions parse(const std::vector<std::string_view>& arguments)
{
    return parse_options(arguments);
}

TEST(CliOptions, AValueMayFollowOrBeAttached)
{
    for (const std::vector<std::string_view>& arguments :
         {std::vector<std::string_view>{"--service", "5", "--jobs", "8", "--format", "csv", "--output", "o.csv",
                                        "--services", "s.json", "a.txt", "-", "b.txt"},
          std::vector<std::string_view>{"--service=5", "a.txt", "--jobs=8", "--format=csv", "-", "--output=o.csv",
                                        "--services=s.json", "b.txt"}}) {
        const ParsedOptions parsed = parse(arguments);
        ASSERT_FALSE(parsed.error) << *parsed.error;
        const Options& o = parsed.options;
        EXPECT_EQ(o.service, 5);
        EXPECT_EQ(o.jobs, 8);
        EXPECT_EQ(o.format, Format::csv);
        EXPECT_EQ(o.output, "o.csv");
        EXPECT_EQ(o.services_file, "s.json");
        EXPECT_EQ(o.files, (std::vector<std::string>{"a.txt", "-", "b.txt"}));
    }
}

TEST(CliOptions, ShortFormsMeanTheLongOnes)
{
    struct Case {
        std::vector<std::string_view> arguments;
        std::function<bool(const Options&)> holds;
    };
    const std::vector<Case> cases = {
        {{"-s", "5"}, [](const Options& o) { return o.service == 5; }},
        {{"-s5"}, [](const Options& o) { return o.service == 5; }},
        {{"-j", "8", "-f", "jsonl"}, [](const Options& o) { return o.jobs == 8 && o.format == Format::jsonl; }},
        {{"-o", "out.csv"}, [](const Options& o) { return o.output == "out.csv" && o.files.empty(); }},
        // "-" after -o is its value, standard output, not a file to read.
        {{"-o", "-", "a.txt"},
         [](const Options& o) { return o.output == "-" && o.files == std::vector<std::string>{"a.txt"}; }},
        {{"-qV"}, [](const Options& o) { return o.quiet && o.version; }},
        {{"-qj4"}, [](const Options& o) { return o.quiet && o.jobs == 4; }},
        {{"-h"}, [](const Options& o) { return o.help; }},
        {{"--no-reuse", "--no-history"}, [](const Options& o) { return o.no_reuse && o.no_history; }},
        // 2026-12-01 00:00 UTC; the pattern is the one word left.
        {{"--history", "--since=2026-12-01", "-f", "csv", "shop"},
         [](const Options& o) {
             return o.history && o.since == 1'796'083'200 && o.files == std::vector<std::string>{"shop"};
         }},
        {{"--history", "--since", "1970-01-01"}, [](const Options& o) { return o.history && o.since == 0; }},
        // --delay alone pauses 1000 ms; a number after it is its value, a
        // file name is not.
        {{"--delay", "a.txt"},
         [](const Options& o) { return o.delay && o.delay_ms == 1000 && o.files == std::vector<std::string>{"a.txt"}; }},
        {{"--delay", "250", "a.txt"},
         [](const Options& o) { return o.delay && o.delay_ms == 250 && o.files == std::vector<std::string>{"a.txt"}; }},
        {{"--delay=3000"}, [](const Options& o) { return o.delay && o.delay_ms == 3000 && o.files.empty(); }},
    };
    for (const Case& c : cases) {
        const ParsedOptions parsed = parse(c.arguments);
        ASSERT_FALSE(parsed.error) << *parsed.error;
        EXPECT_TRUE(c.holds(parsed.options)) << ::testing::PrintToString(c.arguments);
    }
}

TEST(CliOptions, TheHelpFitsEightyColumnsAndNamesEveryOption)
{
    const std::string help = usage_text();
    for (std::size_t start = 0, end = 0; start < help.size(); start = end + 1) {
        end = help.find('\n', start);
        EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
    }
    for (const char* option : {"-s, --service", "--services", "--delay", "-j, --jobs", "--filter", "-f, --format",
                               "--bom", "-o, --output", "--retry", "--no-reuse", "--no-history", "--history",
                               "--since", "-q, --quiet", "-V, --version", "-h, --help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST(CliOptions, SwitchesAndDefaults)
{
    const ParsedOptions none = parse({});
    ASSERT_FALSE(none.error);
    EXPECT_FALSE(none.options.service);
    EXPECT_FALSE(none.options.format); // lines, or a --retry file's own
    EXPECT_EQ(none.options.jobs, 0);
    EXPECT_TRUE(none.options.files.empty());

    const ParsedOptions all = parse({"--delay", "--filter", "--bom", "--quiet", "--", "--help"});
    ASSERT_FALSE(all.error);
    EXPECT_TRUE(all.options.delay && all.options.filter && all.options.bom && all.options.quiet);
    EXPECT_FALSE(all.options.help);
    EXPECT_EQ(all.options.files, std::vector<std::string>{"--help"}); // after --, a file
    EXPECT_TRUE(parse({"--retry", "old.jsonl"}).options.retry == "old.jsonl");
}

TEST(CliOptions, UsageErrorsNameTheProblem)
{
    struct Case {
        std::vector<std::string_view> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"-x"}, "unknown option -x"},
        {{"--service"}, "--service needs a value"},
        {{"--service", "0"}, "--service takes a number from 1 to 6, not '0'"},
        {{"--service=7"}, "--service takes a number from 1 to 6, not '7'"},
        {{"--service=3x"}, "--service takes a number from 1 to 6"},
        {{"--jobs", "17"}, "--jobs takes a number from 1 to 16"},
        {{"--jobs=0"}, "--jobs takes a number from 1 to 16"},
        {{"--format", "xml"}, "--format takes lines, tsv, csv or jsonl, not 'xml'"},
        {{"--output="}, "--output needs a file name"},
        {{"--delay=1s"}, "--delay takes milliseconds from 0 to 600000, not '1s'"},
        {{"--delay=600001"}, "--delay takes milliseconds from 0 to 600000"},
        {{"--delay="}, "--delay needs a value after ="},
        {{"--retry", "old.csv", "links.txt"}, "--retry takes its links from the earlier result"},
        {{"--retry=old.csv", "--filter"}, "--filter does not go with --retry"},
        {{"--retry=old.csv", "--service-change"},
         "--service-change goes with --retry and --service"},
        {{"-s", "3", "--service-change"}, "--service-change goes with --retry and --service"},
        {{"-s", "9"}, "-s takes a number from 1 to 6, not '9'"},
        {{"-qx"}, "unknown option -x"},
        {{"-o"}, "-o needs a value"},
        {{"-ff"}, "-f takes lines, tsv, csv or jsonl, not 'f'"},
        {{"--since", "2026-12-01"}, "--since goes with --history"},
        {{"--history", "--since", "2026-02-30"},
         "--since takes a day as YYYY-MM-DD, not '2026-02-30'"},
        {{"--history", "--since", "12/01/2026"}, "--since takes a day as YYYY-MM-DD"},
        {{"--history", "a", "b"}, "--history takes one pattern, not 2"},
        {{"--history", "-s", "3"}, "--history prints the history and sends nothing"},
        {{"--history", "--no-reuse"}, "--history prints the history and sends nothing"},
    };
    for (const Case& c : cases) {
        const ParsedOptions parsed = parse(c.arguments);
        ASSERT_TRUE(parsed.error) << c.message;
        EXPECT_EQ(parsed.error->find(c.message), 0u) << *parsed.error;
        EXPECT_EQ(parsed.error->find('\n'), std::string::npos);
    }
}

TEST(CliOptions, TheServiceTheWindowLastUsed)
{
    const test_support::TempDir home;
    std::filesystem::create_directories(home.path() / "config/quenmark");
    const auto environment = [&home](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_CONFIG_HOME")
            return (home.path() / "config").string();
        return std::nullopt;
    };
    struct Case {
        std::string conf; // empty: no file
        int service;
    };
    const std::vector<Case> cases = {
        {"", 3},
        {"[General]\ndelay=false\nservice=5\nfilter=true\n", 5},
        {"[General]\r\nservice = 2\r\n", 2},
        {"[General]\nservice=9\n", 3},
        {"[General]\nservice=x\n", 3},
        {"[Other]\nservice=4\n", 3},
        {"service=4\n", 3},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(home.path() / "config/quenmark/quenmark.conf");
        if (!c.conf.empty())
            (void)home.write("config/quenmark/quenmark.conf", c.conf);
        EXPECT_EQ(remembered_service(environment), c.service) << c.conf;
    }
    // A relative XDG_CONFIG_HOME is ignored for HOME's .config, as the window does.
    const auto relative = [&home](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_CONFIG_HOME")
            return std::string("config");
        if (name == "HOME")
            return home.path().string();
        return std::nullopt;
    };
    std::filesystem::create_directories(home.path() / ".config/quenmark");
    (void)home.write(".config/quenmark/quenmark.conf", "[General]\nservice=6\n");
    EXPECT_EQ(remembered_service(relative), 6);
}

} // namespace
} // namespace quenmark::cli
