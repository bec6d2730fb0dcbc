// Text from outside (a service's answer, a file, a pasted link) made safe to
// show a person: one line of visible characters, never a secret.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenmark::text {

// How many characters a cleaned text keeps at most.
inline constexpr std::size_t shown_chars = 200;

// The next code point of UTF-8 `s` at byte `i`, advancing `i`; U+FFFD for a
// byte that starts no well-formed sequence (that one byte is consumed).
[[nodiscard]] char32_t next_code_point(std::string_view s, std::size_t& i);

// Appends `cp` (at most U+10FFFF, no surrogate) to `out` as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Characters that would change how a line looks or reads without being
// seen: C0 and C1 controls, format characters (bidirectional overrides
// among them), line and paragraph separators, noncharacters, and U+FFFD.
[[nodiscard]] bool is_hidden_character(char32_t cp);

// The space, the no-break space and the other Unicode space separators.
[[nodiscard]] bool is_blank_character(char32_t cp);

// `utf8` as one line fit to show (a reason, a service's message, a part of
// an answer, an echoed link), in this order:
// - every occurrence of a secret of `secrets` becomes "***", in any form it
//   may take on the wire: as sent, percent-encoded (any set of bytes, either
//   case of hex), form-encoded ("+" for a space), JSON-escaped ("\/",
//   "\uXXXX") and in base64 (as an Authorization header carries it; give a
//   "user:password" pair as a secret of its own for Basic);
// - line breaks, tabs and blank runs become one space, and the ends are
//   trimmed;
// - hidden characters (is_hidden_character) and bytes that are not UTF-8
//   are dropped;
// - the result is cut to `max_chars` characters on a character boundary,
//   ending in "…" when cut; a "***" is never cut.
// Empty secrets are ignored. Never fails.
[[nodiscard]] std::string clean_text(std::string_view utf8, const std::vector<std::string>& secrets = {},
                                     std::size_t max_chars = shown_chars);

// `utf8` with nothing in it that a terminal would act on, and nothing
// hidden: every hidden character (is_hidden_character: controls,
// bidirectional overrides and other format characters, line separators) is
// written as a visible escape, "\xHH" below U+0080, "\uHHHH" up to U+FFFF
// and "\UHHHHHHHH" above, and so is every byte that is not UTF-8 ("\xHH").
// All else, backslashes too, stays as it is; the result is not meant to be
// read back. Never fails.
[[nodiscard]] std::string escape_hidden(std::string_view utf8);

} // namespace quenmark::text
