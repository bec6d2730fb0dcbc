// The hand-over between worker threads and the user-interface thread: calls
// posted in order through a queue of the window's own, and reads that wait.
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

namespace quenmark::ui {
namespace {

// The text a control shows: an edit box's content, a label's text, a
// button's caption, a group box's title.
QString shown_text(const QWidget* widget)
{
    if (const auto* box = qobject_cast<const QPlainTextEdit*>(widget))
        return box->toPlainText();
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(widget))
        return group->title();
    return {};
}

void show_text(QWidget* widget, const QString& text)
{
    if (auto* box = qobject_cast<QPlainTextEdit*>(widget))
        box->setPlainText(text);
    else if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
        group->setTitle(text);
}

// The answer to one read served by the user-interface thread.
template <typename Result>
struct Reply {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    Result value{};
};

} // namespace

bool MainWindow::on_ui_thread() const
{
    return QThread::currentThread() == thread();
}

// Runs `change` on the user-interface thread: at once when called there,
// otherwise queued behind this thread's earlier calls. Dropped once the
// window is closing.
template <typename Change>
void MainWindow::change(Change change)
{
    if (closing_)
        return;
    if (on_ui_thread()) {
        change();
        return;
    }
    post(std::function<void()>(std::move(change)));
}

// Hands `call` to the user-interface thread through a queue of this
// window's own, so that the hand-over is visible to ThreadSanitizer (Qt's
// event queue locks where it cannot see); Qt only carries the wake-up.
void MainWindow::post_to_ui(std::function<void()> call)
{
    change(std::move(call));
}

void MainWindow::post(std::function<void()> call)
{
    bool wake = false;
    {
        const std::lock_guard lock(calls_mutex_);
        calls_.push_back(std::move(call));
        wake = !drain_posted_;
        drain_posted_ = true;
    }
    if (wake)
        QMetaObject::invokeMethod(this, "run_posted_calls", Qt::QueuedConnection);
}

void MainWindow::run_posted_calls()
{
    // Calls in order until they have taken a few milliseconds; the rest
    // wait until the window has handled its own events, so that a worker's
    // large changes (an import's appends) never keep it busy two at a time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(8);
    while (std::chrono::steady_clock::now() < until) {
        std::function<void()> call;
        {
            const std::lock_guard lock(calls_mutex_);
            if (calls_.empty()) {
                drain_posted_ = false;
                return;
            }
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        if (!closing_)
            call();
    }
    QMetaObject::invokeMethod(this, "run_posted_calls", Qt::QueuedConnection);
}

// The result of `read` on the user-interface thread. A worker waits for it
// in short steps and gives up with the empty value as soon as the window is
// closing: the user-interface thread may then be joining this very worker.
template <typename Result, typename Read>
Result MainWindow::read(Read read)
{
    if (closing_)
        return Result{};
    if (on_ui_thread())
        return read();

    auto reply = std::make_shared<Reply<Result>>();
    post([this, reply, read = std::move(read)] {
        Result value = closing_ ? Result{} : read();
        {
            const std::lock_guard lock(reply->mutex);
            reply->value = std::move(value);
            reply->done = true;
        }
        reply->ready.notify_one();
    });

    std::unique_lock lock(reply->mutex);
    while (!reply->ready.wait_for(lock, std::chrono::milliseconds(10), [&] { return reply->done; })) {
        if (closing_)
            return Result{};
    }
    return std::move(reply->value);
}

void MainWindow::append_text(std::string_view box, std::string text)
{
    change([this, name = std::string(box), added = to_qstring(text)] {
        auto* edit = qobject_cast<QPlainTextEdit*>(control(name));
        if (edit == nullptr)
            return;
        QTextCursor cursor(edit->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(added);
        edit->setTextCursor(cursor);
        edit->ensureCursorVisible();
    });
}

std::string MainWindow::text_of(std::string_view control_name)
{
    return read<std::string>([this, name = std::string(control_name)] {
        return to_text(shown_text(control(name)));
    });
}

void MainWindow::set_text(std::string_view control_name, std::string text)
{
    change([this, name = std::string(control_name), shown = to_qstring(text)] {
        if (QWidget* widget = control(name))
            show_text(widget, shown);
    });
}

bool MainWindow::is_checked(std::string_view control_name)
{
    return read<bool>([this, name = std::string(control_name)] {
        const auto* button = qobject_cast<QAbstractButton*>(control(name));
        return button != nullptr && button->isChecked();
    });
}

void MainWindow::set_visible(std::string_view control_name, bool visible)
{
    change([this, name = std::string(control_name), visible] {
        if (QWidget* widget = control(name))
            widget->setVisible(visible);
    });
}

int MainWindow::width_of(std::string_view control_name)
{
    return read<int>([this, name = std::string(control_name)] {
        const QWidget* widget = control(name);
        return widget != nullptr ? widget->width() : 0;
    });
}

void MainWindow::set_width(std::string_view control_name, int width)
{
    change([this, name = std::string(control_name), width] {
        if (QWidget* widget = control(name))
            widget->resize(width, widget->height());
    });
}

std::string MainWindow::caption()
{
    return read<std::string>([this] { return to_text(windowTitle()); });
}

void MainWindow::set_caption(std::string caption)
{
    change([this, shown = to_qstring(caption)] { setWindowTitle(shown); });
}

bool MainWindow::is_disabled()
{
    return read<bool>([this] { return !isEnabled(); });
}

void MainWindow::set_disabled(bool disabled)
{
    change([this, disabled] {
        setEnabled(!disabled);
        if (!disabled)
            return;
        // Qt disables owned windows along with their owner; the About,
        // Notice and pairing windows stay usable while a batch runs.
        const QList<QWidget*> children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* child : children) {
            if (child->isWindow())
                child->setEnabled(true);
        }
    });
}

void MainWindow::sync()
{
    // A read queues behind this thread's earlier changes.
    (void)read<bool>([] { return true; });
}

bool MainWindow::checked(std::string_view name) const
{
    const auto* button = qobject_cast<const QAbstractButton*>(control(name));
    return button != nullptr && button->isChecked();
}

void MainWindow::set_checked(std::string_view name, bool on)
{
    if (auto* button = qobject_cast<QAbstractButton*>(control(name)))
        button->setChecked(on);
}

} // namespace quenmark::ui
