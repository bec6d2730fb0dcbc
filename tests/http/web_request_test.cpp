#include "http/web_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenmark::http {
namespace {

// Records every operation as one line and answers with canned values.
class RecordingObject final : public HttpObject {
public:
    std::vector<std::string> calls;
    std::string answer_headers;
    ByteArray answer_body = text::text_to_bytes("ok");
    int answer_status = 200;
    ByteArray sent_body;

    void set_timeouts(int a, int b, int c, int d) override
    {
        calls.push_back("timeouts " + std::to_string(a) + " " + std::to_string(b) + " "
                        + std::to_string(c) + " " + std::to_string(d));
    }
    void open(std::string_view verb, std::string_view url) override
    {
        calls.push_back("open " + std::string(verb) + " " + std::string(url));
    }
    void set_redirects(Redirects redirects) override
    {
        calls.push_back("redirects " + std::to_string(static_cast<int>(redirects)));
    }
    void set_ca_file(std::string_view path, bool alone) override
    {
        calls.push_back("ca " + std::string(path) + (alone ? " alone" : ""));
    }
    void set_request_header(std::string_view name, std::string_view value) override
    {
        calls.push_back("header " + std::string(name) + "|" + std::string(value));
    }
    void send(const ByteArray& body) override
    {
        sent_body = body;
        calls.push_back("send");
    }
    ByteArray response_body() override { return answer_body; }
    std::string all_response_headers() override { return answer_headers; }
    int status() override { return answer_status; }
    Error error() override { return {}; }

    // Only the header lines, in order.
    std::vector<std::string> headers() const
    {
        std::vector<std::string> out;
        for (const auto& call : calls) {
            if (call.rfind("header ", 0) == 0)
                out.push_back(call.substr(7));
        }
        return out;
    }

    bool called(std::string_view prefix) const
    {
        for (const auto& call : calls) {
            if (call.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }
};

const std::string user_agent = "User-Agent|Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
const std::string url = "https://s.example/api?x=%7E";

TEST(WebRequest, BatchPostAndGetSendTheCompletedHeadersInOrder)
{
    RecordingObject post;
    const ByteArray body = web_request({.url = url,
                                        .method = Method::post,
                                        .body = "url=a%2Fb",
                                        .headers = "content-type: application/x-www-form-urlencoded; charset=UTF-8",
                                        .http_object = &post});
    EXPECT_EQ(body, (ByteArray{'o', 'k'}));
    EXPECT_EQ(post.calls.front(), "timeouts 15000 15000 15000 15000");
    EXPECT_EQ(post.calls[1], "open POST " + url);
    EXPECT_EQ(post.headers(),
              (std::vector<std::string>{"Content-Type|application/x-www-form-urlencoded; charset=UTF-8",
                                        "Accept|*/*", "Referer|" + url, "Accept-Language|zh-cn",
                                        user_agent}));
    EXPECT_EQ(post.sent_body, text::text_to_bytes("url=a%2Fb"));
    EXPECT_EQ(post.calls.back(), "send");

    RecordingObject get;
    (void)web_request({.url = url, .headers = "content-type: text/html; charset=UTF-8", .http_object = &get});
    EXPECT_EQ(get.headers(),
              (std::vector<std::string>{"Content-Type|text/html; charset=UTF-8", "Accept|*/*",
                                        "Referer|" + url, "Accept-Language|zh-cn", user_agent}));
}

TEST(WebRequest, DefaultHeaders)
{
    struct Case {
        const char* what;
        Method method;
        std::string headers;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"plain GET", Method::get, "", {"Accept|*/*", "Referer|" + url, "Accept-Language|zh-cn", user_agent}},
        {"POST gets a Content-Type", Method::post, "",
         {"Accept|*/*", "Referer|" + url, "Accept-Language|zh-cn", user_agent,
          "Content-Type|application/x-www-form-urlencoded"}},
        {"a key anywhere suppresses its default", Method::get, "X-Note: no Referer: here",
         {"X-Note|no Referer: here", "Accept|*/*", "Accept-Language|zh-cn", user_agent}},
        {"keep-alive is never sent", Method::get,
         "Connection: keep-alive\r\nAccept: a\r\nReferer: r\r\nAccept-Language: l\r\nUser-Agent: u",
         {"Accept|a", "Referer|r", "Accept-Language|l", "User-Agent|u"}},
        {"other Connection values are", Method::get,
         "Connection: close\r\nX: 1\r\nAccept: a\r\nReferer: r\r\nAccept-Language: l\r\nUser-Agent: u",
         {"Connection|close", "X|1", "Accept|a", "Referer|r", "Accept-Language|l", "User-Agent|u"}},
        {"keep-alive compares with case", Method::get,
         "Connection: Keep-Alive\r\nAccept: a\r\nReferer: r\r\nAccept-Language: l\r\nUser-Agent: u",
         {"Connection|Keep-Alive", "Accept|a", "Referer|r", "Accept-Language|l", "User-Agent|u"}},
    };
    for (const auto& c : cases) {
        RecordingObject object;
        (void)web_request({.url = url, .method = c.method, .headers = c.headers, .http_object = &object});
        EXPECT_EQ(object.headers(), c.expected) << c.what;
        EXPECT_TRUE(object.called(c.method == Method::post ? "open POST" : "open GET")) << c.what;
    }

    RecordingObject raw;
    (void)web_request({.url = url,
                       .headers = "Connection: keep-alive",
                       .http_object = &raw,
                       .complete_headers = false});
    EXPECT_EQ(raw.headers(), (std::vector<std::string>{"Connection|keep-alive"}));

    RecordingObject none;
    (void)web_request({.url = url, .http_object = &none, .complete_headers = false});
    EXPECT_TRUE(none.headers().empty());
}

TEST(WebRequest, TimeoutsRedirectsAndMethods)
{
    struct Case {
        int timeout_s;
        const char* expected; // nullptr: no call
    };
    const Case cases[] = {{-1, nullptr},
                          {0, "timeouts 15000 15000 15000 15000"},
                          {-5, "timeouts 15000 15000 15000 15000"},
                          {30, "timeouts 30000 30000 30000 30000"},
                          {INT32_MAX, "timeouts 2147483000 2147483000 2147483000 2147483000"}};
    for (const auto& c : cases) {
        RecordingObject object;
        (void)web_request({.url = url, .timeout_s = c.timeout_s, .http_object = &object});
        EXPECT_EQ(object.called("timeouts"), c.expected != nullptr) << c.timeout_s;
        if (c.expected != nullptr) {
            EXPECT_EQ(object.calls.front(), c.expected);
        }
    }

    RecordingObject no_redirect;
    (void)web_request({.url = url, .redirects = Redirects::none, .http_object = &no_redirect});
    EXPECT_TRUE(no_redirect.called("redirects 2"));
    RecordingObject same_origin;
    (void)web_request({.url = url, .redirects = Redirects::same_origin, .http_object = &same_origin});
    EXPECT_TRUE(same_origin.called("redirects 1"));
    RecordingObject redirect;
    (void)web_request({.url = url, .http_object = &redirect});
    EXPECT_FALSE(redirect.called("redirects"));

    const char* verbs[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT"};
    for (int method = 0; method < 8; ++method) {
        RecordingObject object;
        (void)web_request({.url = url, .method = static_cast<Method>(method), .http_object = &object});
        EXPECT_TRUE(object.called(std::string("open ") + verbs[method] + " ")) << method;
    }
    RecordingObject trusting;
    (void)web_request({.url = url, .http_object = &trusting, .ca_file = "/x/ca.pem"});
    EXPECT_TRUE(trusting.called("ca /x/ca.pem"));
    RecordingObject alone;
    (void)web_request({.url = url, .http_object = &alone, .ca_file = "/x/ca.pem", .ca_file_alone = true});
    EXPECT_TRUE(alone.called("ca /x/ca.pem alone"));
}

TEST(WebRequest, BodiesAndAnswers)
{
    RecordingObject both;
    (void)web_request({.url = url, .method = Method::post, .body = "text", .body_bytes = {1, 0, 2}, .http_object = &both});
    EXPECT_EQ(both.sent_body, (ByteArray{1, 0, 2}));

    RecordingObject server;
    server.answer_headers = "Set-Cookie: a=1; path=/\r\nX-B: 2\r\n";
    std::string headers;
    int status = 0;
    const Exchange got = exchange({.url = url, .response_headers = &headers, .status = &status, .http_object = &server});
    EXPECT_EQ(headers, server.answer_headers);
    EXPECT_EQ(got.headers, server.answer_headers);
    EXPECT_EQ(status, 200);
}

} // namespace
} // namespace quenmark::http
