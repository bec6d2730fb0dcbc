#include "local/bundled_server.h"

#include "platform/files.h"
#include "services/bundled_ports.h"

#include <sqlite3.h>

#include <memory>

namespace quenmark::local {
namespace {

struct Close {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// The code of a short link the bundled server handed out at `origin`
// (https://host:port/): what follows it; empty for a link elsewhere.
std::string_view code_of(std::string_view short_link, std::string_view origin)
{
    if (!short_link.starts_with(origin))
        return {};
    const std::string_view code = short_link.substr(origin.size());
    return code.find('/') == std::string_view::npos ? code : std::string_view();
}

} // namespace

void keep_redirected(const std::string& data_dir, const shorten::ServiceSpec& row,
                     std::unordered_map<std::string, std::string>& known)
{
    if (known.empty())
        return;
    const int number = row.number;
    const std::optional<services::BundledPorts> ports =
        number >= 1 && number <= services::slot_count ? current_ports(data_dir) : std::nullopt;
    if (!ports) {
        known.clear(); // where the server will listen is not known yet
        return;
    }
    const std::string origin =
        "https://" + services::with_port(row.host, (*ports)[static_cast<std::size_t>(number - 1)]) +
        "/";
    const std::string file = services::link_database_file(data_dir);
    sqlite3* opened = nullptr;
    // A database in a folder another user could change tells nothing.
    const int status = data_dir.empty() || !check_own_folder(data_dir)
                           ? SQLITE_CANTOPEN
                           : sqlite3_open_v2(file.c_str(), &opened,
                                             SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    const std::unique_ptr<sqlite3, Close> db(opened);
    sqlite3_stmt* prepared = nullptr;
    if (status != SQLITE_OK
        || sqlite3_prepare_v2(db.get(), "SELECT 1 FROM links WHERE service = ?1 AND code = ?2", -1, &prepared,
                              nullptr)
               != SQLITE_OK) {
        sqlite3_finalize(prepared);
        known.clear();
        return;
    }
    const std::unique_ptr<sqlite3_stmt, Finalize> find(prepared);
    sqlite3_busy_timeout(db.get(), 2000);
    for (auto link = known.begin(); link != known.end();) {
        const std::string_view code = code_of(link->second, origin);
        sqlite3_reset(find.get());
        sqlite3_bind_int(find.get(), 1, number);
        sqlite3_bind_text(find.get(), 2, code.data(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
        if (!code.empty() && sqlite3_step(find.get()) == SQLITE_ROW)
            ++link;
        else
            link = known.erase(link);
    }
}

std::function<void(const shorten::ServiceSpec&, std::unordered_map<std::string, std::string>&)>
reuse_confirmation(std::string data_dir)
{
    return [data_dir = std::move(data_dir)](const shorten::ServiceSpec& row,
                                            std::unordered_map<std::string, std::string>& known) {
        if (row.bundled_server)
            keep_redirected(data_dir, row, known);
    };
}

} // namespace quenmark::local
