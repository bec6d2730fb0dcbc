// What the local server takes from its HTTP library beyond the documented
// interface (server/httplib_hooks.h), and how the library's copy in the
// tree treats a request's headers (deps/cpp-httplib/README.md).
#include "server/httplib_hooks.h"
#include "server/tls_identity.h"
#include "support/local_https_server.h"
#include "tls_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quenmark::server {
namespace {

using namespace std::chrono_literals;
using quenmark::test_support::LocalHttpsServer;
using quenmark::test_support::TempDir;

const TlsIdentity& identity()
{
    static const TlsIdentity made = make_tls_identity("Quenmark test CA");
    return made;
}

// Runs each task on a thread of its own, and tells whether the calling
// thread is running one of its tasks.
class ThreadPerTask : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> task) override
    {
        ++enqueued;
        std::lock_guard lock(mutex_);
        threads_.emplace_back([task = std::move(task)] {
            in_task() = true;
            task();
            in_task() = false;
        });
    }
    void shutdown() override
    {
        std::lock_guard lock(mutex_);
        for (std::thread& thread : threads_)
            thread.join();
        threads_.clear();
        shut_down() = true;
    }
    static bool& in_task()
    {
        thread_local bool running = false;
        return running;
    }

    static std::atomic<bool>& shut_down()
    {
        static std::atomic<bool> done{false};
        return done;
    }

    std::atomic<int> enqueued{0};

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

std::atomic<bool> handshake_in_task{false};

void on_tls_event(const SSL*, int where, int)
{
    if ((where & SSL_CB_HANDSHAKE_START) != 0 && ThreadPerTask::in_task())
        handshake_in_task = true;
}

// Each hook of server/httplib_hooks.h, and ConnectionWatch's reliance on
// a connection's TLS handshake running inside its task.
TEST(HttplibHooks, EachHookStillReachesTheLibrary)
{
    TempDir files;
    const auto cert = files.write("server.pem", identity().server_certificate);
    const auto key = files.write("server.key", identity().server_key);
    Listener listener(cert.c_str(), key.c_str());
    ASSERT_TRUE(listener.is_valid());
    EXPECT_FALSE(listener.widen_backlog()) << "not bound yet";

    // Made on the serving thread, read here.
    std::atomic<ThreadPerTask*> queue = nullptr;
    use_task_queue(listener, [&queue] {
        auto* made = new ThreadPerTask;
        queue = made;
        return made;
    });
    SSL_CTX_set_info_callback(listener.ssl_context(), &on_tls_event);
    listener.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("hooked\n", "text/plain");
    });
    const int port = listener.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    EXPECT_TRUE(listener.widen_backlog());
    std::thread serving([&listener] { listener.listen_after_bind(); });

    {
        Connection connection(port);
        ASSERT_TRUE(connection.ok());
        connection.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_NE(connection.receive(5s, nullptr, "hooked\n").find("hooked\n"), std::string::npos);
    }
    ASSERT_NE(queue.load(), nullptr);
    EXPECT_EQ(queue.load()->enqueued, 1);
    EXPECT_TRUE(handshake_in_task);
    listener.stop();
    serving.join();
    // The library shuts its queue down (and deletes it) when it stops.
    EXPECT_TRUE(ThreadPerTask::shut_down());
}

TEST(HttplibRequests, HeadersAreTakenAsSentAndTheServersOwnAreNotShadowed)
{
    LocalHttpsServer server(identity(), [](httplib::Server& s) {
        s.Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
            std::string body = "[";
            body.append(request.get_header_value("X-Echo")).append("] from [");
            body.append(request.get_header_value("REMOTE_ADDR")).append("]\n");
            response.set_content(body, "text/plain");
        });
    });
    ASSERT_TRUE(server.valid());
    Connection connection(server.port());
    ASSERT_TRUE(connection.ok());
    connection.send("GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nREMOTE_ADDR: 192.0.2.1\r\n"
                    "X-Echo: a%0D%0AX-Injected: 1\r\n\r\n");
    const std::string received = connection.receive(5s, nullptr, "]\n");
    EXPECT_NE(received.find("[a%0D%0AX-Injected: 1] from [127.0.0.1]\n"), std::string::npos)
        << received;
}

TEST(HttplibRequests, AHandlersExceptionIsNotSentToTheClient)
{
    LocalHttpsServer server(identity(), [](httplib::Server& s) {
        s.Get("/throw", [](const httplib::Request&, httplib::Response&) {
            throw std::runtime_error("internal detail");
        });
    });
    ASSERT_TRUE(server.valid());
    Connection connection(server.port());
    ASSERT_TRUE(connection.ok());
    connection.send("GET /throw HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string received = connection.receive(5s, nullptr, "\r\n\r\n");
    EXPECT_EQ(received.substr(0, 12), "HTTP/1.1 500") << received;
    EXPECT_EQ(received.find("internal detail"), std::string::npos) << received;
}

} // namespace
} // namespace quenmark::server
