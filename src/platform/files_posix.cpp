// write_file and its helpers on a POSIX system: a temporary file made with
// O_EXCL, fsync, rename and the folder's fsync; descriptors named through
// /proc are Linux's.
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quenmark {
namespace {

// How many links write_file follows, as the kernel does (ELOOP past it).
constexpr int max_link_hops = 40;

std::string system_words(int error)
{
    return std::strerror(error);
}

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    const std::size_t end = path.find_last_not_of('/', slash);
    return end == std::string::npos ? "/" : path.substr(0, end + 1);
}

// Whether `path` lies in /proc once its folder's links are resolved: a
// link there (/proc/self/fd/1, reached as /dev/stdout or /dev/fd/1) names
// an open stream of the kernel's, not a file that may be replaced.
bool in_proc(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(folder_of(path).c_str(), resolved) == nullptr)
        return false;
    const std::string_view folder(resolved);
    return folder == "/proc" || folder.starts_with("/proc/");
}

struct Target {
    std::string path;      // the file to write: the end of any chain of links
    bool in_place = false; // a stream named through /proc: written, not replaced
};

// Follows the links at the end of `path` (the folders' own links are left
// to the kernel) to the file they point to, which may not exist yet.
Result<Target> follow_links(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop <= max_link_hops; ++hop) {
        if (in_proc(current))
            return Target{current, true};
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return Target{current, false};
        // Another user's link is how a file of this user's would be
        // overwritten from a folder that user can write in: only this
        // user's links and the system's (root's) are followed.
        if (info.st_uid != ::geteuid() && info.st_uid != 0)
            return fail(ErrorKind::unsafe, path + ": cannot be written: the link " + current +
                                               " belongs to another user (uid " +
                                               std::to_string(info.st_uid) + ")");
        std::string link(PATH_MAX, '\0');
        const ssize_t size = ::readlink(current.c_str(), link.data(), link.size());
        if (size < 0 || static_cast<std::size_t>(size) >= link.size())
            return fail(ErrorKind::io, path + ": cannot be written: the link " + current + " cannot be read");
        link.resize(static_cast<std::size_t>(size));
        if (!link.starts_with('/') && current.find('/') != std::string::npos)
            link = folder_of(current) + "/" + link;
        current = std::move(link);
    }
    return fail(ErrorKind::io, path + ": cannot be written: " + system_words(ELOOP));
}

// The descriptor number when `target` names one of this process's own
// open descriptors (/proc/self/fd/N, /proc/<this pid>/fd/N); -1 otherwise.
int own_descriptor(const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    char resolved[PATH_MAX];
    if (slash == std::string::npos || ::realpath(folder_of(target).c_str(), resolved) == nullptr
        || std::string_view(resolved) != "/proc/" + std::to_string(::getpid()) + "/fd")
        return -1;
    const std::string_view number = std::string_view(target).substr(slash + 1);
    int fd = -1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
    return error == std::errc() && end == number.data() + number.size() ? fd : -1;
}

// Opens a FIFO for writing once it has a reader: not blocking in open(),
// so that a stop request ends the wait.
int open_fifo(const std::string& target, std::stop_token stop, int& error)
{
    for (;;) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO && errno != EINTR) { // ENXIO: no reader yet
            error = errno;
            return -1;
        }
        if (stop.stop_requested()) {
            error = EINTR;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A stream socket at `target`, connected to.
int connect_socket(const std::string& target, int& error)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (target.size() >= sizeof address.sun_path) {
        error = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// What is not a regular file is written as it is: a device, a FIFO, a
// socket or a stream is no file to put a temporary beside.
Result<PendingFile> open_in_place(const std::string& path, const std::string& target, std::stop_token stop)
{
    const auto failed = [&path](int error) {
        return fail(error == EINTR ? ErrorKind::aborted : ErrorKind::io,
                    path + ": cannot be written: " + (error == EINTR ? "stopped while waiting for a reader"
                                                                     : system_words(error)));
    };
    PendingFile file;
    file.path = path;
    int error = 0;
    struct stat info {};
    const bool known = ::stat(target.c_str(), &info) == 0;
    if (const int own = own_descriptor(target); own >= 0) {
        file.fd = ::fcntl(own, F_DUPFD_CLOEXEC, 3);
        error = errno;
    } else if (known && S_ISFIFO(info.st_mode)) {
        file.fd = open_fifo(target, stop, error);
    } else if (known && S_ISSOCK(info.st_mode)) {
        file.fd = connect_socket(target, error);
    } else {
        // A regular file reached through another process's /proc entry:
        // added to, which keeps whatever its redirect chose.
        const bool regular = known && S_ISREG(info.st_mode);
        file.fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (regular ? O_APPEND : 0));
        error = errno;
    }
    if (file.fd < 0)
        return failed(error);
    return file;
}

// A temporary file beside `target`, made with `mode` less the umask.
int make_temporary(const std::string& target, unsigned mode, std::string& temporary)
{
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::minstd_rand pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = target + ".";
        for (int i = 0; i < 6; ++i)
            temporary += letters[pick() % letters.size()];
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                              static_cast<mode_t>(mode));
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1; // errno is EEXIST
}

Result<PendingFile> open_temporary(const std::string& path, const std::string& target, const WriteOptions& options,
                                   const struct stat* replaced)
{
    PendingFile file;
    file.path = path;
    file.target = target;
    file.fd = make_temporary(target, options.mode & 0777, file.temporary);
    if (file.fd < 0) {
        const int error = errno;
        file.temporary.clear();
        return fail(ErrorKind::io, path + ": cannot write in " + folder_of(target) + ": " + system_words(error));
    }
    bool given = true;
    if (options.mode_rule == ModeRule::exact) {
        given = ::fchmod(file.fd, static_cast<mode_t>(options.mode)) == 0;
    } else if (replaced != nullptr) {
        // The owner only as root; the group wherever the user belongs to it.
        if (::fchown(file.fd, replaced->st_uid, replaced->st_gid) != 0)
            (void)!::fchown(file.fd, static_cast<uid_t>(-1), replaced->st_gid);
        given = ::fchmod(file.fd, replaced->st_mode & 07777) == 0;
    }
    if (!given) {
        const int error = errno;
        abandon_file(file);
        return fail(ErrorKind::io, path + ": cannot be given its permissions: " + system_words(error));
    }
    return file;
}

} // namespace

PendingFile::PendingFile(PendingFile&& other) noexcept
    : path(std::move(other.path)), target(std::move(other.target)), temporary(std::move(other.temporary)),
      fd(std::exchange(other.fd, -1))
{
    other.temporary.clear();
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept
{
    if (this != &other) {
        abandon_file(*this);
        path = std::move(other.path);
        target = std::move(other.target);
        temporary = std::move(other.temporary);
        other.temporary.clear();
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

PendingFile::~PendingFile()
{
    abandon_file(*this);
}

Result<PendingFile> begin_file(const std::string& path, const WriteOptions& options, std::stop_token stop)
{
    if (path.empty())
        return fail(ErrorKind::invalid, "no file was named to write");
    const auto make_folders = [&](const std::string& file) -> Status {
        if (!options.make_folders)
            return {};
        if (Status made = make_private_folders(folder_of(file)); !made)
            return fail(ErrorKind::io,
                        path + ": its folder cannot be made: " + made.error().reason);
        return {};
    };
    // The folder named is settled before anything in it is looked at.
    if (options.own_folder) {
        if (Status made = make_folders(path); !made)
            return made.error();
        if (Status own = check_own_folder(folder_of(path)); !own)
            return fail(own.error().kind,
                        path + ": its folder cannot be used: " + own.error().reason);
    }
    Result<Target> target = follow_links(path);
    if (!target)
        return target.error();
    if (target->in_place)
        return open_in_place(path, target->path, stop);
    if (Status made = make_folders(target->path); !made)
        return made.error();
    struct stat info {};
    if (::stat(target->path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return fail(ErrorKind::io, path + ": cannot be written: " + system_words(errno));
        return open_temporary(path, target->path, options, nullptr);
    }
    if (S_ISDIR(info.st_mode))
        return fail(ErrorKind::io, path + ": cannot be replaced: " + system_words(EISDIR));
    if (!S_ISREG(info.st_mode))
        return open_in_place(path, target->path, stop);
    // In a sticky folder (/tmp) only the file's owner, the folder's or
    // root may rename over it: known now rather than at the end.
    struct stat folder {};
    const uid_t user = ::geteuid();
    if (::stat(folder_of(target->path).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && user != 0
        && info.st_uid != user && folder.st_uid != user)
        return fail(ErrorKind::io, path + ": cannot be replaced: " + system_words(EPERM)
                                       + " (another user's file in a shared folder)");
    return open_temporary(path, target->path, options, &info);
}

Status write_part(PendingFile& file, std::string_view bytes)
{
    if (file.fd < 0)
        return fail(ErrorKind::io, file.path + ": cannot be written: it is closed");
    if (Status wrote = write_all(file.fd, bytes); !wrote) {
        abandon_file(file);
        return fail(wrote.error().kind, file.path + ": cannot be written: " + wrote.error().reason);
    }
    return {};
}

Status finish_file(PendingFile& file)
{
    if (file.fd < 0)
        return fail(ErrorKind::io, file.path + ": cannot be written: it is closed");
    const auto failed = [&file](const char* what, int error) {
        abandon_file(file);
        return fail(ErrorKind::io, file.path + ": " + what + ": " + system_words(error));
    };
    if (file.in_place()) {
        const int fd = std::exchange(file.fd, -1);
        if (::close(fd) != 0 && errno != EINTR)
            return fail(ErrorKind::io, file.path + ": cannot be written: " + system_words(errno));
        return {};
    }
    if (::fsync(file.fd) != 0)
        return failed("cannot be written", errno);
    if (::close(std::exchange(file.fd, -1)) != 0 && errno != EINTR)
        return failed("cannot be written", errno);
    if (::rename(file.temporary.c_str(), file.target.c_str()) != 0)
        return failed("cannot be replaced", errno);
    file.temporary.clear();
    // The rename itself lasts once the folder is on disk too.
    if (const int dir = ::open(folder_of(file.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

void abandon_file(PendingFile& file)
{
    if (file.fd >= 0)
        ::close(std::exchange(file.fd, -1));
    if (!file.temporary.empty()) {
        ::unlink(file.temporary.c_str());
        file.temporary.clear();
    }
}

Status write_file(const std::string& path, std::string_view content, const WriteOptions& options)
{
    Result<PendingFile> file = begin_file(path, options);
    if (!file)
        return file.error();
    if (Status wrote = write_part(*file, content); !wrote)
        return wrote;
    return finish_file(*file);
}

Status write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor someone else made non-blocking: wait until it
            // takes more.
            pollfd ready{fd, POLLOUT, 0};
            (void)::poll(&ready, 1, -1);
            continue;
        }
        if (wrote < 0)
            return fail(errno == EPIPE ? ErrorKind::aborted : ErrorKind::io, system_words(errno));
        if (wrote == 0)
            return fail(ErrorKind::io, "nothing could be written");
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

Status make_private_folders(const std::string& path)
{
    if (path.empty())
        return fail(ErrorKind::invalid, "no folder was named to make");
    std::size_t end = 0;
    while (end != std::string::npos) {
        end = path.find('/', path.find_first_not_of('/', end));
        const std::string part = path.substr(0, end);
        if (part.find_first_not_of('/') == std::string::npos)
            continue; // the root
        struct stat info {};
        if (::stat(part.c_str(), &info) != 0) {
            if (errno != ENOENT)
                return fail(ErrorKind::io, "cannot reach the folder " + part + ": " + system_words(errno));
            if (::mkdir(part.c_str(), 0700) == 0)
                continue;
            if (errno != EEXIST || ::stat(part.c_str(), &info) != 0) // another program may have made it
                return fail(ErrorKind::io, "cannot make the folder " + part + ": " + system_words(errno));
        }
        if (!S_ISDIR(info.st_mode))
            return fail(ErrorKind::io, part + " is not a folder");
    }
    return {};
}

Result<std::string> read_file(const std::string& path, std::size_t max_bytes, std::stop_token stop)
{
    Result<FileRead> read = read_file_and_facts(path, max_bytes, stop);
    if (!read)
        return read.error();
    return std::move(read.value().content);
}

Result<FileFacts> file_facts(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return fail(ErrorKind::io, path + ": cannot be read: " + system_words(errno));
    return FileFacts{static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_mode & 07777)};
}

Result<std::string> read_all(int fd, std::size_t max_bytes, std::stop_token stop)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        // Waits in steps, so that a stop request is seen between them.
        while (stop.stop_possible()) {
            if (stop.stop_requested())
                return fail(ErrorKind::aborted, "stopped");
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 100);
            if (polled > 0 || (polled < 0 && errno != EINTR))
                break; // something to read, its end, or an error for read() to tell
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(ErrorKind::io, system_words(errno));
        if (got == 0)
            return bytes;
        if (bytes.size() + static_cast<std::size_t>(got) > max_bytes)
            return fail(ErrorKind::too_large, "over " + std::to_string(max_bytes) + " bytes");
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

Result<std::string> read_fifo(const std::string& path, std::size_t max_bytes, std::stop_token stop)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode))
        return fail(ErrorKind::invalid, path + ": not a regular file");
    // Not blocking in open(), which a signal does not end: Linux's poll()
    // tells of a FIFO that no writer has opened yet neither data nor an
    // end, so that the wait for a writer is read_all's wait, which a stop
    // request ends. Without a stop there is no such wait: open() waits.
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (stop.stop_possible() ? O_NONBLOCK : 0));
    if (fd < 0)
        return fail(ErrorKind::io, path + ": " + system_words(errno));
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Result<std::string> read = read_all(fd, max_bytes, stop);
    ::close(fd);
    if (!read)
        return fail(read.error().kind, path + ": " + read.error().reason);
    return read;
}

unsigned current_user()
{
    return static_cast<unsigned>(::geteuid());
}

Result<FileRead> read_file_and_facts(const std::string& path, std::size_t max_bytes, std::stop_token stop)
{
    const auto too_large = [&] {
        return fail(ErrorKind::too_large, path + ": is larger than " + std::to_string(max_bytes) + " bytes");
    };
    const auto unreadable = [&](int error) { return fail(ErrorKind::io, path + ": cannot be read: " + system_words(error)); };
    const auto not_regular = [&] { return fail(ErrorKind::invalid, path + ": is not a regular file"); };
    // What is not a regular file is never opened (a device may act on it).
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0)
        return unreadable(errno);
    if (!S_ISREG(before.st_mode))
        return not_regular();
    if (static_cast<std::uintmax_t>(before.st_size) > max_bytes)
        return too_large();
    // Not blocking: a FIFO put in the file's place since is refused, not
    // waited on; and it must be the very file that was looked at.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return unreadable(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return unreadable(errno);
    if (!S_ISREG(info.st_mode))
        return not_regular();
    if (info.st_dev != before.st_dev || info.st_ino != before.st_ino)
        return fail(ErrorKind::io, path + ": cannot be read: it was replaced while being opened");
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes)
        return too_large();
    // Room for the file's size and a byte more (filling that byte tells
    // that the file grew since), taken at once but filled a piece at a
    // time: the string grows with each read, so that a stop is seen
    // within a piece of a large file rather than after the whole buffer
    // has been cleared.
    constexpr std::size_t piece = std::size_t{4} << 20;
    const std::size_t most = max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes;
    std::string content;
    content.reserve(std::min(static_cast<std::size_t>(info.st_size) + 1, most));
    for (;;) {
        if (stop.stop_requested())
            return fail(ErrorKind::aborted, path + ": reading was stopped");
        const std::size_t filled = content.size();
        if (filled >= most)
            return too_large();
        const std::size_t room = content.capacity() > filled ? content.capacity() - filled : 65536;
        content.resize(filled + std::min<std::size_t>({room, piece, most - filled}));
        ssize_t got = 0;
        do
            got = ::read(fd, content.data() + filled, content.size() - filled);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return unreadable(errno);
        content.resize(filled + static_cast<std::size_t>(got));
        if (got == 0)
            break;
    }
    if (content.size() > max_bytes)
        return too_large();
    return FileRead{std::move(content),
                    FileFacts{static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_mode & 07777)}};
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock()
{
    if (fd_ >= 0)
        ::close(fd_); // closing lets go of the lock
}

namespace {

// The whole file, for a lock of the open file description: it goes with the
// last descriptor of that open, and another open (in this process too)
// meets it. Unlike flock's, such a lock can be looked at without taking it.
struct flock whole_file(short type)
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    return range;
}

} // namespace

Result<FileLock> lock_file(const std::string& path, LockMode mode)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(ErrorKind::io, path + ": cannot be locked: " + system_words(errno));
    struct flock range = whole_file(mode == LockMode::shared ? F_RDLCK : F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &range) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EAGAIN || error == EACCES)
            return FileLock();
        return fail(ErrorKind::io, path + ": cannot be locked: " + system_words(error));
    }
    return FileLock(fd);
}

bool is_locked(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct flock range = whole_file(F_WRLCK);
    const bool locked = ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

namespace {

// Why the folder `path` (`info`, a link followed) is not this user's own:
// nullopt when it is. What others may do in it is left to the caller.
std::optional<Error> not_own_folder(const std::string& path, const struct stat& info)
{
    // Reached through a link another user put down, it is that user's
    // choice of folder, whoever owns the folder itself.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        struct stat link {};
        if (::lstat(part.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
            link.st_uid != ::geteuid() && link.st_uid != 0)
            return fail(ErrorKind::unsafe, path + " is reached through the link " + part +
                                               " of another user (uid " +
                                               std::to_string(link.st_uid) + ")");
        if (end == std::string::npos)
            break;
    }
    if (!S_ISDIR(info.st_mode))
        return fail(ErrorKind::unsafe, path + " is not a folder");
    if (info.st_uid != ::geteuid())
        return fail(ErrorKind::unsafe,
                    path + " belongs to another user (uid " + std::to_string(info.st_uid) +
                        "), not to this one (uid " + std::to_string(::geteuid()) + ")");
    // A folder everyone shares (such as /tmp) is no one's own.
    if ((info.st_mode & S_ISVTX) != 0)
        return fail(ErrorKind::unsafe, path + " is a folder other users share, not a private one");
    return std::nullopt;
}

} // namespace

Status check_own_folder(const std::string& path)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return fail(ErrorKind::io,
                    path + " cannot be reached: " + system_words(path.empty() ? ENOENT : errno));
    if (std::optional<Error> problem = not_own_folder(path, info))
        return *problem;
    if ((info.st_mode & 022) != 0)
        return fail(ErrorKind::unsafe,
                    path + " can be changed by other users; make it private with: chmod go-w " +
                        path);
    return {};
}

Status keep_private_folder(const std::string& path)
{
    if (const Status made = make_private_folders(path); !made)
        return made;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return fail(ErrorKind::io, path + " cannot be reached: " + system_words(errno));
    // A shared folder is never narrowed, nor the files in it: they are
    // not ours to change.
    if (std::optional<Error> problem = not_own_folder(path, info))
        return *problem;
    if ((info.st_mode & 077) != 0)
        ::chmod(path.c_str(), 0700);
    // Files left by an earlier version, made with a wider mode.
    std::error_code listed;
    for (const auto& entry : std::filesystem::directory_iterator(path, listed)) {
        struct stat file {};
        if (::lstat(entry.path().c_str(), &file) == 0 && S_ISREG(file.st_mode) && (file.st_mode & 077) != 0
            && file.st_uid == ::geteuid())
            ::chmod(entry.path().c_str(), 0600);
    }
    return {};
}

Status make_private_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(ErrorKind::io, path + ": cannot be made: " + system_words(errno));
    ::close(fd);
    return {};
}

namespace {

std::optional<FileId> id_of_regular(bool found, const struct stat& info)
{
    if (!found || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileId{static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino)};
}

} // namespace

std::optional<FileId> regular_file_id(const std::string& path)
{
    struct stat info {};
    return id_of_regular(::stat(path.c_str(), &info) == 0, info);
}

std::optional<FileId> regular_file_id(int fd)
{
    struct stat info {};
    return id_of_regular(::fstat(fd, &info) == 0, info);
}

bool same_file(const std::string& a, const std::string& b)
{
    if (const std::optional<FileId> first = regular_file_id(a))
        return first == regular_file_id(b);
    if (a.empty() || b.empty() || path_exists(a) || path_exists(b))
        return false;
    std::error_code failed_a;
    std::error_code failed_b;
    const std::filesystem::path place_a = std::filesystem::weakly_canonical(a, failed_a);
    const std::filesystem::path place_b = std::filesystem::weakly_canonical(b, failed_b);
    return !failed_a && !failed_b && place_a == place_b;
}

bool path_exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace quenmark
