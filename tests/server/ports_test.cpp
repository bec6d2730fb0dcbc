// Where the built-in services listen: at the ports their data folder
// keeps, so that two users' servers never meet and the short links a
// server handed out name its ports at every later start.
#include "http/web_request.h"
#include "platform/files.h"
#include "server/shortener_server.h"
#include "services/bundled_ports.h"
#include "shorten/shorten_one.h"
#include "support/local_shortener.h"

#include <gtest/gtest.h>

namespace quenmark::server {
namespace {

using test_support::TempDir;

// The six services, each speaking its number's interface, at `ports`.
ServicesFile services_at(const services::BundledPorts& ports)
{
    ServicesFile file;
    for (int n = 1; n <= services::slot_count; ++n) {
        const services::Interface interface = services::default_interface(n);
        file.services[static_cast<std::size_t>(n - 1)] = {
            .number = n,
            .interface = interface,
            .host = services::with_port("127.0.0.1", ports[static_cast<std::size_t>(n - 1)]),
            .target_code = std::string(services::needs_target_code(interface) ? "code" : ""),
            .failure_tag = std::string("tag"),
            .caption = std::string("caption"),
        };
    }
    return file;
}

ServerOptions keeping(const TempDir& data, bool keep_ports = true)
{
    return {.data_dir = data.path(), .keep_ports = keep_ports, .keep_alive_s = 1};
}

services::BundledPorts ports_of(const ShortenerServer& server)
{
    services::BundledPorts ports{};
    for (std::size_t i = 0; i < ports.size(); ++i)
        ports[i] = server.services().services[i].port();
    return ports;
}

std::optional<services::BundledPorts> ports_in(const std::string& file)
{
    return services::read_ports_file(file).value_or(std::nullopt);
}

// The short link service `number` of `server` gives for `link`: the
// server writes it, so it names the port the server says it listens on.
std::string shorten_on(const ShortenerServer& server, const std::string& link, int number = 1)
{
    const ServiceEndpoint& endpoint =
        server.services().services[static_cast<std::size_t>(number - 1)];
    shorten::ServiceSpec row = shorten::make_service_row(
        endpoint.interface, number, endpoint.host, endpoint.target_code, endpoint.failure_tag);
    row.ca_file = server.ca_file().string();
    const auto object = http::create_http_object({.share_connections = false});
    const shorten::LinkOutcome outcome = shorten::shorten_one(row, link, object.get());
    return outcome.ok ? outcome.value : std::string("failed: ").append(outcome.reason);
}

// Where `short_link` leads, trusting `server`'s authority.
std::string follow(const ShortenerServer& server, const std::string& short_link)
{
    std::string headers;
    int status = 0;
    const auto object = http::create_http_object({.share_connections = false});
    (void)http::web_request({.url = short_link, .response_headers = &headers, .status = &status,
                             .redirects = http::Redirects::none, .http_object = object.get(),
                             .ca_file = server.ca_file().string()});
    const std::size_t start = headers.find("Location: ");
    if (status != 302 || start == std::string::npos)
        return std::string("status ").append(std::to_string(status));
    return headers.substr(start + 10, headers.find("\r\n", start) - start - 10);
}

TEST(KeptPorts, ANewFolderTakesFreePortsAndEveryLaterStartKeepsThem)
{
    const TempDir data;
    const std::string dir = data.path().string();
    services::BundledPorts first{};
    std::string short_link;
    {
        ShortenerServer server(services_at(test_support::free_ports()), keeping(data));
        const Status started = server.start();
        ASSERT_TRUE(started) << started.error().reason;
        first = ports_of(server);
        EXPECT_EQ(ports_in(services::kept_ports_file(dir)), first);
        EXPECT_EQ(ports_in(services::listening_file(dir)), first);
        EXPECT_TRUE(is_locked(services::listening_file(dir))) << "says where it listens while it does";
        short_link = shorten_on(server, "https://example.org/kept");
        const std::string origin = std::string("https://127.0.0.1:").append(std::to_string(first[0])).append("/");
        EXPECT_EQ(short_link.rfind(origin, 0), 0u) << short_link;
    }
    EXPECT_FALSE(is_locked(services::listening_file(dir))) << "stopped, it no longer says so";

    // Whatever ports the services file names, the folder's are kept: the
    // link handed out before still leads where it did.
    ShortenerServer again(services_at(test_support::free_ports()), keeping(data));
    const Status started = again.start();
    ASSERT_TRUE(started) << started.error().reason;
    EXPECT_EQ(ports_of(again), first);
    EXPECT_EQ(follow(again, short_link), "https://example.org/kept");
}

// A folder from before ports were kept: the links it handed out name its
// services' own ports, which it keeps; one that handed out none has
// nothing to keep and takes free ports, as a new folder does.
TEST(KeptPorts, AFolderFromBeforePortsWereKeptKeepsThePortsItsLinksName)
{
    for (const bool handed_out : {true, false}) {
        const TempDir data;
        const std::string dir = data.path().string();
        const services::BundledPorts own = test_support::free_ports();
        std::string short_link;
        {
            ShortenerServer before(services_at(own), keeping(data, false));
            ASSERT_TRUE(before.start());
            if (handed_out)
                short_link = shorten_on(before, "https://example.org/old");
            EXPECT_FALSE(path_exists(services::kept_ports_file(dir))) << "not keeping ports, it writes none";
        }
        ShortenerServer server(services_at(own), keeping(data));
        const Status started = server.start();
        ASSERT_TRUE(started) << started.error().reason;
        EXPECT_EQ(ports_in(services::kept_ports_file(dir)), ports_of(server));
        if (handed_out) {
            EXPECT_EQ(ports_of(server), own);
            EXPECT_EQ(follow(server, short_link), "https://example.org/old");
        } else {
            EXPECT_NE(ports_of(server), own);
        }
    }
}

// A kept port another program holds leaves its service alone waiting: the
// others serve, the listening file says which waits, and the service
// listens once the folder keeps another port for it, without a restart.
TEST(KeptPorts, APortAnotherProgramHoldsLeavesOnlyItsServiceWaiting)
{
    const TempDir data;
    const std::string dir = data.path().string();
    services::BundledPorts kept = test_support::free_ports();
    ASSERT_TRUE(services::write_ports_file(services::kept_ports_file(dir), kept));
    test_support::TempDir other_folder;
    ServicesFile only_third = services_at(test_support::free_ports());
    only_third.services[2].host = services::with_port("127.0.0.1", kept[2]);
    ShortenerServer other(only_third,
                          {.data_dir = other_folder.path()}); // holds the third port, and others
    ASSERT_TRUE(other.start());

    ShortenerServer server(services_at(test_support::free_ports()), keeping(data));
    const Status started = server.start();
    ASSERT_TRUE(started) << started.error().reason;
    const auto listening = [&] {
        return services::read_listening_file(services::listening_file(dir)).value_or(std::nullopt);
    };
    EXPECT_EQ(listening(), (services::Listening{
                               .ports = kept, .held = {false, false, true, false, false, false}}));
    const std::string first = "https://127.0.0.1:" + std::to_string(kept[0]) + "/";
    EXPECT_EQ(shorten_on(server, "https://example.org/first").rfind(first, 0), 0u)
        << "service 1 serves";
    ASSERT_TRUE(server.listen_on_held_ports());
    EXPECT_EQ(listening()->held[2], true) << "still held";

    kept[2] = test_support::free_port();
    ASSERT_TRUE(services::write_ports_file(services::kept_ports_file(dir), kept));
    ASSERT_TRUE(server.listen_on_held_ports());
    EXPECT_EQ(listening(), services::Listening{.ports = kept});
    EXPECT_TRUE(is_locked(services::listening_file(dir))) << "still says where it listens";
    EXPECT_EQ(ports_of(server), kept);
    const std::string third = shorten_on(server, "https://example.org/third", 3); // at its new port
    EXPECT_EQ(third.rfind("failed", 0), std::string::npos) << third;
}

TEST(KeptPorts, APortsFileThatCannotBeUsedKeepsTheServerFromStarting)
{
    const TempDir data;
    const std::string file = services::kept_ports_file(data.path().string());
    ASSERT_TRUE(write_file(file, "{\"ports\": [1, 2]}", {.mode = 0600}));
    ShortenerServer server(services_at(test_support::free_ports()), keeping(data));
    const Status started = server.start();
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().reason.find(file), std::string::npos) << started.error().reason;
    EXPECT_FALSE(is_locked(services::listening_file(data.path().string())));
}

} // namespace
} // namespace quenmark::server
