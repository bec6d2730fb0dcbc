// The local shortening server that ships with Quenmark, started on demand
// for the rows it serves.
#pragma once

#include "platform/result.h"
#include "services/bundled_ports.h"
#include "shorten/catalogue.h"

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

// Starts the bundled server when a row needs it and stops the one it
// started when it goes. Thread-safe: several batches may ask at once, and
// one server is started. A server it started also ends when this process
// ends in any way (a kill -9 too): it is given the read end of a pipe whose
// write end only this object holds, and leaves when that pipe closes.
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
    // Stops (SIGTERM, then waits) a server this object started, and lets go
    // of its pipe.
    ~BundledServer();
    BundledServer(const BundledServer&) = delete;
    BundledServer& operator=(const BundledServer&) = delete;

    // Makes sure the server of the data folder listens, and gives the
    // ports it listens on. When none does, starts one (its output appended
    // to its log) and waits until it listens, at most `wait_ms`. The
    // folder, made private when missing, must be the user's own: else
    // fails (kind unsafe) with "本机短链服务的文件夹不能使用：" and the
    // reason, which names it. Fails (kind connect) with
    // "本机服务的端口 N 被其他程序占用" when it cannot listen because
    // another program holds port N, one the folder keeps; else a server
    // that cannot be found, exits or does not listen in time fails (kind
    // io) with a reason naming its log. A stop request ends the wait.
    [[nodiscard]] Result<services::BundledPorts> ensure(std::stop_token stop = {}, int wait_ms = 3000);

    // The certificate authority of the server, which its rows trust; empty
    // without a data folder.
    [[nodiscard]] std::string ca_file() const;

    // The server's log file; empty without a data folder.
    [[nodiscard]] std::string log_file() const;

    // Whether this object has started a server that is still its own.
    [[nodiscard]] bool started() const;

private:
    // Starts the server program; mutex_ held and no server of its own running.
    [[nodiscard]] Status start_server();

    std::string program_;
    std::string data_dir_;
    std::vector<std::string> arguments_;
    mutable std::mutex mutex_;
    pid_t child_ = -1;
    int lifeline_ = -1; // the pipe's write end while child_ runs
};

// The ports the server of `data_dir` listens on now, else those its
// folder keeps (where it listens once it starts); nullopt when it keeps
// none (a server started then picks new ones) or they cannot be read.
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

// What a batch does before the first request of a row the bundled server
// serves (shorten::BatchOptions::prepare): `server`.ensure(), then the row
// as the build's services file makes it at the port the server listens on
// for it (rows read before that server ever started have the build's),
// trusting the server's certificate authority.
[[nodiscard]] std::function<Status(shorten::ServiceSpec&, std::stop_token)> batch_preparation(BundledServer& server);

} // namespace quenmark::local
