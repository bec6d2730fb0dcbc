// quenmark-cli's run (links read from standard input, the result written
// as it comes) against the local shortening server, which waits a fixed
// time before every answer. With K requests in flight a batch cannot take
// less than links / K x delay; the figure is how close it comes.
//
// Usage: cli_bench [links=200] [delay_ms=20] [service=3]
#include "cli/run.h"
#include "support/local_shortener.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace quenmark;
    const int links = argc > 1 ? std::atoi(argv[1]) : 200;
    const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 20;
    const int service = argc > 3 ? std::atoi(argv[3]) : 3;
    test_support::LocalShortener local(delay_ms);
    if (!local.valid() || service < 1 || service > 6) {
        std::fprintf(stderr, "the local server did not start, or no such service\n");
        return 1;
    }
    std::string input;
    for (int i = 0; i < links; ++i)
        input += "http://bench.example/page/" + std::to_string(i) + "\n";
    const test_support::TempDir files;
    const std::string input_file = files.write("links.txt", input).string();

    for (const int jobs : {1, 8}) {
        const int fd = ::open(input_file.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t lines = 0;
        cli::RunContext context;
        context.catalogue = local.catalogue();
        context.streams.input = fd;
        context.streams.output = [&lines](std::string_view piece) {
            lines += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
            return Status{};
        };
        context.streams.error = [](std::string_view) {};
        cli::Options options;
        options.service = service;
        options.jobs = jobs;
        const auto start = std::chrono::steady_clock::now();
        const int status = cli::run(options, context);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ::close(fd);
        const double floor_ms = static_cast<double>(links) * delay_ms / jobs;
        std::printf("service %d, %d links, %d ms delay, %d jobs: %.0f ms, %.3f x the floor of %.0f ms, "
                    "%zu lines, exit status %d\n",
                    service, links, delay_ms, jobs, ms, floor_ms > 0 ? ms / floor_ms : 0.0, floor_ms, lines, status);
    }
    return 0;
}
