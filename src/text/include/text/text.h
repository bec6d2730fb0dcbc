// Text operations on UTF-8 strings.
//
// Every text inside the program is UTF-8 (a std::string) and holds no zero
// byte; other encodings are met only where text enters (an imported file,
// an answer that is not UTF-8: see encoding.h). Lengths and positions count
// bytes, positions are 1-based and "not found" is -1. Operations marked
// character-aware step through a text a character at a time (see
// character_size) and never start a match inside a character; the others
// count bytes only.
//
// Blanks are the ASCII space and the ideographic space U+3000. Ignoring
// case folds ASCII letters only. No operation throws or fails: positions
// and counts outside a text are clamped or give -1 or the empty text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quenmark::text {

using ByteArray = std::vector<std::uint8_t>;

inline constexpr int not_found = -1;

// What a zero byte from outside becomes where text enters (U+2400, SYMBOL
// FOR NULL): a text holds no zero byte, and this shows where one stood.
inline constexpr std::string_view zero_stand_in = "\xE2\x90\x80";

// Bytes of the character that starts at byte `i` (< size) of `text`: a lead
// byte with as many of the continuation bytes it calls for as follow it; 1
// for ASCII and for any byte that cannot begin a character. So a line break
// is never part of another character, whatever bytes stand before it.
[[nodiscard]] std::size_t character_size(std::string_view text, std::size_t i);

// Number of bytes of `text`.
[[nodiscard]] int text_length(std::string_view text);

// First `count` bytes; the whole text when `count` exceeds its length;
// empty when `count` <= 0.
[[nodiscard]] std::string text_left(std::string_view text, int count);

// Last `count` bytes; the whole text when `count` exceeds its length;
// empty when `count` <= 0.
[[nodiscard]] std::string text_right(std::string_view text, int count);

// `count` bytes from position `start`, cut at the end of the text; empty
// when `start` < 1 or beyond the length, or `count` <= 0.
[[nodiscard]] std::string text_mid(std::string_view text, int start, int count);

// Position of the first occurrence of `needle` at or after `start`, or -1.
// `start` <= 1 searches the whole text; beyond the length nothing. An empty
// needle gives 1 for a non-empty range and -1 for an empty one. The scan
// steps a character at a time from `start`. Character-aware.
[[nodiscard]] int find_text(std::string_view text, std::string_view needle, int start = 1,
                            bool ignore_case = false);

// Position of the last occurrence lying wholly before position `start`, or
// -1. `start` omitted (or beyond length + 1) searches the whole text; `start`
// <= 1 nothing. Empty needle as in find_text. Character-aware.
[[nodiscard]] int find_text_reverse(std::string_view text, std::string_view needle,
                                    int start = INT32_MAX, bool ignore_case = false);

// Pieces between occurrences of `delimiter` (exact match). An empty text
// gives no piece, an empty delimiter one piece (the text); empty pieces
// between delimiters are kept, a delimiter at the very end adds no empty
// piece. Character-aware.
[[nodiscard]] std::vector<std::string> split_text(std::string_view text, std::string_view delimiter);

// `text` without leading and trailing blanks. Character-aware.
[[nodiscard]] std::string trim_both(std::string_view text);

// `text` without the blanks and tabs at both ends, as trim_both otherwise.
// A line that is empty after this counts as no line at all.
[[nodiscard]] std::string trim_blanks_and_tabs(std::string_view text);
// What trim_blanks_and_tabs keeps of `text`, as a view into it.
[[nodiscard]] std::string_view trimmed_of_blanks_and_tabs(std::string_view text);

// `text` with every blank removed; tabs and line breaks stay.
// Character-aware.
[[nodiscard]] std::string remove_spaces(std::string_view text);

// `text` with min(`count`, rest) bytes at `start` (clamped into
// 1..length + 1) removed and `replacement` put in their place.
[[nodiscard]] std::string replace_span(std::string_view text, int start, int count,
                                std::string_view replacement = {});

// `text` with occurrences of `find` replaced by `replacement`, left to right
// without overlap, from `start` on, at most `count` times (negative: every
// occurrence). Unchanged when text or find is empty, `start` is beyond the
// length or `count` is 0. Character-aware.
[[nodiscard]] std::string replace_subtext(std::string_view text, std::string_view find,
                                   std::string_view replacement = {}, int start = 1,
                                   int count = -1, bool case_sensitive = false);

// `text` with ASCII a-z upper-cased; other characters stay as they are.
[[nodiscard]] std::string to_upper(std::string_view text);

// The byte at `position` as a signed 8-bit value; 0 outside 1..length.
[[nodiscard]] int char_code(std::string_view text, int position = 1);

// Plain decimal: a minus sign for negatives, no leading zeros, no grouping.
[[nodiscard]] std::string int_to_text(std::int32_t value);

// The text between the first `start_marker` at or after `start` and the
// first `end_marker` after it; empty when either is missing. "#引号" in a
// marker stands for a double quote.
[[nodiscard]] std::string text_between(std::string_view text, std::string_view start_marker,
                                std::string_view end_marker, int start = 1,
                                bool ignore_case = false);

// The text before an occurrence of `marker`; empty when it is missing.
// `start` >= 0 searches forward from `start` (0 means 1); a negative
// `start` = -n takes the last occurrence lying wholly within the text
// without its last n bytes (-1 counts as 0: the whole text).
[[nodiscard]] std::string text_before(std::string_view text, std::string_view marker, int start = 1,
                               bool ignore_case = false);

// The text's bytes, no terminator; empty for the empty text.
[[nodiscard]] ByteArray text_to_bytes(std::string_view text);

// The bytes before the first zero byte.
[[nodiscard]] std::string bytes_to_text(const ByteArray& bytes);

[[nodiscard]] int bytes_length(const ByteArray& bytes);

// `n` zero bytes; empty when n <= 0.
[[nodiscard]] ByteArray blank_bytes(int n);

// The arrays' bytes joined in order.
[[nodiscard]] ByteArray concat_bytes(std::initializer_list<const ByteArray*> parts);

template <typename... Rest>
[[nodiscard]] ByteArray concat_bytes(const ByteArray& first, const ByteArray& second,
                                     const Rest&... rest)
{
    return concat_bytes({&first, &second, &rest...});
}

} // namespace quenmark::text
