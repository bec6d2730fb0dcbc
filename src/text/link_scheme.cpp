#include "text/link_scheme.h"

namespace quenmark::text {
namespace {

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool equal_ignoring_case(std::string_view a, std::string_view lower)
{
    if (a.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != lower[i])
            return false;
    }
    return true;
}

} // namespace

std::string_view link_scheme(std::string_view link)
{
    if (link.empty() || !is_letter(link.front()))
        return {};
    std::size_t end = 1;
    while (end < link.size()
           && (is_letter(link[end]) || is_digit(link[end]) || link[end] == '+' || link[end] == '-'
               || link[end] == '.'))
        ++end;
    if (end == link.size() || link[end] != ':')
        return {};
    if (end + 1 < link.size() && is_digit(link[end + 1]))
        return {};
    return link.substr(0, end);
}

bool is_web_scheme(std::string_view scheme)
{
    return equal_ignoring_case(scheme, "http") || equal_ignoring_case(scheme, "https");
}

} // namespace quenmark::text
