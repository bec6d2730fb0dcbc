// The services file: where each of the six shortening services is reached,
// and which built-in interface each speaks.
#pragma once

#include "platform/result.h"
#include "services/services_file.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quenmark::server {

struct ServiceEndpoint {
    int number = 0; // which of the six ports and link tables it is
    services::Interface interface = services::Interface::url_create; // a built-in one
    std::string host;        // host[:port], as it follows "https://"
    std::string target_code; // when services::needs_target_code(interface)
    std::string failure_tag;
    std::string caption;
    std::vector<std::string> tooltip_domains; // a url_create service's two domains

    // The host's port: the number after its last ":", 443 without one, 0
    // when that is no port number.
    [[nodiscard]] int port() const;
};

struct ServicesFile {
    std::array<ServiceEndpoint, services::slot_count> services; // services[n - 1] is service n
};

// Reads and checks a services file as the build's file is read: exactly
// the six numbers 1 to 6, each with a host, a failure tag of letters and
// underscores and a caption, a built-in interface (its "interface", else
// its number's) and the target code that interface needs. Fails (kind
// invalid, or as the file's reading fails) with what is wrong.
[[nodiscard]] Result<ServicesFile> read_services_file(const std::string& path);

// The same for a services file's `content`; `path` only names it in errors.
[[nodiscard]] Result<ServicesFile> parse_services(std::string_view content, const std::string& path);

} // namespace quenmark::server
