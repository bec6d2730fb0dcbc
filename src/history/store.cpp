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

// The schema of the current layout. Records keep their batch's id; the
// batch keeps the row (the key reuse matches on, and its readable name)
// and caption. record_text indexes the long and short links by trigrams
// for substring search, kept in step by the triggers.
constexpr const char* schema_sql = R"sql(
CREATE TABLE batches (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time INTEGER NOT NULL,
    row_key TEXT NOT NULL,
    caption TEXT NOT NULL,
    source TEXT NOT NULL,
    row_name TEXT NOT NULL DEFAULT ''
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

// Layout 1 to 2: a batch's row_key was its row's readable name, which left
// out much of what shapes a row's answers; it becomes the name, and the
// key stays empty, so that those batches' links are never reused. Records
// a clear left without their batch (which nothing showed, yet counted)
// go.
constexpr const char* layout_2_sql = R"sql(
ALTER TABLE batches ADD COLUMN row_name TEXT NOT NULL DEFAULT '';
UPDATE batches SET row_name = row_key, row_key = '';
DELETE FROM records WHERE NOT EXISTS (SELECT 1 FROM batches WHERE batches.id = records.batch);
)sql";

// The tables every layout of a history has.
constexpr const char* history_tables_sql =
    "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN ('batches', 'records', "
    "'record_text')";
constexpr int history_tables = 3;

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
    entry.row_name = column_text(s, 4);
    entry.caption = column_text(s, 5);
    entry.source = column_text(s, 6) == "window" ? Source::window : Source::cli;
    shorten::LinkRecord& r = entry.record;
    r.number = sqlite3_column_int(s, 7);
    r.link = column_text(s, 8);
    r.state = state_of(sqlite3_column_int(s, 9));
    r.short_link = column_text(s, 10);
    r.reason = column_text(s, 11);
    r.error = error_kind_from_name(column_text(s, 12));
    r.status = sqlite3_column_int(s, 13);
    r.reused = sqlite3_column_int(s, 14) != 0;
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

// Of the index's matches for ?1, those that hold ?6 (like_pattern) with
// only ASCII case ignored: the index folds the case of every letter.
constexpr const char* index_matches =
    "SELECT rowid AS id FROM record_text WHERE record_text MATCH ?1 AND "
    "(link LIKE ?6 ESCAPE '\\' OR short_link LIKE ?6 ESCAPE '\\')";

Condition condition_of(const Filter& filter)
{
    Condition c;
    std::string where;
    if (!filter.text.empty()) {
        if (characters(filter.text) >= indexed_pattern_chars) {
            c.indexed = true;
            where = std::string("r.id IN (") + index_matches + ")";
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
    if (c.indexed) {
        bind_text(statement, 1, phrase(filter.text));
        bind_text(statement, 6, like_pattern(filter.text));
    } else if (c.short_pattern)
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

// `path` as the path of a file: URI, its '%', '?' and '#' escaped.
std::string uri_path(std::string_view path)
{
    std::string out;
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#')
            out.append(c == '%' ? "%25" : c == '?' ? "%3F" : "%23");
        else
            out += c;
    }
    return out;
}

// A count(*) query's answer.
Result<int> count_of(sqlite3* db, const std::string& path, const char* sql)
{
    Result<Statement> query = prepare(db, path, sql);
    if (!query)
        return query.error();
    if (sqlite3_step(query->get()) != SQLITE_ROW)
        return failure(path, db, "cannot be read");
    return sqlite3_column_int(query->get(), 0);
}

// The layout of the history in `db`, read without changing anything: 0
// for a file with nothing in it yet. Fails for a file of a newer layout,
// and for another program's database: tables of its own, or a layout
// number without a history's tables.
Result<int> layout_of(sqlite3* db, const std::string& path)
{
    Result<int> version = count_of(db, path, "PRAGMA user_version");
    if (!version)
        return version;
    if (*version > schema_version)
        return fail(ErrorKind::invalid, path + ": written by a newer version of Quenmark (layout " +
                                            std::to_string(*version) + ")");
    Result<int> tables = count_of(
        db, path, *version == 0 ? "SELECT count(*) FROM sqlite_schema" : history_tables_sql);
    if (!tables)
        return tables;
    if (*version == 0 ? *tables != 0 : *tables != history_tables)
        return fail(ErrorKind::invalid, path + ": holds other tables: not a history file");
    return version;
}

// Makes the schema of a new file, or brings an older layout to the
// current one. Two programs may do so at once: the second finds the
// first one's work once it has the lock.
Result<int> settle_schema(sqlite3* db, const std::string& path, int layout)
{
    if (layout == schema_version)
        return layout;
    Transaction transaction(db, path);
    if (Status begun = transaction.begin(); !begun)
        return begun.error();
    Result<int> found = layout_of(db, path);
    if (!found || *found == schema_version)
        return found;
    if (*found == 0) {
        for (const char* step : {schema_sql, deleted_trigger_sql}) {
            if (Status made = execute(db, path, step, "cannot be made"); !made)
                return made.error();
        }
    } else if (Status updated = execute(db, path, layout_2_sql, "cannot be updated"); !updated) {
        return updated.error();
    }
    const std::string set_version = "PRAGMA user_version = " + std::to_string(schema_version);
    if (Status set = execute(db, path, set_version.c_str(), "cannot be made"); !set)
        return set.error();
    if (Status committed = transaction.commit(); !committed)
        return committed.error();
    return schema_version;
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

Result<Store> Store::open(std::string path, Access access)
{
    if (path.empty())
        return fail(ErrorKind::invalid, "no history file named");
    const bool writing = access == Access::write;
    if (writing) {
        const std::string folder = std::filesystem::path(path).parent_path().string();
        if (!folder.empty()) {
            if (Status kept = keep_private_folder(folder); !kept)
                return fail(kept.error().kind,
                            path + ": its folder cannot be used: " + kept.error().reason);
        }
        // Private before SQLite writes a byte to it; its journal files take
        // the file's permissions. One that is there (read-only, perhaps) is
        // SQLite's to open.
        if (!path_exists(path)) {
            if (Status made = make_private_file(path); !made)
                return made.error();
        }
    } else if (!path_exists(path)) {
        return fail(ErrorKind::io, path + ": cannot be read: there is no such file");
    }
    Store store(path, nullptr);
    const auto connect = [&store, &path](const std::string& name, int flags) -> Status {
        sqlite3* db = nullptr;
        const int opened =
            sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
        store = Store(path, db); // closes the one before, and this one on any failure
        if (opened != SQLITE_OK)
            return failure(path, db, "cannot be opened");
        sqlite3_extended_result_codes(db, 0);
        sqlite3_busy_timeout(db, busy_wait_ms);
        return {};
    };
    if (Status connected = connect(path, writing ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
        !connected)
        return connected.error();
    if (writing && sqlite3_db_readonly(store.db_, "main") == 1)
        return fail(ErrorKind::io, path + ": cannot be written: the file is read-only");
    // Nothing changes in a file before it is known to be a history.
    Result<int> layout = layout_of(store.db_, path);
    // A file in WAL mode is read through a shared-memory file beside it,
    // which a folder this user may not write cannot take. With no journal
    // beside it either, the file alone is the whole history.
    if (!layout && !writing && !path_exists(path + "-wal")) {
        const Error first = layout.error(); // what a file that will not do says
        if (!connect("file:" + uri_path(path) + "?immutable=1",
                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI))
            return first;
        layout = layout_of(store.db_, path);
        if (!layout)
            return first;
    }
    if (!layout)
        return layout.error();
    store.layout_ = *layout;
    if (!writing)
        return store;
    sqlite3* db = store.db_;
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
    Result<int> settled = settle_schema(db, path, *layout);
    if (!settled)
        return settled.error();
    store.layout_ = *settled;
    return store;
}

std::string Store::entry_columns() const
{
    // Layout 1 kept the row's readable name as its key: it has no key now.
    return std::string("r.id, r.time, r.batch, ") + (layout_ >= 2 ? "b.row_key, b.row_name" : "'', b.row_key") +
           ", b.caption, b.source, r.number, r.link, r.state, r.short_link, r.reason, r.error, "
           "r.status, r.reused";
}

Store::Store(Store&& other) noexcept
    : path_(std::move(other.path_)), db_(std::exchange(other.db_, nullptr)), layout_(other.layout_)
{
}

Store& Store::operator=(Store&& other) noexcept
{
    if (this != &other) {
        sqlite3_close(db_);
        path_ = std::move(other.path_);
        db_ = std::exchange(other.db_, nullptr);
        layout_ = other.layout_;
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
    {
        // A batch written before goes in again under its own id when a
        // clear or a removal took it meanwhile: ids are never given twice,
        // so that id is still its own.
        Result<Statement> add_batch =
            prepare(db_, path_,
                    "INSERT OR IGNORE INTO batches (id, time, row_key, row_name, caption, source) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        if (!add_batch)
            return add_batch.error();
        sqlite3_stmt* s = add_batch->get();
        if (batch != 0)
            sqlite3_bind_int64(s, 1, batch);
        sqlite3_bind_int64(s, 2, info.time);
        bind_text(s, 3, info.row_key);
        bind_text(s, 4, info.row_name);
        bind_text(s, 5, info.caption);
        bind_text(s, 6, source_name(info.source));
        if (sqlite3_step(s) != SQLITE_DONE)
            return failure(path_, db_, "cannot be written");
        if (batch == 0)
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
    if (row_key.empty() || layout_ == 0)
        return KnownLinks();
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
    if (layout_ == 0)
        return Count();
    const Condition c = condition_of(filter);
    std::string sql;
    const std::string limit = " LIMIT " + std::to_string(filtered_count_limit);
    if (c.indexed && filter.since <= 0)
        sql = std::string("SELECT count(*) FROM (") + index_matches +
              (filter.before > 0 ? " AND rowid < ?5" : "") + limit + ")";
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
    if (layout_ == 0)
        return std::vector<Entry>();
    const Condition c = condition_of(filter);
    std::string sql;
    if (c.indexed && filter.since <= 0) {
        // The index gives its matches newest first: only the page is read.
        sql = "SELECT " + entry_columns() + " FROM (" + index_matches +
              (filter.before > 0 ? " AND rowid < ?5" : "") +
              " ORDER BY rowid DESC LIMIT ?3 OFFSET ?4) m JOIN records r ON r.id = m.id"
              " JOIN batches b ON b.id = r.batch ORDER BY r.id DESC";
    } else {
        sql = "SELECT " + entry_columns() +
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
    if (layout_ == 0)
        return {};
    const Condition c = condition_of(filter);
    Result<Statement> query = prepare(
        db_, path_,
        "SELECT " + entry_columns() + " FROM records r JOIN batches b ON b.id = r.batch WHERE " +
            c.where + " ORDER BY r.id");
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
    if (layout_ == 0)
        return std::vector<Entry>();
    Result<Statement> query = prepare(db_, path_,
                                      "SELECT " + entry_columns() +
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
