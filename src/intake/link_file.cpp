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

// The content before the first 0x00 or 0x1A at the start of a character,
// a high-bit byte and the byte after it counting as one (as in the local
// code page; in UTF-8 neither byte can follow a lead byte anyway). Nullopt
// when `stop` is requested first.
std::optional<std::string_view> cut_at_end_mark(std::string_view bytes, std::stop_token stop)
{
    // Without either byte nothing is cut: no need to walk the characters.
    if (bytes.find('\0') == npos && bytes.find('\x1A') == npos)
        return bytes;
    std::size_t i = 0;
    std::size_t next_look = piece_bytes;
    while (i < bytes.size()) {
        if (i >= next_look) {
            if (stop.stop_requested())
                return std::nullopt;
            next_look += piece_bytes;
        }
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x00 || b == 0x1A)
            break;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (i + 1 < bytes.size() && bytes[i + 1] == '\0')
            break;
        i += 2;
    }
    return bytes.substr(0, std::min(i, bytes.size()));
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

// UTF-16 `units` up to the first U+0000 or U+001A, as UTF-8; empty when
// `stop` is requested first.
std::string decode_utf16(std::string_view units, bool big_endian, std::stop_token stop)
{
    std::size_t end = 0;
    for (; end + 1 < units.size(); end += 2) {
        if (end % piece_bytes == 0 && stop.stop_requested())
            return {};
        const char low = units[end + (big_endian ? 1 : 0)];
        const char high = units[end + (big_endian ? 0 : 1)];
        if (high == '\0' && (low == '\0' || low == '\x1A'))
            break;
    }
    return decode_in_pieces(units.substr(0, end), big_endian ? text::Encoding::utf16be : text::Encoding::utf16le,
                            stop);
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
        return decode_utf16(view.substr(2), false, stop);
    if (view.starts_with("\xFE\xFF"))
        return decode_utf16(view.substr(2), true, stop);
    const std::size_t mark = view.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const std::optional<std::string_view> content = cut_at_end_mark(view.substr(mark), stop);
    if (!content)
        return {};
    const std::optional<bool> valid = valid_utf8(*content, stop);
    if (!valid)
        return {};
    if (!*valid)
        return decode_in_pieces(*content, text::Encoding::gb18030, stop);
    const std::size_t kept = content->size();
    std::string text = std::move(bytes);
    text.resize(mark + kept);
    text.erase(0, mark);
    return text;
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
