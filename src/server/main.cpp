// quenmark-server: the local shortening server.
#include "config/services_file.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "server/shortener_server.h"
#include "services/bundled_ports.h"
#include "services/services_file.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const usage =
    "Usage: quenmark-server [options]\n"
    "Serves the six shortening services' interfaces over HTTPS on this machine.\n"
    "\n"
    "  --services FILE   the services file, its services at its hosts' ports\n"
    "                    (default: the one this build was configured with,\n"
    "                    built in, at the ports the data folder keeps: free\n"
    "                    ones picked at its first start)\n"
    "  --data DIR        certificates, the link database and the kept ports\n"
    "                    (default: $XDG_DATA_HOME/quenmark-server, else\n"
    "                    ~/.local/share/quenmark-server); made\n"
    "                    private to you, one server at a time\n"
    "  --listen ADDRESS  address to listen on (default: 127.0.0.1)\n"
    "  --allow-remote    let --listen take an address other than loopback\n"
    "  --delay-ms N      wait N milliseconds before every shortening answer\n"
    "  --while-used      stop once no program uses it: when none holds a\n"
    "                    shared lock on clients.lock in the data folder (the\n"
    "                    programs hold one while they may shorten through it)\n"
    "  --faults          obey the fault words below (for tests)\n"
    "  --help            this text\n"
    "\n"
    "A request that makes a short link must carry the header X-Quenmark-Token\n"
    "with the token of the data folder's file \"token\", made anew at each start\n"
    "and readable by its user alone: 401 or 403 otherwise. Following a short\n"
    "link needs none. A client may add 10,000 new links at once, then 1,000 a\n"
    "second, and 100,000 a day (a link asked for again is always answered);\n"
    "past that it gets 429.\n"
    "\n"
    "At the ports the data folder keeps, a port another program holds leaves\n"
    "only its service waiting: it is tried again every second, at the port\n"
    "ports.json names for it then.\n"
    "\n"
    "With --faults, a long link containing quenmark-fault=KIND makes the server\n"
    "misbehave (timeout, trickle and endless for at most 2 minutes):\n"
    "  fail      the service's failure answer      timeout   no answer at all\n"
    "  reset     the connection dropped mid-answer crlf      a line break in the short link\n"
    "  garbage   an answer without its markers     trickle   one byte a second, forever\n"
    "  endless   a body that never ends            headers   50,000 header lines\n"
    "  redirect  a redirect loop                   flood     429 within 3 s of the last flood link\n";

bool parse_int(const char* s, int& out)
{
    char* end = nullptr;
    const long value = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || value < 0 || value > 3600000)
        return false;
    out = static_cast<int>(value);
    return true;
}

// Why the server stops, for its log, and the clients' lock when it stops
// because no program uses it: held until the process ends, so that no
// program begins to use it meanwhile.
struct Stopping {
    std::string why;
    quenmark::FileLock clients;
};

// How often the server looks whether a program still uses it, and for the
// ports it waits for.
constexpr auto clients_look = std::chrono::milliseconds(100);
constexpr auto ports_look = std::chrono::seconds(1);

// Waits for SIGINT or SIGTERM (blocked in every thread) or, with a clients
// file (services::clients_lock_file; empty: none), until no program holds
// a shared lock on it. A program that ends in any way (a kill -9 too) lets
// go of its lock. Meanwhile `server` tries the ports it waits for again
// every second.
Stopping wait_for_stop(const sigset_t& signals, const std::string& clients_file,
                       quenmark::server::ShortenerServer& server,
                       const std::function<void(const std::string&)>& log)
{
    const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
    pollfd watched{signal_fd, POLLIN, 0};
    auto next_ports_look = std::chrono::steady_clock::now() + ports_look;
    std::string problem; // said once, not every second
    int received = 0;
    while (signal_fd >= 0) {
        const int ready = poll(&watched, 1, static_cast<int>(clients_look.count()));
        if (ready < 0 && errno != EINTR)
            break;
        signalfd_siginfo info{};
        if (ready > 0 && read(signal_fd, &info, sizeof info) == sizeof info) {
            received = static_cast<int>(info.ssi_signo);
            break;
        }
        if (ready != 0)
            continue;
        if (std::chrono::steady_clock::now() >= next_ports_look) {
            next_ports_look = std::chrono::steady_clock::now() + ports_look;
            const quenmark::Status tried = server.listen_on_held_ports();
            if (!tried && tried.error().reason != problem)
                log(tried.error().reason);
            problem = tried ? std::string() : tried.error().reason;
        }
        if (clients_file.empty())
            continue;
        quenmark::Result<quenmark::FileLock> last = quenmark::lock_file(clients_file);
        // A file that is gone with its folder is one no program can hold
        // either; one that cannot be opened for a while (say, with every
        // descriptor taken by connections) may be held still.
        if (last ? last->held() : !quenmark::path_exists(clients_file)) {
            close(signal_fd);
            return {last ? "stopping: no program uses it any more"
                         : "stopping: no program can use it (" + last.error().reason + ")",
                    last ? std::move(last.value()) : quenmark::FileLock()};
        }
    }
    if (signal_fd >= 0)
        close(signal_fd);
    if (received == 0)
        sigwait(&signals, &received);
    return {std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"), {}};
}

// What the command line asks for.
struct Command {
    std::string services_path; // empty: the built-in file
    quenmark::server::ServerOptions options;
    bool while_used = false;
};

// Reads the command line into `command`. The status to exit with at once
// (after --help, or a bad option, said on the way), else nullopt.
std::optional<int> read_command_line(int argc, char** argv, Command& command)
{
    quenmark::server::ServerOptions& options = command.options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--services" && has_value) {
            command.services_path = argv[++i];
        } else if (arg == "--data" && has_value) {
            options.data_dir = argv[++i];
        } else if (arg == "--listen" && has_value) {
            options.listen_address = argv[++i];
        } else if (arg == "--allow-remote") {
            options.allow_remote = true;
        } else if (arg == "--faults") {
            options.faults = true;
        } else if (arg == "--while-used") {
            command.while_used = true;
        } else if (arg == "--delay-ms" && has_value) {
            if (!parse_int(argv[++i], options.delay_ms)) {
                std::fprintf(stderr, "quenmark-server: --delay-ms needs a number of milliseconds\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "quenmark-server: unknown or incomplete option %s\n\n%s", arg.c_str(), usage);
            return 2;
        }
    }
    return std::nullopt;
}

// The services file at `path`, or the built-in one when `path` is empty.
quenmark::Result<quenmark::server::ServicesFile> read_services(const std::string& path)
{
    if (!path.empty())
        return quenmark::server::read_services_file(path);
    return quenmark::server::parse_services(quenmark::config::services_file,
                                            std::string(quenmark::config::services_file_path));
}

// Only the main thread takes the stop signals: blocked here, before any
// server thread starts, and waited for in wait_for_stop.
sigset_t block_stop_signals()
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return stop_signals;
}

void say_ready(const quenmark::server::ShortenerServer& server)
{
    for (const auto& endpoint : server.services().services)
        std::cout << "service " << endpoint.number << " (" << endpoint.caption << ") on https://" << endpoint.host
                  << "/\n";
    std::cout << "certificate authority: " << server.ca_file().string() << " (use it as SSL_CERT_FILE)\nready"
              << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    // The data folder holds a private key: nothing in it is for others.
    umask(077);
    Command command;
    if (const std::optional<int> status = read_command_line(argc, argv, command))
        return *status;
    quenmark::server::ServerOptions& options = command.options;

    // The programs that start it name the folder; run by hand, the user's.
    if (options.data_dir.empty()) {
        const quenmark::Result<std::string> folder = quenmark::bundled_server_folder();
        if (!folder) {
            std::fprintf(stderr, "quenmark-server: %s; name one with --data DIR\n", folder.error().reason.c_str());
            return 2;
        }
        options.data_dir = *folder;
    }

    const quenmark::Result<quenmark::server::ServicesFile> read = read_services(command.services_path);
    if (!read) {
        std::fprintf(stderr, "quenmark-server: %s\n", read.error().reason.c_str());
        return 1;
    }
    const quenmark::server::ServicesFile& services = *read;

    std::mutex log_mutex;
    options.log = [&log_mutex](const std::string& line) {
        std::lock_guard lock(log_mutex);
        std::cout << line << std::endl;
    };
    const sigset_t stop_signals = block_stop_signals();

    // The built-in services are each user's own: at the ports the user's
    // data folder keeps, so that two users' servers never meet.
    options.keep_ports = command.services_path.empty();
    // Whoever else shares this machine's loopback makes no links here.
    options.require_token = true;
    quenmark::server::ShortenerServer server(services, options);
    if (const quenmark::Status started = server.start(); !started) {
        std::fprintf(stderr, "quenmark-server: %s\n", started.error().reason.c_str());
        return 1;
    }
    {
        std::lock_guard lock(log_mutex);
        say_ready(server);
    }

    const std::string clients =
        command.while_used ? quenmark::services::clients_lock_file(options.data_dir.string())
                           : std::string();
    const Stopping stopping = wait_for_stop(stop_signals, clients, server, options.log);
    options.log(stopping.why);
    server.stop();
    return 0;
}
