#include "ui/message_box.h"

#include <QMessageBox>
#include <QPointer>

namespace quenmark::ui {
namespace {

bool automatic = false;
QString last;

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

void MessageBox::answer_automatically()
{
    automatic = true;
}

QString MessageBox::last_text()
{
    return last;
}

} // namespace quenmark::ui
