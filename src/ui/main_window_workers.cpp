// The main window's worker threads: started, caught at their edge, stopped and joined.
#include "ui/language.h"
#include "ui/main_window.h"

#include "ui/app_state.h"
#include "records/records.h"
#include "ui/batch_panel.h"
#include "ui/import_panel.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/hyperlink_label.h"
#include "ui/info_windows.h"
#include "ui/pairing_window.h"
#include "ui/drop_filter.h"
#include "ui/qt_text.h"
#include "ui/window_setup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <utility>

namespace quenmark::ui {

void MainWindow::start_worker(std::function<void(std::stop_token)> body, std::function<void(bool)> ended)
{
    if (closing_)
        return;
    std::erase_if(workers_, [](const Worker& worker) { return worker.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([this, body = std::move(body), ended = std::move(ended), finished](std::stop_token stop) {
        // An exception leaving a thread's function ends the program: stop
        // it at the worker's edge. Running out of memory is the likely one.
        QString failure;
        try {
            body(stop);
        } catch (const std::bad_alloc&) {
            failure = ui_text("内存不足，操作已停止。");
        } catch (const std::exception& e) {
            failure = ui_text("操作因错误已停止：") + QString::fromLocal8Bit(e.what());
        } catch (...) {
            failure = ui_text("操作因未知错误已停止。");
        }
        if (!failure.isEmpty())
            qWarning("%s", qPrintable(failure));
        post_to_ui([this, ended, failure] {
            if (!failure.isEmpty())
                MessageBox::show(this, failure);
            if (ended)
                ended(!failure.isEmpty());
        });
        finished->store(true);
    });
    workers_.push_back(Worker{std::move(thread), std::move(finished)});
}

void MainWindow::update_shorten_button()
{
    // A batch snapshots the long-link box, so none starts while an import
    // still fills it; a running batch keeps its stop button.
    shorten_button_->setEnabled(batch_->running() || !imports_->busy());
}

void MainWindow::keep_boxes_on_close(std::function<void(const QString&, const QString&)> keep)
{
    keep_boxes_ = std::move(keep);
}

void MainWindow::close_without_asking()
{
    close_without_asking_ = true;
    // A question open over the window is closed with its other windows;
    // the close that asked it then goes on.
    shut_down();
    close();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A running batch is work the user started: closing it away is asked
    // first, and 继续 keeps both the batch and the window.
    if (batch_->running() && !close_without_asking_) {
        QString question = ui_text("正在缩短链接。要停止这一批并关闭窗口吗？");
        if (state_.history.on)
            question += QLatin1Char('\n') + ui_text("未处理的链接会记入历史记录。");
        if (!MessageBox::ask(this, question, ui_text("停止并关闭"), ui_text("继续"))
            && !close_without_asking_) {
            event->ignore();
            return;
        }
    }
    shut_down();
    event->accept();
}

void MainWindow::shut_down()
{
    // Workers are told to stop first, so that one woken by the closing
    // below already sees its stop request.
    for (Worker& worker : workers_)
        worker.thread.request_stop();

    // From here on every Controls call returns at once, so a worker waiting
    // for a read gives up and none posts work that would still run.
    closing_ = true;

    // Owned windows (About, Notice and those of later commands) go with
    // this one; otherwise they would keep the event loop running.
    const QList<QWidget*> children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (child->isWindow())
            delete child;
    }

    workers_.clear(); // each jthread joins as it goes

    // The boxes as the stopped work left them.
    if (auto keep = std::exchange(keep_boxes_, {}))
        keep(long_links_box_->toPlainText(), short_links_box_->toPlainText());
}

} // namespace quenmark::ui
