#include "local/bundled_server.h"
#include "services/services_file.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quenmark::local {
namespace {

// host and port of host[:port] ([v6]:port too).
std::pair<std::string, std::string> split_host(const std::string& host)
{
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        const std::string name = host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':')
            return {name, host.substr(close + 2)};
        return {name, "443"};
    }
    const std::size_t colon = host.rfind(':');
    if (colon == std::string::npos)
        return {host, "443"};
    return {host.substr(0, colon), host.substr(colon + 1)};
}

bool is_file(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Where the server of `data_dir` listens, while it says so.
std::optional<services::Listening> listening_ports(const std::string& data_dir)
{
    const std::string file = services::listening_file(data_dir);
    if (!is_locked(file))
        return std::nullopt;
    const Result<std::optional<services::Listening>> listening =
        services::read_listening_file(file);
    return listening ? *listening : std::nullopt;
}

// A port nobody listens on now, on 127.0.0.1; 0 when none can be had.
int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = fd >= 0 &&
                       bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (fd >= 0)
        close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

} // namespace

std::optional<services::BundledPorts> current_ports(const std::string& data_dir)
{
    if (data_dir.empty())
        return std::nullopt;
    if (const std::optional<services::Listening> listening = listening_ports(data_dir)) {
        // A row whose port another program holds is served nowhere now.
        services::BundledPorts ports = listening->ports;
        for (std::size_t slot = 0; slot < ports.size(); ++slot)
            if (listening->held[slot])
                ports[slot] = 0;
        return ports;
    }
    return services::read_ports_file(services::kept_ports_file(data_dir)).value_or(std::nullopt);
}

bool answers(const std::string& host, int timeout_ms)
{
    const auto [name, port] = split_host(host);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), port.c_str(), &hints, &found) != 0)
        return false;
    bool ok = false;
    for (addrinfo* at = found; at != nullptr && !ok; at = at->ai_next) {
        const int fd = socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0)
            continue;
        if (connect(fd, at->ai_addr, at->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            ok = poll(&waiting, 1, timeout_ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0
                 && error == 0;
        }
        close(fd);
    }
    freeaddrinfo(found);
    return ok;
}

std::string find_server_program(const std::string& self)
{
    const std::size_t slash = self.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    for (const std::string& candidate : {dir + "/quenmark-server", dir + "/../libexec/quenmark/quenmark-server",
                                         dir + "/../server/quenmark-server"}) {
        if (is_file(candidate))
            return candidate;
    }
    return {};
}

BundledServer::BundledServer(std::string program, std::string data_dir, std::vector<std::string> arguments)
    : program_(std::move(program)), data_dir_(std::move(data_dir)), arguments_(std::move(arguments))
{
}

BundledServer::~BundledServer()
{
    const std::lock_guard lock(mutex_);
    // Not stopped from here: another program may use it still. It ends on
    // its own once none does.
    using_ = FileLock();
    if (child_ > 0)
        (void)waitpid(child_, nullptr, WNOHANG);
}

std::string BundledServer::ca_file() const
{
    return data_dir_.empty() ? std::string() : data_dir_ + "/ca.pem";
}

std::string BundledServer::log_file() const
{
    return data_dir_.empty() ? std::string() : data_dir_ + "/server.log";
}

Result<std::string> BundledServer::token() const
{
    const std::string file = services::token_file(data_dir_);
    Result<std::string> read = read_file(file, 4096);
    std::string token = read ? std::move(read.value()) : std::string();
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    // It goes into a header line: nothing but visible ASCII.
    const auto visible = [](char c) { return c > ' ' && c < '\x7F'; };
    if (token.empty() || !std::all_of(token.begin(), token.end(), visible))
        return fail(ErrorKind::io, "本机短链服务的令牌无法读取：" +
                                       (read ? file + ": is not one token" : read.error().reason));
    return token;
}

bool BundledServer::started() const
{
    const std::lock_guard lock(mutex_);
    return child_ > 0;
}

Status BundledServer::start_server()
{
    const std::string log = log_file();
    if (program_.empty())
        return fail(ErrorKind::io, "找不到本机短链服务的程序 (quenmark-server)");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    // A session of its own: what a terminal sends to the program that
    // started it (Ctrl+C, a hang-up) never reaches a server that other
    // programs may be using.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<char*> argv = {const_cast<char*>(program_.c_str()), const_cast<char*>("--data"),
                               const_cast<char*>(data_dir_.c_str()),
                               const_cast<char*>("--while-used")};
    for (const std::string& argument : arguments_)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, program_.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (failed != 0)
        return fail(ErrorKind::io, "本机短链服务无法启动，详见 " + log);
    child_ = pid;
    return {};
}

Result<bool> BundledServer::count_in(const std::stop_token& stop,
                                     std::chrono::steady_clock::time_point deadline)
{
    while (!using_.held()) {
        Result<FileLock> lock = lock_file(services::clients_lock_file(data_dir_), LockMode::shared);
        if (!lock)
            return fail(ErrorKind::io,
                        "本机短链服务的文件夹 " + data_dir_ + " 无法使用：" + lock.error().reason);
        if (lock->held()) {
            using_ = std::move(lock.value());
            break;
        }
        if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

Result<services::Listening> BundledServer::ensure(std::stop_token stop, int wait_ms)
{
    const std::lock_guard lock(mutex_);
    if (data_dir_.empty()) {
        // The programs give none only to a user without a home: say so.
        const Environment no_home = [](std::string_view) { return std::optional<std::string>(); };
        return bundled_server_folder(no_home).error();
    }
    // Only a folder of the user's own is trusted: a listening file or an
    // authority that another user could put there would send the links
    // to that user's server.
    if (const Status made = make_private_folders(data_dir_); !made)
        return fail(ErrorKind::io,
                    "本机短链服务的文件夹 " + data_dir_ + " 无法创建：" + made.error().reason);
    if (const Status own = check_own_folder(data_dir_); !own)
        return fail(own.error().kind, "本机短链服务的文件夹不能使用：" + own.error().reason);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    if (child_ > 0 && waitpid(child_, nullptr, WNOHANG) == child_)
        child_ = -1; // ours has ended: start it again
    // Counted among its programs first, a server found listening stays
    // until this object goes.
    bool exited = false;
    for (;;) {
        const Result<bool> counted = count_in(stop, deadline);
        if (!counted)
            return counted.error();
        if (!*counted)
            break;
        if (const std::optional<services::Listening> listening = listening_ports(data_dir_))
            return *listening;
        if (child_ > 0 && waitpid(child_, nullptr, WNOHANG) == child_) {
            child_ = -1;
            exited = true;
        }
        // While a server holds the folder, it is starting (ours, or one
        // another program started at the same moment): it may yet listen.
        const bool folder_held = is_locked(services::folder_lock_file(data_dir_));
        if (exited && !folder_held)
            break;
        if (child_ < 0 && !exited && !folder_held) {
            if (const Status started = start_server(); !started)
                return started.error();
        }
        if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string log = log_file();
    if (exited)
        return fail(ErrorKind::io, "本机短链服务启动后随即退出，详见 " + log);
    return fail(ErrorKind::io, "本机短链服务在 " + std::to_string(wait_ms / 1000) + " 秒内没有应答，详见 " + log);
}

std::string held_port_reason(const std::string& data_dir, int number, int port)
{
    const std::string held = std::to_string(port);
    const int free = free_port();
    return "本机服务的端口 " + held + " 被其他程序占用：要让第 " + std::to_string(number) +
           " 行换用空闲端口，请把 " + services::kept_ports_file(data_dir) + " 中的 " + held +
           " 改为未被占用的端口" +
           (free > 0 ? "（如 " + std::to_string(free) + "）" : std::string()) + "，几秒后即生效";
}

std::function<Status(shorten::ServiceSpec&, std::stop_token)> batch_preparation(BundledServer& server)
{
    return [&server](shorten::ServiceSpec& row, std::stop_token stop) -> Status {
        const Result<services::Listening> listening = server.ensure(std::move(stop));
        if (!listening)
            return listening.error();
        const auto index = static_cast<std::size_t>(row.number - 1);
        if (listening->held[index])
            return fail(ErrorKind::connect,
                        held_port_reason(server.data_dir(), row.number, listening->ports[index]));
        const Result<std::string> token = server.token();
        if (!token)
            return token.error();
        row = shorten::built_in_catalogue(listening->ports)[index];
        row.ca_file = server.ca_file(); // its own authority, whichever folder it has
        row.headers += (row.headers.empty() ? "" : "\r\n") + std::string(services::token_header) +
                       ": " + *token;
        row.secrets.push_back(*token);
        return {};
    };
}

} // namespace quenmark::local
