// The main window's commands that are wired outside ui/ (the import
// through the Open dialog, file drops, the paired copy), connected to it.
#pragma once

#include "ui/app_state.h"
#include "ui/main_window.h"

namespace quenmark::app {

// Connects 按钮1 (import through the Open dialog), file drops, 按钮2
// and 按钮4 (paired copy) of `window`. `state` must outlive the window.
void connect_commands(ui::MainWindow& window, ui::AppState& state);

// Puts the text kept at the last close back into `window`'s two boxes
// while the history is on, and keeps their text again whenever the window
// closes; nothing is kept once the history is turned off (state.history.on
// as it is then). Call once the remembered choices are restored. A text
// that cannot be kept is told on standard error.
void keep_boxes_between_runs(ui::MainWindow& window, const ui::AppState& state);

} // namespace quenmark::app
