#include "shorten/links.h"

#include "text/link_scheme.h"

#include <algorithm>
#include <cstdio>

namespace quenmark::shorten {
namespace {

// Why `entry` is no link for a byte it holds; empty when it holds none. A
// zero byte of the input stands in it as text::zero_stand_in.
std::string control_byte_reason(std::string_view entry)
{
    const auto at = std::find_if(entry.begin(), entry.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
    const std::size_t control =
        at == entry.end() ? std::string_view::npos : std::size_t(at - entry.begin());
    const std::size_t zero = entry.find(text::zero_stand_in);
    if (zero < control)
        return "链接中有零字节 (0x00)，未发送";
    if (control == std::string_view::npos)
        return {};
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X",
                  static_cast<unsigned>(static_cast<unsigned char>(entry[control])));
    return std::string("链接中有控制字节 (") + hex + ")，未发送";
}

} // namespace

Result<std::string> link_to_send(std::string_view entry, LinkForm form)
{
    if (std::string reason = control_byte_reason(entry); !reason.empty())
        return fail(ErrorKind::invalid, std::move(reason));
    const std::string_view scheme = text::link_scheme(entry);
    if (!scheme.empty() && !text::is_web_scheme(scheme))
        return fail(ErrorKind::invalid, std::string(web_links_only));
    if (entry.empty() || !scheme.empty() || form == LinkForm::as_written)
        return std::string(entry);
    return "http://" + std::string(entry);
}

std::vector<std::string> batch_entries(std::string_view box_text, LinkForm form)
{
    std::vector<std::string> entries = text::split_text(box_text, "\r\n");
    for (std::string& entry : entries) {
        entry = text::trim_blanks_and_tabs(entry);
        if (Result<std::string> link = link_to_send(entry, form))
            entry = std::move(link.value());
    }
    return entries;
}

} // namespace quenmark::shorten
