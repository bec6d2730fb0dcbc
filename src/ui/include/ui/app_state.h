// The program-wide state shared by the main window and the commands that
// the program wires to it (src/app), which reach it through the window.
#pragma once

#include "history/batch_history.h"
#include "shorten/batch.h"
#include "text/text.h"

#include <QSize>

namespace quenmark::ui {

// One instance per process: created before the main window, released after
// the event loop has ended.
//
// Threading rule: only the user-interface thread reads or writes AppState.
// A worker thread (an import or a batch) is handed what it needs by value
// when it starts and hands its results back by value to the user-interface
// thread; it never holds a reference into AppState. Each loop keeps its own
// position, so no loop can disturb another's, and a batch keeps its answers
// to itself. Whoever starts a worker owns it: before the main window is
// destroyed, and so before AppState is released, every worker is told to
// stop and is joined. No thread outlives the window or the state it serves.
struct AppState {
    std::string import_path;     // last path chosen in the Open dialog
    std::vector<std::string> long_links; // entries of the last Shorten command
    shorten::Catalogue catalogue = shorten::built_in_catalogue(); // the rows of this run
    shorten::BatchOptions batch_options;  // how batches run (the bundled server's start-up)
    QSize services_window_size;           // as the user left it; invalid: as it opens
    QSize pairing_window_size;
    QSize history_window_size;
    history::Use history; // the history the batches write and reuse (settings.json's choice)
    bool local_links_told = false; // a batch has said where a built-in row's short links work
};

} // namespace quenmark::ui
