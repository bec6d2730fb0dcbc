// The local shortening server that ships with Quenmark, started on demand
// for the rows it serves.
#pragma once

#include "platform/files.h"
#include "platform/result.h"
#include "services/bundled_ports.h"
#include "shorten/catalogue.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace quenmark::local {

// Whether something accepts TCP connections at `host` (host[:port], the
// port 443 when absent) within `timeout_ms`.
[[nodiscard]] bool answers(const std::string& host, int timeout_ms = 300);

// Where the bundled server's program is, for a program whose own file is
// `self`: beside it, in ../libexec/quenmark (installed), or in ../server
// (a build tree). Empty when none of them exists.
[[nodiscard]] std::string find_server_program(const std::string& self);

// Starts the bundled server when a row needs it, and uses it until it
// goes. Thread-safe: several batches may ask at once, and one server is
// started. The server lives while any program uses it: each object that
// has asked for it holds a shared lock on the folder's clients file
// (services::clients_lock_file) until it goes, however its process ends (a
// kill -9 too), and the server ends once none is left. So a program that
// found the server another one started keeps it when that one ends.
//
// A port is trusted only while the server of this data folder says it
// listens there: that server, started here or by another program of the
// same user, holds the lock of the folder's listening file. Whatever else
// holds a port is never connected to. Nothing of the folder is read (nor
// a server started for it) unless it is the user's own and no one else
// can change it (check_own_folder).
class BundledServer {
public:
    // `program` is the server's program (find_server_program), `data_dir`
    // its data folder (its certificate authority, database and log): empty
    // when the user has no home (services::bundled_server_data_dir), which
    // ensure() then tells as the variables to set.
    // `arguments` go to the program after "--data <data_dir>".
    BundledServer(std::string program, std::string data_dir, std::vector<std::string> arguments = {});
    // Stops using the server, which ends on its own when no other program
    // uses it.
    ~BundledServer();
    BundledServer(const BundledServer&) = delete;
    BundledServer& operator=(const BundledServer&) = delete;

    // Makes sure the server of the data folder listens, and gives where
    // (services::Listening: the rows whose port another program holds are
    // marked, and wait); it keeps listening until this object goes. When
    // none does, starts one (its output appended to its log, in a session
    // of its own) and waits until it listens, at most `wait_ms`; one that
    // is stopping is waited for first. The folder, made private when
    // missing, must be the user's own: else fails (kind unsafe) with
    // "本机短链服务的文件夹不能使用：" and the reason, which names it. A
    // server that cannot be found, exits or does not listen in time fails
    // (kind io) with a reason naming its log. A stop request ends the wait.
    [[nodiscard]] Result<services::Listening> ensure(std::stop_token stop = {}, int wait_ms = 3000);

    // The certificate authority of the server, which its rows trust; empty
    // without a data folder.
    [[nodiscard]] std::string ca_file() const;

    // The token the server made at its start (services::token_file), which
    // every request that makes a short link carries. Fails (kind io) when it
    // cannot be read, with a reason naming its file.
    [[nodiscard]] Result<std::string> token() const;

    // Its data folder, as it was given.
    [[nodiscard]] const std::string& data_dir() const { return data_dir_; }

    // The server's log file; empty without a data folder.
    [[nodiscard]] std::string log_file() const;

    // Whether this object has started a server that is still its own.
    [[nodiscard]] bool started() const;

private:
    // Starts the server program; mutex_ held and no server of its own running.
    [[nodiscard]] Status start_server();
    // Takes using_ when not held yet, waiting while a server that no
    // program used any more stops; false when `stop` or `deadline` came
    // first. Fails (kind io) when the clients file cannot be made or
    // opened. mutex_ held.
    [[nodiscard]] Result<bool> count_in(const std::stop_token& stop,
                                        std::chrono::steady_clock::time_point deadline);

    std::string program_;
    std::string data_dir_;
    std::vector<std::string> arguments_;
    mutable std::mutex mutex_;
    pid_t child_ = -1;
    FileLock using_; // the shared lock of the clients file, once asked
};

// The ports the server of `data_dir` listens on now (0 for a row whose
// port another program holds), else those its folder keeps (where it
// listens once it starts); nullopt when it keeps none (a server started
// then picks new ones) or they cannot be read.
[[nodiscard]] std::optional<services::BundledPorts> current_ports(const std::string& data_dir);

// Keeps of `known` (long link -> short link, from the history of `row`, a
// row the bundled server serves) only the short links that the server of
// `data_dir` still redirects for that row where it listens now: those at
// the row's host with the port current_ports gives it, whose code its link
// database holds for the row's number. Files are read, never written, and
// nothing is sent anywhere; none is kept when they cannot be read, or the
// database lies in a folder that is not the user's own (check_own_folder).
void keep_redirected(const std::string& data_dir, const shorten::ServiceSpec& row,
                     std::unordered_map<std::string, std::string>& known);

// What a batch's history asks before it reuses short links
// (history::Use::confirm): keep_redirected in `data_dir` for a row the
// bundled server serves; another row keeps them all.
[[nodiscard]] std::function<void(const shorten::ServiceSpec&, std::unordered_map<std::string, std::string>&)>
reuse_confirmation(std::string data_dir);

// Why row `number` of the server of `data_dir` fails: another program
// holds its port `port`. Says how to move the row to a free port (one is
// named when the system has one): its entry in the folder's ports file,
// which the server reads again every second.
[[nodiscard]] std::string held_port_reason(const std::string& data_dir, int number, int port);

// What a batch does before the first request of a row the bundled server
// serves (shorten::BatchOptions::prepare): `server`.ensure(), then, unless
// another program holds the row's port (a failure of kind connect, with
// held_port_reason), the row as the build's services file makes it at the
// port the server listens on for it (rows read before that server ever
// started have the build's),
// trusting the server's certificate authority and sending its token (a
// secret of the row) in the header services::token_header.
[[nodiscard]] std::function<Status(shorten::ServiceSpec&, std::stop_token)> batch_preparation(BundledServer& server);

} // namespace quenmark::local
