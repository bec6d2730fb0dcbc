// The process's descriptors and signals on a POSIX system; the paths of
// open files and of the program itself are read from Linux's /proc.
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quenmark {
namespace {

// The watch's state: what a signal handler may touch is a plain descriptor,
// an atomic and a fixed buffer.
int interrupt_pipe[2] = {-1, -1};
std::atomic<int> first_signal{0};
char last_words_buffer[64];
std::size_t last_words_size = 0;

// The watch's thread, ended (not left blocked in its read) when the
// program ends without end_interrupt_watch.
struct Watcher {
    std::thread thread;
    ~Watcher() { end_interrupt_watch(); }
};
Watcher watcher;

// Only hands the signal over: the watch's thread stops the work. A second
// one ends the program at once.
extern "C" void on_interrupt(int signal)
{
    int none = 0;
    if (!first_signal.compare_exchange_strong(none, signal)) {
        if (last_words_size > 0)
            (void)!::write(STDERR_FILENO, last_words_buffer, last_words_size);
        ::_exit(128 + signal);
    }
    const int saved = errno;
    const char byte = 1;
    (void)!::write(interrupt_pipe[1], &byte, 1);
    errno = saved;
}

// Does nothing: a write to a pipe nobody reads then fails with EPIPE. A
// handler rather than SIG_IGN, which the programs this one starts would
// inherit.
extern "C" void on_broken_pipe(int) {}

void handle_signal(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// A byte 1 on the pipe stops the work; a byte 0 (or the pipe's end) ends
// the watch.
void watch(std::stop_source stop)
{
    char byte = 0;
    for (;;) {
        const ssize_t got = ::read(interrupt_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == 0)
            return;
        stop.request_stop();
    }
}

} // namespace

bool open_closed_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower ones are open by now, so this is the descriptor it takes.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null < 0)
            return false;
        if (null != fd) {
            const bool moved = ::dup2(null, fd) == fd;
            ::close(null);
            if (!moved)
                return false;
        }
    }
    return true;
}

bool is_terminal(int fd)
{
    return ::isatty(fd) == 1;
}

bool is_regular_file(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> regular_file_path(int fd)
{
    struct stat open_file {};
    if (::fstat(fd, &open_file) != 0 || !S_ISREG(open_file.st_mode))
        return std::nullopt;
    std::string path(4096, '\0');
    const ssize_t size = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.data(), path.size());
    if (size <= 0 || static_cast<std::size_t>(size) >= path.size())
        return std::nullopt;
    path.resize(static_cast<std::size_t>(size));
    // The same file still at that path, not one put there since.
    struct stat named {};
    if (!path.starts_with('/') || ::stat(path.c_str(), &named) != 0 || named.st_dev != open_file.st_dev
        || named.st_ino != open_file.st_ino)
        return std::nullopt;
    return path;
}

std::string program_path()
{
    std::string path(4096, '\0');
    const ssize_t size = ::readlink("/proc/self/exe", path.data(), path.size());
    if (size <= 0 || static_cast<std::size_t>(size) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(size));
    return path;
}

std::string command_to_run_again(std::string_view invoked, const std::string& name)
{
    struct stat self {
    };
    if (::stat("/proc/self/exe", &self) == 0) {
        // The first executable PATH holds under that name is the one a
        // shell runs; an empty entry is the current folder.
        const char* const path = std::getenv("PATH");
        std::string_view folders = path != nullptr ? path : "";
        while (path != nullptr) {
            const std::size_t colon = std::min(folders.find(':'), folders.size());
            const std::string folder(folders.substr(0, colon));
            const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
            struct stat found {
            };
            if (::access(candidate.c_str(), X_OK) == 0 && ::stat(candidate.c_str(), &found) == 0 &&
                S_ISREG(found.st_mode)) {
                if (found.st_dev == self.st_dev && found.st_ino == self.st_ino)
                    return name;
                break;
            }
            if (colon == folders.size())
                break;
            folders.remove_prefix(colon + 1);
        }
    }
    if (invoked.find('/') != std::string_view::npos)
        return std::string(invoked);
    const std::string absolute = program_path();
    return absolute.empty() ? name : absolute;
}

void report_broken_pipes()
{
    handle_signal(SIGPIPE, on_broken_pipe);
}

Status watch_interrupts(std::stop_source stop, std::string_view last_words)
{
    if (interrupt_pipe[0] >= 0)
        return fail(ErrorKind::invalid, "the interrupts are watched already");
    if (::pipe2(interrupt_pipe, O_CLOEXEC) != 0)
        return fail(ErrorKind::io, std::string("cannot watch for interrupts: ") + std::strerror(errno));
    last_words_size = std::min(last_words.size(), sizeof last_words_buffer);
    std::memcpy(last_words_buffer, last_words.data(), last_words_size);
    watcher.thread = std::thread([stop] { watch(stop); });
    handle_signal(SIGINT, on_interrupt);
    handle_signal(SIGTERM, on_interrupt);
    return {};
}

void end_interrupt_watch()
{
    if (!watcher.thread.joinable())
        return;
    const char done = 0;
    (void)!::write(interrupt_pipe[1], &done, 1);
    watcher.thread.join();
}

int interrupt_status()
{
    const int signal = first_signal.load();
    return signal == 0 ? 0 : 128 + signal;
}

} // namespace quenmark
