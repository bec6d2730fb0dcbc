// What the local server allows one client, and what it lets a second
// server do, spoken to over raw TLS connections.
#include "http/web_request.h"
#include "server/shortener_server.h"
#include "shorten/shorten_one.h"
#include "support/local_shortener.h"
#include "tls_connection.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quenmark::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quenmark::test_support::LocalShortener;

// The first bytes a TLS client sends, made without a server.
std::string client_hello()
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    (void)SSL_connect(ssl); // waits for an answer that never comes
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    std::string hello(data, static_cast<std::size_t>(size));
    SSL_free(ssl);
    SSL_CTX_free(context);
    return hello;
}

std::string post(std::string_view path, std::size_t body_bytes, std::string_view type = "text/plain")
{
    return std::string("POST ") + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           + "Content-Type: " + std::string(type) + "\r\nContent-Length: " + std::to_string(body_bytes)
           + "\r\n\r\n" + std::string(body_bytes, 'a');
}

constexpr std::string_view get_root = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

shorten::LinkOutcome shorten_alone(const shorten::ServiceSpec& row, std::string_view link)
{
    const auto object = http::create_http_object({.share_connections = false});
    return shorten::shorten_one(row, link, object.get());
}

TEST(ServerLimits, RequestBodiesAreCutAt16KiB)
{
    LocalShortener local;
    ASSERT_TRUE(local.valid());
    constexpr std::string_view form = "application/x-www-form-urlencoded";
    const struct {
        std::size_t body;
        std::string_view type;
        const char* status;
    } cases[] = {
        {16 * 1024, "text/plain", "HTTP/1.1 200"}, {16 * 1024, form, "HTTP/1.1 200"},
        {16 * 1024 + 1, "text/plain", "HTTP/1.1 413"}, {16 * 1024 + 1, form, "HTTP/1.1 413"},
        {1 << 20, "text/plain", "HTTP/1.1 413"},
    };
    for (const auto& c : cases) {
        Connection connection(port_of(local, 1));
        ASSERT_TRUE(connection.ok());
        connection.send(post("/multi.php", c.body, c.type));
        EXPECT_EQ(connection.receive(5s).substr(0, 12), c.status) << c.body << " bytes of " << c.type;
    }
}

TEST(ServerLimits, AKeptAliveConnectionServesAHundredRequests)
{
    LocalShortener local;
    ASSERT_TRUE(local.valid());
    Connection connection(port_of(local, 3));
    ASSERT_TRUE(connection.ok());
    bool closed = false;
    int answered = 0;
    for (int i = 0; i < 101 && !closed; ++i) {
        connection.send(get_root);
        const std::string answer = connection.receive(5s, &closed, "service 3\n");
        if (answer.find("HTTP/1.1 200") != std::string::npos)
            ++answered;
        if (i == 99) {
            EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
        }
    }
    EXPECT_EQ(answered, 100);
    (void)connection.receive(5s, &closed);
    EXPECT_TRUE(closed);
}

// Slow clients each hold a connection, but neither the others' answers nor
// forever: their requests end when their time is up.
TEST(ServerLimits, SlowClientsDoNotHoldUpOthers)
{
    LocalShortener local;
    ASSERT_TRUE(local.valid());
    const int port = port_of(local, 3);
    const std::string hello = client_hello();
    ASSERT_FALSE(hello.empty());
    const std::string request = "GET /api.php?url=http%3A%2F%2Fslow.example%2F HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    // A few send their request a byte a second after a quick handshake
    // (made first, while workers are free: it waits for one), the rest
    // their TLS handshake.
    constexpr std::size_t with_tls = 5;
    std::vector<std::unique_ptr<Connection>> slow;
    for (std::size_t i = 0; i < 50; ++i) {
        slow.push_back(std::make_unique<Connection>(port, i < with_tls));
        ASSERT_TRUE(slow.back()->ok());
    }
    std::atomic<bool> done = false;
    std::thread trickle([&] {
        for (std::size_t sent = 0; !done; ++sent) {
            for (std::size_t i = 0; i < slow.size(); ++i) {
                const std::string& bytes = i < with_tls ? request : hello;
                if (sent < bytes.size())
                    slow[i]->send(bytes.substr(sent, 1));
            }
            for (int wait = 0; wait < 10 && !done; ++wait)
                std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(1500ms); // every one of them is being served

    const auto start = Clock::now();
    const shorten::LinkOutcome outcome = shorten_alone(local.row(3), "http://a.example/while-others-are-slow");
    const auto took = Clock::now() - start;
    done = true;
    trickle.join();
    EXPECT_TRUE(outcome.ok) << outcome.response;
    EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms"; // at once, not after 10 s
}

TEST(ServerLimits, ARequestThatDoesNotArriveInTimeEndsItsConnection)
{
    LocalShortener local(0, true, {.request_ms = 1000});
    ASSERT_TRUE(local.valid());
    Connection tls(port_of(local, 3));
    Connection raw(port_of(local, 3), false);
    ASSERT_TRUE(tls.ok() && raw.ok());
    const std::string hello = client_hello();
    // A byte every 200 ms: no single read waits long, the whole takes long.
    bool closed = false;
    for (int i = 0; i < 25 && !closed; ++i) {
        tls.send(std::string(1, get_root[static_cast<std::size_t>(i) % 10]));
        raw.send(hello.substr(static_cast<std::size_t>(i), 1));
        (void)tls.receive(200ms, &closed);
    }
    EXPECT_TRUE(closed);
    bool raw_closed = false;
    (void)raw.receive(1s, &raw_closed);
    EXPECT_TRUE(raw_closed);
}

// Past the connections it holds, the server ends the one that has waited
// longest for its request rather than turn the newcomer away: 200 clients
// that connect and say nothing do not keep a request out.
TEST(ServerLimits, ARequestIsServedPastTwoHundredSilentConnections)
{
    LocalShortener local;
    ASSERT_TRUE(local.valid());
    // From 127.0.0.2: their 200 local ports are then none that a server of
    // a test running beside this one is about to listen on at 127.0.0.1.
    std::vector<std::unique_ptr<Connection>> silent;
    for (std::size_t i = 0; i < 200; ++i) {
        silent.push_back(std::make_unique<Connection>(port_of(local, 3), false, 0x7F000002));
        ASSERT_TRUE(silent.back()->ok());
    }
    std::this_thread::sleep_for(500ms); // every one of them taken in
    // A client that gives up after 3 s, before the silent ones would time
    // out by themselves (5 s for a TLS handshake).
    const auto object = http::create_http_object({.share_connections = false});
    const shorten::LinkOutcome outcome =
        shorten::shorten_one(local.row(3), "http://a.example/past-the-silent-ones", object.get(), 3);
    EXPECT_TRUE(outcome.ok) << outcome.reason << " " << outcome.response;
}

// Only when every connection it holds has its request is a new one refused.
TEST(ServerLimits, WhenEveryConnectionHasItsRequestANewOneGets503)
{
    LocalShortener local(3000, true, {.workers = 1, .waiting = 0});
    ASSERT_TRUE(local.valid());
    Connection holder(port_of(local, 3));
    ASSERT_TRUE(holder.ok());
    holder.send("GET /api.php?url=http%3A%2F%2Fa.example%2F HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::this_thread::sleep_for(500ms); // its request has arrived; its answer waits 3 s
    Connection refused(port_of(local, 3));
    ASSERT_TRUE(refused.ok());
    refused.send(get_root);
    EXPECT_EQ(refused.receive(5s).substr(0, 12), "HTTP/1.1 503");
}

TEST(ServerLimits, FaultWordsNeedTheFaultsOption)
{
    LocalShortener local(0, false);
    ASSERT_TRUE(local.valid());
    for (const char* fault : {"fail", "timeout", "garbage"}) {
        const std::string link = std::string("http://a.example/?quenmark-fault=") + fault;
        const shorten::LinkOutcome outcome = shorten_alone(local.row(3), link);
        EXPECT_TRUE(outcome.ok) << fault << ": " << outcome.response;
    }
}

TEST(ServerLimits, NeverEndingFaultsEnd)
{
    LocalShortener local(0, true, {.fault_ms = 1500});
    ASSERT_TRUE(local.valid());
    for (const char* fault : {"timeout", "trickle", "endless"}) {
        Connection connection(port_of(local, 3));
        ASSERT_TRUE(connection.ok());
        connection.send(std::string("GET /api.php?url=http%3A%2F%2Fa.example%2F%3Fquenmark-fault%3D") + fault
                        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        bool closed = false;
        (void)connection.receive(8s, &closed);
        EXPECT_TRUE(closed) << fault;
    }
}

TEST(ServerLimits, TheRedirectFaultLoops)
{
    LocalShortener local;
    ASSERT_TRUE(local.valid());
    Connection connection(port_of(local, 3));
    ASSERT_TRUE(connection.ok());
    for (const char* target : {"/api.php?url=http%3A%2F%2Fa.example%2F%3Fquenmark-fault%3Dredirect", "/loop"}) {
        connection.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string answer = connection.receive(5s, nullptr, "\r\n\r\n");
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 302") << answer;
        EXPECT_NE(answer.find("Location: /loop\r\n"), std::string::npos) << answer;
    }
}

TEST(ServerLimits, ASecondServerIsRefused)
{
    LocalShortener first;
    ASSERT_TRUE(first.valid());

    // The same ports, another folder: refused by the ports.
    test_support::TempDir folder;
    ShortenerServer same_ports(first.services(), {.data_dir = folder.path()});
    const Status ports_taken = same_ports.start();
    ASSERT_FALSE(ports_taken);
    EXPECT_NE(ports_taken.error().reason.find("cannot listen"), std::string::npos) << ports_taken.error().reason;

    // The same folder, other ports: refused by the folder's lock.
    ServicesFile other_ports = first.services();
    for (ServiceEndpoint& endpoint : other_ports.services)
        endpoint.host = "127.0.0.1:" + std::to_string(test_support::free_port());
    ShortenerServer same_folder(other_ports, {.data_dir = first.data_dir()});
    const Status folder_taken = same_folder.start();
    ASSERT_FALSE(folder_taken);
    EXPECT_NE(folder_taken.error().reason.find("another quenmark-server"), std::string::npos)
        << folder_taken.error().reason;

    // The first one still answers.
    EXPECT_TRUE(shorten_alone(first.row(3), "http://a.example/still").ok);
}

TEST(ServerLimits, OnlyLoopbackWithoutAllowRemote)
{
    test_support::TempDir folder;
    ShortenerServer server(LocalShortener().services(), {.listen_address = "0.0.0.0", .data_dir = folder.path()});
    const Status started = server.start();
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().reason.find("--allow-remote"), std::string::npos) << started.error().reason;
}

} // namespace
} // namespace quenmark::server
