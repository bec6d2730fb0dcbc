// The import worker with a stand-in for the window.
#include "intake/import.h"
#include "intake/link_file.h"
#include "support/local_https_server.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quenmark::intake {
namespace {

using quenmark::test_support::TempDir;

// The long-link box and what the import told it.
class Box final : public ImportSink {
public:
    void append(std::string lines) override { text += lines; }
    void wait_shown() override { ++waits; }
    void refused(Refusal why) override { refusal = why; }
    void filtered(std::int32_t count) override { skipped = count; }
    void progress(std::size_t done, std::size_t total) override { reports.emplace_back(done, total); }

    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> reports; // progress, in order
    int waits = 0;
    std::optional<Refusal> refusal;
    std::optional<std::int32_t> skipped;
};

class Import : public ::testing::Test {
protected:
    // Imports `path` into the box; small appends, to cross their edges.
    void import_path(const std::string& path, bool filter, std::size_t append_bytes = 4)
    {
        sink.refusal.reset();
        sink.skipped.reset();
        import_links({.path = path,
                      .box = sink.text,
                      .filter = filter,
                      .open_line = !sink.text.empty() && !sink.text.ends_with('\n')},
                     sink, {}, {.append_bytes = append_bytes});
    }

    // Imports a file holding `content`.
    void import(const std::string& content, bool filter)
    {
        std::string name = "f"; // built by appends: GCC 12 at -O3 misreads "f" + text
        name += std::to_string(++files);
        import_path(dir.write(name, content).string(), filter);
    }

    std::string box() { return sink.text; }

    TempDir dir;
    Box sink;
    int files = 0;
};

// Every line of the file counts, appended, blank or skipped, so that the
// window's bar ends full; the reports never go back.
TEST_F(Import, ProgressCountsTheFilesLinesToTheEnd)
{
    for (const bool filter : {false, true}) {
        sink = Box{};
        sink.text = "b\r\n";
        import("a\r\nb\r\n\r\nc\r\nd", filter);
        ASSERT_GE(sink.reports.size(), 2u) << filter; // on the way, and at the end
        EXPECT_EQ(sink.reports.back(), (std::pair<std::size_t, std::size_t>{5, 5})) << filter;
        for (std::size_t i = 0; i < sink.reports.size(); ++i) {
            EXPECT_EQ(sink.reports[i].second, 5u) << filter;
            EXPECT_TRUE(i == 0 || sink.reports[i - 1].first <= sink.reports[i].first) << filter;
        }
    }
}

TEST_F(Import, FilterOffOrOn)
{
    struct Case {
        const char* what;
        std::string box;
        std::string file;
        bool filter;
        std::string expected;
        int skipped; // -1: filter off, no count reported
    };
    const Case cases[] = {
        {"two lines, filter off", "", "a\r\nb\r\n", false, "a\r\nb\r\n", -1},
        {"two lines, filter on", "", "a\r\nb\r\n", true, "a\r\nb\r\n", 0},
        {"a blank line, filter off", "", "a\r\n\r\nb", false, "a\r\n\r\nb\r\n", -1},
        {"blank lines, filter on: skipped, not counted", "", "\r\na\r\n \r\n\tb", true,
         "a\r\n\tb\r\n", 0},
        {"the start of a longer link, and case", "link/abc\r\n", "link/ab\r\nLINK/ABC", true,
         "link/abc\r\nlink/ab\r\nLINK/ABC\r\n", 0},
        {"the same link twice, blanks around one", "", "x\r\n x\t\r\n", true, "x\r\n", 1},
        {"links of the box and of the file, counted once each", "a\r\nb\r\n", "b\nc\na\nc\n", true,
         "a\r\nb\r\nc\r\n", 3},
        {"a last line without a line end, filter off", "ab", "c\r\n", false, "ab\r\nc\r\n", -1},
        {"a last line without a line end, filter on", "x.example/partial", "tail.example/a", true,
         "x.example/partial\r\ntail.example/a\r\n", 0},
        {"a last line without a line end, nothing kept", "ab", "ab\r\n\r\n", true, "ab", 1},
        {"lines ending in LF alone", "", "a\nb\n", false, "a\r\nb\r\n", -1},
        {"a byte-order mark", "", "\xEF\xBB\xBFhttp://a\r\n", false, "http://a\r\n", -1},
        {"a GBK file", "", "\xD6\xD0.example\r\n", false, "中.example\r\n", -1},
    };
    for (const auto& c : cases) {
        sink.text = c.box;
        import(c.file, c.filter);
        EXPECT_EQ(box(), c.expected) << c.what;
        EXPECT_EQ(sink.skipped, c.skipped < 0 ? std::nullopt : std::optional<std::int32_t>(c.skipped)) << c.what;
        EXPECT_FALSE(sink.refusal) << c.what;
    }
}

TEST_F(Import, WhatIsNotARegularFileImportsNothing)
{
    for (const std::string& path : {dir.path().string(), std::string("/dev/zero"),
                                    (dir.path() / "missing").string(),
                                    dir.write("a", "x").string() + "\r\n" + dir.write("b", "y").string() + "\r\n"}) {
        import_path(path, false);
        EXPECT_EQ(box(), "") << path;
    }
}

TEST_F(Import, AFileOverTheLimitIsRefusedWithAStatus)
{
    const auto big = dir.write("big", "");
    std::filesystem::resize_file(big, max_link_file_bytes + 1);
    import_path(big.string(), true);
    EXPECT_EQ(box(), "");
    EXPECT_EQ(sink.refusal, Refusal::too_large);
    EXPECT_FALSE(sink.skipped);
}

TEST_F(Import, HostileFiles)
{
    // Binary content: read whole, lines intact, a zero byte shown where it
    // stood (the box holds none).
    std::string binary;
    for (int i = 0; i < 4096; ++i)
        binary += static_cast<char>((i * 7919) % 255 + 1);
    binary += std::string(1, '\0') + "after the zero\x1A\nlast\n";
    import(binary, true);
    EXPECT_NE(box().find("␀after the zero\x1A\r\nlast\r\n"), std::string::npos);
    EXPECT_EQ(box().find('\0'), std::string::npos);
    sink.text.clear();

    // UTF-16 with its byte-order mark, lines ending in CR LF.
    import(std::string("\xFF\xFEh\0t\0\r\0\n\0\x2D\x4E\r\0\n\0", 16), false);
    EXPECT_EQ(box(), "ht\r\n中\r\n");
}

// A line over 1 MiB is no link: the whole file is refused, before a line
// of it is appended.
TEST_F(Import, AFileWithALineOverOneMiBIsRefused)
{
    const std::string mib(1 << 20, 'x');
    const struct {
        const char* what;
        std::string file;
        bool imported;
    } cases[] = {
        {"a line of 1 MiB", "a\r\n" + mib + "\r\n", true},
        {"a last line over 1 MiB, no line end", "a\r\nb\r\n" + mib + "y", false},
        {"a line over 1 MiB in the middle", "a\r\n" + mib + "y\nb\n", false},
    };
    for (const bool filter : {false, true}) {
        for (const auto& c : cases) {
            sink.text.clear();
            import(c.file, filter);
            EXPECT_EQ(box().size(), c.imported ? mib.size() + 5 : 0u) << c.what;
            EXPECT_EQ(sink.refusal, c.imported ? std::nullopt : std::optional<Refusal>(Refusal::long_line)) << c.what;
        }
    }
}

TEST_F(Import, AStopEndsItWithoutAnotherAppend)
{
    const std::string path = dir.write("many", std::string(200000, 'a') + "\n" + std::string(200000, 'b') + "\n").string();
    std::stop_source stop;
    stop.request_stop();
    import_links({.path = path}, sink, stop.get_token(), {.append_bytes = 4});
    EXPECT_EQ(box(), "");
}

// A stop asked for while lines go out (here by the window's first append)
// ends the import at the next append, filter off or on, with no count.
TEST_F(Import, AStopWhileAppendingEndsItAtTheNextAppend)
{
    class StoppingBox final : public ImportSink {
    public:
        void append(std::string) override
        {
            ++appends;
            stop.request_stop();
        }
        void wait_shown() override {}
        void refused(Refusal) override {}
        void filtered(std::int32_t) override { reported = true; }

        std::stop_source stop;
        int appends = 0;
        bool reported = false;
    };
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "http://a.example/" + std::to_string(i) + "\n";
    const std::string path = dir.write("many", many).string();
    for (const bool filter : {false, true}) {
        StoppingBox box;
        import_links({.path = path, .filter = filter}, box, box.stop.get_token(), {.append_bytes = 64});
        EXPECT_EQ(box.appends, 1) << "filter " << filter;
        EXPECT_FALSE(box.reported) << "filter " << filter;
    }
}

} // namespace
} // namespace quenmark::intake
