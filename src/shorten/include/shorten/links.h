// Turning the long-link box into the entries of a batch.
#pragma once

#include "text/text.h"

namespace quenmark::shorten {


// One entry as a service that wants normalised links gets it: a leading
// "https://" (ASCII case ignored) becomes "http://", an entry that does not
// begin with "http://" (case ignored) gets it in front, and one final "/"
// is removed. "https://" further on is left alone. The empty entry stays
// empty.
[[nodiscard]] std::string normalise_link(std::string_view entry);

// What a service wants done to a link before it is sent.
enum class LinkForm {
    as_is,        // trimmed only
    normalised,   // trimmed, then normalise_link
    scheme_added, // trimmed, and "http://" put before a link with no scheme
};

// `entry` with "http://" in front unless it begins with a scheme and "://"
// (letters, then letters, digits, "+", "-" or "."). The empty entry stays
// empty.
[[nodiscard]] std::string add_scheme(std::string_view entry);

// The entries of a batch for a service that wants `form`: the box's lines
// split and trimmed as below, then shaped as `form` says.
[[nodiscard]] std::vector<std::string> batch_entries(std::string_view box_text, LinkForm form);

// The entries of a batch: the box's lines (split at CR LF; an empty line is
// an entry, a final CR LF adds none), each trimmed of blanks and tabs at
// both ends, and normalised when `normalise` is true. An entry empty after
// trimming stays empty, to be skipped with its number kept.
[[nodiscard]] std::vector<std::string> batch_entries(std::string_view box_text, bool normalise);

} // namespace quenmark::shorten
