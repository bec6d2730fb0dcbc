// The local shortening server, spoken to exactly as the program speaks to
// the six services.
#include "http/web_request.h"
#include "server/shortener_server.h"
#include "shorten/shorten_one.h"
#include "support/local_shortener.h"

#include <gtest/gtest.h>

#include <sqlite3.h>


namespace quenmark::server {
namespace {


class LocalShortenerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(local.valid()); }

    const shorten::ServiceSpec& endpoint_row(int n) const { return local.row(n); }

    shorten::ServiceSpec endpoint_row(int n, std::string_view target_code) const
    {
        const ServiceEndpoint& endpoint = local.services().services[static_cast<std::size_t>(n - 1)];
        return shorten::make_service_row(endpoint.interface, n, endpoint.host,
                                          target_code.empty() ? endpoint.target_code : target_code,
                                          endpoint.failure_tag);
    }

    std::string origin(int n) const
    {
        return "https://" + local.services().services[static_cast<std::size_t>(n - 1)].host + "/";
    }

    // Each request on a connection of its own, closed at once: a kept-alive
    // connection would hold the server's stop until it times out.
    static shorten::LinkOutcome shorten_one(const shorten::ServiceSpec& row, std::string_view link)
    {
        const auto object = http::create_http_object({.share_connections = false});
        return shorten::shorten_one(row, link, object.get());
    }

    // The short link of a successful outcome, as the result line shows it.
    static std::string short_link(const shorten::ServiceSpec& row, const shorten::LinkOutcome& outcome)
    {
        return row.short_link_base + outcome.value;
    }

    // Where `short_link` sends a browser: the Location of its redirect.
    static std::string follow(const std::string& link, int& status)
    {
        std::string headers;
        const auto object = http::create_http_object({.share_connections = false});
        (void)http::web_request({.url = link, .response_headers = &headers, .status = &status,
                                 .redirects = http::Redirects::none, .http_object = object.get()});
        const std::size_t start = headers.find("Location: ");
        if (start == std::string::npos)
            return {};
        return headers.substr(start + 10, headers.find("\r\n", start) - start - 10);
    }

    quenmark::test_support::LocalShortener local;
};

TEST_F(LocalShortenerTest, EveryServiceHandsOutAShortLinkThatRedirects)
{
    const std::string long_link = "http://example.com/path?q=a b&x=中"; // with a blank and 中
    for (int n = 1; n <= 6; ++n) {
        const shorten::ServiceSpec& row = endpoint_row(n);
        const shorten::LinkOutcome outcome = shorten_one(row, long_link);
        ASSERT_TRUE(outcome.ok) << "service " << n << ": " << outcome.response;
        const std::string link = short_link(row, outcome);
        EXPECT_EQ(link.rfind(origin(n), 0), 0u) << link;
        EXPECT_EQ(link.size(), origin(n).size() + 8) << link;
        int status = 0;
        // The Location holds the link in UTF-8, as any browser wants it.
        EXPECT_EQ(follow(link, status), "http://example.com/path?q=a%20b&x=\xE4\xB8\xAD") << "service " << n;
        EXPECT_EQ(status, 302);

        // The same link gets the same code again.
        EXPECT_EQ(shorten_one(row, long_link).value, outcome.value) << "service " << n;
    }
}

// A link of 1,000 Chinese characters travels percent-encoded, some 9,000
// bytes: in the form body of rows 1, 2, 4 and 5 and in the request line of
// rows 3 and 6. Both fit the server's 16 KiB.
TEST_F(LocalShortenerTest, AThousandChineseCharactersAreShortenedOnEveryRow)
{
    std::string long_link = "http://example.com/";
    std::string utf8 = "http://example.com/";
    for (int i = 0; i < 1000; ++i) {
        long_link += "中";
        utf8 += "\xE4\xB8\xAD";
    }
    for (int n = 1; n <= 6; ++n) {
        const shorten::ServiceSpec& row = endpoint_row(n);
        const shorten::LinkOutcome outcome = shorten_one(row, long_link);
        ASSERT_TRUE(outcome.ok) << "service " << n << ": " << outcome.reason << " " << outcome.response;
        int status = 0;
        EXPECT_EQ(follow(short_link(row, outcome), status), utf8) << "service " << n;
    }
}

TEST_F(LocalShortenerTest, ShortLinksSurviveARestart)
{
    const shorten::ServiceSpec& row = endpoint_row(3);
    const shorten::LinkOutcome before = shorten_one(row, "https://example.org/kept");
    ASSERT_TRUE(before.ok);
    ASSERT_TRUE(local.restart());
    int status = 0;
    EXPECT_EQ(follow(short_link(row, before), status), "https://example.org/kept");
    EXPECT_EQ(status, 302);
    EXPECT_EQ(shorten_one(row, "https://example.org/kept").value, before.value);
    (void)follow(origin(3) + "zzzzzz", status);
    EXPECT_EQ(status, 404);
}

TEST_F(LocalShortenerTest, SixCharacterCodesOfEarlierVersionsStillRedirect)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((local.data_dir() / "links.sqlite3").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO links (service, url, code) VALUES (3, 'https://example.org/old', 'Ab3xY9')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    int status = 0;
    EXPECT_EQ(follow(origin(3) + "Ab3xY9", status), "https://example.org/old");
    EXPECT_EQ(status, 302);
    EXPECT_EQ(shorten_one(endpoint_row(3), "https://example.org/old").value, "Ab3xY9");
}

TEST_F(LocalShortenerTest, BadRequestsGetTheFailureShape)
{
    struct Case {
        const char* what;
        int service;
        std::string link;
        std::string target_code;
    };
    const Case cases[] = {
        {"no link", 1, "", ""},
        {"a wrong target code", 1, "http://a.example/", "other"},
        {"a wrong kind", 4, "http://a.example/", "other"},
        {"not a web link", 3, "ftp://a.example/", ""},
        {"a link with a tab inside", 5, "http://a.example/a\tb", ""},
        {"no host", 6, "http:///path", ""},
        {"a mail address", 6, "mailto:a@b.example", ""},
        {"a script", 3, "javascript:alert(1)//http://a.example/", ""},
        {"a scheme without slashes", 3, "http:a.example", ""},
        {"refused on request", 2, "http://a.example/?quenmark-fault=fail", ""},
        {"a line break in the short link", 1, "http://a.example/?quenmark-fault=crlf", ""},
        {"no markers at all", 4, "http://a.example/?quenmark-fault=garbage", ""},
        {"a dropped connection", 3, "http://a.example/?quenmark-fault=reset", ""},
    };
    for (const auto& c : cases) {
        const shorten::ServiceSpec row = endpoint_row(c.service, c.target_code);
        const shorten::LinkOutcome outcome = shorten_one(row, c.link);
        EXPECT_FALSE(outcome.ok) << c.what << ": " << outcome.response;
    }
    // Service 2 names its failure "转换失败" instead of leaving the value empty.
    const shorten::LinkOutcome two = shorten_one(endpoint_row(2), "ftp://a.example/");
    EXPECT_NE(two.response.find("data\":[\"转换失败\"]"), std::string::npos);
    EXPECT_EQ(two.reason, "HTTP 400: the service answered that it failed");
    // A link that is not for the web is refused as a bad request, saying why.
    for (const std::string link : {"javascript:alert(1)", "JavaScript:alert(1)//http://a.example/", "data:text/html,x",
                                   "file:///etc/passwd", "mailto:a@b.example", "FTP://a.example/"}) {
        const shorten::LinkOutcome outcome = shorten_one(endpoint_row(3), link);
        EXPECT_EQ(outcome.status, 400) << link;
        EXPECT_EQ(outcome.response, R"({"code":"","msg":"only http and https links can be shortened"})") << link;
    }
    // A link without a scheme is taken as http, as services 4 and 5 get
    // them; only a leading "name:" is a scheme, and not before a port.
    const shorten::ServiceSpec& five = endpoint_row(5);
    for (const std::string bare :
         {"example.net/x", "example.net/x?to=https://b.example/", "example.net:8080/x", "[::1]:8080/x"}) {
        const shorten::LinkOutcome outcome = shorten_one(five, bare);
        ASSERT_TRUE(outcome.ok) << bare << ": " << outcome.response;
        int status = 0;
        EXPECT_EQ(follow(short_link(five, outcome), status), "http://" + bare);
    }
}

// The flood word: one link, then 429 with a page and no Retry-After while
// the gap lasts, on that service only.
TEST_F(LocalShortenerTest, TheFloodWordTakesOneLinkThenAsksToSlowDown)
{
    EXPECT_TRUE(shorten_one(endpoint_row(3), "http://a.example/1?quenmark-fault=flood").ok);
    const shorten::LinkOutcome second = shorten_one(endpoint_row(3), "http://a.example/2?quenmark-fault=flood");
    EXPECT_EQ(second.status, 429);
    EXPECT_EQ(second.error, ErrorKind::rate_limited);
    EXPECT_FALSE(second.retry_after);
    EXPECT_EQ(second.message, "Too many URLs added too fast. Slow down please.");
    EXPECT_TRUE(shorten_one(endpoint_row(3), "http://a.example/3").ok);
    EXPECT_TRUE(shorten_one(endpoint_row(4), "http://a.example/4?quenmark-fault=flood").ok);
}

// Each port answers in the interface its row names, not in its number's;
// the server's services file carries that interface.
TEST_F(LocalShortenerTest, EachServiceAnswersInItsRowsInterfaceWhateverItsNumber)
{
    test_support::Interfaces reversed{};
    for (int n = 1; n <= services::slot_count; ++n)
        reversed[static_cast<std::size_t>(n - 1)] = services::default_interface(services::slot_count + 1 - n);
    const test_support::LocalShortener moved(0, true, {}, reversed);
    ASSERT_TRUE(moved.valid());
    std::string file;
    for (const ServiceEndpoint& endpoint : moved.services().services) {
        const int n = endpoint.number;
        const shorten::ServiceSpec& row = moved.row(n);
        const shorten::LinkOutcome outcome = shorten_one(row, "http://example.com/moved");
        ASSERT_TRUE(outcome.ok) << "service " << n << ": " << outcome.response;
        int status = 0;
        EXPECT_EQ(follow(short_link(row, outcome), status), "http://example.com/moved") << "service " << n;
        const shorten::ServiceSpec by_number = shorten::make_service_row(
            services::default_interface(n), n, endpoint.host, "code" + std::to_string(n), endpoint.failure_tag);
        EXPECT_FALSE(shorten_one(by_number, "http://example.com/moved").ok) << "service " << n;

        const std::string name = services::interface_name(endpoint.interface);
        file += std::string(file.empty() ? "" : ",") + R"({"number": )" + std::to_string(n)
                + R"(, "caption": "c", "failure_tag": "t", "host": ")" + endpoint.host + R"(", "interface": ")"
                + name + "\""
                + (endpoint.target_code.empty() ? "" : R"(, "target_code": ")" + endpoint.target_code + "\"")
                + (name == "url_create" ? R"(, "tooltip_domains": ["a", "b"]})" : "}");
    }
    const Result<ServicesFile> read = parse_services(R"({"services": [)" + file + "]}", "s.json");
    ASSERT_TRUE(read) << read.error().reason;
    for (std::size_t i = 0; i < read->services.size(); ++i)
        EXPECT_EQ(read->services[i].interface, reversed[i]) << i + 1;
}

} // namespace
} // namespace quenmark::server
