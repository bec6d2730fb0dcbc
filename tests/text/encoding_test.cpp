#include "text/encoding.h"

#include <gtest/gtest.h>

#include <set>

namespace quenmark::text {
namespace {

TEST(Utf8Prefix, Table)
{
    struct Case {
        std::string_view bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},              // 中
        {"ab\xFF" "cd", "ab"},                         // a byte that begins nothing
        {"ab\xE4\xB8", "ab"},                          // cut short by the end
        {"ab\xE4\x41\x41", "ab"},                      // a follower that is not 80..BF
        {"ab\x80", "ab"},                              // a lone continuation byte
        {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},      // the byte-order mark is a character
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // U+1F600
        {"a\xED\xA0\x80" "b", "a?b"},                  // a surrogate is no character
        {"a\xF8\x88\x80\x80\x80" "b", "a?b"},          // five bytes, above U+10FFFF
        {"a\xC1\x81" "b", "aAb"},                      // an overlong form, written short
        {"a\xC0\x80" "b", "a"},                        // an encoded zero ends the text
        {std::string_view("a\0b", 3), "a"},            // so does a zero byte
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8_prefix(c.bytes), c.expected) << testing::PrintToString(std::string(c.bytes));
}

TEST(ToUtf8, Table)
{
    struct Case {
        std::string_view bytes;
        Encoding from;
        std::string expected;
    };
    const Case cases[] = {
        {"\xD6\xD0", Encoding::gb18030, "\xE4\xB8\xAD"},                 // 中
        {"\x94\x39\xFC\x36", Encoding::gb18030, "\xF0\x9F\x98\x80"},     // four bytes: U+1F600
        {"\xA1\xA1", Encoding::gb18030, "\xE3\x80\x80"},                 // the ideographic space
        {"abc", Encoding::gb18030, "abc"},
        {"", Encoding::gb18030, ""},
        // Bytes that are no character do not stop the decoding.
        {"a\xFF" "b", Encoding::gb18030, "a\xEF\xBF\xBD" "b"},
        {"a\xB0", Encoding::gb18030, "a\xEF\xBF\xBD"},
        {std::string_view("a\0b", 3), Encoding::gb18030, std::string("a\0b", 3)},
        {std::string_view("\x2D\x4E" "a\0", 4), Encoding::utf16le, "\xE4\xB8\xAD" "a"},
        {std::string_view("\x4E\x2D\0a", 4), Encoding::utf16be, "\xE4\xB8\xAD" "a"},
        {std::string_view("\x3D\xD8\x00\xDE", 4), Encoding::utf16le, "\xF0\x9F\x98\x80"},     // a surrogate pair
        // A lone surrogate and an odd last byte become the replacement.
        {std::string_view("\x00\xD8" "a\0", 4), Encoding::utf16le, "\xEF\xBF\xBD" "a"},
        {std::string_view("a\0b", 3), Encoding::utf16le, "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_utf8(c.bytes, c.from), c.expected) << testing::PrintToString(std::string(c.bytes));
}

TEST(ToUtf8, LongMixedInputCrossesConversionChunks)
{
    std::string local;
    std::string utf8;
    for (int i = 0; i < 20000; ++i) {
        local += "\xD6\xD0" "a\x94\x39\xFC\x36";
        utf8 += "\xE4\xB8\xAD" "a\xF0\x9F\x98\x80";
    }
    EXPECT_EQ(to_utf8(local, Encoding::gb18030), utf8);
}

TEST(ToUtf8, EveryTwoByteLocalCharacterIsOneCharacterOfItsOwn)
{
    std::set<std::string> seen;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F)
                continue;
            const std::string local = {static_cast<char>(lead), static_cast<char>(trail)};
            const std::string utf8 = to_utf8(local, Encoding::gb18030);
            ASSERT_TRUE(is_valid_utf8(utf8)) << lead << " " << trail;
            ASSERT_EQ(character_size(utf8, 0), utf8.size()) << lead << " " << trail;
            ASSERT_TRUE(seen.insert(utf8).second) << lead << " " << trail;
        }
    }
    EXPECT_EQ(seen.size(), 126u * 190u);
}

TEST(Utf8, Validity)
{
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    const Case cases[] = {
        {"plain", true},       {"\xE4\xB8\xAD", true},     {"\xF0\x9F\x98\x80", true},
        {"", true},            {"\xC0\x80", false},        {"\xE0\x80\x80", false},
        {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xE4\xB8", false},
        {"\x80", false},        {"\xFF", false},            {"\xD6\xD0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
}

TEST(UrlEncode, Table)
{
    struct Case {
        std::string text;
        bool keep_unreserved;
        std::string expected;
    };
    const Case cases[] = {
        {"a/b?c=1 2:3", true, "a%2Fb%3Fc%3D1+2%3A3"},
        {"\xE4\xB8\xAD", true, "%E4%B8%AD"},
        {"\xF0\x9F\x98\x80", true, "%F0%9F%98%80"},
        {"'()*-._~!", true, "'()*-._%7E%21"},
        {"a b", false, "%61+%62"},
        {"", true, ""},
        {"Az09", true, "Az09"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(url_encode(c.text, c.keep_unreserved), c.expected) << testing::PrintToString(c.text);
    EXPECT_EQ(url_encode("a b"), "%61+%62"); // keep_unreserved defaults to false
}

TEST(UrlEncode, EveryByteValue)
{
    const std::string_view safe =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._'()*";
    for (int b = 0; b < 256; ++b) {
        const std::string in(1, static_cast<char>(b));
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", b);
        std::string expected = escaped;
        if (b == 0)
            expected = "";
        else if (b == ' ')
            expected = std::string("+");
        EXPECT_EQ(url_encode(in, false), expected) << b;
        if (b != 0 && safe.find(static_cast<char>(b)) != std::string_view::npos)
            expected = std::string(1, static_cast<char>(b));
        EXPECT_EQ(url_encode(in, true), expected) << b;
    }
}

TEST(Base64Encode, Table)
{
    EXPECT_EQ(base64_encode("abc"), "YWJj");
    EXPECT_EQ(base64_encode("ab"), "YWI=");
    EXPECT_EQ(base64_encode("a"), "YQ==");
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("user:p\xD6\xD0"), "dXNlcjpw1tA=");
    EXPECT_EQ(base64_encode(std::string_view("\xFF\xFE\x00\x3E\x3F", 5)), "//4APj8=");
}

} // namespace
} // namespace quenmark::text
