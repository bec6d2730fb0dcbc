// Real exchanges between the libcurl object and servers on the loopback
// interface.
#include "http/abort_signal.h"
#include "http/web_request.h"
#include "support/local_https_server.h"
#include "support/raw_http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace quenmark::http {
namespace {

using quenmark::test_support::LocalHttpsServer;
using quenmark::test_support::RawHttpServer;
using quenmark::test_support::TrustedAuthority;

const std::string user_agent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

std::string as_string(const ByteArray& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// One identity for the whole program: key generation is the slow part.
const server::TlsIdentity& identity()
{
    static const server::TlsIdentity made = server::make_tls_identity("Quenmark test CA");
    return made;
}

void add_routes(httplib::Server& server, const std::atomic<bool>& stopping)
{
    server.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("hello", "text/plain");
    });
    server.Get("/slow", [&stopping](const httplib::Request&, httplib::Response& response) {
        for (int waited = 0; waited < 5000 && !stopping; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        response.set_content("late", "text/plain");
    });
    server.Get("/bytes", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(std::string(std::stoul(request.get_param_value("n")), 'x'), "text/plain");
    });
    server.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/hello");
    });
    server.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/loop");
    });
    server.Get("/to-plain", [](const httplib::Request& request, httplib::Response& response) {
        response.set_redirect(request.get_param_value("to"));
    });
}

class HttpsExchange : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.valid()); }
    void TearDown() override { stopping = true; }

    struct Outcome {
        std::string body;
        int status = -1;
        std::string headers;
        Error error;
    };

    Outcome get(const std::string& path, WebRequest request = {})
    {
        Outcome outcome;
        request.url = server.url(path);
        request.status = &outcome.status;
        request.response_headers = &outcome.headers;
        const Exchange got = exchange(request);
        outcome.body = as_string(got.body);
        outcome.error = got.error;
        EXPECT_EQ(got.status, outcome.status);
        return outcome;
    }

    std::atomic<bool> stopping = false;
    LocalHttpsServer server{identity(), [this](httplib::Server& s) { add_routes(s, stopping); }};
};

TEST_F(HttpsExchange, TrustedCertificatePassesAndAnyOtherFails)
{
    const server::TlsIdentity stranger = server::make_tls_identity("Someone else");
    const test_support::TempDir dir;
    {
        TrustedAuthority trust(identity().ca_certificate);
        const Outcome ok = get("/hello");
        EXPECT_EQ(ok.body, "hello");
        EXPECT_EQ(ok.status, 200);
        EXPECT_NE(ok.headers.find("Content-Type: text/plain\r\n"), std::string::npos);

        // A CA file trusted alone: what the usual store trusts no longer counts.
        const std::string other = dir.write("other.pem", stranger.ca_certificate);
        EXPECT_EQ(get("/hello", {.ca_file = other, .ca_file_alone = true}).error.kind, ErrorKind::tls);
        EXPECT_EQ(get("/hello", {.ca_file = other}).body, "hello") << "on top of the store, it does";
    }
    {
        TrustedAuthority trust(stranger.ca_certificate);
        const Outcome refused = get("/hello");
        EXPECT_EQ(refused.body, "");
        EXPECT_EQ(refused.status, 0);
        EXPECT_EQ(refused.headers, "");
        EXPECT_EQ(refused.error.kind, ErrorKind::tls);

        // A request's extra CA file is trusted on top of the usual store.
        const std::string extra = dir.write("extra.pem", identity().ca_certificate);
        const Outcome extra_trust = get("/hello", {.ca_file = extra});
        EXPECT_EQ(extra_trust.body, "hello");
        EXPECT_FALSE(extra_trust.error.failed());
        EXPECT_EQ(get("/hello", {.ca_file = extra, .ca_file_alone = true}).body, "hello");
        EXPECT_EQ(get("/hello", {.ca_file = extra + ".missing"}).error.kind, ErrorKind::tls);
        EXPECT_EQ(get("/hello").error.kind, ErrorKind::tls); // no extra file: refused again
    }
}

TEST_F(HttpsExchange, FailuresAreEmptyExchanges)
{
    TrustedAuthority trust(identity().ca_certificate);
    struct Case {
        const char* what;
        std::string path;
        WebRequest request;
        std::string body;
        int status;
        ErrorKind error;
    };
    RawHttpServer plain(RawHttpServer::answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain"));
    ASSERT_TRUE(plain.valid());
    const std::size_t limit = 16u << 20;
    const Case cases[] = {
        {"a body at the limit", "/bytes?n=" + std::to_string(limit), {}, std::string(limit, 'x'), 200, ErrorKind::none},
        {"a body over the limit", "/bytes?n=" + std::to_string(limit + 1), {}, "", 0, ErrorKind::too_large},
        {"a server slower than the time-out", "/slow", {.timeout_s = 1}, "", 0, ErrorKind::timeout},
        {"a redirect followed", "/moved", {}, "hello", 200, ErrorKind::none},
        {"a redirect not followed", "/moved", {.redirects = Redirects::none}, "", 302, ErrorKind::none},
        {"a redirect loop", "/loop", {}, "", 0, ErrorKind::redirect},
        {"https never falls back to http", "/to-plain?to=" + plain.url("/"), {}, "", 0, ErrorKind::redirect},
        {"nothing listening", "", {}, "", 0, ErrorKind::connect},
    };
    for (const auto& c : cases) {
        WebRequest request = c.request;
        Outcome outcome;
        if (c.path.empty()) {
            request.url = "https://127.0.0.1:1/";
            const Exchange got = exchange(request);
            outcome.body = as_string(got.body);
            outcome.status = got.status;
            outcome.error = got.error;
        } else {
            outcome = get(c.path, request);
        }
        EXPECT_EQ(outcome.body.size(), c.body.size()) << c.what;
        EXPECT_TRUE(outcome.body == c.body) << c.what;
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_EQ(outcome.error.kind, c.error) << c.what << ": " << outcome.error.reason;
        EXPECT_EQ(outcome.error.reason.empty(), c.error == ErrorKind::none) << c.what;
    }
    EXPECT_TRUE(plain.requests().empty());
}

// A request that began on http and reached https never goes back to http,
// however many hops later.
TEST_F(HttpsExchange, HttpsNeverFallsBackToHttpAtALaterHop)
{
    TrustedAuthority trust(identity().ca_certificate);
    RawHttpServer last(RawHttpServer::answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain"));
    ASSERT_TRUE(last.valid());
    const std::string secure = server.url("/to-plain?to=" + last.url("/"));
    RawHttpServer first(RawHttpServer::answer("HTTP/1.1 307 X\r\nLocation: " + secure +
                                              "\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_TRUE(first.valid());

    const Exchange got = exchange({.url = first.url("/start")});
    EXPECT_EQ(got.error.kind, ErrorKind::redirect) << got.error.reason;
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(server.requests().size(), 1u) << "the https hop itself is fine";
    EXPECT_TRUE(last.requests().empty());
}

TEST(WireExchange, HeadersReachTheWireInOrderAndTheUrlByteForByte)
{
    RawHttpServer server(RawHttpServer::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    ASSERT_TRUE(server.valid());
    const std::string url = server.url("/api?u=a%7Eb%2F");
    const std::string host = url.substr(7, url.find('/', 7) - 7);

    const ByteArray post = web_request(
        {.url = url,
         .method = Method::post,
         .body = "url=http%3A%2F%2Fa",
         .headers = "content-type: application/x-www-form-urlencoded; charset=UTF-8"});
    EXPECT_EQ(as_string(post), "ok");
    (void)web_request({.url = url, .headers = "content-type: text/html; charset=UTF-8"});
    (void)web_request({.url = url, .complete_headers = false});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], "POST /api?u=a%7Eb%2F HTTP/1.1\r\n"
                           "Host: " + host + "\r\n"
                           "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
                           "Accept: */*\r\n"
                           "Referer: " + url + "\r\n"
                           "Accept-Language: zh-cn\r\n"
                           "User-Agent: " + user_agent + "\r\n"
                           "Content-Length: 18\r\n"
                           "\r\n"
                           "url=http%3A%2F%2Fa");
    EXPECT_EQ(requests[1], "GET /api?u=a%7Eb%2F HTTP/1.1\r\n"
                           "Host: " + host + "\r\n"
                           "Content-Type: text/html; charset=UTF-8\r\n"
                           "Accept: */*\r\n"
                           "Referer: " + url + "\r\n"
                           "Accept-Language: zh-cn\r\n"
                           "User-Agent: " + user_agent + "\r\n"
                           "\r\n");
    // Without completion the request carries nothing it was not given.
    EXPECT_EQ(requests[2], "GET /api?u=a%7Eb%2F HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
}

// The Referer (by default the request's own URL) names the page, never who
// asked for it: no user name or password in it, and a host a redirect leads
// to gets none at all.
TEST(WireExchange, RefererStaysAtItsOriginWithoutCredentials)
{
    RawHttpServer elsewhere(
        RawHttpServer::answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\naway"));
    ASSERT_TRUE(elsewhere.valid());
    const std::string away = elsewhere.url("/collect");
    RawHttpServer home([&](int socket, const std::string& request, const std::atomic<bool>&) {
        const std::string location = request.rfind("GET /r?", 0) == 0 ? "/again" : away;
        RawHttpServer::send_all(socket, "HTTP/1.1 307 X\r\nLocation: " + location +
                                            "\r\nContent-Length: 0\r\n\r\n");
    });
    ASSERT_TRUE(home.valid());
    const std::string plain_url = home.url("/r?a=1&token=TOPSECRET&url=x");
    const std::string url = "http://alice:hunter2@" + plain_url.substr(7);

    const Exchange got = exchange({.url = url});
    EXPECT_EQ(as_string(got.body), "away") << got.error.reason;
    const auto at_home = home.requests();
    ASSERT_EQ(at_home.size(), 2u);
    for (const std::string& request : at_home) {
        EXPECT_NE(request.find("\r\nReferer: " + plain_url + "\r\n"), std::string::npos) << request;
        EXPECT_EQ(request.find("alice:hunter2@"), std::string::npos) << request;
    }
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    EXPECT_EQ(elsewhere.requests().front().find("Referer"), std::string::npos)
        << elsewhere.requests().front();
    EXPECT_EQ(elsewhere.requests().front().find("TOPSECRET"), std::string::npos);
}

// A request that carries a key follows a redirect only to its own scheme,
// host and port; anything else ends it before a byte goes there.
TEST(WireExchange, KeyedRequestsRedirectOnlyToTheirOwnOrigin)
{
    RawHttpServer elsewhere(RawHttpServer::answer("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nstolen"));
    ASSERT_TRUE(elsewhere.valid());
    const std::string away = elsewhere.url("/collect");
    std::string home_port;
    RawHttpServer home([&](int socket, const std::string& request, const std::atomic<bool>&) {
        const std::string target = request.substr(request.find(' ') + 1, request.find(" HTTP/") - request.find(' ') - 1);
        std::string location;
        int status = 200;
        if (target.rfind("/to?", 0) == 0) {
            status = std::stoi(target.substr(4, 3));
            location = target.substr(8);
            if (location == "away")
                location = away;
            else if (location == "alias")
                location = "http://localhost:" + home_port + "/final";
        }
        const std::string body = status == 200 ? "home" : "";
        RawHttpServer::send_all(socket, "HTTP/1.1 " + std::to_string(status) + " X\r\n"
                                            + (location.empty() ? "" : "Location: " + location + "\r\n")
                                            + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    ASSERT_TRUE(home.valid());
    const std::string base = home.url("");
    home_port = base.substr(base.rfind(':') + 1);

    struct Case {
        const char* what;
        std::string path;
        Redirects rule;
        int status;
        std::string body;
        ErrorKind error;
        std::string reason_has;
    };
    const Case cases[] = {
        {"307 to another host", "/to?307/away", Redirects::same_origin, 0, "", ErrorKind::redirect,
         "另一台主机 (127.0.0.1:" + away.substr(17, away.find('/', 17) - 17) + ")"},
        {"308 to another host", "/to?308/away", Redirects::same_origin, 0, "", ErrorKind::redirect, "未跟随"},
        {"301 to another host", "/to?301/away", Redirects::same_origin, 0, "", ErrorKind::redirect, "未跟随"},
        {"302 to another name of the same host", "/to?302/alias", Redirects::same_origin, 0, "",
         ErrorKind::redirect, "(localhost:" + home_port + ")"},
        {"308 home", "/to?308/final", Redirects::same_origin, 200, "home", ErrorKind::none, ""},
        {"a chain of five", "/to?307//to?307//to?307//to?307//to?307/final", Redirects::same_origin, 200,
         "home", ErrorKind::none, ""},
        {"a chain of six", "/to?307//to?307//to?307//to?307//to?307//to?307/final", Redirects::same_origin, 0,
         "", ErrorKind::redirect, "5"},
        {"to a scheme that is not the web", "/to?302/file:///etc/passwd", Redirects::any_host, 0, "",
         ErrorKind::redirect, "未跟随"},
    };
    for (const Case& c : cases) {
        const Exchange got = exchange({.url = home.url(c.path), .method = Method::post, .body = "signature=k3y",
                                       .headers = "X-Api-Key: k3y", .redirects = c.rule});
        EXPECT_EQ(got.status, c.status) << c.what;
        EXPECT_EQ(as_string(got.body), c.body) << c.what;
        EXPECT_EQ(got.error.kind, c.error) << c.what << ": " << got.error.reason;
        EXPECT_NE(got.error.reason.find(c.reason_has), std::string::npos) << c.what << ": " << got.error.reason;
    }
    EXPECT_TRUE(elsewhere.requests().empty());
    // A 308 repeats the request whole, key and body included; it stayed home.
    const auto requests = home.requests();
    const auto final_request = std::find_if(requests.begin(), requests.end(), [](const std::string& r) {
        return r.rfind("POST /final ", 0) == 0;
    });
    ASSERT_NE(final_request, requests.end());
    EXPECT_NE(final_request->find("X-Api-Key: k3y\r\n"), std::string::npos);
    EXPECT_NE(final_request->find("\r\n\r\nsignature=k3y"), std::string::npos);

    // Without a key the old rule stands: any host, and a 303 becomes a GET.
    const Exchange followed = exchange({.url = home.url("/to?303/away"), .method = Method::post, .body = "x=1"});
    EXPECT_EQ(as_string(followed.body), "stolen");
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    EXPECT_EQ(elsewhere.requests().front().rfind("GET /collect ", 0), 0u);
}

TEST(WireExchange, AbortEndsAWaitingRequestAtOnce)
{
    RawHttpServer silent([](int, const std::string&, const std::atomic<bool>& stopping) {
        while (!stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    ASSERT_TRUE(silent.valid());
    AbortSignal signal;
    const auto object = create_http_object({.abort = &signal});
    ASSERT_TRUE(object);
    int status = -1;
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        signal.abort();
    });
    const auto started = std::chrono::steady_clock::now();
    const Exchange got = exchange({.url = silent.url("/"), .http_object = object.get()});
    const auto waited = std::chrono::steady_clock::now() - started;
    aborter.join();
    EXPECT_TRUE(got.body.empty());
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.error.kind, ErrorKind::aborted);
    // Far below the 15 s time-out: the abort, not a time-out, ended it.
    EXPECT_LT(waited, std::chrono::seconds(5));

    // Once set, the signal fails later requests without connecting.
    const std::size_t seen = silent.requests().size();
    (void)web_request({.url = silent.url("/"), .status = &status, .http_object = object.get()});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(silent.requests().size(), seen);
}

} // namespace
} // namespace quenmark::http
