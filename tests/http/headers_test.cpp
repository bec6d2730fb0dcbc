#include "http/headers.h"

#include <gtest/gtest.h>

namespace quenmark::http {
namespace {

TEST(NormaliseHeaders, Table)
{
    struct Case {
        std::string in;
        std::string expected;
    };
    const Case cases[] = {
        {"content-type: text/html\r\naccept:*/*", "Content-Type: text/html\r\nAccept:*/*"},
        {"\r\naccept: */*", "Accept: */*"},
        {"no colon here\r\nx-a: 1", "X-A: 1"},
        {" accept: x", " accept: x"},
        {"a--b: 1", "A--B: 1"},
        {"a-: 1", "A-: 1"},
        {"-a: 1", "-A: 1"},
        {"USER-AGENT: x", "USER-AGENT: x"},
        {"x-forwarded-for: a:b", "X-Forwarded-For: a:b"},
        {": empty name", ": empty name"},
        {"a: 1\r\n", "A: 1"},
        {"", ""},
        {"\r\n\r\n", ""},
        // A "-" that is the second byte of a character starts no new word,
        // nor ends the name as a hyphen of its own.
        {"\xB0-a: 1", "\xB0-a: 1"},
        {"a\x83-: 1", "A\x83-: 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalise_headers(c.in), c.expected) << testing::PrintToString(c.in);
}

TEST(HeaderLine, NameAndValue)
{
    EXPECT_EQ(header_name(" Referer : http://a/b "), "Referer");
    EXPECT_EQ(header_value(" Referer : http://a/b "), "http://a/b");
    EXPECT_EQ(header_name("no colon"), "");
    EXPECT_EQ(header_value("no colon"), "");
    EXPECT_EQ(header_value("Empty:"), "");
    EXPECT_EQ(capitalise_first("abc"), "Abc");
    EXPECT_EQ(capitalise_first("1bc"), "1bc");
    EXPECT_EQ(capitalise_first(""), "");
}

} // namespace
} // namespace quenmark::http
