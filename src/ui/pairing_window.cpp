#include "ui/language.h"
#include "ui/pairing_window.h"

#include "review/pairing.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/window_setup.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QListWidget>
#include <QVBoxLayout>

namespace quenmark::ui {

QWidget* make_pairing_window(QWidget& owner, const std::vector<std::string>& items,
                             const std::function<FailureNote(const QString& line)>& failure)
{
    auto* window = new QWidget(&owner);
    set_up_window(*window, ui_text("双击以复制文本(转换失败问题可截图本窗口反馈)"), {601, 335}, true);
    window->setAttribute(Qt::WA_DeleteOnClose);

    auto* list = new QListWidget(window);
    list->setObjectName(QStringLiteral("列表框1"));
    list->setFont(layout_font(12));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSortingEnabled(true);
    for (const std::string& item : items) {
        auto* added = new QListWidgetItem(to_qstring(item), list);
        const QString text = added->text();
        const FailureNote note =
            failure ? failure(text.left(text.indexOf(QStringLiteral(" -> ")))) : FailureNote{};
        if (note.phrase.isEmpty())
            continue;
        // After the long link, where the copy of the short one never reaches.
        added->setText(text + ui_text("    ← 原因：") + note.phrase);
        added->setToolTip(note.tooltip);
    }

    // The list follows the window's size.
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list);

    QObject::connect(list, &QListWidget::itemDoubleClicked, window, [window, list, &owner] {
        const QListWidgetItem* selected = list->currentItem();
        if (selected == nullptr || !selected->isSelected() || selected->text().isEmpty())
            return;
        const QString copied = to_qstring(review::short_part(to_text(selected->text())));
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(copied);
        window->setWindowTitle(ui_text("双击以复制文本 [") + copied + ui_text("] 复制成功"));
        // The main window says it too, where a copy is always told.
        if (auto* main = qobject_cast<MainWindow*>(&owner))
            main->show_batch_line(ui_count_text("已复制 %n 行", 1));
    });
    return window;
}

} // namespace quenmark::ui
