// A raw connection to a local test server, for requests no HTTP client
// would send.
#pragma once

#include "support/local_shortener.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace quenmark::server {

// The port of the local shortener's service `service` (1 to 6).
inline int port_of(const test_support::LocalShortener& local, int service)
{
    const std::string& host = local.services().services[static_cast<std::size_t>(service - 1)].host;
    return std::stoi(host.substr(host.rfind(':') + 1));
}

// A connection to a loopback port, with TLS unless `tls` is false, from
// the loopback address `from` (host order) when not 0; the server's
// certificate is not checked.
class Connection {
public:
    explicit Connection(int port, bool tls = true, std::uint32_t from = 0)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(from);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || (from != 0 && bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
            || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        if (!tls) {
            ok_ = true;
            return;
        }
        context_ = SSL_CTX_new(TLS_client_method());
        ssl_ = context_ != nullptr ? SSL_new(context_) : nullptr;
        ok_ = ssl_ != nullptr && SSL_set_fd(ssl_, fd_) == 1 && SSL_connect(ssl_) == 1;
    }
    ~Connection()
    {
        SSL_free(ssl_);
        SSL_CTX_free(context_);
        if (fd_ >= 0)
            close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }

    bool send(std::string_view bytes)
    {
        if (ssl_ != nullptr)
            return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // What arrives until the server closes the connection, `until_text`
    // has arrived (when not empty), or `within` has passed; `closed` tells
    // whether the server closed it.
    std::string receive(std::chrono::milliseconds within, bool* closed = nullptr, std::string_view until_text = {})
    {
        std::string got;
        using Clock = std::chrono::steady_clock;
        using namespace std::chrono_literals;
        const auto until = Clock::now() + within;
        bool ended = false;
        while (!ended && (until_text.empty() || got.find(until_text) == std::string::npos)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left <= 0ms)
                break;
            if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
                pollfd wait{fd_, POLLIN, 0};
                if (poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                    break;
            }
            char buffer[4096];
            const int n = ssl_ != nullptr ? SSL_read(ssl_, buffer, sizeof buffer)
                                          : static_cast<int>(recv(fd_, buffer, sizeof buffer, 0));
            if (n <= 0)
                ended = true;
            else
                got.append(buffer, static_cast<std::size_t>(n));
        }
        if (closed != nullptr)
            *closed = ended;
        return got;
    }

private:
    int fd_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    bool ok_ = false;
};

} // namespace quenmark::server
