#include "ui/message_box.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <optional>

namespace quenmark::ui {
namespace {

bool automatic = false;
QString last;
std::optional<bool> next_answer; // for the next question alone

} // namespace

void MessageBox::show(QWidget* owner, const QString& text, Icon icon, const QString& details)
{
    last = text;
    if (automatic)
        return;
    // On the heap: closing the owner (a SIGTERM while the box waits) deletes
    // its windows, this one among them, and exec() returns safely then.
    const QPointer<QMessageBox> box = new QMessageBox(icon == Icon::warning ? QMessageBox::Warning : QMessageBox::Information,
                                                           QString(), text, QMessageBox::Ok, owner);
    box->setTextFormat(Qt::PlainText); // messages quote files and services
    if (!details.isEmpty())
        box->setDetailedText(details);
    box->exec();
    delete box.data();
}

bool MessageBox::ask(QWidget* owner, const QString& text, const QString& yes, const QString& no)
{
    last = text;
    if (next_answer) {
        const bool yes = *next_answer;
        next_answer.reset();
        return yes;
    }
    if (automatic)
        return false;
    const QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, QString(), text,
                                                      QMessageBox::Yes | QMessageBox::No, owner);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    if (!yes.isEmpty())
        box->button(QMessageBox::Yes)->setText(yes);
    if (!no.isEmpty())
        box->button(QMessageBox::No)->setText(no);
    const int answer = box->exec();
    delete box.data();
    return answer == QMessageBox::Yes;
}

void MessageBox::answer_next_question(bool yes)
{
    next_answer = yes;
}

void MessageBox::answer_automatically()
{
    automatic = true;
}

QString MessageBox::last_text()
{
    return last;
}

} // namespace quenmark::ui
