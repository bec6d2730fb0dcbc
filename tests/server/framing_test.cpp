// Where the local server takes a request to end: one whose end is not
// clear gets 400 and its connection ends, so that nothing sent after it is
// served as a request of its own, and a request is bounded while it is
// read, not once it is all in memory.
#include "support/local_shortener.h"
#include "tls_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quenmark::server {
namespace {

using namespace std::chrono_literals;
using quenmark::test_support::LocalShortener;

// A request for service 3's greeting, sent after (or inside) another.
const std::string hidden = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string hidden_length = std::to_string(hidden.size());

std::size_t answers_in(const std::string& received)
{
    std::size_t count = 0;
    for (auto at = received.find("HTTP/1.1 "); at != std::string::npos;
         at = received.find("HTTP/1.1 ", at + 1))
        ++count;
    return count;
}

TEST(ServerFraming, ARequestWhoseEndIsUnclearIsRefusedAndEndsItsConnection)
{
    LocalShortener local;
    ASSERT_TRUE(local.valid());
    const std::string post = "POST /none HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a length and chunks",
         post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden},
        {"two lengths",
         post + "Content-Length: 0\r\nContent-Length: " + hidden_length + "\r\n\r\n" + hidden},
        {"a length that is not a number", post + "Content-Length: 0x10\r\n\r\n" + hidden},
        {"a percent-encoded length", post + "Content-Length: %30\r\n\r\n" + hidden},
        {"a coding other than chunked", post + "Transfer-Encoding: gzip\r\n\r\n" + hidden},
        {"chunked sent twice",
         post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
             hidden},
        {"a space before the colon",
         get + "Content-Length : " + hidden_length + "\r\n\r\n" + hidden},
        {"a folded line",
         get + "X-Note: a\r\n Content-Length: " + hidden_length + "\r\n\r\n" + hidden},
        {"a line ended by LF alone", get + "Content-Length: " + hidden_length + "\n\r\n" + hidden},
        {"a negative chunk size", post + "Transfer-Encoding: chunked\r\n\r\n-2\r\n" + hidden},
        {"a chunk size in hex notation",
         post + "Transfer-Encoding: chunked\r\n\r\n0x3\r\nabc\r\n0\r\n\r\n" + hidden},
        {"a chunk longer than its size",
         post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc" + hidden},
    };
    for (const auto& c : cases) {
        Connection connection(port_of(local, 3));
        ASSERT_TRUE(connection.ok());
        connection.send(c.bytes);
        bool closed = false;
        const std::string received = connection.receive(5s, &closed);
        EXPECT_EQ(received.substr(0, 12), "HTTP/1.1 400") << c.name << ":\n" << received;
        EXPECT_NE(received.find("Connection: close"), std::string::npos) << c.name;
        EXPECT_EQ(answers_in(received), 1u) << c.name << ":\n" << received;
        EXPECT_TRUE(closed) << c.name;
    }
}

// A body is read whatever the method: left in the connection, it would be
// served as the next request.
TEST(ServerFraming, TheBodyOfAGetIsReadAsItsBody)
{
    LocalShortener local;
    ASSERT_TRUE(local.valid());
    const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const std::string& bytes :
         {get + "Content-Length: " + hidden_length + "\r\n\r\n" + hidden,
          get + "Transfer-Encoding: chunked\r\n\r\n4\r\nGET \r\n0\r\n\r\n"}) {
        Connection connection(port_of(local, 3));
        ASSERT_TRUE(connection.ok());
        connection.send(bytes);
        std::string received = connection.receive(5s, nullptr, "service 3\n");
        EXPECT_EQ(received.substr(0, 12), "HTTP/1.1 200") << received;
        // The connection goes on, with nothing else in it (the server's
        // keep-alive time is 1 s).
        connection.send(hidden);
        received += connection.receive(5s, nullptr, "service 3\n");
        received += connection.receive(300ms);
        EXPECT_EQ(answers_in(received), 2u) << received;
    }
}

// A body without a length is held to the server's 16 KiB as it arrives;
// a request without a length or chunks has no body, rather than one that
// lasts until the client closes the connection.
TEST(ServerFraming, BodiesWithoutALengthAreBoundedAsTheyArrive)
{
    LocalShortener local;
    ASSERT_TRUE(local.valid());
    const std::string post =
        "POST /multi.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n";
    {
        // A chunk that would never end.
        Connection connection(port_of(local, 1));
        ASSERT_TRUE(connection.ok());
        connection.send(post + "Transfer-Encoding: chunked\r\n\r\n100000\r\n" +
                        std::string(20000, 'a'));
        bool closed = false;
        EXPECT_EQ(connection.receive(5s, &closed).substr(0, 12), "HTTP/1.1 413");
        EXPECT_TRUE(closed);
    }
    {
        Connection connection(port_of(local, 1));
        ASSERT_TRUE(connection.ok());
        connection.send(post + "\r\n");
        EXPECT_EQ(connection.receive(5s, nullptr, "\r\n\r\n").substr(0, 9), "HTTP/1.1 ");
    }
}

TEST(ServerFraming, HeaderLinesAreBoundedAsTheyArrive)
{
    LocalShortener local;
    ASSERT_TRUE(local.valid());
    std::string many = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 100; ++i)
        many += "X-Line-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    const std::string cases[] = {
        many + "\r\n",
        // A line that would never end.
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(40 * 1024, 'a'),
    };
    for (const std::string& bytes : cases) {
        Connection connection(port_of(local, 3));
        ASSERT_TRUE(connection.ok());
        connection.send(bytes);
        bool closed = false;
        EXPECT_EQ(connection.receive(5s, &closed).substr(0, 12), "HTTP/1.1 400")
            << bytes.substr(0, 60);
        EXPECT_TRUE(closed);
    }
}

} // namespace
} // namespace quenmark::server
