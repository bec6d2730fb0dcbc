// Request header lines.
//
// A header text is header lines (name, colon, value) separated by CR LF.
// All operations are pure functions on texts.
#pragma once

#include "text/text.h"

namespace quenmark::http {


// The part of a header line before its first ":", trimmed of blanks; empty
// when the line has no ":".
[[nodiscard]] std::string header_name(std::string_view line);

// The part of a header line after its first ":", trimmed of blanks; empty
// when the line has no ":". Later colons stay in the value.
[[nodiscard]] std::string header_value(std::string_view line);

// `text` with its first byte upper-cased when it is an ASCII a-z.
[[nodiscard]] std::string capitalise_first(std::string_view text);

// The header lines of `headers` with canonical names: the first byte of
// each name and every byte after a "-" upper-cased (ASCII only), the rest of
// the line kept byte for byte. Lines without ":" (empty ones too) are
// dropped; the result has no final CR LF and is empty when no line is left.
[[nodiscard]] std::string normalise_headers(std::string_view headers);

} // namespace quenmark::http
