// The duplicate filter of the link import.
#pragma once

#include "text/text.h"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

namespace quenmark::intake {

// What the filter does with a line of an import.
enum class LineFate : std::uint8_t {
    kept,      // goes to the box
    duplicate, // skipped: the same link is in the box already
    blank,     // skipped: nothing but blanks and tabs
};

// Calls `each(line, fate)` for the lines of `text` as for_each_link_line
// gives them, in order, each as soon as it is decided. A line is compared
// trimmed as a batch trims its entries (text::trimmed_of_blanks_and_tabs):
// empty, it is blank; the same bytes as a line of `box` (split at CR LF,
// as a batch splits the box) or as an earlier line of `text`, both trimmed
// too, it is a duplicate; else it is kept. Case counts. The lines met are
// remembered by a 128-bit keyed hash (SipHash-2-4, its key drawn once for
// each run of the program), 16 bytes a slot with at most three quarters
// of the slots taken: two different lines pass for one with a chance
// under 1 in 10^23 even for the most lines a 64 MiB file holds, and no
// line is read again once `each` has it, so the caller may give back the
// memory of the lines before it. False when `each` returned false or
// `stop` was requested before the last line.
[[nodiscard]] bool
filter_link_lines(std::string_view box, std::string_view text, std::stop_token stop,
                  const std::function<bool(std::string_view line, LineFate fate)>& each);

// What the filter does with each of `lines`, imported into a box holding
// `box`. Lines must not contain LF (split_link_lines never gives one).
[[nodiscard]] std::vector<LineFate> find_duplicates(std::string_view box,
                                                    const std::vector<std::string>& lines);

// The same for the lines of `text` as split_link_lines gives them, walked
// in place rather than copied. Empty when `stop` is requested before it is
// done.
[[nodiscard]] std::vector<LineFate> find_duplicates(std::string_view box, std::string_view text,
                                                    std::stop_token stop);

// The same result, computed literally: each trimmed line looked for among
// the trimmed lines before it, one by one. Quadratic; the reference for
// tests and benchmarks.
[[nodiscard]] std::vector<LineFate> find_duplicates_naive(std::string_view box,
                                                          const std::vector<std::string>& lines);

} // namespace quenmark::intake
