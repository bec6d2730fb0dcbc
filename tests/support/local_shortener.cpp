#include "support/local_shortener.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <tuple>
#include <utility>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quenmark::test_support {

namespace {

// The lowest port the kernel hands out on its own, to outgoing connections
// and to a bind to port 0 alike.
int lowest_ephemeral_port()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low && low > 11000 ? low : 0;
}

// A socket bound to a free port of 127.0.0.1, and that port; -1 and 0
// when none could be had. The port is drawn below the kernel's own range
// where there is room: a port from that range may be given to any
// connection a test beside this one opens between this check and the
// server's bind, and the server then cannot listen.
std::pair<int, int> bound_socket()
{
    static const int ephemeral = lowest_ephemeral_port();
    static std::mutex draw_lock;
    static std::mt19937 draw{std::random_device{}()};
    for (int attempt = 0; attempt < 64; ++attempt) {
        int port = 0;
        if (ephemeral != 0 && attempt < 63) {
            const std::lock_guard lock(draw_lock);
            port = std::uniform_int_distribution<int>(10000, ephemeral - 1)(draw);
        }
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return {-1, 0};
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        socklen_t size = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0
            && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            return {fd, ntohs(address.sin_port)};
        close(fd);
    }
    return {-1, 0};
}

} // namespace

int free_port()
{
    const auto [fd, port] = bound_socket();
    if (fd >= 0)
        close(fd);
    return port;
}

services::BundledPorts free_ports()
{
    // All bound at once, so that none is handed out twice.
    std::array<int, services::slot_count> sockets{};
    services::BundledPorts ports{};
    for (std::size_t i = 0; i < ports.size(); ++i)
        std::tie(sockets[i], ports[i]) = bound_socket();
    for (const int fd : sockets) {
        if (fd >= 0)
            close(fd);
    }
    return ports;
}

Interfaces default_interfaces()
{
    Interfaces interfaces{};
    for (int n = 1; n <= services::slot_count; ++n)
        interfaces[static_cast<std::size_t>(n - 1)] = services::default_interface(n);
    return interfaces;
}

LocalShortener::LocalShortener(int delay_ms, bool faults, server::ServerLimits limits, const Interfaces& interfaces)
    : delay_ms_(delay_ms), faults_(faults), limits_(limits)
{
    // A port found free may be taken before the server binds it (by a test
    // beside this one, or an outgoing connection's local port): new ports
    // then, a few times.
    for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
        place(interfaces);
        running_ = start();
    }
}

void LocalShortener::place(const Interfaces& interfaces)
{
    for (int n = 1; n <= services::slot_count; ++n) {
        server::ServiceEndpoint& endpoint = services_.services[static_cast<std::size_t>(n - 1)];
        endpoint.number = n;
        endpoint.interface = interfaces[static_cast<std::size_t>(n - 1)];
        endpoint.host = "127.0.0.1:" + std::to_string(free_port());
        endpoint.target_code = services::needs_target_code(endpoint.interface) ? "code" + std::to_string(n) : "";
        endpoint.failure_tag = "service_" + std::string(1, static_cast<char>('a' + n - 1));
        endpoint.caption = std::string("c").append(std::to_string(n));
        catalogue_[static_cast<std::size_t>(n - 1)] = shorten::make_service_row(
            endpoint.interface, n, endpoint.host, endpoint.target_code, endpoint.failure_tag);
    }
}

LocalShortener::~LocalShortener()
{
    // The server and its threads go first: the trust's folder is removed
    // after, so no file descriptor number is reused while a server thread
    // may still be reading its connection.
    server_.reset();
    trust_.reset();
}

bool LocalShortener::start()
{
    server_ = std::make_unique<server::ShortenerServer>(
        services_,
        server::ServerOptions{.data_dir = data_.path(),
                              .delay_ms = delay_ms_,
                              .keep_alive_s = 1,
                              .faults = faults_,
                              .limits = limits_});
    if (!server_->start())
        return false;
    std::ifstream in(server_->ca_file());
    trust_.reset();
    trust_ = std::make_unique<TrustedAuthority>(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    return true;
}

bool LocalShortener::restart()
{
    server_.reset();
    running_ = start();
    return running_;
}

} // namespace quenmark::test_support
