// quenmark-server: the local shortening server.
#include "config/services_file.h"
#include "platform/paths.h"
#include "server/shortener_server.h"
#include "services/services_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
    "  --lifeline FD     stop when the pipe whose read end is FD closes (the\n"
    "                    programs that start the server hold its write end)\n"
    "  --faults          obey the fault words below (for tests)\n"
    "  --help            this text\n"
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

// Takes `text` as the lifeline's descriptor: open, and not passed on to
// any program the server might run.
bool parse_lifeline(const char* text, int& fd)
{
    return parse_int(text, fd) && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// Waits for SIGINT or SIGTERM (blocked in every thread) or, with a lifeline
// (-1: none), for the end of its pipe: its write end closes with the last
// process that holds it, however that process ends. The log line that
// says which.
std::string wait_for_stop(const sigset_t& signals, int lifeline)
{
    const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
    pollfd watched[] = {{signal_fd, POLLIN, 0}, {lifeline, POLLIN, 0}};
    int received = 0;
    while (signal_fd >= 0) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        signalfd_siginfo info{};
        if ((watched[0].revents & POLLIN) != 0 && read(signal_fd, &info, sizeof info) == sizeof info) {
            received = static_cast<int>(info.ssi_signo);
            break;
        }
        char bytes[64];
        const ssize_t got = watched[1].revents != 0 ? read(lifeline, bytes, sizeof bytes) : 1;
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            close(signal_fd);
            return "stopping: the program that started it has ended";
        }
    }
    if (signal_fd >= 0)
        close(signal_fd);
    if (received == 0)
        sigwait(&signals, &received);
    return std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM");
}

// What the command line asks for.
struct Command {
    std::string services_path; // empty: the built-in file
    quenmark::server::ServerOptions options;
    int lifeline = -1;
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
        } else if (arg == "--lifeline" && has_value) {
            if (!parse_lifeline(argv[++i], command.lifeline)) {
                std::fprintf(stderr, "quenmark-server: --lifeline needs an open descriptor\n");
                return 2;
            }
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
    quenmark::server::ShortenerServer server(services, options);
    if (const quenmark::Status started = server.start(); !started) {
        std::fprintf(stderr, "quenmark-server: %s\n", started.error().reason.c_str());
        return 1;
    }
    {
        std::lock_guard lock(log_mutex);
        say_ready(server);
    }

    options.log(wait_for_stop(stop_signals, command.lifeline));
    server.stop();
    return 0;
}
