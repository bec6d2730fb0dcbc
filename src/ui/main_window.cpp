#include "ui/language.h"
#include "ui/main_window.h"

#include "platform/files.h"
#include "ui/app_state.h"
#include "records/records.h"
#include "ui/batch_panel.h"
#include "ui/import_panel.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/history_window.h"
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

MainWindow::MainWindow(AppState& state) : state_(state)
{
    build_layout();
    batch_ = std::make_unique<BatchPanel>(
        *this,
        BatchPanel::Widgets{.long_links = long_links_box_, .results = short_links_box_, .shorten = shorten_button_,
                            .delay = delay_box_, .services = service_buttons_,
                            .progress = progress_},
        BatchPanel::Source{.catalogue = [this]() -> const shorten::Catalogue& { return state_.catalogue; },
                           .options = [this] { return state_.batch_options; },
                           .history = [this] { return state_.history; },
                           .first_local_batch = [this] { return !std::exchange(state_.local_links_told, true); }});
    imports_ = std::make_unique<ImportPanel>(
        *this, ImportPanel::Widgets{.long_links = long_links_box_, .import = import_button_, .status = import_status_,
                                    .filter = filter_box_, .progress = progress_});
}

MainWindow::~MainWindow()
{
    shut_down();
}

void MainWindow::set_services_window_maker(std::function<QWidget*(QWidget& owner)> make)
{
    make_services_window_ = std::move(make);
}

void MainWindow::open_services_window()
{
    if (services_ && services_->isVisible()) {
        services_->raise();
        services_->activateWindow();
        return;
    }
    delete services_.data(); // closed, awaiting its deferred deletion
    if (closing_ || !make_services_window_)
        return;
    services_ = make_services_window_(*this);
    remember_size(*services_, state_.services_window_size);
    services_->show();
}

QWidget* MainWindow::services_window() const
{
    return services_ && services_->isVisible() ? services_.data() : nullptr;
}

void MainWindow::set_commands(MainWindowCommands commands)
{
    commands_ = std::move(commands);
}

void MainWindow::copy_all()
{
    QString text = short_links_box_->toPlainText();
    if (text.isEmpty())
        return;
    // A line end after the last line does not start another line.
    const int lines = int(text.count(QLatin1Char('\n'))) + (text.endsWith(QLatin1Char('\n')) ? 0 : 1);
    // The box's lines as the commands see them, CR LF after each one.
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text);
        show_batch_line(ui_count_text("已复制 %n 行", lines));
    }
}

namespace {

// Empties `box` as one step that Ctrl+Z in the box takes back.
void clear_undoably(QPlainTextEdit& box)
{
    QTextCursor cursor(box.document());
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
}

} // namespace

void MainWindow::clear_long_links()
{
    clear_undoably(*long_links_box_);
}

void MainWindow::clear_short_links()
{
    // The results box keeps no undo history of its own (a batch's lines
    // would fill it): what × clears is kept aside for Ctrl+Z alone.
    cleared_results_ = short_links_box_->toPlainText();
    short_links_box_->clear();
    batch_->forget();
    show_batch_line({});
}

void MainWindow::restore_cleared_results()
{
    if (cleared_results_.isEmpty() || !short_links_box_->document()->isEmpty() || batch_->running())
        return;
    short_links_box_->setPlainText(cleared_results_);
    cleared_results_.clear();
}

QMenu* MainWindow::make_results_menu()
{
    QMenu* menu = short_links_box_->createStandardContextMenu();
    menu->setParent(this, menu->windowFlags());
    menu->addSeparator();
    QAction* retry = menu->addAction(ui_text("重试失败的链接(&R)"), this, [this] { batch_->retry(); });
    retry->setObjectName(QStringLiteral("重试失败的链接"));
    retry->setEnabled(batch_->can_retry());
    QAction* export_all = menu->addAction(ui_text("导出结果(&E)…"), this, [this] { export_results(); });
    export_all->setObjectName(QStringLiteral("导出结果"));
    export_all->setEnabled(!batch_->running() && !batch_->records().empty());
    QAction* clear = menu->addAction(ui_text("清空结果(&L)"), this, [this] { clear_short_links(); });
    clear->setObjectName(QStringLiteral("清空结果"));
    clear->setShortcut(clear_results_key);
    clear->setEnabled(!batch_->running() && !short_links_box_->document()->isEmpty());
    menu->addSeparator();
    QAction* history = menu->addAction(ui_text("历史记录(&H)…"), this, [this] { open_history_window(); });
    history->setObjectName(QStringLiteral("历史记录菜单项"));
    history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    return menu;
}

void MainWindow::export_results()
{
    if (batch_->running() || batch_->records().empty())
        return;
    QString folder = QFileInfo(to_qstring(state_.import_path)).absolutePath();
    if (state_.import_path.empty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString proposed = folder + QStringLiteral("/quenmark-")
                             + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
                             + QStringLiteral(".csv");
    FileDialog::save(this, ui_text("导出结果"), QStringLiteral("CSV (*.csv)"), proposed,
                     [this](const QString& path) {
                         const Status written =
                             write_file(QFile::encodeName(path).toStdString(),
                                        records::to_csv(batch_->records()), document_options);
                         if (!written)
                             MessageBox::show(this, ui_text("导出失败：")
                                                        + QString::fromStdString(written.error().reason));
                     });
}

void MainWindow::toggle_about()
{
    toggle(about_, &make_about_window);
}

void MainWindow::toggle_notice()
{
    toggle(notice_, &make_notice_window);
}

void MainWindow::toggle(QPointer<QWidget>& window, QWidget* (*make)(QWidget&))
{
    const bool open = window && window->isVisible();
    // A window the user has closed is hidden until its deferred deletion
    // runs; it counts as absent and goes now.
    delete window.data();
    if (open || closing_)
        return;
    window = make(*this);
    window->show();
}

void MainWindow::open_pairing_window(const std::vector<std::string>& items)
{
    delete pairing_.data();
    if (closing_)
        return;
    pairing_ = make_pairing_window(
        *this, items, [this](const QString& line) { return batch_->failure_note(line); });
    remember_size(*pairing_, state_.pairing_window_size);
    pairing_->show();
}

void MainWindow::open_history_window()
{
    if (history_ && history_->isVisible()) {
        history_->raise();
        history_->activateWindow();
        return;
    }
    delete history_.data(); // closed, awaiting its deferred deletion
    if (closing_)
        return;
    history_ = make_history_window(*this);
    remember_size(*history_, state_.history_window_size);
    history_->show();
}

QWidget* MainWindow::history_window() const
{
    return history_ && history_->isVisible() ? history_.data() : nullptr;
}

void MainWindow::replace_long_links(const QString& text)
{
    QTextCursor cursor(long_links_box_->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    long_links_box_->setTextCursor(cursor);
}

QWidget* MainWindow::pairing_window() const
{
    return pairing_ && pairing_->isVisible() ? pairing_.data() : nullptr;
}

QWidget* MainWindow::about_window() const
{
    return about_ && about_->isVisible() ? about_.data() : nullptr;
}

QWidget* MainWindow::notice_window() const
{
    return notice_ && notice_->isVisible() ? notice_.data() : nullptr;
}

QWidget* MainWindow::control(std::string_view name) const
{
    const QList<QWidget*> found = findChildren<QWidget*>(from_utf8(name));
    for (QWidget* widget : found) {
        if (widget->window() == this)
            return widget;
    }
    // A misspelt name would otherwise quietly do nothing.
    Q_ASSERT_X(false, "MainWindow::control", "no control of that name");
    return nullptr;
}

std::unique_ptr<MainWindow> create_main_window(AppState& state)
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return nullptr;
    auto window = std::make_unique<MainWindow>(state);
    window->on_created();
    return window;
}

} // namespace quenmark::ui
