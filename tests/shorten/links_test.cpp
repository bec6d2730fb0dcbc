#include "shorten/links.h"

#include <gtest/gtest.h>

namespace quenmark::shorten {
namespace {

TEST(NormaliseLink, Table)
{
    struct Case {
        std::string entry;
        std::string expected;
    };
    const Case cases[] = {
        {"https://a.example/x", "http://a.example/x"},
        {"a.example", "http://a.example"},
        {"http://a.example/x", "http://a.example/x"},
        {"a.example/", "http://a.example"},
        {"a.example//", "http://a.example/"},
        {"", ""},
        // https:// further on is part of the link.
        {"http://a/?u=https://b", "http://a/?u=https://b"},
        {"HTTPS://A", "http://A"},
        {"Https://a/p/", "http://a/p"},
        {"HTTP://A.EXAMPLE", "HTTP://A.EXAMPLE"},
        {"ftp://a", "http://ftp://a"},
        {"中.example/", "http://中.example"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalise_link(c.entry), c.expected) << c.entry;
}

TEST(BatchEntries, SplitTrimAndNormalise)
{
    const std::string box = " https://a.example/ \t\r\n\r\n\t \r\nb.example\r\n";
    EXPECT_EQ(batch_entries(box, true), (std::vector<std::string>{"http://a.example", "", "", "http://b.example"}));
    // Services 4 and 5: trimmed, otherwise as split from the box.
    EXPECT_EQ(batch_entries(box, false), (std::vector<std::string>{"https://a.example/", "", "", "b.example"}));
    EXPECT_EQ(batch_entries("\r\n", true), (std::vector<std::string>{""}));
    EXPECT_EQ(batch_entries("\xE3\x80\x80x\xE3\x80\x80", false), (std::vector<std::string>{"x"})); // ideographic blanks
    // Presets and templates: a scheme only where none is given, nothing rewritten.
    EXPECT_EQ(batch_entries(" https://a.example/ \r\n\r\nb.example:8080/x\r\nftp://c\r\nHTTP://D/\r\n1a://x\r\n",
                            LinkForm::scheme_added),
              (std::vector<std::string>{"https://a.example/", "", "http://b.example:8080/x", "ftp://c", "HTTP://D/",
                         "http://1a://x"}));
}

} // namespace
} // namespace quenmark::shorten
