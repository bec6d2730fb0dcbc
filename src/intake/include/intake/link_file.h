// Reading a file of links: one link per line.
#pragma once

#include "text/text.h"

#include <cstdint>
#include <stop_token>
#include <string>

namespace quenmark::intake {


// Files above this size are not imported.
inline constexpr std::int64_t max_link_file_bytes = std::int64_t{64} << 20;

enum class FileStatus {
    ok,
    unreadable,  // missing, not permitted, or failed while reading
    not_regular, // a folder, a FIFO, a device: never read
    too_large,   // over max_link_file_bytes
};

struct LinkFile {
    FileStatus status = FileStatus::unreadable;
    std::string bytes; // the whole file when ok, else empty
};

// Reads the regular file at `path` (a UTF-8 file name) into one buffer of
// its size, without opening anything that is not a regular file (nor
// reading what another file put in its place meanwhile) and without
// reading more than the size limit allows. Gives up, unreadable, when
// `stop` is requested.
[[nodiscard]] LinkFile read_link_file(const std::string& path, std::stop_token stop = {});

// The file's content as UTF-8 text: the one place, with a row's answers,
// where another encoding is decoded. A file that begins with a UTF-16
// byte-order mark is UTF-16. Any other file loses a UTF-8 byte-order mark
// at its start, and is kept as it is when it is valid UTF-8 and decoded
// from the local code page (GBK and GB18030 files) otherwise. Bytes that
// are not valid in the file's encoding become U+FFFD. The whole content is
// read: a zero character becomes text::zero_stand_in (so the line it stood
// in fails as no link), and 0x1A, once the end of old DOS files, is a
// control byte like the others.
[[nodiscard]] std::string decode_link_file(std::string_view bytes);
// The same, reusing the buffer of `bytes` when the content is kept as it
// is, so that a large UTF-8 file is never held twice. Decodes a piece of
// about 1 MiB at a time and gives up, with an empty text, when `stop` is
// requested.
[[nodiscard]] std::string decode_link_file(std::string&& bytes, std::stop_token stop = {});

// The lines of `text`: a line ends at CR LF or at a lone LF (whatever byte
// stands before it); empty lines between line ends are lines; a final line
// end adds no empty line; an empty text has none. No line contains an LF.
[[nodiscard]] std::vector<std::string> split_link_lines(std::string_view text);

// Calls `each` with every line of `text`, as split_link_lines gives them,
// in order, as views into `text`; stops early when `each` returns false.
// False when stopped early.
template <class Each>
bool for_each_link_line(std::string_view text, Each&& each)
{
    // Every LF ends a line, and a CR right before it goes with it: neither
    // byte is ever part of another character (text::character_size), so a
    // stray lead byte before them never glues two lines together.
    std::size_t line_start = 0;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', line_start)) {
        const std::size_t cut = end > line_start && text[end - 1] == '\r' ? end - 1 : end;
        if (!each(text.substr(line_start, cut - line_start)))
            return false;
        line_start = end + 1;
    }
    return line_start >= text.size() || each(text.substr(line_start));
}

} // namespace quenmark::intake
