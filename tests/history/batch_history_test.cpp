// A batch's use of the history, as the window's worker makes it: pruned
// and looked up before, written through the sink while it runs.
#include "history/batch_history.h"
#include "support/local_https_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace quenmark::history {
namespace {

namespace fs = std::filesystem;
using shorten::LinkRecord;
using shorten::RecordState;

class Sink final : public shorten::BatchSink {
public:
    void outcome(const LinkRecord& record) override { records.push_back(record); }
    void progress(int, int) override {}
    void rate_limited(bool) override {}
    void problem(const std::string& message) override { problems.push_back(message); }
    void key_refused(const LinkRecord&) override {}

    std::vector<LinkRecord> records;
    std::vector<std::string> problems;
};

TEST(BatchHistory, PrunesLooksUpAndWritesThroughTheSink)
{
    std::string folder = (fs::temp_directory_path() / "quenmark-batch-history-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string file = folder + "/history.sqlite";
    const std::int64_t now = 2'000'000'000;
    {
        Result<Store> store = Store::open(file);
        ASSERT_TRUE(store) << store.error().reason;
        const auto ok = [](std::string link, std::string short_link) {
            return LinkRecord{.number = 1, .link = std::move(link), .state = RecordState::succeeded,
                              .short_link = std::move(short_link)};
        };
        // Kept 30 days: the first is gone before the look-up, the second stays.
        ASSERT_TRUE(store->add({.time = now - 40 * 86400, .row_key = "row"}, {ok("https://a.example/", "https://s/old")}));
        ASSERT_TRUE(store->add({.time = now - 20 * 86400, .row_key = "row"}, {ok("https://b.example/", "https://s/b")}));
        ASSERT_TRUE(store->add({.time = now, .row_key = "another row"}, {ok("https://a.example/", "https://s/other")}));
    }
    shorten::BatchInput input{.entries = {"https://a.example/", "https://b.example/"}};
    input.row.identity = "row";
    input.row.caption = "mine";
    input.row.trust_reused = true; // its short links are not asked either
    Use use{.on = true, .keep_days = 30, .file = file, .source = Source::window};
    int confirmed = 0;
    use.confirm = [&confirmed](const shorten::ServiceSpec& row, KnownLinks& known) {
        confirmed += row.identity == "row" ? static_cast<int>(known.size()) : 0;
    };
    std::vector<Entry> written;
    const std::int64_t started = now_utc();
    {
        BatchHistory history(use, input, now);
        EXPECT_EQ(history.problem(), "");
        EXPECT_EQ(input.known, (KnownLinks{{"https://b.example/", "https://s/b"}}));
        EXPECT_EQ(confirmed, 1);
        // Only what the history knows, so that no request is needed here.
        input.entries = {"https://b.example/", "", "https://b.example/"};
        Sink inner;
        RecordingSink sink(inner, history, [](const std::string& reason) { return "off: " + reason; });
        // Several jobs: the records are written from each job's thread in turn.
        (void)shorten::run_batch(input, sink, {}, {.jobs = 3});
        EXPECT_EQ(inner.records.size(), 2u);
        EXPECT_TRUE(inner.problems.empty());
        EXPECT_EQ(history.finish(), std::nullopt);
        Result<Store> store = Store::open(file);
        ASSERT_TRUE(store);
        written = store->page({}, 0, 10).value_or({});
    }
    ASSERT_EQ(written.size(), 4u); // the old record went
    for (const std::size_t i : {0u, 1u}) {
        EXPECT_TRUE(written[i].record.reused);
        EXPECT_EQ(written[i].source, Source::window);
        EXPECT_EQ(written[i].caption, "mine");
        EXPECT_GE(written[i].time, started); // stamped as written, not with the batch's time
    }
    EXPECT_EQ(written[0].record.number, 3);

    // Off, or a file that cannot be opened: the input is left alone.
    for (const Use& other : {Use{.on = false, .file = file}, Use{.on = true, .file = folder}}) {
        shorten::BatchInput untouched{.entries = {"https://b.example/"}};
        untouched.row.identity = "row";
        BatchHistory history(other, untouched, now);
        EXPECT_TRUE(untouched.known.empty());
        EXPECT_FALSE(history.writing());
        EXPECT_EQ(history.problem().empty(), !other.on);
    }
    fs::remove_all(folder);
}

// A batch stopped before its first result still leaves every link it was
// given in the history, unreached, in order, so that the batch can be run
// again from there.
TEST(BatchHistory, AStoppedBatchKeepsEveryLinkItDidNotReach)
{
    const test_support::TempDir folder;
    const Use use{
        .on = true, .file = (folder.path() / "history.sqlite").string(), .source = Source::window};
    shorten::BatchInput input{
        .entries = {"https://a.example/1", "", "https://a.example/3", "https://a.example/4"}};
    input.row.identity = "row";
    {
        BatchHistory history(use, input);
        Sink inner;
        RecordingSink sink(inner, history, {});
        std::stop_source stop;
        stop.request_stop();
        (void)shorten::run_batch(input, sink, stop.get_token());
        EXPECT_EQ(history.finish(), std::nullopt);
    }
    Result<Store> store = Store::open(use.file);
    ASSERT_TRUE(store) << store.error().reason;
    const std::vector<Entry> newest = store->page({}, 0, 10).value_or({});
    ASSERT_FALSE(newest.empty());
    const std::vector<Entry> kept = store->links_of_batch(newest.front().batch).value_or({});
    ASSERT_EQ(kept.size(), 3u);
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "https://a.example/1"}, {3, "https://a.example/3"}, {4, "https://a.example/4"}};
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].record.number, expected[i].first);
        EXPECT_EQ(kept[i].record.link, expected[i].second);
        EXPECT_EQ(kept[i].record.state, RecordState::unreached);
    }
}

} // namespace
} // namespace quenmark::history
