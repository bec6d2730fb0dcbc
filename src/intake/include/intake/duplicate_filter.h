// The duplicate filter of the link import.
#pragma once

#include "text/text.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace quenmark::intake {

// How the filter settles the lines its quick tests leave open.
struct FilterOptions {
    // Such lines are searched for in the box's text as it stands, until the
    // searches have scanned this many bytes in all; the lines left are then
    // settled through a suffix array of that text and of them, so that no
    // file costs more than a bounded multiple of its size. By default 16
    // times the box's and the text's bytes, and 1 MiB; 0 settles them
    // through the suffix array from the first one on.
    std::optional<std::size_t> search_bytes;
};

// Calls `each(line, duplicate)` for the lines of `text` as for_each_link_line
// gives them, in order, each as soon as it is decided: line i is a
// duplicate when it occurs anywhere in the text of a box holding `box` with
// the lines not skipped before it appended, each followed by CR LF
// (text::find_text: byte for byte, never starting inside a character). An
// empty line is a duplicate whenever that text is not empty. A line
// repeating an earlier one is known by a hash of each line; one of which
// some 16-byte piece is nowhere in that text, by a Bloom filter of its
// pieces; the few left open are searched for (see FilterOptions). Memory is
// about a byte for each byte of `box` and `text` (half of it the Bloom
// filter), with a copy of the box's text once a line is searched for, until
// a suffix array is made. False when `each` returned false or `stop` was
// requested before the last line.
[[nodiscard]] bool filter_link_lines(std::string_view box, std::string_view text, std::stop_token stop,
                                     const std::function<bool(std::string_view line, bool duplicate)>& each,
                                     const FilterOptions& options = {});

// Which of `lines`, appended one by one (each followed by CR LF) to a box
// holding `box`, the filter skips, as filter_link_lines decides them. Lines
// must not contain LF (split_link_lines never gives one).
[[nodiscard]] std::vector<bool> find_duplicates(std::string_view box, const std::vector<std::string>& lines,
                                                const FilterOptions& options = {});

// The same for the lines of `text` as split_link_lines gives them, walked
// in place rather than copied. Empty when `stop` is requested before it is
// done.
[[nodiscard]] std::vector<bool> find_duplicates(std::string_view box, std::string_view text, std::stop_token stop,
                                                const FilterOptions& options = {});

// The same result, computed literally: every line searched in the whole
// growing text. Quadratic; the reference for tests and benchmarks.
[[nodiscard]] std::vector<bool> find_duplicates_naive(std::string_view box, const std::vector<std::string>& lines);

} // namespace quenmark::intake
