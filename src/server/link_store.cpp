#include "server/link_store.h"

#include <openssl/rand.h>
#include <sqlite3.h>

#include <memory>

namespace quenmark::server {
namespace {

struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

Statement prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    return Statement(statement);
}

std::string column_text(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text != nullptr ? std::string(text) : std::string();
}

} // namespace

std::string random_code()
{
    static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    constexpr std::size_t length = 8;
    // 248 = 4 * 62: bytes at or above it are dropped, so that every
    // character is equally likely.
    std::string code;
    unsigned char bytes[32];
    while (code.size() < length) {
        if (RAND_bytes(bytes, sizeof bytes) != 1)
            return {};
        for (const unsigned char b : bytes) {
            if (b < 248 && code.size() < length)
                code += digits[b % 62];
        }
    }
    return code;
}

LinkStore::LinkStore(const std::filesystem::path& file, std::function<std::string()> make_code)
    : make_code_(std::move(make_code))
{
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr)
        != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    sqlite3_busy_timeout(db_, 5000);
    const char* schema = "PRAGMA journal_mode=WAL;"
                         "PRAGMA synchronous=NORMAL;"
                         "CREATE TABLE IF NOT EXISTS links ("
                         "  id INTEGER PRIMARY KEY,"
                         "  service INTEGER NOT NULL,"
                         "  url TEXT NOT NULL,"
                         "  code TEXT,"
                         "  UNIQUE (service, url));"
                         "CREATE UNIQUE INDEX IF NOT EXISTS links_by_code ON links (service, code);";
    if (sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

LinkStore::~LinkStore()
{
    sqlite3_close(db_);
}

std::string LinkStore::code_for(int service, const std::string& url,
                                const std::function<bool()>& may_add)
{
    if (db_ == nullptr)
        return {};
    std::lock_guard lock(mutex_);
    Statement find = prepare(db_, "SELECT code FROM links WHERE service = ?1 AND url = ?2");
    if (!find)
        return {};
    sqlite3_bind_int(find.get(), 1, service);
    sqlite3_bind_text(find.get(), 2, url.data(), static_cast<int>(url.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(find.get()) == SQLITE_ROW)
        return column_text(find.get(), 0);
    if (may_add && !may_add())
        return {};

    // The row and its code appear together or not at all.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return {};
    std::string code = insert_link(service, url);
    if (sqlite3_exec(db_, code.empty() ? "ROLLBACK" : "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        code.clear();
    return code;
}

std::string LinkStore::insert_link(int service, const std::string& url)
{
    // The unique index on (service, code) tells a code already taken.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string code = make_code_();
        if (code.empty())
            return {};
        Statement insert = prepare(db_, "INSERT INTO links (service, url, code) VALUES (?1, ?2, ?3)");
        if (!insert)
            return {};
        sqlite3_bind_int(insert.get(), 1, service);
        sqlite3_bind_text(insert.get(), 2, url.data(), static_cast<int>(url.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 3, code.data(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
        const int step = sqlite3_step(insert.get());
        if (step == SQLITE_DONE)
            return code;
        if (step != SQLITE_CONSTRAINT)
            return {};
    }
    return {};
}

std::string LinkStore::url_for(int service, const std::string& code)
{
    if (db_ == nullptr)
        return {};
    std::lock_guard lock(mutex_);
    Statement find = prepare(db_, "SELECT url FROM links WHERE service = ?1 AND code = ?2");
    if (!find)
        return {};
    sqlite3_bind_int(find.get(), 1, service);
    sqlite3_bind_text(find.get(), 2, code.c_str(), -1, SQLITE_TRANSIENT);
    return sqlite3_step(find.get()) == SQLITE_ROW ? column_text(find.get(), 0) : std::string();
}

bool LinkStore::holds_links()
{
    if (db_ == nullptr)
        return false;
    std::lock_guard lock(mutex_);
    Statement any = prepare(db_, "SELECT 1 FROM links LIMIT 1");
    return any && sqlite3_step(any.get()) == SQLITE_ROW;
}

} // namespace quenmark::server
