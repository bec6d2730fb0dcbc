// The bundled local server's ports: where each of the six rows it serves
// is reached on this machine. Each user's server keeps its own in its data
// folder from its first start on, so that the short links it handed out
// name the same ports at every later start, and two users' servers never
// share one.
#pragma once

#include "platform/result.h"
#include "services/services_file.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quenmark::services {

// Row n's port at [n - 1].
using BundledPorts = std::array<int, slot_count>;

// The file in the server's data folder that keeps its ports.
[[nodiscard]] std::string kept_ports_file(const std::string& data_dir);

// The file whose lock a server holds for as long as it uses the data
// folder: one server per folder.
[[nodiscard]] std::string folder_lock_file(const std::string& data_dir);

// The file that counts the programs using the server: each holds a shared
// lock on it (lock_file) for as long as it does, so that one that ends in
// any way counts no more. The server stops once it can take the file's
// exclusive lock, which it then holds until it has ended: no program can
// begin to use a server that is stopping.
[[nodiscard]] std::string clients_lock_file(const std::string& data_dir);

// The file in which a running server says where it listens. The server
// holds its lock (lock_file) for as long as it listens there, and nothing
// but a server of that data folder, which is private to its user, can.
[[nodiscard]] std::string listening_file(const std::string& data_dir);

// What a running server says in its listening file: the port of each row,
// and the rows whose port another program held when the server wanted it
// (held[n - 1] for row n), where it does not listen until it can.
struct Listening {
    BundledPorts ports{};
    std::array<bool, slot_count> held{};

    bool operator==(const Listening&) const = default;
};

// A listening file's text: {"ports": [p1, ..., p6], "held": [n, ...]},
// "held" listing row numbers (left out when there are none).
[[nodiscard]] std::string render_listening(const Listening& listening);

// Reads a listening file's `content`: the ports as parse_ports wants them,
// and "held" (when there) a list of different row numbers. Fails (kind
// invalid, the reason starting with `file`) otherwise.
[[nodiscard]] Result<Listening> parse_listening(std::string_view content, const std::string& file);

// The listening file at `path`; nullopt when there is none. Fails when it
// cannot be read or parse_listening refuses it.
[[nodiscard]] Result<std::optional<Listening>> read_listening_file(const std::string& path);

// The file in which a server keeps the token its user's programs send with
// every request that makes a short link, made anew at each of its starts
// (private to the user, 0600).
[[nodiscard]] std::string token_file(const std::string& data_dir);

// The request header that carries that token.
inline constexpr std::string_view token_header = "X-Quenmark-Token";

// The server's database of the short links it handed out (SQLite).
[[nodiscard]] std::string link_database_file(const std::string& data_dir);

// A ports file's text: {"ports": [p1, p2, p3, p4, p5, p6]}.
[[nodiscard]] std::string render_ports(const BundledPorts& ports);

// Reads a ports file's `content`. Fails (kind invalid, the reason starting
// with `file`) unless it holds six different ports from 1 to 65535.
[[nodiscard]] Result<BundledPorts> parse_ports(std::string_view content, const std::string& file);

// The ports file at `path`; nullopt when there is none. Fails when it
// cannot be read or parse_ports refuses it.
[[nodiscard]] Result<std::optional<BundledPorts>> read_ports_file(const std::string& path);

// Writes `ports` as the file at `path`, private to the user (write_file,
// mode 0600).
[[nodiscard]] Status write_ports_file(const std::string& path, const BundledPorts& ports);

// `host` (name[:port] or [v6][:port]) with `port` as its port.
[[nodiscard]] std::string with_port(std::string_view host, int port);

} // namespace quenmark::services
