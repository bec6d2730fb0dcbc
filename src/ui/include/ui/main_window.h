// The main window: the program's only working surface, and the Controls
// through which commands and worker threads reach it.
#pragma once

#include "shorten/catalogue.h"
#include "text/text.h"
#include "ui/controls.h"

#include <QKeySequence>
#include <QPointer>
#include <QWidget>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

class QCheckBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace quenmark::ui {

struct AppState;
class BatchPanel;
class ImportPanel;

// The commands that live outside this window and are started from it. Each
// runs on the user-interface thread; an unset one does nothing.
struct MainWindowCommands {
    std::function<void()> import_from_dialog;  // 按钮1 clicked
    std::function<void()> paired_copy;         // 按钮4 clicked
    // Files dropped anywhere on the window: one path, or several paths each
    // followed by CR LF.
    std::function<void(const std::string& paths)> import_dropped;
};

class HyperlinkLabel;
class ProgressRow;

// Empties the results box from the keyboard, as its × does.
inline const QKeySequence clear_results_key{Qt::CTRL | Qt::Key_Delete};

class MainWindow final : public QWidget, public Controls {
    Q_OBJECT

public:
    explicit MainWindow(AppState& state);
    // Stops and joins every worker before any control goes away.
    ~MainWindow() override;

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    [[nodiscard]] AppState& state() { return state_; }
    void set_commands(MainWindowCommands commands);

    // The batch that 按钮2 starts and stops.
    [[nodiscard]] BatchPanel& batch() { return *batch_; }

    // Runs `call` on the user-interface thread, after the calls this thread
    // posted before; dropped once the window is closing. Any thread.
    void post_to_ui(std::function<void()> call);

    // The context menu of 编辑框2: the box's own entries, then "重试失败的
    // 链接(&R)", "导出结果(&E)…" and "清空结果(&L)" (clear_results_key in
    // the box too), each enabled when it can act, and "历史记录(&H)…".
    [[nodiscard]] QMenu* make_results_menu();
    // Asks where to export the last batch's records (a Save dialog titled
    // 导出结果) and writes them there as CSV.
    void export_results();

    // The imports, one at a time in the order asked for.
    [[nodiscard]] ImportPanel& imports() { return *imports_; }
    // 按钮2 waits until the last import has ended (user-interface thread).
    void update_shorten_button();

    // Starts `body` on a thread of its own, owned by this window: when the
    // window closes, the thread's stop token is triggered, every Controls
    // operation becomes a no-op, and the thread is joined. Does nothing once
    // the window is closing. User-interface thread only.
    // `ended`, when given, runs on the user-interface thread once `body` has
    // returned (false) or failed (true). An exception that leaves `body` is
    // caught at the thread's edge and shown in a message box; the program
    // goes on.
    void start_worker(std::function<void(std::stop_token)> body, std::function<void(bool failed)> ended = {});

    // The small commands of this window, user-interface thread only.
    // copy_all puts the short-link box's text on the clipboard unless it is
    // empty; the clears empty one box and touch nothing else.
    void copy_all();
    void clear_long_links();
    void clear_short_links();
    // Ctrl+Z in the results box: brings back what its × cleared, while the
    // box is still empty.
    void restore_cleared_results();

    // Opens the About or Notice window when it is absent, destroys it when
    // it is open.
    void toggle_about();
    void toggle_notice();

    // The checked state of a check box or radio button of this window, and
    // setting it; user-interface thread only, also while closing.
    [[nodiscard]] bool checked(std::string_view control) const;
    void set_checked(std::string_view control, bool on);

    // Shows each row's caption and tooltip on its radio button.
    void show_services(const shorten::Catalogue& catalogue);

    // The 服务设置 window, opened from the service group's context menu,
    // Ctrl+, and the 设置 link when it fits: one at a time, raised when it
    // is asked for again. `make` builds it, owned by this window; without
    // one nothing opens.
    void set_services_window_maker(std::function<QWidget*(QWidget& owner)> make);
    void open_services_window();
    [[nodiscard]] QWidget* services_window() const;

    // Closes the pairing window if it is open and opens a new one listing
    // `items`.
    void open_pairing_window(const std::vector<std::string>& items);
    [[nodiscard]] QWidget* pairing_window() const;

    // The 历史记录 window, opened by Ctrl+H and the short-link box's menu:
    // one at a time, raised when it is asked for again.
    void open_history_window();
    [[nodiscard]] QWidget* history_window() const;

    // Puts `text` in the long-link box in place of what it holds, as one
    // step that Ctrl+Z in the box takes back.
    void replace_long_links(const QString& text);

    // The About and Notice windows while they are open, else null.
    [[nodiscard]] QWidget* about_window() const;
    [[nodiscard]] QWidget* notice_window() const;

    // Controls, callable from any thread (see controls.h).
    void append_text(std::string_view box, std::string text) override;
    [[nodiscard]] std::string text_of(std::string_view control) override;
    void set_text(std::string_view control, std::string text) override;
    [[nodiscard]] bool is_checked(std::string_view control) override;
    void set_visible(std::string_view control, bool visible) override;
    [[nodiscard]] int width_of(std::string_view control) override;
    void set_width(std::string_view control, int width) override;
    [[nodiscard]] std::string caption() override;
    void set_caption(std::string caption) override;
    [[nodiscard]] bool is_disabled() override;
    void set_disabled(bool disabled) override;
    void sync() override;

    // Runs `keep` once when the window closes, by any means (Esc, its ×, a
    // signal, its destruction), after every worker has stopped, with the
    // text its two boxes hold then. User-interface thread only.
    void keep_boxes_on_close(
        std::function<void(const QString& long_links, const QString& short_links)> keep);

    // Closes the window as close() does, but never asks first: for a
    // signal that ends the program. A question already open over the
    // window goes with it.
    void close_without_asking();

    // The line under the short-link box that tells how the last batch
    // ended, or what was copied; an empty text hides it. User-interface
    // thread only.
    void show_batch_line(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    // Runs the calls other threads posted, in order.
    void run_posted_calls();

private:
    friend std::unique_ptr<MainWindow> create_main_window(AppState& state);

    void post(std::function<void()> call);

    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    // The controls build_layout makes that no member keeps.
    struct Built {
        QWidget* long_group;
        QPushButton* import;
        QLabel* status;
        QPushButton* clear_long;
        QWidget* short_group;
        QPushButton* clear_short;
        QPushButton* shorten;
        QPushButton* copy;
        QPushButton* paired;
        QWidget* services;
        HyperlinkLabel* about;
        HyperlinkLabel* notice;
    };
    void build_layout();
    void connect_controls(const Built& c);
    void anchor_controls(const Built& c);
    void lay_out();
    void on_created();
    void toggle(QPointer<QWidget>& window, QWidget* (*make)(QWidget&));
    void shut_down();
    void add_services_entry_points();

    // This window's own control named `name`, not one of an owned window.
    [[nodiscard]] QWidget* control(std::string_view name) const;
    [[nodiscard]] bool on_ui_thread() const;
    template <typename Change>
    void change(Change change);
    template <typename Result, typename Read>
    Result read(Read read);

    AppState& state_;
    MainWindowCommands commands_;
    QPlainTextEdit* long_links_box_ = nullptr;
    QPlainTextEdit* short_links_box_ = nullptr;
    QPushButton* import_button_ = nullptr;       // 按钮1
    QLabel* import_status_ = nullptr;            // 透明标签1
    QPushButton* shorten_button_ = nullptr;      // 按钮2
    QCheckBox* filter_box_ = nullptr;            // 选择框2
    QCheckBox* delay_box_ = nullptr;             // 选择框1
    std::array<QRadioButton*, services::slot_count> service_buttons_{}; // 单选框1..6, by service
    QLabel* batch_line_ = nullptr;               // 透明标签2
    ProgressRow* progress_ = nullptr;            // 进度行: under 编辑框2 while work goes on
    QString cleared_results_;                    // what 按钮5 cleared last

    // How a control follows the window's size, from where it stands at the
    // first size: `right` ones move with the right edge, `wide` ones grow
    // with it; of the extra height the long-link box takes the upper half
    // (`top`), the short-link box the rest (`bottom`).
    enum class Rows { none, top, bottom, both };
    struct Anchor {
        QWidget* widget;
        QRect first;
        bool right = false;
        bool wide = false;
        Rows moves = Rows::none; // what its y follows
        Rows grows = Rows::none; // what its height follows
    };
    std::vector<Anchor> anchors_;
    QSize first_size_;
    QPointer<QWidget> about_;
    QPointer<QWidget> notice_;
    QPointer<QWidget> pairing_;
    QPointer<QWidget> history_;
    QPointer<QWidget> services_;
    std::function<QWidget*(QWidget& owner)> make_services_window_;
    std::function<void(const QString&, const QString&)> keep_boxes_;
    bool close_without_asking_ = false;
    std::atomic<bool> closing_{false};
    std::mutex calls_mutex_;
    std::deque<std::function<void()>> calls_; // posted by other threads
    bool drain_posted_ = false;
    std::vector<Worker> workers_;
    std::unique_ptr<BatchPanel> batch_;
    std::unique_ptr<ImportPanel> imports_;
};

// The main window with its tooltips attached and file drops enabled, ready
// to show; null when it cannot be made (no QApplication).
[[nodiscard]] std::unique_ptr<MainWindow> create_main_window(AppState& state);

} // namespace quenmark::ui
