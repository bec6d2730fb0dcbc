// Choices the main window remembers between runs.
#pragma once

#include <QString>

namespace quenmark::app {

struct RememberedChoices {
    int service = 3;       // the checked radio button, 单选框N
    bool delay = false;    // 使用延迟
    bool filter = false;   // 导入过滤
    QString import_folder; // the folder of the last import; empty for none
};

// The settings file: quenmark.conf in the program's config folder
// ($XDG_CONFIG_HOME/quenmark, else ~/.config/quenmark).
[[nodiscard]] QString settings_path();

// The remembered choices; a fresh user's (or unreadable) settings give the
// defaults, and a value out of range its default.
[[nodiscard]] RememberedChoices load_choices();

// Writes the choices (atomically, as QSettings does).
void save_choices(const RememberedChoices& choices);

} // namespace quenmark::app
