// What a batch does with the history, the same in the window and in
// quenmark-cli: before it starts, old records are pruned and the links its
// row shortened before are looked up; while it runs, every record it
// reports is written, a few hundred at a time, on the batch's own thread.
// A history that cannot be used costs the batch nothing.
#pragma once

#include "history/store.h"

#include <functional>
#include <optional>
#include <string>

namespace quenmark::history {

// How a program uses the history for its batches.
struct Use {
    bool on = false;         // settings.json's history, less --no-history
    bool reuse = true;       // less --no-reuse; a row's own "reuse" counts too
    int keep_days = 365;     // settings.json's history_keep_days; 0 keeps every record
    std::string file;        // history_file(); empty when it cannot be named
    std::string unavailable; // why it cannot be named (history_file's reason)
    Source source = Source::cli;
    // Keeps of the links found only those the row still answers with the
    // same short link (the bundled server's rows); unset keeps them all.
    std::function<void(const shorten::ServiceSpec& row, KnownLinks& known)> confirm;
};

// One batch's history. Not copied or moved: it writes through the store
// it holds.
class BatchHistory {
public:
    // For a batch of `input`, when use.on: opens use.file, removes the
    // records older than use.keep_days days before `now`, and, when
    // use.reuse and the row's own reuse allow, puts into input.known the
    // links the row (by its identity) shortened before, as use.confirm
    // leaves them. A history that cannot be opened or read leaves `input`
    // as it was and problem() says why.
    BatchHistory(const Use& use, shorten::BatchInput& input, std::int64_t now = now_utc());
    BatchHistory(const BatchHistory&) = delete;
    BatchHistory& operator=(const BatchHistory&) = delete;
    // Writes what is left, as finish() does.
    ~BatchHistory();

    // Whether records are written.
    [[nodiscard]] bool writing() const { return writer_.has_value(); }

    // Why the history is off for this batch although it was asked for (it
    // cannot be opened or read); empty otherwise.
    [[nodiscard]] const std::string& problem() const { return problem_; }

    // Writes `record` (the current commit's records go in together). The
    // first failure ends the writing for this batch and gives its reason;
    // nullopt otherwise.
    [[nodiscard]] std::optional<std::string> record(const shorten::LinkRecord& record);

    // Writes the records not yet written; a failure's reason as record().
    [[nodiscard]] std::optional<std::string> finish();

private:
    std::optional<Store> store_;
    std::optional<Writer> writer_;
    std::string problem_;
};

// A sink that hands everything to `inner` and writes each record it hands
// on to `history`. When the writing fails, `inner` hears of it once, as
// problem(wording(reason)).
class RecordingSink final : public shorten::BatchSink {
public:
    RecordingSink(shorten::BatchSink& inner, BatchHistory& history,
                  std::function<std::string(const std::string& reason)> wording);

    void outcome(const shorten::LinkRecord& record) override;
    void progress(int done, int total) override { inner_.progress(done, total); }
    void rate_limited(bool waiting) override { inner_.rate_limited(waiting); }
    void problem(const std::string& message) override { inner_.problem(message); }
    void key_refused(const shorten::LinkRecord& refused) override { inner_.key_refused(refused); }

private:
    shorten::BatchSink& inner_;
    BatchHistory& history_;
    std::function<std::string(const std::string&)> wording_;
};

} // namespace quenmark::history
