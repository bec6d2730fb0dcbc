#include "history/batch_history.h"

namespace quenmark::history {
namespace {

// The store at `file`, or nullopt and why not in `problem`.
std::optional<Store> open_store(const std::string& file, std::string& problem)
{
    Result<Store> opened = Store::open(file);
    if (!opened) {
        problem = opened.error().reason;
        return std::nullopt;
    }
    return std::optional<Store>(std::move(opened).value());
}

// Puts into `known` the links of `entries` that `row` shortened before;
// false, and why in `problem`, when the store cannot tell.
bool look_up(Store& store, const shorten::ServiceSpec& row, const std::vector<std::string>& entries,
             KnownLinks& known, std::string& problem)
{
    Result<KnownLinks> found = store.known_short_links(row.identity, entries);
    if (!found) {
        problem = found.error().reason;
        return false;
    }
    known.swap(found.value());
    return true;
}

} // namespace

BatchHistory::BatchHistory(const Use& use, shorten::BatchInput& input, std::int64_t now)
{
    if (!use.on)
        return;
    if (use.file.empty()) {
        problem_ = use.unavailable;
        return;
    }
    store_ = open_store(use.file, problem_);
    if (!store_)
        return;
    if (Result<std::int64_t> pruned = store_->prune(prune_cut_off(now, use.keep_days)); !pruned) {
        problem_ = pruned.error().reason;
        store_.reset();
        return;
    }
    if (use.reuse && input.row.reuse && !input.row.identity.empty()) {
        KnownLinks known;
        if (!look_up(*store_, input.row, input.entries, known, problem_)) {
            store_.reset();
            return;
        }
        if (use.confirm && !known.empty())
            use.confirm(input.row, known);
        input.known = std::move(known);
    }
    writer_.emplace(*store_, BatchInfo{.time = now,
                                       .row_key = input.row.identity,
                                       .row_name = input.row.description,
                                       .caption = input.row.caption,
                                       .source = use.source});
}

BatchHistory::~BatchHistory()
{
    (void)finish();
}

std::optional<std::string> BatchHistory::record(const shorten::LinkRecord& record)
{
    if (!writer_)
        return std::nullopt;
    if (Status written = writer_->add(record); !written) {
        writer_.reset();
        return written.error().reason;
    }
    return std::nullopt;
}

std::optional<std::string> BatchHistory::finish()
{
    if (!writer_)
        return std::nullopt;
    const Status written = writer_->finish();
    writer_.reset();
    if (!written)
        return written.error().reason;
    return std::nullopt;
}

RecordingSink::RecordingSink(shorten::BatchSink& inner, BatchHistory& history,
                             std::function<std::string(const std::string&)> wording)
    : inner_(inner), history_(history), wording_(std::move(wording))
{
}

void RecordingSink::outcome(const shorten::LinkRecord& record)
{
    if (const std::optional<std::string> failed = history_.record(record))
        inner_.problem(wording_ ? wording_(*failed) : *failed);
    inner_.outcome(record);
}

} // namespace quenmark::history
