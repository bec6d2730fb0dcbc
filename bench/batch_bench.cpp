// A batch of links through the local shortening server, which waits a
// fixed time before every answer. With K requests in flight a batch cannot
// take less than links / K x delay; the figure is how close it comes.
//
// Usage: batch_bench [links=200] [delay_ms=20] [service=3] [jobs=1]
#include "shorten/batch.h"
#include "support/local_shortener.h"
#include "support/recording_sink.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    using namespace quenmark;
    const int links = argc > 1 ? std::atoi(argv[1]) : 200;
    const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 20;
    const int service = argc > 3 ? std::atoi(argv[3]) : 3;
    const int jobs = argc > 4 ? std::atoi(argv[4]) : 1;
    test_support::LocalShortener local(delay_ms);
    if (!local.valid() || service < 1 || service > 6 || jobs < 1 || jobs > 16) {
        std::fprintf(stderr, "the local server did not start, or no such service or job count\n");
        return 1;
    }
    std::vector<std::string> entries;
    for (int i = 0; i < links; ++i)
        entries.push_back("http://bench.example/page/" + std::to_string(i));

    for (const bool shared : {true, false}) {
        test_support::RecordingSink sink;
        const long connections_before = http::connections_opened();
        const auto start = std::chrono::steady_clock::now();
        (void)shorten::run_batch({.row = local.row(service), .entries = entries}, sink, {},
                                 {.share_connections = shared, .jobs = jobs});
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        int failed = 0;
        for (const auto& line : sink.lines())
            failed += line.rfind("https://", 0) == 0 ? 0 : 1;
        const double floor_ms = static_cast<double>(links) * delay_ms / jobs;
        std::printf("service %d, %d links, %d ms delay, %d jobs, connections %s: %.0f ms, %.3f x the floor "
                    "of %.0f ms, %d failed, %ld connections opened\n",
                    service, links, delay_ms, jobs, shared ? "shared    " : "not shared", ms,
                    floor_ms > 0 ? ms / floor_ms : 0.0, floor_ms, failed, http::connections_opened() - connections_before);
    }
    return 0;
}
