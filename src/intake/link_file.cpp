#include "intake/link_file.h"

#include "platform/files.h"
#include "text/encoding.h"

namespace quenmark::intake {
namespace {

// The content before the first 0x00 or 0x1A at the start of a character,
// a high-bit byte and the byte after it counting as one (as in the local
// code page; in UTF-8 neither byte can follow a lead byte anyway).
std::string_view cut_at_end_mark(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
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

// UTF-16 `units` up to the first U+0000 or U+001A, as UTF-8.
std::string decode_utf16(std::string_view units, bool big_endian)
{
    std::size_t end = 0;
    for (; end + 1 < units.size(); end += 2) {
        const char low = units[end + (big_endian ? 1 : 0)];
        const char high = units[end + (big_endian ? 0 : 1)];
        if (high == '\0' && (low == '\0' || low == '\x1A'))
            break;
    }
    return text::to_utf8(units.substr(0, end), big_endian ? text::Encoding::utf16be : text::Encoding::utf16le);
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
    if (bytes.substr(0, 2) == "\xFF\xFE")
        return decode_utf16(bytes.substr(2), false);
    if (bytes.substr(0, 2) == "\xFE\xFF")
        return decode_utf16(bytes.substr(2), true);
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    const std::string_view content = cut_at_end_mark(bytes);
    if (text::is_valid_utf8(content))
        return std::string(content);
    return text::to_utf8(content, text::Encoding::gb18030);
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
