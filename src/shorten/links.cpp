#include "shorten/links.h"

namespace quenmark::shorten {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text::find_text(text::text_left(text, text::text_length(prefix)), prefix, 1, true) == 1;
}

} // namespace

std::string normalise_link(std::string_view entry)
{
    if (entry.empty())
        return {};
    std::string link(entry);
    if (starts_with_ignoring_case(link, "https://"))
        link = "http://" + link.substr(8);
    else if (!starts_with_ignoring_case(link, "http://"))
        link = "http://" + link;
    if (link.back() == '/')
        link.pop_back();
    return link;
}

std::string add_scheme(std::string_view entry)
{
    if (entry.empty())
        return {};
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::size_t i = 0;
    if (is_alpha(entry[0])) {
        i = 1;
        while (i < entry.size()
               && (is_alpha(entry[i]) || (entry[i] >= '0' && entry[i] <= '9') || entry[i] == '+'
                   || entry[i] == '-' || entry[i] == '.'))
            ++i;
        if (entry.substr(i, 3) == "://")
            return std::string(entry);
    }
    return "http://" + std::string(entry);
}

std::vector<std::string> batch_entries(std::string_view box_text, LinkForm form)
{
    std::vector<std::string> entries = text::split_text(box_text, "\r\n");
    for (std::string& entry : entries) {
        entry = text::trim_blanks_and_tabs(entry);
        if (form == LinkForm::normalised)
            entry = normalise_link(entry);
        else if (form == LinkForm::scheme_added)
            entry = add_scheme(entry);
    }
    return entries;
}

std::vector<std::string> batch_entries(std::string_view box_text, bool normalise)
{
    return batch_entries(box_text, normalise ? LinkForm::normalised : LinkForm::as_is);
}

} // namespace quenmark::shorten
