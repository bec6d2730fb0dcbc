#include "history/store.h"

#include "platform/files.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <unordered_set>

namespace quenmark::history {
namespace {

constexpr int busy_wait_ms = 5000;
// Links asked for in one query of known_short_links.
constexpr std::size_t links_per_query = 500;

struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// The schema of version 1. Records keep their batch's id; the batch keeps
// the row and caption. record_text indexes the long and short links by
// trigrams for substring search, kept in step by the triggers.
constexpr const char* schema_sql = R"sql(
CREATE TABLE batches (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time INTEGER NOT NULL,
    row_key TEXT NOT NULL,
    caption TEXT NOT NULL,
    source TEXT NOT NULL
);
CREATE TABLE records (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time INTEGER NOT NULL,
    batch INTEGER NOT NULL REFERENCES batches (id),
    number INTEGER NOT NULL,
    link TEXT NOT NULL,
    short_link TEXT NOT NULL,
    state INTEGER NOT NULL,
    reason TEXT NOT NULL,
    error TEXT NOT NULL,
    status INTEGER NOT NULL,
    reused INTEGER NOT NULL
);
CREATE INDEX records_by_batch ON records (batch);
CREATE INDEX records_by_time ON records (time);
CREATE INDEX records_succeeded ON records (link) WHERE state = 1;
CREATE VIRTUAL TABLE record_text USING fts5 (
    link, short_link, content = 'records', content_rowid = 'id', tokenize = 'trigram'
);
CREATE TRIGGER records_added AFTER INSERT ON records BEGIN
    INSERT INTO record_text (rowid, link, short_link) VALUES (new.id, new.link, new.short_link);
END;
CREATE TRIGGER records_changed AFTER UPDATE OF link, short_link ON records BEGIN
    INSERT INTO record_text (record_text, rowid, link, short_link) VALUES ('delete', old.id, old.link, old.short_link);
    INSERT INTO record_text (rowid, link, short_link) VALUES (new.id, new.link, new.short_link);
END;
)sql";

constexpr const char* deleted_trigger_sql = R"sql(
CREATE TRIGGER records_deleted AFTER DELETE ON records BEGIN
    INSERT INTO record_text (record_text, rowid, link, short_link) VALUES ('delete', old.id, old.link, old.short_link);
END;
)sql";

// The columns an Entry is read from, in order.
constexpr const char* entry_columns = "r.id, r.time, r.batch, b.row_key, b.caption, b.source, "
                                      "r.number, r.link, r.state, r.short_link, r.reason, "
                                      "r.error, r.status, r.reused";

int state_code(shorten::RecordState state)
{
    switch (state) {
    case shorten::RecordState::succeeded:
        return 1;
    case shorten::RecordState::failed:
        return 2;
    case shorten::RecordState::unreached:
        break;
    }
    return 0;
}

shorten::RecordState state_of(int code)
{
    return code == 1   ? shorten::RecordState::succeeded
           : code == 2 ? shorten::RecordState::failed
                       : shorten::RecordState::unreached;
}

std::string words(sqlite3* db)
{
    return db != nullptr ? sqlite3_errmsg(db) : "out of memory";
}

// "<path>: <what>: <SQLite's words>", of a kind fitting the failure.
Error failure(const std::string& path, sqlite3* db, const std::string& what)
{
    const int code = db != nullptr ? sqlite3_errcode(db) & 0xFF : SQLITE_NOMEM;
    const ErrorKind kind =
        code == SQLITE_NOTADB || code == SQLITE_CORRUPT ? ErrorKind::invalid : ErrorKind::io;
    std::string reason = path + ": " + what + ": " + words(db);
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        reason +=
            " (another program held it for over " + std::to_string(busy_wait_ms / 1000) + " s)";
    return fail(kind, std::move(reason));
}

Result<Statement> prepare(sqlite3* db, const std::string& path, const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(statement);
        return failure(path, db, "cannot be read");
    }
    return Statement(statement);
}

Status execute(sqlite3* db, const std::string& path, const char* sql, const char* what)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return failure(path, db, what);
    return {};
}

void bind_text(sqlite3_stmt* statement, int index, std::string_view text)
{
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

std::string column_text(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text != nullptr
               ? std::string(text,
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
               : std::string();
}

Entry entry_of(sqlite3_stmt* s)
{
    Entry entry;
    entry.id = sqlite3_column_int64(s, 0);
    entry.time = sqlite3_column_int64(s, 1);
    entry.batch = sqlite3_column_int64(s, 2);
    entry.row_key = column_text(s, 3);
    entry.caption = column_text(s, 4);
    entry.source = column_text(s, 5) == "window" ? Source::window : Source::cli;
    shorten::LinkRecord& r = entry.record;
    r.number = sqlite3_column_int(s, 6);
    r.link = column_text(s, 7);
    r.state = state_of(sqlite3_column_int(s, 8));
    r.short_link = column_text(s, 9);
    r.reason = column_text(s, 10);
    r.error = error_kind_from_name(column_text(s, 11));
    r.status = sqlite3_column_int(s, 12);
    r.reused = sqlite3_column_int(s, 13) != 0;
    return entry;
}

// A transaction that rolls back unless committed.
class Transaction {
  public:
    Transaction(sqlite3* db, const std::string& path) : db_(db), path_(path) {}
    ~Transaction()
    {
        if (open_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Takes the write lock at once, so that two writers wait for each
    // other at the start rather than fail on the way.
    [[nodiscard]] Status begin()
    {
        if (Status begun = execute(db_, path_, "BEGIN IMMEDIATE", "cannot be written"); !begun)
            return begun;
        open_ = true;
        return {};
    }

    [[nodiscard]] Status commit()
    {
        if (Status committed = execute(db_, path_, "COMMIT", "cannot be written"); !committed)
            return committed;
        open_ = false;
        return {};
    }

  private:
    sqlite3* db_;
    const std::string& path_;
    bool open_ = false;
};

// `text` as an FTS5 phrase: in double quotes, its own doubled.
std::string phrase(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

// `text` inside a LIKE pattern with '\' as its escape: %text%.
std::string like_pattern(std::string_view text)
{
    std::string out = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}

std::size_t characters(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// How a filter reads in SQL: the condition on records `r` and its
// parameters (?1 the text, ?2 the time).
struct Condition {
    std::string where;    // after WHERE; "1" for none
    bool indexed = false; // the text goes through record_text
    bool short_pattern = false;
};

Condition condition_of(const Filter& filter)
{
    Condition c;
    std::string where;
    if (!filter.text.empty()) {
        if (characters(filter.text) >= indexed_pattern_chars) {
            c.indexed = true;
            where = "r.id IN (SELECT rowid FROM record_text WHERE record_text MATCH ?1)";
        } else {
            c.short_pattern = true;
            where = "(r.link LIKE ?1 ESCAPE '\\' OR r.short_link LIKE ?1 ESCAPE '\\')";
        }
    }
    if (filter.since > 0)
        where += std::string(where.empty() ? "" : " AND ") + "r.time >= ?2";
    if (filter.before > 0)
        where += std::string(where.empty() ? "" : " AND ") + "r.id < ?5";
    c.where = where.empty() ? "1" : where;
    return c;
}

void bind_filter(sqlite3_stmt* statement, const Filter& filter, const Condition& c)
{
    if (c.indexed)
        bind_text(statement, 1, phrase(filter.text));
    else if (c.short_pattern)
        bind_text(statement, 1, like_pattern(filter.text));
    if (filter.since > 0)
        sqlite3_bind_int64(statement, 2, filter.since);
    if (filter.before > 0)
        sqlite3_bind_int64(statement, 5, filter.before);
}

Result<std::vector<Entry>> entries_of(sqlite3* db, const std::string& path, sqlite3_stmt* statement)
{
    std::vector<Entry> entries;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW)
        entries.push_back(entry_of(statement));
    if (step != SQLITE_DONE)
        return failure(path, db, "cannot be read");
    return entries;
}

// Removes the batches no record belongs to any more.
Status drop_empty_batches(sqlite3* db, const std::string& path)
{
    return execute(db, path,
                   "DELETE FROM batches WHERE NOT EXISTS (SELECT 1 FROM records WHERE "
                   "records.batch = batches.id)",
                   "cannot be written");
}

// Makes the schema of a new file, or checks the one a file has.
Status settle_schema(sqlite3* db, const std::string& path)
{
    const auto version = [&]() -> Result<int> {
        Result<Statement> read = prepare(db, path, "PRAGMA user_version");
        if (!read)
            return read.error();
        if (sqlite3_step(read->get()) != SQLITE_ROW)
            return failure(path, db, "cannot be read");
        return sqlite3_column_int(read->get(), 0);
    };
    Result<int> found = version();
    if (!found)
        return found.error();
    if (*found == 0) {
        // Two programs may make a new file at once: the second finds the
        // first one's schema once it has the lock.
        Transaction transaction(db, path);
        if (Status begun = transaction.begin(); !begun)
            return begun;
        found = version();
        if (!found)
            return found.error();
        if (*found == 0) {
            Result<Statement> tables = prepare(db, path, "SELECT count(*) FROM sqlite_schema");
            if (!tables)
                return tables.error();
            if (sqlite3_step(tables->get()) != SQLITE_ROW)
                return failure(path, db, "cannot be read");
            if (sqlite3_column_int(tables->get(), 0) != 0)
                return fail(ErrorKind::invalid, path + ": holds other tables: not a history file");
            tables->reset();
            if (Status made = execute(db, path, schema_sql, "cannot be made"); !made)
                return made;
            if (Status made = execute(db, path, deleted_trigger_sql, "cannot be made"); !made)
                return made;
            const std::string set_version =
                "PRAGMA user_version = " + std::to_string(schema_version);
            if (Status set = execute(db, path, set_version.c_str(), "cannot be made"); !set)
                return set;
        }
        if (Status committed = transaction.commit(); !committed)
            return committed;
    }
    if (*found > schema_version)
        return fail(ErrorKind::invalid, path + ": written by a newer version of Quenmark (layout " +
                                            std::to_string(*found) + ")");
    return {};
}

} // namespace

const char* source_name(Source source)
{
    return source == Source::window ? "window" : "cli";
}

Result<std::string> history_file(const Environment& environment)
{
    Result<std::string> folder = data_folder(environment);
    return folder ? Result<std::string>(*folder + "/history.sqlite") : folder;
}

std::int64_t prune_cut_off(std::int64_t now, int keep_days)
{
    return keep_days > 0 ? now - static_cast<std::int64_t>(keep_days) * 86400 : 0;
}

std::int64_t now_utc()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Result<Store> Store::open(std::string path)
{
    if (path.empty())
        return fail(ErrorKind::invalid, "no history file named");
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (!folder.empty()) {
        if (Status kept = keep_private_folder(folder); !kept)
            return fail(kept.error().kind,
                        path + ": its folder cannot be used: " + kept.error().reason);
    }
    // Private before SQLite writes a byte to it; its journal files take
    // the file's permissions.
    if (Status made = make_private_file(path); !made)
        return fail(made.error().kind, path + ": cannot be made: " + made.error().reason);
    sqlite3* db = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    Store store(path, db); // closes it on any failure below
    if (opened != SQLITE_OK)
        return failure(path, db, "cannot be opened");
    sqlite3_extended_result_codes(db, 0);
    sqlite3_busy_timeout(db, busy_wait_ms);
    if (sqlite3_db_readonly(db, "main") == 1)
        return fail(ErrorKind::io, path + ": cannot be written: the file is read-only");
    {
        Result<Statement> mode = prepare(db, path, "PRAGMA journal_mode = WAL");
        if (!mode)
            return mode.error();
        if (sqlite3_step(mode->get()) != SQLITE_ROW)
            return failure(path, db, "cannot be opened");
        if (column_text(mode->get(), 0) != "wal")
            return fail(ErrorKind::io,
                        path + ": cannot be opened: its journal cannot be kept beside it");
    }
    // A larger page cache than SQLite's 2 MB: a batch's records go to
    // several indexes of a large file at once.
    if (Status set = execute(db, path, "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -16384", "cannot be opened");
        !set)
        return set.error();
    if (Status settled = settle_schema(db, path); !settled)
        return settled.error();
    return store;
}

Store::Store(Store&& other) noexcept
    : path_(std::move(other.path_)), db_(std::exchange(other.db_, nullptr))
{
}

Store& Store::operator=(Store&& other) noexcept
{
    if (this != &other) {
        sqlite3_close(db_);
        path_ = std::move(other.path_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Store::~Store()
{
    sqlite3_close(db_);
}

Result<std::int64_t> Store::insert(const BatchInfo& info, std::int64_t batch,
                                   const std::vector<shorten::LinkRecord>& records,
                                   const std::vector<std::int64_t>& times)
{
    Transaction transaction(db_, path_);
    if (Status begun = transaction.begin(); !begun)
        return begun.error();
    if (batch == 0) {
        Result<Statement> add_batch =
            prepare(db_, path_,
                    "INSERT INTO batches (time, row_key, caption, source) VALUES (?1, ?2, ?3, ?4)");
        if (!add_batch)
            return add_batch.error();
        sqlite3_stmt* s = add_batch->get();
        sqlite3_bind_int64(s, 1, info.time);
        bind_text(s, 2, info.row_key);
        bind_text(s, 3, info.caption);
        bind_text(s, 4, source_name(info.source));
        if (sqlite3_step(s) != SQLITE_DONE)
            return failure(path_, db_, "cannot be written");
        batch = sqlite3_last_insert_rowid(db_);
    }
    Result<Statement> add_record =
        prepare(db_, path_,
                "INSERT INTO records (time, batch, number, link, short_link, state, "
                "reason, error, status, reused) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    if (!add_record)
        return add_record.error();
    sqlite3_stmt* s = add_record->get();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const shorten::LinkRecord& r = records[i];
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, i < times.size() ? times[i] : info.time);
        sqlite3_bind_int64(s, 2, batch);
        sqlite3_bind_int(s, 3, r.number);
        bind_text(s, 4, r.link);
        bind_text(s, 5, r.short_link);
        sqlite3_bind_int(s, 6, state_code(r.state));
        bind_text(s, 7, r.reason);
        bind_text(s, 8, error_kind_name(r.error));
        sqlite3_bind_int(s, 9, r.status);
        sqlite3_bind_int(s, 10, r.reused ? 1 : 0);
        if (sqlite3_step(s) != SQLITE_DONE)
            return failure(path_, db_, "cannot be written");
    }
    if (Status committed = transaction.commit(); !committed)
        return committed.error();
    return batch;
}

Result<std::int64_t> Store::add(const BatchInfo& info,
                                const std::vector<shorten::LinkRecord>& records)
{
    return insert(info, 0, records, {});
}

Result<KnownLinks> Store::known_short_links(const std::string& row_key,
                                            const std::vector<std::string>& links)
{
    std::vector<std::string> asked;
    {
        std::unordered_set<std::string_view> seen;
        for (const std::string& link : links) {
            if (!link.empty() && seen.insert(link).second)
                asked.push_back(link);
        }
    }
    KnownLinks known;
    for (std::size_t start = 0; start < asked.size(); start += links_per_query) {
        const std::size_t count = std::min(links_per_query, asked.size() - start);
        std::string sql =
            "SELECT r.link, r.short_link FROM records r JOIN batches b ON b.id = r.batch "
            "WHERE r.state = 1 AND b.row_key = ?1 AND r.link IN (";
        for (std::size_t i = 0; i < count; ++i)
            sql += i == 0 ? "?" : ", ?";
        sql += ") ORDER BY r.id"; // the newest last, so that it stays
        Result<Statement> query = prepare(db_, path_, sql);
        if (!query)
            return query.error();
        sqlite3_stmt* s = query->get();
        bind_text(s, 1, row_key);
        for (std::size_t i = 0; i < count; ++i)
            bind_text(s, static_cast<int>(i + 2), asked[start + i]);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            std::string short_link = column_text(s, 1);
            if (!short_link.empty())
                known[column_text(s, 0)] = std::move(short_link);
        }
        if (step != SQLITE_DONE)
            return failure(path_, db_, "cannot be read");
    }
    return known;
}

Result<Count> Store::count(const Filter& filter)
{
    const Condition c = condition_of(filter);
    std::string sql;
    const std::string limit = " LIMIT " + std::to_string(filtered_count_limit);
    if (c.indexed && filter.since <= 0)
        sql = "SELECT count(*) FROM (SELECT 1 FROM record_text WHERE record_text MATCH ?1"
              + std::string(filter.before > 0 ? " AND rowid < ?5" : "") + limit + ")";
    else if (c.indexed || c.short_pattern)
        sql = "SELECT count(*) FROM (SELECT 1 FROM records r WHERE " + c.where + limit + ")";
    else
        sql = "SELECT count(*) FROM records r WHERE " + c.where;
    Result<Statement> query = prepare(db_, path_, sql);
    if (!query)
        return query.error();
    bind_filter(query->get(), filter, c);
    if (sqlite3_step(query->get()) != SQLITE_ROW)
        return failure(path_, db_, "cannot be read");
    Count counted{.records = sqlite3_column_int64(query->get(), 0)};
    counted.at_least = (c.indexed || c.short_pattern) && counted.records >= filtered_count_limit;
    return counted;
}

Result<std::vector<Entry>> Store::page(const Filter& filter, std::int64_t offset, int limit)
{
    const Condition c = condition_of(filter);
    std::string sql;
    if (c.indexed && filter.since <= 0) {
        // The index gives its matches newest first: only the page is read.
        sql = std::string("SELECT ") + entry_columns
              + " FROM (SELECT rowid AS id FROM record_text WHERE record_text MATCH ?1"
              + (filter.before > 0 ? " AND rowid < ?5" : "")
              + " ORDER BY rowid DESC LIMIT ?3 OFFSET ?4) m JOIN records r ON r.id = m.id"
                " JOIN batches b ON b.id = r.batch ORDER BY r.id DESC";
    } else {
        sql = std::string("SELECT ") + entry_columns +
              " FROM records r JOIN batches b ON b.id = r.batch WHERE " + c.where +
              " ORDER BY r.id DESC LIMIT ?3 OFFSET ?4";
    }
    Result<Statement> query = prepare(db_, path_, sql);
    if (!query)
        return query.error();
    bind_filter(query->get(), filter, c);
    sqlite3_bind_int(query->get(), 3, std::max(limit, 0));
    sqlite3_bind_int64(query->get(), 4, std::max<std::int64_t>(offset, 0));
    return entries_of(db_, path_, query->get());
}

Status Store::each(const Filter& filter, const std::function<bool(const Entry&)>& each)
{
    const Condition c = condition_of(filter);
    Result<Statement> query = prepare(
        db_, path_,
        std::string("SELECT ") + entry_columns +
            " FROM records r JOIN batches b ON b.id = r.batch WHERE " + c.where + " ORDER BY r.id");
    if (!query)
        return query.error();
    bind_filter(query->get(), filter, c);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(query->get())) == SQLITE_ROW) {
        if (!each(entry_of(query->get())))
            return {};
    }
    if (step != SQLITE_DONE)
        return failure(path_, db_, "cannot be read");
    return {};
}

Result<std::vector<Entry>> Store::links_of_batch(std::int64_t batch)
{
    Result<Statement> query = prepare(db_, path_,
                                      std::string("SELECT ") + entry_columns +
                                          " FROM records r JOIN batches b ON b.id = r.batch "
                                          "WHERE r.batch = ?1 ORDER BY r.id");
    if (!query)
        return query.error();
    sqlite3_bind_int64(query->get(), 1, batch);
    return entries_of(db_, path_, query->get());
}

Result<std::int64_t> Store::remove(const std::vector<std::int64_t>& ids)
{
    Transaction transaction(db_, path_);
    if (Status begun = transaction.begin(); !begun)
        return begun.error();
    Result<Statement> remove_one = prepare(db_, path_, "DELETE FROM records WHERE id = ?1");
    if (!remove_one)
        return remove_one.error();
    std::int64_t removed = 0;
    for (const std::int64_t id : ids) {
        sqlite3_reset(remove_one->get());
        sqlite3_bind_int64(remove_one->get(), 1, id);
        if (sqlite3_step(remove_one->get()) != SQLITE_DONE)
            return failure(path_, db_, "cannot be written");
        removed += sqlite3_changes(db_);
    }
    if (Status dropped = drop_empty_batches(db_, path_); !dropped)
        return dropped.error();
    if (Status committed = transaction.commit(); !committed)
        return committed.error();
    return removed;
}

Status Store::clear()
{
    Transaction transaction(db_, path_);
    if (Status begun = transaction.begin(); !begun)
        return begun;
    // The index is emptied whole rather than record by record.
    if (Status done = execute(db_, path_,
                              "DROP TRIGGER records_deleted;"
                              "DELETE FROM records;"
                              "DELETE FROM batches;"
                              "INSERT INTO record_text (record_text) VALUES ('delete-all');",
                              "cannot be written");
        !done)
        return done;
    if (Status done = execute(db_, path_, deleted_trigger_sql, "cannot be written"); !done)
        return done;
    return transaction.commit();
}

Result<std::int64_t> Store::prune(std::int64_t cut_off)
{
    if (cut_off <= 0)
        return std::int64_t{0};
    Transaction transaction(db_, path_);
    if (Status begun = transaction.begin(); !begun)
        return begun.error();
    Result<Statement> old = prepare(db_, path_, "DELETE FROM records WHERE time < ?1");
    if (!old)
        return old.error();
    sqlite3_bind_int64(old->get(), 1, cut_off);
    if (sqlite3_step(old->get()) != SQLITE_DONE)
        return failure(path_, db_, "cannot be written");
    const std::int64_t removed = sqlite3_changes(db_);
    if (removed > 0) {
        if (Status dropped = drop_empty_batches(db_, path_); !dropped)
            return dropped.error();
    }
    if (Status committed = transaction.commit(); !committed)
        return committed.error();
    return removed;
}

Writer::Writer(Store& store, BatchInfo info, int per_commit)
    : store_(store), info_(std::move(info)), per_commit_(std::max(per_commit, 1))
{
    kept_.reserve(static_cast<std::size_t>(per_commit_));
}

Writer::~Writer()
{
    (void)finish();
}

Status Writer::add(const shorten::LinkRecord& record)
{
    if (failure_.failed())
        return failure_;
    kept_.push_back(record);
    kept_.back().line.clear();
    times_.push_back(now_utc());
    if (static_cast<int>(kept_.size()) >= per_commit_)
        return finish();
    return {};
}

Status Writer::finish()
{
    if (failure_.failed())
        return failure_;
    if (kept_.empty())
        return {};
    Result<std::int64_t> written = store_.insert(info_, batch_, kept_, times_);
    kept_.clear();
    times_.clear();
    if (!written) {
        failure_ = written.error();
        return failure_;
    }
    batch_ = *written;
    return {};
}

} // namespace quenmark::history
