// Files and folders as the rest of the program sees them: whole files read
// and written, never half a file left behind. The operating system's calls
// stay behind these functions, so that the layers above do not depend on
// how a system names, renames or flushes files.
#pragma once

#include "platform/result.h"

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace quenmark {

// How WriteOptions::mode is given to the file written.
enum class ModeRule {
    // `mode` exactly, for a new file and a replaced one alike, whatever the
    // umask: what is private to the user stays so.
    exact,
    // As an editor saves a document: a file replaced keeps its permissions
    // (and its group, and its owner where the user may give it); a new file
    // gets `mode` less the umask.
    as_replaced,
};

struct WriteOptions {
    // The permissions of the file written, as `mode_rule` says: 0600 for
    // what is private to the user (secrets, settings, history), 0644 for
    // exports.
    unsigned mode = 0644;
    ModeRule mode_rule = ModeRule::exact;
    // Make the missing folders above the file first, private (0700).
    bool make_folders = false;
    // The folder the path names must be this user's own, as
    // check_own_folder says (made first with make_folders): for the files
    // the program keeps for itself, never written where another user
    // could put a link or read them back changed.
    bool own_folder = false;
};

// What a user saves by choice (an export, a result): as an editor saves a
// document, 0644 less the umask for a new file, a replaced file's own
// permissions kept.
inline constexpr WriteOptions document_options{.mode = 0644, .mode_rule = ModeRule::as_replaced};

// A file being written, made ready before its content exists: a path that
// cannot be written fails in begin_file, before the work that fills it.
// The fields belong to the functions below. Move-only; one dropped before
// finish_file is abandoned as abandon_file does.
struct PendingFile {
    std::string path;      // as it was named, for messages
    std::string target;    // the file replaced (links resolved); empty when written in place
    std::string temporary; // beside `target`, renamed over it at the end; empty when written in place
    int fd = -1;           // -1 once finished or abandoned

    PendingFile() = default;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Whether the content goes straight to what `path` names (a device, a
    // FIFO, a socket, a stream) rather than to a temporary file.
    [[nodiscard]] bool in_place() const { return temporary.empty(); }
};

// Starts writing the whole file at `path`.
//
// A regular file (new, or one that exists) gets a temporary file beside
// it, made now, with its permissions as `options` say; finish_file flushes
// it to disk and renames it over the file, and the folder is flushed
// after. A reader sees the old file or the new one whole, and a failure
// leaves the old file as it was and no temporary file.
// A symbolic link is followed: the file it points to is replaced and the
// link stays; a link another user owns (root aside) is refused (kind
// unsafe) rather than followed. What is not a regular file is opened now and written in
// place, never renamed over, and keeps its permissions: a character device
// (/dev/null, /dev/full, a terminal), a FIFO (which waits here for its
// reader, until `stop` is requested), a socket (connected to), and a
// descriptor named through /proc such as /dev/stdout (this process's own
// descriptor is used as it is: a pipe, a socket, or a redirected file
// written where its redirect left off).
//
// Fails (kind io, invalid for an empty path, aborted when stopped) with a
// reason that starts with the path: "its folder cannot be made", "cannot
// write in <folder>", "cannot be written", "cannot be replaced" (a folder
// is in the way), then the system's words; with own_folder, "its folder
// cannot be used: " and check_own_folder's reason (kind unsafe).
[[nodiscard]] Result<PendingFile> begin_file(const std::string& path, const WriteOptions& options = {},
                                             std::stop_token stop = {});

// Adds `bytes` to `file`. Fails as write_all does (kind aborted when a
// stream's reader has gone), the reason "<path>: cannot be written: " and
// the system's words; the file is then abandoned.
[[nodiscard]] Status write_part(PendingFile& file, std::string_view bytes);

// Ends `file`: a temporary file is flushed to disk and renamed over its
// target (the new content is in place only now); a file written in place
// is closed. Fails as begin_file does; the old file is then left as it was.
[[nodiscard]] Status finish_file(PendingFile& file);

// Gives `file` up: its temporary file is removed, the file it would have
// replaced is left as it was. Does nothing to a finished one.
void abandon_file(PendingFile& file);

// Writes `content` as the whole file at `path`: begin_file, write_part and
// finish_file in one, failing as they do.
[[nodiscard]] Status write_file(const std::string& path, std::string_view content, const WriteOptions& options = {});

// Writes all of `bytes` to the open descriptor `fd`, again after an
// interrupted or short write. Fails with kind aborted when the reader at the
// other end has gone (a closed pipe), else io; the reason is the system's
// words alone, for the caller to put after the name of what it wrote.
[[nodiscard]] Status write_all(int fd, std::string_view bytes);

// Makes the folder `path` and every missing one above it (mkdir -p); what
// it makes is private to the user (0700), what exists stays as it is.
// Fails (kind io; invalid for an empty path) when a part of the path is not
// a folder or cannot be made, with a reason naming that part.
[[nodiscard]] Status make_private_folders(const std::string& path);

// The whole regular file at `path`, of at most `max_bytes`, read into one
// buffer of its size. What is not a regular file (a folder, a FIFO, a
// device) is never opened, nor is a file that took its place meanwhile
// read. Fails with kind io when it cannot be opened or read (a missing file
// included), invalid when it is not a regular file, too_large past
// `max_bytes` (a file that grows past it while read too), aborted when
// `stop` is requested between reads; the reason starts with the path.
[[nodiscard]] Result<std::string> read_file(const std::string& path, std::size_t max_bytes,
                                            std::stop_token stop = {});

// Who owns a file or folder and who may read or change it.
struct FileFacts {
    unsigned owner = 0; // the owner's user id
    unsigned mode = 0;  // the permission bits (0777) and the sticky bit (01000)
};

// A file's content with the facts of that very file (not of whatever is at
// its path a moment later).
struct FileRead {
    std::string content;
    FileFacts facts;
};

// read_file, with the file's facts. Fails as read_file does.
[[nodiscard]] Result<FileRead> read_file_and_facts(const std::string& path, std::size_t max_bytes,
                                                   std::stop_token stop = {});

// The facts of what is at `path`, a link followed. Fails with kind io.
[[nodiscard]] Result<FileFacts> file_facts(const std::string& path);

// Everything the open descriptor `fd` gives until its end (a pipe, a
// terminal, a file), again after an interrupted read. A stop request ends
// the wait for more. Fails with kind too_large past `max_bytes`, aborted
// when stopped, io when a read fails; the reason is the system's words
// alone, "over N bytes" or "stopped".
[[nodiscard]] Result<std::string> read_all(int fd, std::size_t max_bytes, std::stop_token stop = {});

// The whole of the FIFO at `path` (such as a shell's <(command)), waiting
// for its writer; a stop request ends that wait too. Fails (kind invalid)
// when `path` is no FIFO, else as read_all, the reason starting with the
// path.
[[nodiscard]] Result<std::string> read_fifo(const std::string& path, std::size_t max_bytes,
                                            std::stop_token stop = {});

// A lock on a file, held until this object goes.
class FileLock {
public:
    FileLock() = default;
    explicit FileLock(int fd) : fd_(fd) {}
    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // False when another process held the lock.
    [[nodiscard]] bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// How a lock is shared: an exclusive lock has one holder; shared locks
// have any number at once, and no exclusive one beside them.
enum class LockMode { exclusive, shared };

// Takes a lock of the file at `path` without waiting; the file is made
// (private, 0600) when missing, never through a symbolic link. A lock that
// another process holds in the way (in this process too, through another
// open of the file) is no failure: the result is not held(). Fails (kind
// io) when the file cannot be made or opened; the reason starts with the
// path.
[[nodiscard]] Result<FileLock> lock_file(const std::string& path,
                                         LockMode mode = LockMode::exclusive);

// Whether a lock_file lock of either mode on the file at `path` is held
// (by this process too), found without taking it: a look never keeps the holder, or one
// about to take it, from having it. False when nothing is there.
[[nodiscard]] bool is_locked(const std::string& path);

// Makes `path` a folder private to this user: made (0700, as
// make_private_folders does) when missing; when it exists, its mode is
// narrowed to 0700 and the regular files in it that others may read or
// change to 0600. Fails with kind unsafe when it is not a folder, not
// this user's, a shared folder with the sticky bit (such as /tmp), which
// is left as it is, or reached through a link another user (root aside)
// owns; io when it cannot be made; the reason names the folder.
[[nodiscard]] Status keep_private_folder(const std::string& path);

// Whether `path` (a link followed) is a folder this user alone controls:
// a folder, this user's, without the sticky bit of a shared one, writable
// by neither its group nor others, and reached through no link of
// another user's (root aside). What is in it is then the
// user's or put there by the user. Nothing is made or changed. Fails with
// kind unsafe when it is not, io when nothing is there or it cannot be
// looked at; the reason starts with the folder and says why ("belongs to
// another user (uid N)", "can be changed by other users; make it private
// with: chmod go-w <folder>").
[[nodiscard]] Status check_own_folder(const std::string& path);

// What tells one file from another, whatever names it has (links, hard
// links, ./x and x).
struct FileId {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileId&) const = default;
};

// The identity of the regular file at `path` (links followed), or open on
// `fd`; nullopt when there is none, or it is no regular file.
[[nodiscard]] std::optional<FileId> regular_file_id(const std::string& path);
[[nodiscard]] std::optional<FileId> regular_file_id(int fd);

// Whether `a` and `b` name the same file: the same regular file by its
// identity, or, while nothing is at either, the same place once the links
// of the folders that exist are resolved (a file both would make). False
// when either is something else (a folder, a FIFO, a dangling link).
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);

// Makes an empty file at `path` (0600) when nothing is there, never
// through a symbolic link; what is there stays. Fails (kind io) when it
// cannot be made.
[[nodiscard]] Status make_private_file(const std::string& path);

// The user id this program runs as.
[[nodiscard]] unsigned current_user();

// Whether anything (a file, a folder, a link, even a dangling one) is at
// `path`.
[[nodiscard]] bool path_exists(const std::string& path);

} // namespace quenmark
