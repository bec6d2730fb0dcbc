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
        // Other characters stay as they are, and a "-" after one still
        // starts a word or ends the name.
        {"中-a: 1", "中-A: 1"},
        {"a中-: 1", "A中-: 1"},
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
