#include "intake/duplicate_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <span>

namespace quenmark::intake {
namespace {


TEST(FindDuplicates, Table)
{
    struct Case {
        const char* what;
        std::string box;
        std::vector<std::string> lines;
        std::vector<bool> expected;
    };
    const Case cases[] = {
        {"a blank line counts once the box holds text", "", {"a", "", "b"}, {false, true, false}},
        {"a blank first line into an empty box", "", {"", "a"}, {false, false}},
        {"inside a longer line, case counts", "link/abc\r\n", {"link/ab", "LINK/ABC"}, {true, false}},
        {"the same link twice", "", {"x", "x"}, {false, true}},
        {"only appended lines count", "", {"ab", "ab", "b"}, {false, true, true}},
        {"an unfinished last line continues", "ab", {"c", "bc"}, {false, true}},
        {"a skipped line does not join the box's last line", "ab", {"b", "bx", "b\r"}, {true, false, false}},
        {"a trailing CR meets an appended CR LF", "", {"x", "x\r"}, {false, true}},
        {"a trailing CR does not meet a skipped line", "abc-x", {"abc", "bc\r"}, {true, false}},
        {"never inside a character", "中", {"\xB8\xAD", "\xE4"}, {false, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_duplicates(c.box, c.lines), c.expected) << c.what;
        EXPECT_EQ(find_duplicates(c.box, c.lines, {.search_bytes = 0}), c.expected) << c.what << ", suffix array";
        EXPECT_EQ(find_duplicates_naive(c.box, c.lines), c.expected) << c.what;
    }
}

// The suffix-array filter must give exactly the literal rule's answer.
TEST(FindDuplicates, AgreesWithTheLiteralRuleOnRandomInput)
{
    std::mt19937 random(2026);
    const char alphabet[] = {'a', 'b', 'A', '\r', ' ', '\xE4', '\xB8', '\xAD'};
    const auto random_text = [&](std::size_t max, bool allow_lf) {
        std::string t(random() % (max + 1), 'a');
        for (char& c : t) {
            const auto pick = random() % (sizeof alphabet + (allow_lf ? 1 : 0));
            c = pick < sizeof alphabet ? alphabet[pick] : '\n';
        }
        return t;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string box = random() % 4 == 0 ? std::string() : random_text(10, true);
        std::vector<std::string> lines(random() % 8);
        for (std::string& line : lines)
            line = random_text(4, false);
        const std::vector<bool> expected = find_duplicates_naive(box, lines);
        ASSERT_EQ(find_duplicates(box, lines), expected)
            << "box " << testing::PrintToString(box) << " lines " << testing::PrintToString(lines);
        // Open lines settled through the suffix array from the first on, or
        // (in fewer rounds: each array costs) from a later one once a few
        // searches have spent their budget.
        const std::size_t budgets[] = {0, random() % 24};
        for (const std::size_t budget : std::span(budgets, round % 4 == 0 ? 2 : 1)) {
            ASSERT_EQ(find_duplicates(box, lines, {.search_bytes = budget}), expected)
                << "box " << testing::PrintToString(box) << " lines " << testing::PrintToString(lines)
                << " search budget " << budget;
        }
        // The same lines in one text, each ended by CR LF or, when that
        // cannot be mistaken, by LF alone.
        std::string text;
        for (const std::string& line : lines)
            text += line + (line.empty() || line.back() == '\r' || random() % 2 == 0 ? "\r\n" : "\n");
        ASSERT_EQ(find_duplicates(box, text, {}), expected) << "box " << testing::PrintToString(box)
                                                             << " text " << testing::PrintToString(text);
    }
}

// Lines long enough for the filter's quick test on 16-byte pieces: many are
// pieces of the box or of earlier lines, some changed by a byte, some with
// a CR added; characters of several bytes make pieces that start inside
// one.
TEST(FindDuplicates, LongLinesAgreeWithTheLiteralRule)
{
    std::mt19937 random(25);
    const std::string_view alphabet = "ab-/\r\xE4\xB8\xAD";
    const auto random_text = [&](std::size_t size) {
        std::string t(size, 'a');
        for (char& c : t)
            c = alphabet[random() % alphabet.size()];
        return t;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::string box = random() % 4 == 0 ? std::string() : random_text(random() % 60) + (random() % 2 ? "\r\n" : "");
        std::string so_far = box;
        std::vector<std::string> lines(random() % 12);
        for (std::string& line : lines) {
            if (random() % 3 == 0 || so_far.size() < 20) {
                line = random_text(random() % 40);
            } else {
                const std::size_t start = random() % (so_far.size() - 16);
                line = so_far.substr(start, 16 + random() % 12);
                line = line.substr(0, line.find('\n'));
                if (random() % 4 == 0 && !line.empty())
                    line[random() % line.size()] = alphabet[random() % alphabet.size()];
                if (random() % 4 == 0)
                    line += '\r';
            }
            so_far += line + "\r\n";
        }
        const std::vector<bool> expected = find_duplicates_naive(box, lines);
        for (const std::optional<std::size_t> budget : {std::optional<std::size_t>(), std::optional<std::size_t>(0),
                                                        std::optional<std::size_t>(random() % 200)}) {
            ASSERT_EQ(find_duplicates(box, lines, {.search_bytes = budget}), expected)
                << "box " << testing::PrintToString(box) << " lines " << testing::PrintToString(lines)
                << " search budget " << budget.value_or(SIZE_MAX);
        }
        // In one text, lines ended by LF alone where that cannot be
        // mistaken: a CR after them only in the box's text.
        std::string text;
        for (const std::string& line : lines)
            text += line + (line.empty() || line.back() == '\r' || random() % 2 == 0 ? "\r\n" : "\n");
        ASSERT_EQ(find_duplicates(box, text, {}), expected)
            << "box " << testing::PrintToString(box) << " text " << testing::PrintToString(text);
    }
}

// Lines ending in CR (files with CR CR LF line ends) once fell back on the
// literal search; they must cost what other lines cost.
TEST(FindDuplicates, LinesEndingInCrAgreeWithTheLiteralRule)
{
    std::mt19937 random(11);
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i)
        lines.push_back("https://example.com/p/" + std::to_string(random() % 2000) + (i % 3 == 0 ? "" : "\r"));
    EXPECT_EQ(find_duplicates("abc\r\n", lines), find_duplicates_naive("abc\r\n", lines));
}

TEST(FindDuplicates, ManyLinksAgreeWithTheLiteralRule)
{
    std::mt19937 random(7);
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
        std::string link = "https://example.com/p/" + std::to_string(random() % 2000);
        if (i % 7 == 0)
            link += "中";
        lines.push_back(link);
    }
    EXPECT_EQ(find_duplicates("https://example.com/p/12\r\n", lines),
              find_duplicates_naive("https://example.com/p/12\r\n", lines));
}

} // namespace
} // namespace quenmark::intake
