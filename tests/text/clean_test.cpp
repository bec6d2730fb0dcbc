// What people are shown of text from outside: one visible line, cut with
// care, never a secret in any form it may take.
#include "text/clean.h"
#include "text/json_depth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quenmark::text {
namespace {

TEST(CleanText, OneVisibleLine)
{
    struct Case {
        const char* what;
        std::string raw;
        std::string shown;
    };
    const Case cases[] = {
        {"plain text stays", "HTTP 400: bad link", "HTTP 400: bad link"},
        {"line breaks and tabs become one space", "a\r\n\r\nb\tc\vd\fe", "a b c d e"},
        {"blank runs collapse, ends trimmed", "  a \xC2\xA0\xE3\x80\x80 b  ", "a b"},
        {"escape sequences lose their escape", "x\x1B[31mred\x1B]8;;http://e\x07y", "x[31mred]8;;http://ey"},
        {"bell, NUL and DEL", std::string("a\x07\0b\x7F", 5), "ab"},
        {"C1 controls", "a\xC2\x85" "b\xC2\x9B" "c", "a bc"},
        {"bidi overrides and isolates", "evil\xE2\x80\xAEtxt.exe\xE2\x81\xA6", "eviltxt.exe"},
        {"zero-width and BOM", "a\xE2\x80\x8B" "b\xEF\xBB\xBF" "c", "abc"},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a b c"},
        {"bytes that are not UTF-8", "a\xFF\xC0\xAF" "b\xE6\x88", "ab"},
        {"CJK stays", "\xE6\x9C\x8D\xE5\x8A\xA1", "\xE6\x9C\x8D\xE5\x8A\xA1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clean_text(c.raw), c.shown) << c.what;
}

TEST(EscapeHidden, ShowsWhatATerminalWouldActOn)
{
    const struct {
        const char* what;
        std::string raw;
        std::string shown;
    } cases[] = {
        {"plain text, backslashes and CJK stay", "a\\b \xE4\xB8\xAD", "a\\b \xE4\xB8\xAD"},
        {"a title and a clear screen", "\x1B]0;PWNED\x07\x1B[2J", "\\x1B]0;PWNED\\x07\\x1B[2J"},
        {"NUL, tab, line ends and DEL", std::string("\0\t\r\n\x7F", 5), "\\x00\\x09\\x0D\\x0A\\x7F"},
        {"a C1 CSI", "a\xC2\x9B" "2J", "a\\u009B2J"},
        {"a right-to-left override", "invoice-\xE2\x80\xAEgpj.exe", "invoice-\\u202Egpj.exe"},
        {"a tag character", "a\xF3\xA0\x80\x81", "a\\U000E0001"},
        {"bytes that are not UTF-8", "\x9B\xFF" "a\xE4\xB8", "\\x9B\\xFFa\\xE4\\xB8"},
        {"a real U+FFFD", "\xEF\xBF\xBD", "\\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape_hidden(c.raw), c.shown) << c.what;
}

TEST(CleanText, CutsOnACharacterBoundary)
{
    const std::string ellipsis = "\xE2\x80\xA6";
    EXPECT_EQ(clean_text(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(clean_text(std::string(300, 'a')), std::string(199, 'a') + ellipsis);
    std::string cjk;
    for (int i = 0; i < 300; ++i)
        cjk += "\xE4\xB8\xAD"; // 中
    const std::string cut = clean_text(cjk);
    EXPECT_EQ(cut.size(), 199u * 3 + ellipsis.size());
    EXPECT_EQ(cut.substr(cut.size() - 6), "\xE4\xB8\xAD" + ellipsis);
    // Hidden characters do not count, and no space is left before the cut.
    EXPECT_EQ(clean_text(std::string(198, 'a') + "\x1B\x1B b" + std::string(10, 'c')),
              std::string(198, 'a') + ellipsis);
}

TEST(CleanText, SecretsInEveryFormBecomeStars)
{
    const std::vector<std::string> secrets = {"a b+c/d\xC3\xA9", "user:pa ss"};
    struct Case {
        const char* what;
        std::string raw;
        std::string shown;
    };
    const Case cases[] = {
        {"as sent", "key a b+c/d\xC3\xA9 refused", "key *** refused"},
        {"percent-encoded", "url=a%20b%2Bc%2Fd%C3%A9&x", "url=***&x"},
        {"percent-encoded, lower-case hex", "a%20b%2bc%2fd%c3%a9", "***"},
        {"form-encoded", "a+b%2Bc/d%C3%A9", "***"},
        {"JSON as PHP writes it", R"({"k":"a b+c\/d\u00e9"})", R"({"k":"***"})"},
        {"base64 of the secret", "Authorization: Basic YSBiK2MvZMOp", "Authorization: Basic ***"},
        {"base64 of a user:password pair", "Basic dXNlcjpwYSBzcw==", "Basic ***"},
        {"blanks collapsed by the service", "a   b+c/d\xC3\xA9", "***"},
        {"blanks changed by the service", "a\r\n\xE3\x80\x80" "b+c/d\xC3\xA9", "***"},
        {"invisible characters put in", "a \xE2\x80\x8B" "b+\x1B" "c/d\xC3\xA9", "***"},
        {"twice", "a b+c/d\xC3\xA9" "a b+c/d\xC3\xA9", "******"},
        {"a part of a secret is not one", "a b+c", "a b+c"},
        {"a secret split by characters that are dropped", "x a b+c\xFF/d\xE2\x80\x8B\xC3\xA9 y", "x *** y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clean_text(c.raw, secrets), c.shown) << c.what;

    // Redacted before the cut: the secret is replaced whole, never cut.
    const std::string key = "SeCrEt_K3y_0123456789";
    for (std::size_t lead : {180u, 190u, 196u, 197u, 198u}) {
        const std::string shown = clean_text(std::string(lead, 'x') + key + std::string(50, 'y'), {key});
        EXPECT_EQ(shown.find("SeCr"), std::string::npos) << lead;
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '*') % 3, 0) << lead << ": " << shown;
    }
    // An empty secret hides nothing.
    EXPECT_EQ(clean_text("abc", {""}), "abc");
}

TEST(JsonDepth, CountsBracketsOutsideStrings)
{
    EXPECT_TRUE(json_depth_within(R"({"a":[[1]]})", 3));
    EXPECT_FALSE(json_depth_within(R"({"a":[[1]]})", 2));
    EXPECT_TRUE(json_depth_within(R"({"a":"[[[[\"[[["})", 1));
    EXPECT_TRUE(json_depth_within(std::string(64, '[') + std::string(64, ']')));
    EXPECT_FALSE(json_depth_within(std::string(65, '[')));
    EXPECT_FALSE(json_depth_within(std::string(100000, '{')));
}

} // namespace
} // namespace quenmark::text
