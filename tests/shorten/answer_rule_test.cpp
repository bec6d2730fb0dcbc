// The rule every value taken from an answer meets before it becomes a
// short link: one answer can never add, remove or blank a line of results.
#include "shorten/batch.h"
#include "shorten/shorten_one.h"
#include "support/recording_sink.h"
#include "support/local_https_server.h"

#include <gtest/gtest.h>

namespace quenmark::shorten {
namespace {

TEST(AnswerRule, HostileValuesAreFailures)
{
    struct Case {
        const char* what;
        std::string value; // as it stands in the answer's UTF-8
        bool code_ok;      // as a code
        bool link_ok;      // after "https://s.example/"
    };
    const std::string kib3(3072, 'a');
    const Case cases[] = {
        {"a plain code", "Ab3", true, true},
        {"blanks around are trimmed", " Ab3\t", true, true},
        {"U+2028", "A\xE2\x80\xA8" "B", false, false},
        {"U+2029", "A\xE2\x80\xA9" "B", false, false},
        {"U+FDD0", "A\xEF\xB7\x90", false, false},
        {"U+FFFF", "A\xEF\xBF\xBF", false, false},
        {"U+FEFF", "\xEF\xBB\xBF" "Ab", false, false},
        {"U+0085", "A\xC2\x85", false, false},
        {"one blank", " ", false, true},
        {"a tab", "\t", false, true},
        {"a tab inside", "A\tb", false, false},
        {"a blank inside", "A b", false, true},
        {"3 KiB", kib3, false, false},
    };
    // Service 2 reads UTF-8 whole links; service 3 reads codes, here from
    // a UTF-8 answer.
    const ServiceSpec links = make_service_row(services::Interface::data_list, 2, "h.example", "c", "t");
    ServiceSpec codes = make_service_row(services::Interface::code_query, 3, "h.example", "", "t");
    codes.utf8_response = true;
    for (const Case& c : cases) {
        const http::Exchange code_answer{.status = 200, .body = text::text_to_bytes("{\"code\":\"" + c.value + "\",\"msg\":1}")};
        EXPECT_EQ(read_answer(codes, code_answer).ok, c.code_ok) << c.what;
        const http::Exchange link_answer{.status = 200,
                                         .body = text::text_to_bytes("{\"data\":[\"https://s.example/" + c.value + "\"]}")};
        EXPECT_EQ(read_answer(links, link_answer).ok, c.link_ok) << c.what;
    }
    codes.utf8_response = false; // as built: the answer's bytes in the local code page
    // The same characters in the local code page (service 3 takes the
    // answer's bytes as GB18030).
    for (const std::string gb : {"\x81\x36\xA6\x35", "\x81\x36\xA6\x36", "\x84\x30\xFA\x32"}) {
        const http::Exchange answer{.status = 200, .body = text::text_to_bytes("{\"code\":\"A" + gb + "\",\"msg\":1}")};
        EXPECT_FALSE(read_answer(codes, answer).ok);
    }
    EXPECT_FALSE(usable_value("javascript:x", false));
    EXPECT_FALSE(usable_value("", true));
    EXPECT_TRUE(usable_value("HTTPS://S.EXAMPLE/A", false));
    EXPECT_TRUE(usable_value("中", true)); // a fine code
}

TEST(AnswerRule, ABatchGivesOneLinePerNonEmptyEntry)
{
    // The answer holds whatever the link's query asks for.
    const server::TlsIdentity identity = server::make_tls_identity("Quenmark rule test CA");
    test_support::LocalHttpsServer server(identity, [](httplib::Server& s) {
        s.Get("/make", [](const httplib::Request& request, httplib::Response& response) {
            const std::string link = httplib::detail::decode_url(request.get_param_value("u"), false);
            const std::size_t at = link.find("v=");
            response.set_content("{\"short\":\"" + (at == std::string::npos ? "" : link.substr(at + 2)) + "\"}",
                                 "application/json");
        });
    });
    ASSERT_TRUE(server.valid());
    const test_support::TempDir dir;
    const std::string file = R"({"services": [{"number": 1, "caption": "c", "failure_tag": "t", "ca_file": ")"
                             + dir.write("ca.pem", identity.ca_certificate).string()
                             + R"(", "request": {"url": ")" + server.url("/make?u={url}")
                             + R"("}, "answer": {"start_marker": "\"short\":\"", "end_marker": "\"}", "utf8": true,
                                  "prefix": "https://s.example/"}}]})";
    const services::ParseResult parsed = services::parse_services(file, "t.json", services::FileKind::user);
    ASSERT_TRUE(parsed.ok()) << parsed.error->message();
    const ServiceSpec row = make_service_row(parsed.rows.front());
    // Percent-encoded in the link, raw in the answer.
    const std::vector<std::string> entries = {"a.example/?v=ok1", "", "a.example/?v=A%E2%80%A8B", "a.example/?v=%20",
                               "a.example/?v=%0D%0Ax", "", "a.example/?v=ok2", "a.example/?v=%E2%80%A9"};
    test_support::RecordingSink sink;
    (void)run_batch({.row = row, .entries = entries}, sink, {});
    const std::vector<std::string> lines = sink.lines();
    ASSERT_EQ(lines.size(), 6u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("\r\n"), line.size() - 2) << line;
    EXPECT_EQ(lines[0], "https://s.example/ok1\r\n");
    EXPECT_EQ(lines[1], failure_line(row, 3, entries[2]));
    EXPECT_EQ(lines[4], "https://s.example/ok2\r\n");
    EXPECT_EQ(lines[5], failure_line(row, 8, entries[7]));
}

} // namespace
} // namespace quenmark::shorten
