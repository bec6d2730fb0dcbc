// One link through one row, to see whether the row works before it is used.
#pragma once

#include "shorten/catalogue.h"

#include <stop_token>
#include <string>
#include <string_view>

namespace quenmark::shorten {

// The link a row is tried with.
inline constexpr std::string_view trial_link = "https://example.org/quenmark-test";

struct Trial {
    bool ok = false;
    // UTF-8: the result line (without its line end) on success, otherwise
    // why it failed, such as "HTTP 401: Invalid API key". No secret in it.
    std::string shown;
    // The kind of the failure (a link refused before sending is invalid)
    // and the answer's HTTP status (0 for none); none and 0 on success.
    ErrorKind error = ErrorKind::none;
    int status = 0;
};

// Sends `link` (ASCII) through `row` once, as a batch would send an entry,
// without waiting out a rate limit. A stop request ends the request at once.
[[nodiscard]] Trial try_row(const ServiceSpec& row, std::string_view link, std::stop_token stop);

} // namespace quenmark::shorten
