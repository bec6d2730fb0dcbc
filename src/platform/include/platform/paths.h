// Where Quenmark keeps its files, by the same rule in every program: the
// user's config and data folders as the environment names them.
#pragma once

#include "platform/result.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quenmark {

// Looks up an environment variable; nullopt when unset. Tests pass their
// own.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process's environment.
[[nodiscard]] Environment process_environment();

// The folder for the program's settings and the user's services file:
// $XDG_CONFIG_HOME/quenmark when that is an absolute path, else
// $HOME/.config/quenmark. A relative or empty XDG_CONFIG_HOME is ignored,
// as the XDG rules say. Fails (kind invalid) when HOME is unset, empty or
// relative and no absolute XDG_CONFIG_HOME is set, with a reason naming
// the variable to set. Nothing is made.
[[nodiscard]] Result<std::string> config_folder(const Environment& environment = process_environment());

// The folder for the program's own data: $XDG_DATA_HOME/quenmark, else
// $HOME/.local/share/quenmark; fails as config_folder does.
[[nodiscard]] Result<std::string> data_folder(const Environment& environment = process_environment());

// The bundled local server's data folder (its certificate authority, link
// database and log), a sibling of data_folder() under the same data home:
// $XDG_DATA_HOME/quenmark-server, else $HOME/.local/share/quenmark-server.
// Fails as config_folder does.
[[nodiscard]] Result<std::string> bundled_server_folder(const Environment& environment = process_environment());

} // namespace quenmark
