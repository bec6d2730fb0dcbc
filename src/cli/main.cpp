// quenmark-cli: the batch from a terminal, a script or a scheduled job.
#include "cli/options.h"
#include "cli/run.h"
#include "local/bundled_server.h"
#include "platform/files.h"
#include "quenmark_version.h"
#include "shorten/catalogue.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace quenmark;

int signal_pipe[2] = {-1, -1};
std::atomic<int> signals_seen{0};
bool error_is_terminal = false;

// Only hands the signal over: the watcher thread stops the batch. A second
// one ends the program at once.
extern "C" void on_signal(int)
{
    if (signals_seen.fetch_add(1) >= 1) {
        if (error_is_terminal)
            (void)!::write(STDERR_FILENO, "\r\033[K", 4);
        ::_exit(cli::exit_interrupted);
    }
    const int saved = errno;
    const char byte = 1;
    (void)!::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

// Does nothing: a write to a pipe nobody reads then fails with EPIPE, and
// the run ends in order. A handler rather than SIG_IGN, which the programs
// this one starts would inherit.
extern "C" void on_broken_pipe(int) {}

cli::Written write_out(int fd, std::string_view bytes)
{
    const Status written = write_all(fd, bytes);
    if (written)
        return cli::Written::ok;
    return written.error().kind == ErrorKind::aborted ? cli::Written::closed : cli::Written::failed;
}

// The exit status of a program whose only output is `bytes`.
int print(std::string_view bytes)
{
    switch (write_out(STDOUT_FILENO, bytes)) {
    case cli::Written::ok:
        return 0;
    case cli::Written::closed:
        return cli::exit_output_closed;
    case cli::Written::failed:
        break;
    }
    return cli::exit_usage;
}

std::string own_path()
{
    char path[4096];
    const ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return size > 0 ? std::string(path, static_cast<std::size_t>(size)) : std::string();
}

void handle_signal(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// The watcher thread: a byte 1 on the signal pipe stops the batch, a byte
// 0 (or the pipe's end) says the run is over.
void watch_signals(std::stop_source& interrupt)
{
    char byte = 0;
    for (;;) {
        const ssize_t got = ::read(signal_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == 0)
            return;
        interrupt.request_stop();
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything opens a descriptor: a closed standard input would
    // otherwise be the first pipe opened, and the run would read it.
    if (!cli::open_closed_standard_descriptors())
        return cli::exit_usage;
    handle_signal(SIGPIPE, on_broken_pipe);

    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const cli::ParsedOptions parsed = cli::parse_options(arguments);
    if (parsed.error) {
        std::fprintf(stderr, "quenmark-cli: %s (see quenmark-cli --help)\n", parsed.error->c_str());
        return cli::exit_usage;
    }
    if (parsed.options.help)
        return print(cli::usage_text());
    if (parsed.options.version)
        return print(std::string("quenmark-cli ") + QUENMARK_VERSION + "\n");

    const shorten::CatalogueLoad services = shorten::load_catalogue(parsed.options.services_file);
    if (services.error) {
        std::fprintf(stderr, "quenmark-cli: %s\n", services.error->c_str());
        return cli::exit_usage;
    }

    error_is_terminal = ::isatty(STDERR_FILENO) == 1;
    std::stop_source interrupt;
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) {
        std::perror("quenmark-cli");
        return cli::exit_usage;
    }
    std::jthread watcher([&interrupt] { watch_signals(interrupt); });
    handle_signal(SIGINT, on_signal);
    handle_signal(SIGTERM, on_signal);

    local::BundledServer bundled(local::find_server_program(own_path()), services::bundled_server_data_dir());
    struct stat out {};
    cli::RunContext context{
        .catalogue = services.catalogue,
        .default_service = cli::remembered_service(),
        .interrupt = interrupt.get_token(),
        .streams = {.input = STDIN_FILENO,
                    .output = [](std::string_view bytes) { return write_out(STDOUT_FILENO, bytes); },
                    .error = [](std::string_view bytes) { (void)write_all(STDERR_FILENO, bytes); },
                    .error_is_terminal = error_is_terminal,
                    .output_is_file = ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode)},
    };
    context.batch.prepare = local::batch_preparation(bundled);
    const int status = cli::run(parsed.options, context);

    const char done = 0;
    (void)!::write(signal_pipe[1], &done, 1);
    return status;
}
