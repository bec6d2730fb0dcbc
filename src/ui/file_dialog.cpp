#include "ui/file_dialog.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

namespace quenmark::ui {
namespace {

struct Answer {
    bool set = false;
    std::optional<QString> path;
};

Answer& next_answer()
{
    static Answer answer;
    return answer;
}

QString& started_with()
{
    static QString name;
    return name;
}

// Hands a test's answer to `chosen`, as the dialog would; false when no
// answer is waiting and a real dialog is to be shown.
bool answered(QWidget* parent, std::function<void(const QString&)>& chosen)
{
    Answer& answer = next_answer();
    if (!answer.set)
        return false;
    const std::optional<QString> path = answer.path;
    answer = {};
    if (path)
        QTimer::singleShot(0, parent, [chosen = std::move(chosen), path] { chosen(*path); });
    return true;
}

// Shows an Open or a Save dialog owned by `parent`, or hands a test's
// answer over; see FileDialog::open and FileDialog::save.
void show_dialog(QWidget* parent, const QString& title, const QString& filter, const QString& file_name,
                 std::function<void(const QString&)> chosen, bool saving)
{
    started_with() = file_name;
    if (answered(parent, chosen))
        return;
    auto* dialog = new QFileDialog(parent, title, QString(), filter);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // "*.*" means every file where the filter's text comes from; here it
    // would hide files without a dot. The dialog's own file list keeps the
    // text shown but matches every file.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    if (filter.contains(QStringLiteral("(*.*)"))) {
        if (auto* files = dialog->findChild<QFileSystemModel*>())
            files->setNameFilters({QStringLiteral("*")});
    }
    if (!file_name.isEmpty())
        dialog->selectFile(file_name);
    // Room for the file list's columns (a size such as "19.5 KiB" whole):
    // the size, type and date as wide as they need, the name the rest.
    dialog->resize(760, 480);
    if (auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = list->header();
        header->setStretchLastSection(false);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen = std::move(chosen)](const QString& path) { chosen(path); });
    dialog->open();
}

} // namespace

void FileDialog::open(QWidget* parent, const QString& title, const QString& filter,
                      const QString& file_name, std::function<void(const QString&)> chosen)
{
    show_dialog(parent, title, filter, file_name, std::move(chosen), false);
}

void FileDialog::save(QWidget* parent, const QString& title, const QString& filter,
                      const QString& file_name, std::function<void(const QString&)> chosen)
{
    show_dialog(parent, title, filter, file_name, std::move(chosen), true);
}

void FileDialog::answer_next(std::optional<QString> path)
{
    next_answer() = Answer{true, std::move(path)};
}

QString FileDialog::last_file_name()
{
    return started_with();
}

} // namespace quenmark::ui
