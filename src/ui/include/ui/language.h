// The language the windows speak, and Qt's own translations for it.
#pragma once

#include "platform/paths.h"

#include <QString>

#include <string>

class QCoreApplication;

namespace quenmark::ui {

enum class Language { chinese, english };

// English when the locale's language is English: the first of LANGUAGE
// (its first entry), LC_ALL, LC_MESSAGES and LANG that is set and not empty
// names "en" ("en", "en_GB.UTF-8", …). Chinese for every other locale, "C"
// and "C.UTF-8" included, and when none is set.
[[nodiscard]] Language window_language(const Environment& environment = process_environment());

// Installs the translations for `language`: Qt's own (the standard menus,
// dialogs and buttons: 复制, 全选, 打开, 确定 …) from the folder Qt keeps
// them in for Chinese, and the program's English translation, built into
// it, for English. The application owns them. False when one was not
// found; what it would have translated then stays as written.
bool install_qt_translations(QCoreApplication& application, Language language);

// A text of the program's own windows, written in Chinese in the source,
// in the language the windows speak. The texts that pairing and failure
// lines write into the boxes are data, never passed through this.
[[nodiscard]] QString ui_text(const char* chinese);

// ui_text for a text that counts something: `chinese` holds %n, which
// becomes `count`, and English picks its singular or plural form by it.
[[nodiscard]] QString ui_count_text(const char* chinese, int count);

// Of a text the core libraries word in both languages (a services file's
// problem), the one in the language the windows speak: `english` when
// window_language() is English, else `chinese` (`english` when that is
// empty).
[[nodiscard]] std::string in_window_language(const std::string& english, const std::string& chinese);

} // namespace quenmark::ui
