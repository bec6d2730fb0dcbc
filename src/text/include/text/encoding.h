// Decoding what arrives in another encoding, URL percent-encoding and Base64.
//
// All are pure functions, safe on any thread. Texts inside the program are
// UTF-8; the local code page (GB18030) and UTF-16 are decoded here, and
// only where text enters: an imported file, and the answer of a row whose
// answers are not UTF-8.
#pragma once

#include "text/text.h"

namespace quenmark::text {

enum class Encoding {
    gb18030, // the local code page, byte-identical to GBK for every GBK character
    utf16le,
    utf16be,
};

// `bytes` in `from`, as UTF-8. Bytes that are not valid in `from` become
// U+FFFD and decoding goes on after them (one byte later for GB18030, one
// unit for UTF-16); a sequence cut short by the end becomes one U+FFFD; an
// odd last byte of UTF-16 is one too. Zero characters are kept: callers cut
// the text where their format says it ends.
[[nodiscard]] std::string to_utf8(std::string_view bytes, Encoding from);

// Whether `bytes` are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The UTF-8 at the start of `bytes`, as a text. It stops at the first byte
// that cannot begin a character, at a sequence whose next byte is not a
// continuation byte, at a sequence cut short by the end, and at a zero
// character; what came before stays. A surrogate, or a code point above
// U+10FFFF, becomes '?'. A byte-order mark is a character like any other.
[[nodiscard]] std::string utf8_prefix(std::string_view bytes);

// A text percent-encoded for a query string or form body: each byte outside
// the safe set A-Z a-z 0-9 - . _ ' ( ) * written as %XX (upper-case hex), a
// blank as "+". With `keep_unreserved` false only the blank escapes %XX.
// Zero bytes are dropped. Empty for empty.
[[nodiscard]] std::string url_encode(std::string_view text, bool keep_unreserved = false);

// Standard Base64 (RFC 4648 section 4) with "=" padding and no line breaks;
// empty for empty input.
[[nodiscard]] std::string base64_encode(std::string_view bytes);

} // namespace quenmark::text
