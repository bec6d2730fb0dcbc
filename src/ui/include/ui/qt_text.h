// The boundary between Qt strings and the program's UTF-8 texts: the only
// place a text becomes a QString or comes back from one.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace quenmark::ui {

// A box's `string` as a text: UTF-8 with every line break written as CR LF,
// ending before a zero character (a text holds no zero byte).
[[nodiscard]] std::string to_text(const QString& string);

// A box's text as a Qt string with every CR LF turned into a single "\n",
// the line break Qt's widgets use.
[[nodiscard]] QString to_qstring(std::string_view text);

// A one-line UTF-8 text (a caption, a name, a reason) as a QString, and back.
[[nodiscard]] QString from_utf8(std::string_view text);
[[nodiscard]] std::string to_utf8(const QString& string);

// A tooltip that shows `text` as it stands. Qt renders a tooltip as HTML
// when it looks like HTML, so text from outside goes through this; empty
// for none.
[[nodiscard]] QString plain_tooltip(const QString& text);

} // namespace quenmark::ui
