// The local shortening server that ships with Quenmark, started on demand
// for the rows it serves.
#pragma once

#include "platform/result.h"

#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/types.h>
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

    // Makes sure something answers at `host`: when nothing does, starts
    // the server (its output appended to its log) and waits until it
    // answers, at most `wait_ms`. A server that cannot be found, exits or
    // does not answer in time fails (kind io) with a reason naming its log.
    // A stop request ends the wait.
    [[nodiscard]] Status ensure(const std::string& host, std::stop_token stop = {}, int wait_ms = 3000);

    // The server's log file; empty without a data folder.
    [[nodiscard]] std::string log_file() const;

    // Whether this object has started a server that is still its own.
    [[nodiscard]] bool started() const;

private:
    std::string program_;
    std::string data_dir_;
    std::vector<std::string> arguments_;
    mutable std::mutex mutex_;
    pid_t child_ = -1;
    int lifeline_ = -1; // the pipe's write end while child_ runs
};

} // namespace quenmark::local
