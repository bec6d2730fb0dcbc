// The 历史记录 window: every record the history keeps, newest first, found
// by a piece of a link, copied, exported, loaded back into the long-link
// box, deleted.
#pragma once

#include <QWidget>

#include <cstddef>

namespace quenmark::ui {

class MainWindow;

// Records the window reads from the history at a time, as the table is
// scrolled down.
inline constexpr int history_page_rows = 300;

// How many characters of a text a cell or a tooltip of the window shows at
// most: a link of a megabyte shows its start, at no cost to the window.
inline constexpr std::size_t history_shown_chars = 2000;

// A new 历史记录 window owned by `owner` (transient for it, resizable, not
// modal), destroyed when the user closes it; not yet shown. It reads the
// history file of history::history_file() on a worker of `owner`'s, never
// making the file: a missing one shows an empty table and says so, one
// that cannot be read shows why.
[[nodiscard]] QWidget* make_history_window(MainWindow& owner);

} // namespace quenmark::ui
