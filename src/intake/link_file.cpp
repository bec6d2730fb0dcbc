#include "intake/link_file.h"

#include "text/encoding.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenmark::intake {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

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
    LinkFile file;
    struct stat before {};
    if (stat(path.c_str(), &before) != 0)
        return file;
    if (!S_ISREG(before.st_mode)) {
        file.status = FileStatus::not_regular;
        return file;
    }
    if (before.st_size > max_link_file_bytes) {
        file.status = FileStatus::too_large;
        return file;
    }
    // Non-blocking, in case a FIFO took the file's place since stat.
    const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0)
        return file;
    if (!S_ISREG(info.st_mode) || info.st_dev != before.st_dev || info.st_ino != before.st_ino) {
        file.status = S_ISREG(info.st_mode) ? FileStatus::unreadable : FileStatus::not_regular;
        return file;
    }
    if (info.st_size > max_link_file_bytes) {
        file.status = FileStatus::too_large;
        return file;
    }
    // One byte more than the size: filling it tells that the file grew.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t filled = 0;
    while (true) {
        if (filled == bytes.size()) {
            if (fstat(fd.get(), &info) != 0)
                return file;
            if (info.st_size > max_link_file_bytes || bytes.size() > static_cast<std::size_t>(max_link_file_bytes)) {
                file.status = FileStatus::too_large;
                return file;
            }
            bytes.resize(std::max(bytes.size(), static_cast<std::size_t>(info.st_size)) + 65536);
        }
        if (stop.stop_requested())
            return file;
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - filled, std::size_t{4} << 20);
        const ssize_t got = read(fd.get(), bytes.data() + filled, chunk);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return file;
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    if (bytes.size() > static_cast<std::size_t>(max_link_file_bytes)) {
        file.status = FileStatus::too_large;
        return file;
    }
    file.status = FileStatus::ok;
    file.bytes = std::move(bytes);
    return file;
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
