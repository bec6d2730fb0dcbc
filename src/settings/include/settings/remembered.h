// The choices the window remembers between runs, kept in settings.json in
// the config folder, where quenmark-cli reads them too.
#pragma once

#include "platform/paths.h"
#include "platform/result.h"

#include <string>
#include <string_view>

namespace quenmark::settings {

struct RememberedChoices {
    int service = 3;           // the checked service row, 1..6
    bool delay = false;        // 使用延迟
    bool filter = false;       // 导入过滤
    std::string import_folder; // the folder of the last import (UTF-8); empty for none
    // Where the windows stood and how large they were (width and height
    // 0: as they open by default); the main window's position too.
    struct Place {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Place&) const = default;
    };
    Place main_window;
    Place services_window; // its size only
    Place pairing_window;  // its size only
    Place history_window;  // its size only
    // Every batch's records go to the history, and links shortened before
    // are answered from it; quenmark-cli follows this too.
    bool history = true;
    // How long the history keeps a record: 30 (30 天), 365 (1 年) or 0
    // (永久); any other count of days up to max_keep_days is taken too.
    int history_keep_days = 365;
    // The window has said once that a built-in row's short links open only
    // on this computer.
    bool local_links_told = false;

    bool operator==(const RememberedChoices&) const = default;
};

// The longest history_keep_days read (100 years).
inline constexpr int max_keep_days = 36500;

// settings.json in config_folder(); fails as config_folder does.
[[nodiscard]] Result<std::string> choices_file(const Environment& environment = process_environment());

// quenmark.conf in config_folder(), where earlier versions kept the
// choices (an INI file, the values in its [General] section).
[[nodiscard]] Result<std::string> old_choices_file(const Environment& environment = process_environment());

// The JSON text save_choices writes: an object with service, delay, filter,
// import_folder, the windows' places, history, history_keep_days and
// local_links_told.
[[nodiscard]] std::string render_choices(const RememberedChoices& choices);

// The choices in a text of render_choices. Never fails: text that is not
// a JSON object gives the defaults, and each member that is missing, of
// the wrong type or out of range (a service outside 1..6) its default.
// Unknown members are ignored.
[[nodiscard]] RememberedChoices parse_choices(std::string_view text);

// The choices in an old quenmark.conf: service, delay, filter and
// import_folder in its [General] section, with the INI file's quoting and
// escapes. Lines of other sections and unknown keys are ignored; values
// that do not read give their defaults as in parse_choices (a flag is
// true unless empty, "0" or "false").
[[nodiscard]] RememberedChoices parse_old_choices(std::string_view text);

// The remembered choices, never writing anything: settings.json when it
// exists, else the old quenmark.conf when that exists, else the defaults.
// A file that cannot be read gives the defaults, as do an environment
// without a config folder and a config folder that is not the user's own
// (check_own_folder).
[[nodiscard]] RememberedChoices read_choices(const Environment& environment = process_environment());

// read_choices, and when only the old quenmark.conf exists, its choices
// written once to settings.json; the old file is left as it is. A write
// that fails is tried again at the next load.
[[nodiscard]] RememberedChoices load_choices(const Environment& environment = process_environment());

// Writes `choices` to settings.json (atomically, mode 0600, missing
// folders made private), only into a config folder of the user's own.
// Fails as config_folder or write_file (with own_folder) do: a folder
// another user owns or can change is named with the reason.
[[nodiscard]] Status save_choices(const RememberedChoices& choices,
                                  const Environment& environment = process_environment());

} // namespace quenmark::settings
