// The history: every record of every batch, from the window and
// quenmark-cli alike, kept in one SQLite file that both may write at once.
// A link already shortened through a row is found here again, so that a
// batch can answer it without asking the service twice.
#pragma once

#include "platform/paths.h"
#include "platform/result.h"
#include "shorten/batch.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace quenmark::history {

// The layout of the file, kept in its PRAGMA user_version. Layout 1 kept a
// row's readable name as the key reuse matched on; layout 2 keeps the two
// apart, and a file of layout 1 is brought to layout 2 when it is opened
// for writing (its batches then match no row: their links are sent again).
inline constexpr int schema_version = 2;

// Records a Writer keeps before it commits them in one transaction.
inline constexpr int records_per_commit = 256;

// Patterns shorter than this are not in the full-text index: count and
// page scan the records for them, newest first.
inline constexpr std::size_t indexed_pattern_chars = 3;

// Records that hold a pattern are counted up to this many: past it, a
// count says "at least" rather than read every match.
inline constexpr std::int64_t filtered_count_limit = 10000;

// Which program ran a batch.
enum class Source { window, cli };

// "window" or "cli".
[[nodiscard]] const char* source_name(Source source);

// A batch as the history keeps it.
struct BatchInfo {
    std::int64_t time = 0; // when it started, UTC seconds
    // What reuse matches on: the row's identity (shorten::ServiceSpec::
    // identity, a digest); empty matches nothing.
    std::string row_key;
    std::string row_name; // the row as a person reads it (ServiceSpec::description); never a secret
    std::string caption;  // the row's caption then
    Source source = Source::cli;
};

// One record as the history gives it back.
struct Entry {
    std::int64_t id = 0;    // grows with every record added, never given twice
    std::int64_t time = 0;  // when it was added, UTC seconds
    std::int64_t batch = 0; // the batch's id
    std::string row_key;    // BatchInfo::row_key; empty for a batch of layout 1
    std::string row_name;
    std::string caption;
    Source source = Source::cli;
    shorten::LinkRecord
        record; // number, link, state, short_link, reason, error, status, reused; no line
};

// Which records count and page give.
struct Filter {
    // A piece of the long or the short link, ASCII case ignored (any other
    // letter is matched as written); empty for every record.
    std::string text;
    std::int64_t since = 0; // only records added at or after this time; 0 for any
    // Only records whose id is below this; 0 for any. A window that has
    // shown a page asks for the next with its last id here and offset 0,
    // which costs as little far down as at the top.
    std::int64_t before = 0;
};

struct Count {
    std::int64_t records = 0;
    // The pattern's matches were counted up to filtered_count_limit only:
    // there are at least `records`.
    bool at_least = false;
};

// Long link -> short link.
using KnownLinks = std::unordered_map<std::string, std::string>;

// history.sqlite in data_folder() ($XDG_DATA_HOME/quenmark, else
// ~/.local/share/quenmark); fails as data_folder does.
[[nodiscard]] Result<std::string>
history_file(const Environment& environment = process_environment());

// The time before which a history kept `keep_days` days drops records at
// `now` (UTC seconds); 0 (nothing dropped) when keep_days is 0 or less.
[[nodiscard]] std::int64_t prune_cut_off(std::int64_t now, int keep_days);

// The current UTC time in seconds.
[[nodiscard]] std::int64_t now_utc();

// How a Store opens its file.
enum class Access {
    write, // made when missing, brought to the current layout
    read,  // read only: nothing is made or changed, a read-only file will do
};

// An open history file. Every call is one statement or one transaction;
// other Store objects (in this process or another) may write at the same
// time: a writer waits up to a few seconds for another one's transaction.
// One Store is used by one thread at a time.
class Store {
  public:
    // Opens the history at `path`. For writing, makes it when missing: its
    // folder private (0700), the file private (0600) before anything is
    // written to it, journaled in WAL mode. A file that is not a history
    // (another program's database) is refused before anything in it
    // changes. For reading, the file must be there; an empty one reads as
    // an empty history. Fails (kind io, unsafe for a folder that is not the
    // user's, invalid for a file of a newer layout or no database) with a
    // reason that starts with the path: a file that is read-only (for
    // writing), missing (for reading), locked past the wait, damaged or not
    // a history.
    [[nodiscard]] static Result<Store> open(std::string path, Access access = Access::write);

    Store(Store&& other) noexcept;
    Store& operator=(Store&& other) noexcept;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    [[nodiscard]] const std::string& path() const { return path_; }

    // Adds a batch and `records` (their `line` left out) in one
    // transaction, each record stamped with info.time; gives the batch's id.
    [[nodiscard]] Result<std::int64_t> add(const BatchInfo& info,
                                           const std::vector<shorten::LinkRecord>& records);

    // For each of `links` shortened successfully through the row `row_key`
    // (BatchInfo::row_key), its newest short link; the links never
    // shortened there are missing, and every link for an empty row_key.
    // A few queries for any number of links, not one per link.
    [[nodiscard]] Result<KnownLinks> known_short_links(const std::string& row_key,
                                                       const std::vector<std::string>& links);

    // How many records `filter` lets through.
    [[nodiscard]] Result<Count> count(const Filter& filter);

    // Up to `limit` records `filter` lets through, newest first, after
    // skipping `offset` of them.
    [[nodiscard]] Result<std::vector<Entry>> page(const Filter& filter, std::int64_t offset,
                                                  int limit);

    // Hands every record `filter` lets through to `each`, oldest first,
    // from one query, until `each` returns false.
    [[nodiscard]] Status each(const Filter& filter, const std::function<bool(const Entry&)>& each);

    // The records of batch `batch`, in the order they were added.
    [[nodiscard]] Result<std::vector<Entry>> links_of_batch(std::int64_t batch);

    // Removes the records `ids` (ids not there are no failure), and a batch
    // left without records. Gives how many went.
    [[nodiscard]] Result<std::int64_t> remove(const std::vector<std::int64_t>& ids);

    // Removes every record and batch.
    [[nodiscard]] Status clear();

    // Removes the records added before `cut_off` (UTC seconds), and the
    // batches left without records; gives how many records went. Nothing
    // goes for a cut_off of 0 or less.
    [[nodiscard]] Result<std::int64_t> prune(std::int64_t cut_off);

  private:
    friend class Writer;
    Store(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
    // The columns an Entry is read from, as this file's layout names them.
    [[nodiscard]] std::string entry_columns() const;
    [[nodiscard]] Result<std::int64_t> insert(const BatchInfo& info, std::int64_t batch,
                                              const std::vector<shorten::LinkRecord>& records,
                                              const std::vector<std::int64_t>& times);

    std::string path_;
    sqlite3* db_ = nullptr;
    int layout_ = 0; // the file's user_version; 0 for an empty file opened for reading
};

// A batch's records as they end, added to a Store in transactions of
// records_per_commit records and one at the end: the batch row goes in
// with the first of them, and again with any later ones when the history
// was cleared (or the batch's records deleted) meanwhile, so that no
// record is ever left without its batch. Used by one thread at a time;
// the Store must outlive it.
class Writer {
  public:
    Writer(Store& store, BatchInfo info, int per_commit = records_per_commit);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Commits what is left, as finish() does, dropping its failure.
    ~Writer();

    // Keeps `record` (stamped now), committing when per_commit are kept.
    // After a failure nothing more is written and every call fails again.
    [[nodiscard]] Status add(const shorten::LinkRecord& record);

    // Commits the records kept.
    [[nodiscard]] Status finish();

    // The batch's id once its row is in; 0 before.
    [[nodiscard]] std::int64_t batch() const { return batch_; }

  private:
    Store& store_;
    BatchInfo info_;
    int per_commit_;
    std::int64_t batch_ = 0;
    std::vector<shorten::LinkRecord> kept_;
    std::vector<std::int64_t> times_;
    Error failure_;
};

} // namespace quenmark::history
