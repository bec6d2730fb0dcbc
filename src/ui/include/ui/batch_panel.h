// The batch as the main window shows it: 按钮2 starts and stops it, the
// caption shows its progress, 编辑框2 its lines, and its records stay for a
// retry of what failed and for the export.
#pragma once

#include "history/batch_history.h"
#include "shorten/batch.h"
#include "ui/failure_reason.h"

#include <QHash>
#include <QString>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <vector>

namespace quenmark::ui {

class MainWindow;
class ProgressRow;

// How a batch of `records` ended, in one line: "完成：成功 28，失败 2", or
// after a stop "已停止：成功 5，未处理 25"; the successes the history
// answered are told apart: "完成：成功 28（其中 9 条来自历史），失败 2",
// and the most common reason of the failures is named:
// "完成：成功 970，失败 30（28 条：无法连接到服务）". Empty when there are
// no records.
[[nodiscard]] QString batch_end_line(const std::vector<shorten::LinkRecord>& records, bool stopped);

class BatchPanel {
public:
    // What a batch needs from outside the window, asked for when it starts.
    struct Source {
        std::function<const shorten::Catalogue&()> catalogue;
        std::function<shorten::BatchOptions()> options;
        std::function<history::Use()> history; // unset: no history
        // True the first time it is asked (then remembered): a batch
        // through a built-in row then says where its short links work.
        std::function<bool()> first_local_batch;
    };

    // The window's controls the batch reads and changes.
    struct Widgets {
        QPlainTextEdit* long_links; // 编辑框1: the entries
        QPlainTextEdit* results;    // 编辑框2: a line per entry
        QPushButton* shorten;       // 按钮2: starts and stops
        QCheckBox* delay;           // 选择框1: a pause between requests
        std::array<QRadioButton*, services::slot_count> services; // 单选框1..6, by service
        ProgressRow* progress = nullptr; // 进度行: the batch's done/total, pace and time left
    };

    BatchPanel(MainWindow& window, Widgets widgets, Source source);
    ~BatchPanel();
    BatchPanel(const BatchPanel&) = delete;
    BatchPanel& operator=(const BatchPanel&) = delete;

    // 按钮2: starts a batch over the long-link box through the checked
    // service, or stops the one running. Returns the entries started with
    // (empty when nothing started).
    std::vector<std::string> shorten_or_stop();
    [[nodiscard]] bool running() const { return running_; }
    // Stops the running batch: the request in flight is aborted, the lines
    // shown stay, and the window is usable again once it has wound down.
    void stop();

    // Whether the last batch has failed or unreached links and nothing runs.
    [[nodiscard]] bool can_retry() const;
    // Runs the last batch's failed and unreached links again through the
    // same row; each new line takes the place of its entry's line.
    void retry();
    // The last batch's records, in order of the entries; empty when none.
    [[nodiscard]] const std::vector<shorten::LinkRecord>& records() const { return last_.records; }
    // Forgets the last batch (the short-link box was cleared).
    void forget();
    // What a failure line of the results box shows of its reason (in the
    // window's words, over the core's in the tooltip); empty for any other
    // line. Lines are known from their text, blanks at the ends ignored,
    // until forget().
    [[nodiscard]] FailureNote failure_note(const QString& line) const;
    // Whether a batch ended, or was asked to stop, within the last second:
    // a key pressed once too often then does nothing.
    [[nodiscard]] bool just_ended() const;

private:
    class Sink;

    void start(shorten::BatchInput input, bool retry);
    void set_busy(bool busy);
    void show_caption();
    void on_outcome(std::uint64_t run, const shorten::LinkRecord& record);
    void on_progress(std::uint64_t run, int done, int total);
    void on_rate_limited(std::uint64_t run, bool waiting);
    void on_finished(std::uint64_t run, std::vector<shorten::LinkRecord> records);
    void tell_whole_failure(bool stopped);

    MainWindow& window_;
    Widgets widgets_;
    Source source_;

    struct Last {
        shorten::BatchInput input;              // what the last batch was given
        std::vector<shorten::LinkRecord> records; // every entry it sent, in order
        int first_line = 0;                     // its first line in 编辑框2
    } last_;

    bool running_ = false;
    bool retrying_ = false;
    std::uint64_t run_ = 0; // which run the posted reports belong to
    std::stop_source stop_;
    int done_ = 0;
    int total_ = 0;
    bool waiting_ = false;
    bool problem_told_ = false;         // a message about this run's whole batch was shown
    QHash<QString, FailureNote> notes_; // failure_note's, by the failure line
    std::vector<QWidget*> disabled_; // what the batch disabled, to enable again
    std::chrono::steady_clock::time_point ended_{}; // the last end or stop request
    std::atomic<bool> history_problem_told_{false}; // a history that cannot be opened is told once a run
};

} // namespace quenmark::ui
