// The language the windows speak, and Qt's own translations for it.
#pragma once

#include "platform/paths.h"

class QCoreApplication;

namespace quenmark::ui {

enum class Language { chinese, english };

// English when the locale's language is English: the first of LANGUAGE
// (its first entry), LC_ALL, LC_MESSAGES and LANG that is set and not empty
// names "en" ("en", "en_GB.UTF-8", …). Chinese for every other locale, "C"
// and "C.UTF-8" included, and when none is set.
[[nodiscard]] Language window_language(const Environment& environment = process_environment());

// Installs Qt's own translations for `language` (the standard menus,
// dialogs and buttons: 复制, 全选, 打开, 确定 …), from the folder Qt keeps
// them in; the application owns them. False when none was found, where
// Qt then speaks English.
bool install_qt_translations(QCoreApplication& application, Language language);

} // namespace quenmark::ui
