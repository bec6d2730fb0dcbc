// The program's message box, behind a seam that tests can answer.
#pragma once

#include <QString>

class QWidget;

namespace quenmark::ui {

class MessageBox {
public:
    enum class Icon { warning, information };

    // Shows `text` with an OK button, `icon` and an empty title, modal over
    // `owner`, and returns when the user has closed it. `details`, when
    // given, wait behind the box's button for them.
    static void show(QWidget* owner, const QString& text, Icon icon = Icon::warning, const QString& details = {});

    // Asks `text` with Yes and No buttons (No the default, and Esc's),
    // modal over `owner`; true when the user answered Yes. `yes` and `no`,
    // when given, are the buttons' words instead.
    [[nodiscard]] static bool ask(QWidget* owner, const QString& text, const QString& yes = {},
                                  const QString& no = {});

    // For tests: from now on show() records its text and returns at once,
    // as if OK had been pressed, and ask() answers No.
    static void answer_automatically();
    // For tests: the next ask() shows nothing and answers `yes`; used once.
    static void answer_next_question(bool yes);
    // The text of the last message shown.
    [[nodiscard]] static QString last_text();
};

} // namespace quenmark::ui
