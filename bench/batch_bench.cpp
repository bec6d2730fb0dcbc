// A batch of links through the local shortening server, which waits a
// fixed time before every answer. With K requests in flight a batch cannot
// take less than links / K x delay; the figure is how close it comes.
//
// With history=1 every record is written to a history (in a temporary
// folder) as the programs write it, through its sink.
//
// With repeat=1 the links are then run again with the first run's short
// links known, as a repeat from the history: once trusted as they are and
// once asked whether each still redirects (the default for a row that is
// not the bundled server's).
//
// Usage: batch_bench [links=200] [delay_ms=20] [service=3] [jobs=1] [history=0] [repeat=0]
#include "history/batch_history.h"
#include "shorten/batch.h"
#include "support/local_shortener.h"
#include "support/recording_sink.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <unordered_map>

int main(int argc, char** argv)
{
    using namespace quenmark;
    const int links = argc > 1 ? std::atoi(argv[1]) : 200;
    const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 20;
    const int service = argc > 3 ? std::atoi(argv[3]) : 3;
    const int jobs = argc > 4 ? std::atoi(argv[4]) : 1;
    const bool with_history = argc > 5 && std::atoi(argv[5]) != 0;
    std::string folder = (std::filesystem::temp_directory_path() / "quenmark-batch-bench-XXXXXX").string();
    if (with_history && ::mkdtemp(folder.data()) == nullptr)
        return 1;
    // Reuse off: every link is sent, so that the figure is the writing's.
    history::Use use{.on = with_history, .reuse = false, .file = folder + "/history.sqlite"};
    // The server keeps a connection for the whole batch: the figure is the
    // batch's own cost, not the server's limit of requests a connection.
    server::ServerLimits limits;
    limits.requests_per_connection = 1000000;
    test_support::LocalShortener local(delay_ms, true, limits);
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
        shorten::BatchInput input{.row = local.row(service), .entries = entries};
        history::BatchHistory kept(use, input);
        history::RecordingSink recording(sink, kept, {});
        (void)shorten::run_batch(input, recording, {}, {.share_connections = shared, .jobs = jobs});
        const std::optional<std::string> history_failure = kept.finish();
        if (history_failure || !kept.problem().empty())
            std::fprintf(stderr, "the history failed: %s\n",
                         history_failure ? history_failure->c_str() : kept.problem().c_str());
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        int failed = 0;
        for (const auto& line : sink.lines())
            failed += line.rfind("https://", 0) == 0 ? 0 : 1;
        const double floor_ms = static_cast<double>(links) * delay_ms / jobs;
        std::printf("service %d, %d links, %d ms delay, %d jobs, connections %s%s: %.0f ms, %.3f x the floor "
                    "of %.0f ms, %d failed, %ld connections opened\n",
                    service, links, delay_ms, jobs, shared ? "shared    " : "not shared",
                    with_history ? ", history" : "", ms,
                    floor_ms > 0 ? ms / floor_ms : 0.0, floor_ms, failed, http::connections_opened() - connections_before);
    }
    if (argc > 6 && std::atoi(argv[6]) != 0) {
        test_support::RecordingSink first_sink;
        std::unordered_map<std::string, std::string> known;
        for (const shorten::LinkRecord& record : shorten::run_batch(
                 {.row = local.row(service), .entries = entries}, first_sink, {}, {.jobs = jobs}))
            known.emplace(record.link, record.short_link);
        for (const bool trusted : {true, false}) {
            shorten::BatchInput input{
                .row = local.row(service), .entries = entries, .known = known};
            input.row.trust_reused = trusted;
            test_support::RecordingSink sink;
            const long connections_before = http::connections_opened();
            const auto start = std::chrono::steady_clock::now();
            int reused = 0;
            for (const shorten::LinkRecord& record :
                 shorten::run_batch(input, sink, {}, {.jobs = jobs}))
                reused += record.reused ? 1 : 0;
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            std::printf("repeat of %d links, service %d, %d jobs, %s: %.0f ms, %d reused, %ld "
                        "connections opened\n",
                        links, service, jobs, trusted ? "trusted" : "checked", ms, reused,
                        http::connections_opened() - connections_before);
        }
    }
    if (with_history)
        std::filesystem::remove_all(folder);
    return 0;
}
