// A batch against a flood limit that gives no Retry-After: the local
// server's flood word takes one link every 3 s and answers the others 429.
// The batch cannot beat (links - 1) x 3 s; the figure is how long it took,
// how many requests it sent and how many were refused.
//
// Usage: flood_bench [links=8] [service=3] [jobs=1]
#include "shorten/batch.h"
#include "support/local_shortener.h"
#include "support/recording_sink.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    using namespace quenmark;
    const int links = argc > 1 ? std::atoi(argv[1]) : 8;
    const int service = argc > 2 ? std::atoi(argv[2]) : 3;
    const int jobs = argc > 3 ? std::atoi(argv[3]) : 1;
    test_support::LocalShortener local;
    if (!local.valid() || links < 1 || service < 1 || service > 6 || jobs < 1 || jobs > 16) {
        std::fprintf(stderr, "the local server did not start, or no such link count, service or job count\n");
        return 1;
    }
    std::vector<std::string> entries;
    for (int i = 1; i <= links; ++i)
        entries.push_back("http://bench.example/page/" + std::to_string(i) + "?quenmark-fault=flood");
    test_support::RecordingSink sink;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<shorten::LinkRecord> records =
        shorten::run_batch({.row = local.row(service), .entries = entries}, sink, {}, {.jobs = jobs});
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int sent = 0;
    int failed = 0;
    for (const shorten::LinkRecord& record : records) {
        sent += record.attempts;
        failed += record.state == shorten::RecordState::succeeded ? 0 : 1;
    }
    std::printf("%d links, 3 s flood limit, service %d, %d jobs: %.1f s (floor %d s), %d requests, %d refused,"
                " %d failed\n",
                links, service, jobs, s, (links - 1) * 3, sent, sent - links + failed, failed);
    return failed == 0 ? 0 : 1;
}
