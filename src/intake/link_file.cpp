#include "intake/link_file.h"

#include "platform/files.h"
#include "text/encoding.h"

#include <optional>

namespace quenmark::intake {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Decoding goes a piece of about this size at a time, looking at the stop
// between pieces.
constexpr std::size_t piece_bytes = std::size_t{1} << 20;

// `text` with every zero byte (U+0000 in UTF-8) made text::zero_stand_in,
// so that the line it stood in is read whole and fails as no link.
std::string zeros_shown(std::string text)
{
    if (text.find('\0') == npos)
        return text;
    std::string shown;
    shown.reserve(text.size() + 16);
    for (const char c : text) {
        if (c == '\0')
            shown += text::zero_stand_in;
        else
            shown += c;
    }
    return shown;
}

// Whether `content` is valid UTF-8, a piece at a time, each ending before
// a byte that is no continuation byte so that no character is split.
// Nullopt when `stop` is requested first.
std::optional<bool> valid_utf8(std::string_view content, std::stop_token stop)
{
    for (std::size_t from = 0; from < content.size();) {
        if (stop.stop_requested())
            return std::nullopt;
        std::size_t to = std::min(from + piece_bytes, content.size());
        while (to < content.size() && (static_cast<unsigned char>(content[to]) & 0xC0) == 0x80)
            ++to;
        if (!text::is_valid_utf8(content.substr(from, to - from)))
            return false;
        from = to;
    }
    return true;
}

// `bytes` in `from` as UTF-8, a piece at a time, each ending just after an
// LF (or an LF unit in UTF-16), which is never part of another character:
// the same as decoding the whole. Empty when `stop` is requested first.
std::string decode_in_pieces(std::string_view bytes, text::Encoding from, std::stop_token stop)
{
    const std::size_t unit = from == text::Encoding::gb18030 ? 1 : 2;
    const std::size_t lf_at = from == text::Encoding::utf16be ? 1 : 0; // the LF's byte within its unit
    std::string decoded;
    for (std::size_t start = 0; start < bytes.size();) {
        if (stop.stop_requested())
            return {};
        std::size_t end = bytes.size();
        for (std::size_t at = start + piece_bytes; at < bytes.size(); ++at) {
            at = bytes.find('\n', at);
            if (at == npos)
                break;
            const std::size_t unit_start = at - lf_at;
            if (at >= lf_at && unit_start % unit == 0
                && (unit == 1 || (unit_start + 1 < bytes.size() && bytes[unit_start + 1 - lf_at] == '\0'))) {
                end = unit_start + unit;
                break;
            }
        }
        decoded += text::to_utf8(bytes.substr(start, end - start), from);
        start = end;
    }
    return decoded;
}

} // namespace

LinkFile read_link_file(const std::string& path, std::stop_token stop)
{
    Result<std::string> read = read_file(path, static_cast<std::size_t>(max_link_file_bytes), stop);
    if (read)
        return {.status = FileStatus::ok, .bytes = std::move(read.value())};
    switch (read.error().kind) {
    case ErrorKind::invalid:
        return {.status = FileStatus::not_regular};
    case ErrorKind::too_large:
        return {.status = FileStatus::too_large};
    default:
        return {.status = FileStatus::unreadable};
    }
}

std::string decode_link_file(std::string_view bytes)
{
    return decode_link_file(std::string(bytes));
}

std::string decode_link_file(std::string&& bytes, std::stop_token stop)
{
    const std::string_view view(bytes);
    if (view.starts_with("\xFF\xFE"))
        return zeros_shown(decode_in_pieces(view.substr(2), text::Encoding::utf16le, stop));
    if (view.starts_with("\xFE\xFF"))
        return zeros_shown(decode_in_pieces(view.substr(2), text::Encoding::utf16be, stop));
    const std::size_t mark = view.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const std::string_view content = view.substr(mark);
    const std::optional<bool> valid = valid_utf8(content, stop);
    if (!valid)
        return {};
    if (!*valid)
        return zeros_shown(decode_in_pieces(content, text::Encoding::gb18030, stop));
    std::string text = std::move(bytes);
    text.erase(0, mark);
    return zeros_shown(std::move(text));
}

std::vector<std::string> split_link_lines(std::string_view text)
{
    std::vector<std::string> lines;
    (void)for_each_link_line(text, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    return lines;
}

} // namespace quenmark::intake
