// Turning the long-link box into the entries of a batch, and the one rule
// for what is sent of each link.
#pragma once

#include "platform/result.h"
#include "text/text.h"

#include <string_view>

namespace quenmark::shorten {

// What a row does to a link that has no scheme before sending it.
enum class LinkForm {
    as_written,   // sends it as the user wrote it (trimmed only)
    scheme_added, // puts "http://" in front of it
};

// Why a link whose scheme is not http or https is not sent.
inline constexpr std::string_view web_links_only = "只能缩短 http 和 https 链接";

// The link rule: what a row that wants `form` sends for `entry` (trimmed).
// A link with a scheme (text::link_scheme) keeps it and every other
// character exactly, https and a final "/" included. One without gets
// "http://" in front for scheme_added and is sent as written for
// as_written. A scheme other than http or https (any case) is never sent:
// an Error of kind invalid with the reason web_links_only. Nor is a link
// holding a control byte (0x00-0x1F, 0x7F) or text::zero_stand_in (a zero
// byte of the input): an Error of kind invalid whose reason names the first
// such byte. The empty entry stays empty.
[[nodiscard]] Result<std::string> link_to_send(std::string_view entry, LinkForm form);

// The entries of a batch for a row that wants `form`: the box's lines (split
// at CR LF; an empty line is an entry, a final CR LF adds none), each
// trimmed of blanks and tabs at both ends and shaped by link_to_send. An
// entry that the rule refuses stays as written, to end as a failure line
// when the batch reaches it; one empty after trimming stays empty, to be
// skipped with its number kept.
[[nodiscard]] std::vector<std::string> batch_entries(std::string_view box_text, LinkForm form);

} // namespace quenmark::shorten
