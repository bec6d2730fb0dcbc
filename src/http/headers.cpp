#include "http/headers.h"

namespace quenmark::http {
namespace {

constexpr std::string_view crlf = "\r\n";

} // namespace

std::string header_name(std::string_view line)
{
    const int colon = text::find_text(line, ":");
    if (colon == text::not_found)
        return {};
    return text::trim_both(text::text_left(line, colon - 1));
}

std::string header_value(std::string_view line)
{
    const int colon = text::find_text(line, ":");
    if (colon == text::not_found)
        return {};
    return text::trim_both(line.substr(static_cast<std::size_t>(colon)));
}

std::string capitalise_first(std::string_view text)
{
    std::string out(text);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

std::string normalise_headers(std::string_view headers)
{
    std::string out;
    for (const std::string& line : text::split_text(headers, crlf)) {
        const int colon = text::find_text(line, ":");
        if (colon == text::not_found)
            continue;
        const std::string_view name = std::string_view(line).substr(0, static_cast<std::size_t>(colon) - 1);
        std::string renamed;
        for (const std::string& piece : text::split_text(name, "-")) {
            renamed += capitalise_first(piece);
            renamed += '-';
        }
        // Joining put a "-" after the last piece; keep it only where the
        // name ended in a "-" that split_text dropped with its empty piece.
        if (!renamed.empty())
            renamed.pop_back();
        if (renamed.size() < name.size())
            renamed += '-';
        out += renamed;
        out.append(line, static_cast<std::size_t>(colon) - 1);
        out += crlf;
    }
    if (!out.empty())
        out.resize(out.size() - crlf.size());
    return out;
}

} // namespace quenmark::http
