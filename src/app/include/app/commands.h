// The main window's commands that are wired outside ui/ (the import
// through the Open dialog, file drops, the paired copy), connected to it.
#pragma once

#include "ui/app_state.h"
#include "ui/main_window.h"

namespace quenmark::app {

// Connects 按钮1 (import through the Open dialog), file drops, 按钮2
// and 按钮4 (paired copy) of `window`. `state` must outlive the window.
void connect_commands(ui::MainWindow& window, ui::AppState& state);

} // namespace quenmark::app
