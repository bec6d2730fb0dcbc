// Where a link's scheme ends: the one reading of "has a scheme" that the
// programs and the local server share.
#pragma once

#include <string_view>

namespace quenmark::text {

// The scheme `link` begins with, as written: an ASCII letter, then ASCII
// letters, digits, "+", "-" or ".", up to a ":" that no digit follows.
// A digit after the colon makes it a host and port ("example.org:8080/x",
// "localhost:3000"), never a scheme. Empty when the link begins with none.
[[nodiscard]] std::string_view link_scheme(std::string_view link);

// Whether `scheme` is http or https, ASCII case ignored.
[[nodiscard]] bool is_web_scheme(std::string_view scheme);

} // namespace quenmark::text
