#include "intake/duplicate_filter.h"

#include <gtest/gtest.h>

#include <random>

namespace quenmark::intake {
namespace {

// The fates as one letter each: k(ept), d(uplicate), b(lank).
std::string letters(const std::vector<LineFate>& fates)
{
    std::string out;
    for (const LineFate fate : fates)
        out += fate == LineFate::kept ? 'k' : fate == LineFate::duplicate ? 'd' : 'b';
    return out;
}

TEST(FindDuplicates, Table)
{
    struct Case {
        const char* what;
        std::string box;
        std::vector<std::string> lines;
        std::string expected;
    };
    const std::string shop = "https://shop.example/products/";
    const Case cases[] = {
        {"links that are the start of others are links of their own",
         shop + "12345\r\n",
         {shop + "1234", shop + "1", "example.com", "shop.example", shop + "123",
          "https://shop.example/", shop + "12"},
         "kkkkkkk"},
        {"nor is a line found inside a box line",
         "x.example/partial",
         {"partial", "x.example/part"},
         "kk"},
        {"the same line in the box or earlier in the file",
         "a\r\nb\r\n",
         {"b", "c", "a", "c"},
         "dkdd"},
        {"blank lines are skipped, not duplicates",
         "",
         {"", "a", "", " \t", "\xE3\x80\x80", "a"},
         "bkbbbd"},
        {"trimmed of blanks and tabs as a batch trims",
         "  x\t\r\n",
         {"x", " x ", "x\xE3\x80\x80", "\tx", "x y"},
         "ddddk"},
        {"blanks inside a line count", "a b\r\n", {"a  b", "a b"}, "kd"},
        {"case counts",
         "HTTP://A.example/X\r\n",
         {"http://a.example/x", "HTTP://A.example/X"},
         "kd"},
        {"the box's last line without a line end is a whole line", "ab", {"ab", "b", "abc"}, "dkk"},
        {"a CR is no blank", "x\r\n", {"x\r", "x", "x\r"}, "kdd"},
        {"the box's lines end at CR LF alone", "a\nb\r\nc\r", {"a", "b", "c", "c\r"}, "kkkd"},
        {"a copy followed by blanks, then by more", "a \r\r\n", {"a", "a \r"}, "kd"},
        {"never a part of a character",
         "\xE4\xB8\xAD\r\nx\xE4\xB8\xAD\r\n",
         {"\xE4\xB8", "x\xE4", "x\xE4\xB8\xAD"},
         "kkd"},
        {"a lone lead byte before a blank", "x\xE4 \r\n", {"x\xE4", "x\xE4\xB8"}, "dk"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(letters(find_duplicates(c.box, c.lines)), c.expected) << c.what;
        EXPECT_EQ(letters(find_duplicates_naive(c.box, c.lines)), c.expected) << c.what;
    }
}

// The hash table must give exactly the literal rule's answer, whatever
// blanks, CRs and pieces of characters stand around the lines.
TEST(FindDuplicates, AgreesWithTheLiteralRuleOnRandomInput)
{
    std::mt19937 random(2026);
    const std::vector<std::string> pieces = {
        "a", "b", "A", "\r", " ", "\t", "\xE3\x80\x80", "\xE3\x80", "\xE4", "\xB8", "\xAD"};
    const auto random_text = [&](std::size_t max, bool allow_lf) {
        std::string t;
        for (std::size_t n = random() % (max + 1); n > 0; --n) {
            const auto pick = random() % (pieces.size() + (allow_lf ? 2 : 0));
            t += pick < pieces.size() ? pieces[pick] : pick == pieces.size() ? "\r\n" : "\n";
        }
        return t;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string box = random() % 4 == 0 ? std::string() : random_text(12, true);
        std::vector<std::string> lines(random() % 12);
        for (std::string& line : lines)
            line = random_text(4, false);
        const std::vector<LineFate> expected = find_duplicates_naive(box, lines);
        ASSERT_EQ(find_duplicates(box, lines), expected)
            << "box " << testing::PrintToString(box) << " lines " << testing::PrintToString(lines);
        // The same lines in one text, each ended by CR LF or, when that
        // cannot be mistaken, by LF alone.
        std::string text;
        for (const std::string& line : lines)
            text += line + (line.empty() || line.back() == '\r' || random() % 2 == 0 ? "\r\n" : "\n");
        ASSERT_EQ(find_duplicates(box, text, {}), expected)
            << "box " << testing::PrintToString(box) << " text " << testing::PrintToString(text);
    }
}

// Lines of one and two characters, each distinct: more lines than the
// table makes room for at first for so few bytes, so that it grows; then
// some of them again, each found.
TEST(FindDuplicates, ManyShortLinesAsTheTableGrows)
{
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text;
    std::string again;
    std::size_t repeated = 0;
    for (const char a : alphabet) {
        text += std::string(1, a) + "\n";
        again += std::string(1, a) + "\n";
        for (const char b : alphabet) {
            const std::string line = std::string(1, a) + b + "\n";
            text += line;
            if (b == a) {
                again += line;
                ++repeated;
            }
        }
    }
    const std::size_t distinct = alphabet.size() * (alphabet.size() + 1);
    EXPECT_EQ(letters(find_duplicates("", text + again, {})),
              std::string(distinct, 'k') + std::string(alphabet.size() + repeated, 'd'));
}

TEST(FindDuplicates, AStopRequestEndsIt)
{
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(find_duplicates("a\r\n", "b\nc\n", stop.get_token()).empty());
}

} // namespace
} // namespace quenmark::intake
