// The duplicate filter of the link import.
#pragma once

#include "text/text.h"

#include <stop_token>
#include <vector>

namespace quenmark::intake {

// Which of `lines`, appended one by one (each followed by CR LF) to a box
// holding `box`, the filter skips: line i is a duplicate when it occurs
// anywhere in the box's text at that moment (find_text: byte for byte,
// never starting inside a character), the lines skipped before it not being
// in the box. An empty line is a duplicate whenever the box is not empty.
// Lines must not contain LF (split_link_lines never gives one). Runs in
// O(n log n) time for n bytes in all, through a suffix array, whatever the
// lines end with.
[[nodiscard]] std::vector<bool> find_duplicates(std::string_view box, const std::vector<std::string>& lines);

// The same for the lines of `text` as split_link_lines gives them, walked
// in place rather than copied. Empty when `stop` is requested before it is
// done.
[[nodiscard]] std::vector<bool> find_duplicates(std::string_view box, std::string_view text,
                                                std::stop_token stop);

// The same result, computed literally: every line searched in the whole
// growing text. Quadratic; the reference for tests and benchmarks.
[[nodiscard]] std::vector<bool> find_duplicates_naive(std::string_view box, const std::vector<std::string>& lines);

} // namespace quenmark::intake
