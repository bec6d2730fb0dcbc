// Whole files written and read: what is left on disk after each kind of
// target, and after each kind of failure.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stop_token>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quenmark {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
    {
        std::string name = (fs::temp_directory_path() / "quenmark-platform-XXXXXX").string();
        path_ = ::mkdtemp(name.data()) != nullptr ? name : "";
    }
    ~TempDir() { fs::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

unsigned mode_of(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::size_t entries(const fs::path& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

const std::string content = "序号,长链接\r\n1,http://a.example/\r\n";

TEST(WriteFile, EachKindOfTarget)
{
    struct Case {
        const char* name;
        std::function<std::string(const fs::path& dir)> prepare; // the path to write
        WriteOptions options;
        std::string fails_with; // a part of the reason; empty when it must succeed
        std::function<void(const fs::path& dir)> check;
    };
    const std::vector<Case> cases = {
        {"a new file", [](const fs::path& dir) { return (dir / "new.csv").string(); }, {}, "",
         [](const fs::path& dir) {
             EXPECT_EQ(contents(dir / "new.csv"), content);
             EXPECT_EQ(mode_of(dir / "new.csv"), 0644u);
             EXPECT_EQ(entries(dir), 1u); // no temporary file left
         }},
        {"an old file replaced with the mode asked for",
         [](const fs::path& dir) {
             put(dir / "old.json", "old");
             fs::permissions(dir / "old.json", fs::perms(0644));
             return (dir / "old.json").string();
         },
         {.mode = 0600}, "",
         [](const fs::path& dir) {
             EXPECT_EQ(contents(dir / "old.json"), content);
             EXPECT_EQ(mode_of(dir / "old.json"), 0600u);
             EXPECT_EQ(entries(dir), 1u);
         }},
        {"a folder in the way",
         [](const fs::path& dir) {
             fs::create_directory(dir / "folder");
             put(dir / "folder" / "inside", "kept");
             return (dir / "folder").string();
         },
         {}, "/folder: cannot be replaced: Is a directory",
         [](const fs::path& dir) {
             EXPECT_EQ(contents(dir / "folder" / "inside"), "kept");
             EXPECT_EQ(entries(dir), 1u);
         }},
        {"a link followed, the link kept",
         [](const fs::path& dir) {
             put(dir / "real", "old");
             fs::create_symlink("real", dir / "link");
             return (dir / "link").string();
         },
         {.mode = 0600}, "",
         [](const fs::path& dir) {
             EXPECT_TRUE(fs::is_symlink(dir / "link"));
             EXPECT_EQ(fs::read_symlink(dir / "link"), "real");
             EXPECT_EQ(contents(dir / "real"), content);
             EXPECT_EQ(mode_of(dir / "real"), 0600u);
             EXPECT_EQ(entries(dir), 2u);
         }},
        {"a dangling link makes the file it points to",
         [](const fs::path& dir) {
             fs::create_symlink(dir / "later", dir / "link");
             return (dir / "link").string();
         },
         {}, "",
         [](const fs::path& dir) {
             EXPECT_TRUE(fs::is_symlink(dir / "link"));
             EXPECT_EQ(contents(dir / "later"), content);
         }},
        {"missing folders made private", [](const fs::path& dir) { return (dir / "a/b/settings.json").string(); },
         {.mode = 0600, .make_folders = true}, "",
         [](const fs::path& dir) {
             EXPECT_EQ(mode_of(dir / "a"), 0700u);
             EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
             EXPECT_EQ(contents(dir / "a/b/settings.json"), content);
             EXPECT_EQ(mode_of(dir / "a/b/settings.json"), 0600u);
         }},
        {"missing folders not made unasked", [](const fs::path& dir) { return (dir / "a/out.csv").string(); }, {},
         "/a/out.csv: cannot write in ", [](const fs::path& dir) { EXPECT_EQ(entries(dir), 0u); }},
        {"a file where a folder must be made",
         [](const fs::path& dir) {
             put(dir / "plain", "x");
             return (dir / "plain/sub/settings.json").string();
         },
         {.make_folders = true}, "its folder cannot be made: ",
         [](const fs::path& dir) { EXPECT_EQ(contents(dir / "plain"), "x"); }},
        {"a character device written in place", [](const fs::path&) { return std::string("/dev/null"); }, {}, "",
         [](const fs::path&) {
             struct stat info {};
             ASSERT_EQ(::stat("/dev/null", &info), 0);
             EXPECT_TRUE(S_ISCHR(info.st_mode));
         }},
        {"a full device reports the failed write", [](const fs::path&) { return std::string("/dev/full"); }, {},
         std::string("/dev/full: cannot be written: ") + std::strerror(ENOSPC), [](const fs::path&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string path = c.prepare(dir.path());
        const Status written = write_file(path, content, c.options);
        if (c.fails_with.empty()) {
            EXPECT_TRUE(written.ok()) << written.error().reason;
        } else {
            ASSERT_FALSE(written.ok());
            EXPECT_EQ(written.error().kind, ErrorKind::io);
            EXPECT_EQ(written.error().reason.rfind(path, 0), 0u) << written.error().reason; // names the path
            EXPECT_NE(written.error().reason.find(c.fails_with), std::string::npos) << written.error().reason;
        }
        c.check(dir.path());
    }
}

// A write cut short (here by the file size limit, which binds root too)
// leaves the old file as it was and no temporary file.
TEST(WriteFile, AFailedWriteLeavesTheOldFileWhole)
{
    const TempDir dir;
    put(dir.path() / "results.csv", "old results");
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto no_signal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Status written = write_file((dir.path() / "results.csv").string(), content);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, no_signal);

    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().reason.find("results.csv: cannot be written: "), std::string::npos)
        << written.error().reason;
    EXPECT_EQ(contents(dir.path() / "results.csv"), "old results");
    EXPECT_EQ(entries(dir.path()), 1u);
}

// A FIFO and the descriptors named through /proc (/dev/stdout, /dev/fd/N)
// are streams: written as they are, never replaced by a file.
TEST(WriteFile, StreamsAreWrittenInPlace)
{
    const TempDir dir;

    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string read_back;
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        read_back = text.str();
    });
    const std::string big(256 * 1024, 'x'); // more than a pipe holds at once
    const Status to_fifo = write_file(fifo.string(), big);
    reader.join();
    EXPECT_TRUE(to_fifo.ok()) << to_fifo.error().reason;
    EXPECT_EQ(read_back.size(), big.size());
    EXPECT_TRUE(fs::is_fifo(fifo));

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const Status to_pipe = write_file("/dev/fd/" + std::to_string(ends[1]), content);
    EXPECT_TRUE(to_pipe.ok()) << to_pipe.error().reason;
    ::close(ends[1]);
    std::string piped(content.size() + 1, '\0');
    EXPECT_EQ(::read(ends[0], piped.data(), piped.size()), static_cast<ssize_t>(content.size()));
    ::close(ends[0]);

    // A regular file behind a descriptor: the caller's redirect, added to.
    put(dir.path() / "redirected", "before\n");
    const int fd = ::open((dir.path() / "redirected").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const auto permissions = fs::status(dir.path() / "redirected").permissions();
    struct stat before {};
    ASSERT_EQ(::fstat(fd, &before), 0);
    const Status to_file = write_file("/proc/self/fd/" + std::to_string(fd), content);
    EXPECT_TRUE(to_file.ok()) << to_file.error().reason;
    struct stat after {};
    ASSERT_EQ(::stat((dir.path() / "redirected").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fs::status(dir.path() / "redirected").permissions(), permissions);
    EXPECT_EQ(contents(dir.path() / "redirected"), "before\n" + content);
    ::close(fd);
}

// An export's permissions: those of the file it replaces, else the mode
// asked for less the umask.
TEST(WriteFile, AsReplacedKeepsTheOldPermissionsOrFollowsTheUmask)
{
    const TempDir dir;
    put(dir.path() / "shared.csv", "old");
    fs::permissions(dir.path() / "shared.csv", fs::perms(0664));
    const mode_t before = ::umask(027);
    const WriteOptions as_export{.mode = 0644, .mode_rule = ModeRule::as_replaced};
    const Status replaced = write_file((dir.path() / "shared.csv").string(), content, as_export);
    const Status made = write_file((dir.path() / "new.csv").string(), content, as_export);
    ::umask(before);
    ASSERT_TRUE(replaced.ok()) << replaced.error().reason;
    ASSERT_TRUE(made.ok()) << made.error().reason;
    EXPECT_EQ(mode_of(dir.path() / "shared.csv"), 0664u);
    EXPECT_EQ(mode_of(dir.path() / "new.csv"), 0640u);
    EXPECT_EQ(contents(dir.path() / "shared.csv"), content);
}

// begin_file settles the target before any content: the old file stays
// until finish_file, and one abandoned (or dropped) leaves no trace.
TEST(PendingFile, TheOldFileStaysUntilTheEnd)
{
    const TempDir dir;
    const fs::path path = dir.path() / "results.csv";
    put(path, "old results");

    Result<PendingFile> file = begin_file(path.string());
    ASSERT_TRUE(file.ok()) << file.error().reason;
    EXPECT_FALSE(file->in_place());
    EXPECT_EQ(entries(dir.path()), 2u); // its temporary file, made at once
    ASSERT_TRUE(write_part(*file, "new ").ok());
    ASSERT_TRUE(write_part(*file, "results").ok());
    EXPECT_EQ(contents(path), "old results");
    ASSERT_TRUE(finish_file(*file).ok());
    EXPECT_EQ(contents(path), "new results");
    EXPECT_EQ(entries(dir.path()), 1u);

    for (const bool dropped : {false, true}) {
        {
            Result<PendingFile> unfinished = begin_file(path.string());
            ASSERT_TRUE(unfinished.ok());
            ASSERT_TRUE(write_part(*unfinished, "half").ok());
            if (!dropped)
                abandon_file(*unfinished);
        }
        EXPECT_EQ(contents(path), "new results");
        EXPECT_EQ(entries(dir.path()), 1u);
    }
}

// In a sticky folder (such as /tmp) another user's file cannot be renamed
// over: begin_file says so before any content, and leaves the file be.
TEST(PendingFile, AnotherUsersFileInAStickyFolderIsRefusedAtOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to put a file of one user where another writes";
    const TempDir dir;
    fs::permissions(dir.path(), fs::perms(01777));
    const fs::path path = dir.path() / "results.csv";
    put(path, "old results");
    fs::permissions(path, fs::perms(0666));
    const pid_t pid = ::fork(); // one thread here: the child may run the writer
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        const Result<PendingFile> file = begin_file(path.string());
        const std::string reason = file.ok() ? "" : file.error().reason;
        const bool refused = reason.find("cannot be replaced: " + std::string(std::strerror(EPERM))) != std::string::npos;
        ::_exit(refused ? 0 : 20);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(contents(path), "old results");
    EXPECT_EQ(entries(dir.path()), 1u);
}

// A FIFO's reader is waited for, until a stop request; a socket is
// connected to; this process's own descriptor is written as it is.
TEST(PendingFile, StreamsOpenedInPlace)
{
    const TempDir dir;

    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::stop_source stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    const Result<PendingFile> unread = begin_file(fifo.string(), {}, stop.get_token());
    stopper.join();
    ASSERT_FALSE(unread.ok());
    EXPECT_EQ(unread.error().kind, ErrorKind::aborted);
    EXPECT_TRUE(fs::is_fifo(fifo));

    const fs::path socket_path = dir.path() / "socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    EXPECT_TRUE(write_file(socket_path.string(), content).ok());
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    std::string received(content.size() + 1, '\0');
    EXPECT_EQ(::recv(accepted, received.data(), received.size(), MSG_WAITALL), static_cast<ssize_t>(content.size()));
    EXPECT_TRUE(fs::is_socket(socket_path));
    ::close(accepted);
    ::close(listener);

    // A socket can be no file opened by its /proc name: the descriptor
    // itself is written.
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_TRUE(write_file("/dev/fd/" + std::to_string(pair[1]), content).ok());
    std::string paired(content.size() + 1, '\0');
    EXPECT_EQ(::recv(pair[0], paired.data(), paired.size(), MSG_DONTWAIT), static_cast<ssize_t>(content.size()));
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(ReadFile, OnlyAWholeRegularFileWithinItsLimit)
{
    const TempDir dir;
    put(dir.path() / "small", "12345");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    struct Case {
        fs::path path;
        std::size_t limit;
        ErrorKind kind; // none: read
    };
    const Case cases[] = {
        {dir.path() / "small", 5, ErrorKind::none},
        {dir.path() / "small", 4, ErrorKind::too_large},
        {dir.path() / "missing", 5, ErrorKind::io},
        {dir.path(), 5, ErrorKind::invalid},
        {dir.path() / "fifo", 5, ErrorKind::invalid}, // refused, not waited on
    };
    for (const Case& c : cases) {
        const Result<std::string> read = read_file(c.path.string(), c.limit);
        if (c.kind == ErrorKind::none) {
            ASSERT_TRUE(read.ok()) << read.error().reason;
            EXPECT_EQ(read.value(), "12345");
        } else {
            ASSERT_FALSE(read.ok()) << c.path;
            EXPECT_EQ(read.error().kind, c.kind) << read.error().reason;
            EXPECT_EQ(read.error().reason.rfind(c.path.string(), 0), 0u) << read.error().reason;
        }
    }
}

// A FIFO that no writer has opened yet is waited on; a stop request ends
// that wait at once, and a writer that comes is read to its end.
TEST(ReadFifo, AStopEndsTheWaitForAWriter)
{
    const TempDir dir;
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::stop_source stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const Result<std::string> stopped = read_fifo(fifo.string(), 100, stop.get_token());
    stopper.join();
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().kind, ErrorKind::aborted);
    EXPECT_EQ(stopped.error().reason.rfind(fifo.string() + ": ", 0), 0u) << stopped.error().reason;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    std::stop_source unused;
    std::thread writer([&fifo] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // after the reader waits
        std::ofstream(fifo, std::ios::binary) << "http://a.example/\n";
    });
    const Result<std::string> read = read_fifo(fifo.string(), 100, unused.get_token());
    writer.join();
    ASSERT_TRUE(read.ok()) << read.error().reason;
    EXPECT_EQ(read.value(), "http://a.example/\n");
}

// The same file under every name: a link, a hard link, ./x and x; never a
// FIFO or a folder, which are no file to be replaced.
TEST(RegularFileId, TheSameFileWhateverItsName)
{
    const TempDir dir;
    put(dir.path() / "links.txt", "x");
    put(dir.path() / "other.txt", "x");
    fs::create_symlink("links.txt", dir.path() / "link");
    fs::create_hard_link(dir.path() / "links.txt", dir.path() / "hard");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    const std::optional<FileId> id = regular_file_id((dir.path() / "links.txt").string());
    ASSERT_TRUE(id.has_value());
    for (const char* name : {"link", "hard", "./links.txt", "sub/../links.txt"}) {
        fs::create_directories(dir.path() / "sub");
        EXPECT_EQ(regular_file_id((dir.path() / name).string()), id) << name;
    }
    EXPECT_NE(regular_file_id((dir.path() / "other.txt").string()), id);
    for (const char* name : {"missing", "fifo", "sub"})
        EXPECT_EQ(regular_file_id((dir.path() / name).string()), std::nullopt) << name;
    const int fd = ::open((dir.path() / "hard").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(regular_file_id(fd), id);
    ::close(fd);

    // A file not made yet is the same as another name of its place.
    fs::create_directory_symlink(dir.path() / "sub", dir.path() / "sub-link");
    const std::string later = (dir.path() / "sub" / "later.sqlite").string();
    EXPECT_TRUE(same_file((dir.path() / "sub-link/../sub/later.sqlite").string(), later));
    EXPECT_TRUE(same_file((dir.path() / "sub-link/later.sqlite").string(), later));
    EXPECT_TRUE(same_file((dir.path() / "no/such/../x").string(), (dir.path() / "no/x").string()));
    EXPECT_FALSE(same_file((dir.path() / "sub/other.sqlite").string(), later));
    EXPECT_TRUE(same_file((dir.path() / "link").string(), (dir.path() / "hard").string()));
    EXPECT_FALSE(same_file((dir.path() / "link").string(), (dir.path() / "other.txt").string()));
    EXPECT_FALSE(same_file((dir.path() / "fifo").string(), (dir.path() / "fifo").string()));
}

// Who may change a folder decides whether a file the program keeps for
// itself goes there: only into the user's own, and never through a link
// another user put down.
TEST(CheckOwnFolder, OnlyAFolderNoOneElseCanChange)
{
    const TempDir dir;
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        unsigned mode;      // of the folder made; 0: a file instead
        unsigned owner;     // chown'd to this user first when not 0 (as root only)
        std::string reason; // a part of check_own_folder's reason; empty when fine
    };
    const std::vector<Case> cases = {
        {"private", 0700, 0, ""},
        {"readable", 0755, 0, ""},
        {"group-writable", 0775, 0,
         " can be changed by other users; make it private with: chmod go-w "},
        {"writable by all", 0777, 0, " can be changed by other users"},
        {"shared", 01777, 0, " is a folder other users share"},
        {"a file", 0, 0, " is not a folder"},
        {"another user's", 0755, 65534, " belongs to another user (uid 65534)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != 0 && !root)
            continue; // only root gives a folder away
        const fs::path folder = dir.path() / c.name;
        if (c.mode == 0) {
            put(folder, "x");
        } else {
            fs::create_directory(folder);
            fs::permissions(folder, fs::perms(c.mode));
            if (c.owner != 0) {
                ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
            }
        }
        const Status checked = check_own_folder(folder.string());
        if (c.reason.empty()) {
            EXPECT_TRUE(checked.ok()) << checked.error().reason;
        } else {
            ASSERT_FALSE(checked.ok());
            EXPECT_EQ(checked.error().kind, ErrorKind::unsafe);
            EXPECT_EQ(checked.error().reason.rfind(folder.string() + c.reason, 0), 0u)
                << checked.error().reason;
        }
        if (c.mode == 0)
            continue;
        // A file kept for the program goes there only when the folder passed.
        put(dir.path() / "mine", "mine");
        fs::create_symlink(dir.path() / "mine", folder / "settings.json");
        const Status written = write_file((folder / "settings.json").string(), content,
                                          {.mode = 0600, .own_folder = true});
        EXPECT_EQ(written.ok(), c.reason.empty()) << (written.ok() ? "" : written.error().reason);
        EXPECT_EQ(contents(dir.path() / "mine"), c.reason.empty() ? content : "mine");
        if (!written.ok()) {
            EXPECT_EQ(
                written.error().reason.rfind((folder / "settings.json").string() +
                                                 ": its folder cannot be used: " + folder.string(),
                                             0),
                0u);
        }
        fs::remove(dir.path() / "mine");
    }
    // A link another user put down leads to a folder of that user's choice.
    if (root) {
        const fs::path planted = dir.path() / "planted";
        fs::create_directory_symlink(dir.path() / "private", planted);
        fs::create_directory(dir.path() / "private" / "quenmark");
        ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
        const Status refused = check_own_folder((planted / "quenmark").string());
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().reason, (planted / "quenmark").string() +
                                              " is reached through the link " + planted.string() +
                                              " of another user (uid 65534)");
    }
    const Status missing = check_own_folder((dir.path() / "missing").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, ErrorKind::io);
    // One that is missing is made private first, when asked.
    const fs::path made = dir.path() / "new" / "quenmark";
    EXPECT_TRUE(write_file((made / "settings.json").string(), content,
                           {.mode = 0600, .make_folders = true, .own_folder = true})
                    .ok());
    EXPECT_EQ(mode_of(made), 0700u);
}

// A link another user put down (here in a folder that user may write) is
// not followed: what it points to stays as it is, and so does the link.
TEST(WriteFile, AnotherUsersLinkIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a link to another user";
    const TempDir dir;
    put(dir.path() / "victim", "mine");
    fs::create_directory(dir.path() / "shared");
    fs::permissions(dir.path() / "shared", fs::perms(0777));
    const fs::path link = dir.path() / "shared" / "out.csv";
    fs::create_symlink(dir.path() / "victim", link);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    const Status written = write_file(link.string(), content, document_options);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind, ErrorKind::unsafe);
    EXPECT_EQ(written.error().reason, link.string() + ": cannot be written: the link " +
                                          link.string() + " belongs to another user (uid 65534)");
    EXPECT_EQ(contents(dir.path() / "victim"), "mine");
    EXPECT_TRUE(fs::is_symlink(link));

    // The user's own link is followed.
    ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
    EXPECT_TRUE(write_file(link.string(), content, document_options).ok());
    EXPECT_EQ(contents(dir.path() / "victim"), content);
}

TEST(FileLock, OneHolderAtATime)
{
    const TempDir dir;
    const std::string path = (dir.path() / "lock").string();
    EXPECT_FALSE(is_locked(path)) << "nothing there";
    {
        Result<FileLock> first = lock_file(path);
        ASSERT_TRUE(first.ok()) << first.error().reason;
        EXPECT_TRUE(first->held());
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(is_locked(path));
        // After that look (an open and a close of the file): still held.
        const Result<FileLock> second = lock_file(path); // another open file: refused, as another process is
        ASSERT_TRUE(second.ok());
        EXPECT_FALSE(second->held());
        EXPECT_TRUE(is_locked(path));
    }
    EXPECT_FALSE(is_locked(path)) << "let go when its holder went";
    const Result<FileLock> after = lock_file(path);
    ASSERT_TRUE(after.ok());
    EXPECT_TRUE(after->held()) << "let go when its holder went";

    fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link");
    EXPECT_FALSE(lock_file((dir.path() / "link").string()).ok()) << "never made through a link";
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

// Shared holders keep the exclusive one out, and it keeps them out.
TEST(FileLock, SharedHoldersTogetherAndNeverBesideTheExclusiveOne)
{
    const TempDir dir;
    const std::string path = (dir.path() / "lock").string();
    const auto held = [&](LockMode mode) {
        const Result<FileLock> lock = lock_file(path, mode);
        return lock.ok() && lock->held();
    };
    {
        const Result<FileLock> two = lock_file(path, LockMode::shared);
        {
            const Result<FileLock> one = lock_file(path, LockMode::shared);
            ASSERT_TRUE(one.ok() && two.ok());
            EXPECT_TRUE(one->held() && two->held());
            EXPECT_TRUE(is_locked(path));
            EXPECT_FALSE(held(LockMode::exclusive));
        } // one lets go
        EXPECT_FALSE(held(LockMode::exclusive)) << "the other shared holder is still there";
    }
    Result<FileLock> whole = lock_file(path);
    ASSERT_TRUE(whole.ok() && whole->held()) << "both shared holders went";
    EXPECT_FALSE(held(LockMode::shared));
}

TEST(KeepPrivateFolder, NarrowsWhatOthersCouldReach)
{
    const TempDir dir;
    const fs::path folder = dir.path() / "data";
    ASSERT_TRUE(keep_private_folder(folder.string()).ok()) << "made when missing";
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);

    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    put(folder / "old", "x");
    fs::permissions(folder / "old", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    ASSERT_TRUE(keep_private_folder(folder.string()).ok());
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder / "old").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    put(dir.path() / "file", "x");
    const Status not_folder = keep_private_folder((dir.path() / "file").string());
    ASSERT_FALSE(not_folder.ok());
    EXPECT_NE(not_folder.error().reason.find((dir.path() / "file").string()), std::string::npos);

    // A shared folder such as /tmp: refused, and neither it nor a file in
    // it is narrowed.
    const fs::path shared = dir.path() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    put(shared / "someone's", "x");
    fs::permissions(shared / "someone's", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const Status refused = keep_private_folder(shared.string());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::unsafe);
    EXPECT_EQ(fs::status(shared).permissions(), fs::perms::all | fs::perms::sticky_bit);
    EXPECT_EQ(fs::status(shared / "someone's").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
}

} // namespace
} // namespace quenmark
