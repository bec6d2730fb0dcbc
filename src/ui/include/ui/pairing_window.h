// The pairing window: short links beside their long links, one copied on a
// double-click.
#pragma once

#include "text/text.h"
#include "ui/failure_reason.h"

#include <QWidget>

#include <functional>

namespace quenmark::ui {

// A new pairing window owned by `owner`, not modal, resizable, listing
// `items` in sorted order; destroyed when the user closes it.
// A double-click on an item puts its short link on the clipboard and
// reports it in the caption. Shown by the caller.
// `failure`, when given, is asked for each item's short line (the text
// before " -> "): a failure line's note (BatchPanel::failure_note) puts its
// phrase beside the item and its tooltip on it.
[[nodiscard]] QWidget*
make_pairing_window(QWidget& owner, const std::vector<std::string>& items,
                    const std::function<FailureNote(const QString& line)>& failure = {});

} // namespace quenmark::ui
