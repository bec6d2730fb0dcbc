#include "shorten/links.h"

#include <gtest/gtest.h>

#include <optional>

namespace quenmark::shorten {
namespace {

TEST(LinkRule, Table)
{
    struct Case {
        std::string entry;
        std::optional<std::string> added;   // for a row that puts http:// in front; nullopt: refused
        std::optional<std::string> written; // for a row that sends what was written; nullopt: refused
    };
    const std::optional<std::string> refused;
    const Case cases[] = {
        // A scheme stays as written, https, capitals and a final "/" with it.
        {"https://a.example/x/", "https://a.example/x/", "https://a.example/x/"},
        {"HTTPS://A.EXAMPLE/", "HTTPS://A.EXAMPLE/", "HTTPS://A.EXAMPLE/"},
        {"Http://a.example", "Http://a.example", "Http://a.example"},
        {"http:a.example", "http:a.example", "http:a.example"},
        // No scheme: http:// in front, or the link as written.
        {"a.example/", "http://a.example/", "a.example/"},
        {"中.example/路径", "http://中.example/路径", "中.example/路径"},
        // A digit after the colon is a port, not a scheme.
        {"example.org:8080/x", "http://example.org:8080/x", "example.org:8080/x"},
        {"localhost:3000", "http://localhost:3000", "localhost:3000"},
        {"[::1]:8080/x", "http://[::1]:8080/x", "[::1]:8080/x"},
        // A scheme starts with a letter.
        {"1a://x", "http://1a://x", "1a://x"},
        // An https:// further on is part of the link.
        {"http://a.example/?u=https://b.example/", "http://a.example/?u=https://b.example/",
         "http://a.example/?u=https://b.example/"},
        {"a.example/?u=https://b.example/", "http://a.example/?u=https://b.example/",
         "a.example/?u=https://b.example/"},
        {"", "", ""},
        // Any other scheme is never sent, whatever the row.
        {"javascript:alert(1)", refused, refused},
        {"JavaScript:alert(1)//http://a.example/", refused, refused},
        {"data:text/html,<b>x</b>", refused, refused},
        {"file:///etc/passwd", refused, refused},
        {"mailto:a@b.example", refused, refused},
        {"ftp://a.example/", refused, refused},
        {"FTP://a.example/", refused, refused},
        {"web+x.y-z:thing", refused, refused},
        {"https+x://a.example/", refused, refused},
    };
    for (const Case& c : cases) {
        for (const auto& [form, expected] :
             {std::pair{LinkForm::scheme_added, c.added}, std::pair{LinkForm::as_written, c.written}}) {
            const Result<std::string> sent = link_to_send(c.entry, form);
            if (expected) {
                EXPECT_TRUE(sent.ok()) << c.entry;
                EXPECT_EQ(sent.value_or("(refused)"), *expected) << c.entry;
            } else {
                ASSERT_FALSE(sent.ok()) << c.entry << " -> " << sent.value();
                EXPECT_EQ(sent.error().kind, ErrorKind::invalid);
                EXPECT_EQ(sent.error().reason, "只能缩短 http 和 https 链接");
            }
        }
    }
}

// A control byte in a line (a zero byte stands there as "␀") makes it no
// link, whatever its scheme; the reason names the byte.
TEST(LinkRule, ControlBytesAreNeverSent)
{
    const struct {
        std::string entry;
        std::string reason_has;
    } cases[] = {
        {"https://example.org/two␀x", "(0x00)"},
        {"https://example.org/two\x1Ax", "(0x1A)"},
        {"a.example/\x7F", "(0x7F)"},
        {"javascript:\x1B]0;x\x07", "(0x1B)"},
        {"https://a.example/?q=a\tb", "(0x09)"},
        {"\x01␀", "(0x01)"},
    };
    for (const auto& c : cases) {
        for (const LinkForm form : {LinkForm::scheme_added, LinkForm::as_written}) {
            const Result<std::string> sent = link_to_send(c.entry, form);
            ASSERT_FALSE(sent.ok()) << c.entry;
            EXPECT_EQ(sent.error().kind, ErrorKind::invalid);
            EXPECT_NE(sent.error().reason.find(c.reason_has), std::string::npos)
                << sent.error().reason;
        }
    }
}

TEST(BatchEntries, SplitTrimmedAndShapedByTheRule)
{
    const std::string box = " https://a.example/ \t\r\n\r\n\t \r\nb.example:8080/x\r\n\xE3\x80\x80javascript:x\xE3\x80\x80\r\n";
    EXPECT_EQ(batch_entries(box, LinkForm::scheme_added),
              (std::vector<std::string>{"https://a.example/", "", "", "http://b.example:8080/x", "javascript:x"}));
    // Rows that send what was written: trimmed only. A refused entry stays
    // as written either way, for its failure line.
    EXPECT_EQ(batch_entries(box, LinkForm::as_written),
              (std::vector<std::string>{"https://a.example/", "", "", "b.example:8080/x", "javascript:x"}));
    EXPECT_EQ(batch_entries("\r\n", LinkForm::scheme_added), (std::vector<std::string>{""}));
}

} // namespace
} // namespace quenmark::shorten
