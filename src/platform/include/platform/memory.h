// Memory the program holds, as the operating system lends it.
#pragma once

#include <cstddef>
#include <string_view>

namespace quenmark {

// Gives the whole pages of memory that lie within `bytes` back to the
// system, for a large buffer read once from start to end: they stay the
// caller's, but what they held is gone (they read as zeros from then on).
// Bytes of the pages at either end that `bytes` covers only in part are
// kept. Returns where in `bytes` the pages given back end (0 when none
// was), for the caller to ask again from there as it reads on. Gives back
// nothing, and returns 0, where the system cannot do it.
[[nodiscard]] std::size_t give_back_memory(std::string_view bytes);

} // namespace quenmark
