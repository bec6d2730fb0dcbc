// Choices the main window remembers between runs, kept by the core's
// settings store (settings::load_choices), where quenmark-cli reads them
// too.
#pragma once

#include "platform/result.h"

#include <QRect>
#include <QSize>
#include <QString>

namespace quenmark::app {

struct RememberedChoices {
    int service = 3;       // the checked radio button, 单选框N
    bool delay = false;    // 使用延迟
    bool filter = false;   // 导入过滤
    QString import_folder; // the folder of the last import; empty for none
    QRect main_window;     // its position and size; invalid: as it opens
    QSize services_window; // invalid: as it opens
    QSize pairing_window;
    QSize history_window;
    bool history = true;         // the history is kept and links are reused from it
    int history_keep_days = 365; // 30, 365, or 0 for ever
    bool local_links_told = false; // where built-in short links work was said once
};

// The remembered choices; a fresh user's (or unreadable) settings give the
// defaults, and a value out of range its default. Choices an earlier
// version kept in quenmark.conf are taken over on the first load.
[[nodiscard]] RememberedChoices load_choices();

// Writes the choices (atomically, private to the user).
[[nodiscard]] Status save_choices(const RememberedChoices& choices);

} // namespace quenmark::app
