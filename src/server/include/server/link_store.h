// Short codes and the long links they stand for, kept in SQLite.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

struct sqlite3;

namespace quenmark::server {

// Eight random characters from 0-9, A-Z and a-z, each equally likely
// (OpenSSL's generator); empty when it fails.
[[nodiscard]] std::string random_code();

// Safe to use from several threads at once.
class LinkStore {
public:
    // Opens the database `file`, creating it and its table when missing.
    // New codes come from `make_code`; one already taken is drawn again.
    explicit LinkStore(const std::filesystem::path& file,
                       std::function<std::string()> make_code = random_code);
    ~LinkStore();
    LinkStore(const LinkStore&) = delete;
    LinkStore& operator=(const LinkStore&) = delete;

    [[nodiscard]] bool valid() const { return db_ != nullptr; }

    // The code of `url` for service `service`: the same code every time for
    // the same link, a new one on first use, when `may_add` (if given)
    // allows it. Empty on a database failure, when no free code was drawn in
    // a few tries, or when `may_add` refused.
    [[nodiscard]] std::string code_for(int service, const std::string& url,
                                       const std::function<bool()>& may_add = {});

    // The link behind `code` for service `service`; empty when unknown.
    [[nodiscard]] std::string url_for(int service, const std::string& code);

    // Whether any short link was ever handed out from this database.
    [[nodiscard]] bool holds_links();

private:
    std::string insert_link(int service, const std::string& url);

    std::function<std::string()> make_code_;
    sqlite3* db_ = nullptr;
    std::mutex mutex_;
};

} // namespace quenmark::server
