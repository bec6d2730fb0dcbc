// The local shortening server on free loopback ports, with a data folder
// of its own, trusted for as long as it lives. Fault words are obeyed
// unless `faults` is false.
#pragma once

#include "server/shortener_server.h"
#include "services/bundled_ports.h"
#include "shorten/command.h"
#include "support/local_https_server.h"

#include <array>
#include <memory>

namespace quenmark::test_support {

// Which interface each of the six rows speaks.
using Interfaces = std::array<services::Interface, services::slot_count>;

// Every row speaking the interface of its number.
[[nodiscard]] Interfaces default_interfaces();

class LocalShortener {
public:
    explicit LocalShortener(int delay_ms = 0, bool faults = true, server::ServerLimits limits = {},
                            const Interfaces& interfaces = default_interfaces());
    ~LocalShortener();

    [[nodiscard]] bool valid() const { return running_; }
    // Stops the server and starts it again on the same ports and data.
    [[nodiscard]] bool restart();
    // The six rows, pointing at this server.
    [[nodiscard]] const shorten::Catalogue& catalogue() const { return catalogue_; }
    [[nodiscard]] const shorten::ServiceSpec& row(int number) const
    {
        return catalogue_[static_cast<std::size_t>(number - 1)];
    }
    [[nodiscard]] const server::ServicesFile& services() const { return services_; }
    [[nodiscard]] const std::filesystem::path& data_dir() const { return data_.path(); }

private:
    // Gives every row a free port on 127.0.0.1 and the interface asked for.
    void place(const Interfaces& interfaces);
    bool start();

    int delay_ms_;
    bool faults_;
    server::ServerLimits limits_;
    TempDir data_;
    server::ServicesFile services_;
    shorten::Catalogue catalogue_;
    std::unique_ptr<server::ShortenerServer> server_;
    std::unique_ptr<TrustedAuthority> trust_;
    bool running_ = false;
};

// A port nobody listens on right now.
[[nodiscard]] int free_port();

// Six different ports nobody listens on right now.
[[nodiscard]] services::BundledPorts free_ports();

} // namespace quenmark::test_support
