// A guard for JSON from outside: nesting deep enough to exhaust the stack
// of a recursive reader or writer is refused before any parser sees it.
#pragma once

#include <string_view>

namespace quenmark::text {

// How deep arrays and objects may nest in any JSON the programs read.
inline constexpr int json_depth_limit = 64;

// Whether arrays and objects in the JSON text `json` nest at most `limit`
// levels deep. Brackets inside strings do not count; nothing else of the
// syntax is checked (the parser does that). Linear, no recursion.
[[nodiscard]] bool json_depth_within(std::string_view json, int limit = json_depth_limit);

} // namespace quenmark::text
