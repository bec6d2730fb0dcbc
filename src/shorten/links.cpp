#include "shorten/links.h"

#include "text/link_scheme.h"

namespace quenmark::shorten {

Result<std::string> link_to_send(std::string_view entry, LinkForm form)
{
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
