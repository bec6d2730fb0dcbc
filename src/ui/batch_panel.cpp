#include "ui/language.h"
#include "ui/batch_panel.h"

#include "shorten/command.h"
#include "text/encoding.h"
#include "ui/failure_reason.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/progress_row.h"
#include "ui/qt_text.h"

#include <QCheckBox>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolTip>

#include <cstdio>
#include <map>

namespace quenmark::ui {
namespace {

const QString product = QStringLiteral("Quenmark");
// In the window's language, which is known only once the program runs.
QString busy()
{
    return ui_text("Quenmark [处理中]");
}

// The lines a plain text box holds, each ended by a line end.
int line_count(const QPlainTextEdit& box)
{
    const int blocks = box.document()->blockCount();
    return box.document()->lastBlock().text().isEmpty() ? blocks - 1 : blocks;
}

// The most common phrase among the failed records and how many have it;
// nullopt when none failed. Of phrases as common, the first one met.
std::optional<std::pair<QString, int>>
most_common_failure(const std::vector<shorten::LinkRecord>& records)
{
    std::map<QString, int> counts;
    std::optional<std::pair<QString, int>> most;
    for (const shorten::LinkRecord& record : records) {
        if (record.state != shorten::RecordState::failed)
            continue;
        const QString phrase = failure_phrase(record);
        const int count = ++counts[phrase];
        if (!most || count > most->second)
            most = {phrase, count};
    }
    return most;
}

// Shows a failure line's reason when the pointer rests on it in the
// results box.
class FailureTips final : public QObject
{
  public:
    FailureTips(QPlainTextEdit& box, const BatchPanel& panel)
        : QObject(&box), box_(box), panel_(panel)
    {
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip)
            return QObject::eventFilter(watched, event);
        const auto* help = static_cast<QHelpEvent*>(event);
        // The nearest line, if the pointer is on it rather than below the last.
        const QTextCursor cursor = box_.cursorForPosition(help->pos());
        const QRect line = box_.cursorRect(cursor);
        const QString tip = line.top() <= help->pos().y() && help->pos().y() <= line.bottom()
                                ? panel_.failure_note(cursor.block().text()).tooltip
                                : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, box_.viewport());
        return true;
    }

  private:
    QPlainTextEdit& box_;
    const BatchPanel& panel_;
};

} // namespace

QString batch_end_line(const std::vector<shorten::LinkRecord>& records, bool stopped)
{
    if (records.empty())
        return {};
    int succeeded = 0;
    int failed = 0;
    int unreached = 0;
    int reused = 0;
    for (const shorten::LinkRecord& record : records) {
        succeeded += record.state == shorten::RecordState::succeeded ? 1 : 0;
        reused += record.state == shorten::RecordState::succeeded && record.reused ? 1 : 0;
        failed += record.state == shorten::RecordState::failed ? 1 : 0;
        unreached += record.state == shorten::RecordState::unreached ? 1 : 0;
    }
    QString line = (stopped || unreached > 0 ? ui_text("已停止：成功 %1") : ui_text("完成：成功 %1"))
                       .arg(succeeded);
    if (reused > 0)
        line += ui_text("（其中 %1 条来自历史）").arg(reused);
    if (failed > 0 || !(stopped || unreached > 0))
        line += ui_text("，失败 %1").arg(failed);
    if (const auto most = most_common_failure(records))
        line += ui_text("（%1 条：%2）").arg(most->second).arg(most->first);
    if (unreached > 0)
        line += ui_text("，未处理 %1").arg(unreached);
    return line;
}

// Hands a running batch's reports to the user-interface thread, tagged
// with the run they belong to, so that a late report of an earlier run is
// never taken for the current one.
class BatchPanel::Sink final : public shorten::BatchSink {
public:
    Sink(MainWindow& window, BatchPanel& panel, std::uint64_t run, int service, std::string caption)
        : window_(window), panel_(panel), run_(run), service_(service), caption_(std::move(caption))
    {
    }

    void outcome(const shorten::LinkRecord& record) override
    {
        if (record.state == shorten::RecordState::failed) {
            // The reason is for whoever runs the program from a terminal.
            const std::string line = "quenmark: service " + std::to_string(service_) + ", link "
                                     + std::to_string(record.number) + " [" + shorten::shown_link(record.link)
                                     + "]: " + record.reason + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
        window_.post_to_ui([&panel = panel_, run = run_, record] { panel.on_outcome(run, record); });
    }

    void progress(int done, int total) override
    {
        window_.post_to_ui([&panel = panel_, run = run_, done, total] { panel.on_progress(run, done, total); });
    }

    void rate_limited(bool waiting) override
    {
        window_.post_to_ui([&panel = panel_, run = run_, waiting] { panel.on_rate_limited(run, waiting); });
    }

    void problem(const std::string& message) override
    {
        window_.post_to_ui([&window = window_, &panel = panel_, run = run_, message] {
            if (run == panel.run_)
                panel.problem_told_ = true;
            // The caption's progress is over once a problem stops the batch.
            window.setWindowTitle(product);
            MessageBox::show(&window, QString::fromStdString(message));
        });
    }

    // One message for the whole batch; the refused link's own line and the
    // unsent ones' reasons are in the records.
    void key_refused(const shorten::LinkRecord& refused) override
    {
        const QString message = ui_text("第 %1 个服务（%2）拒绝了密钥，其余链接未发送：%3\n请在 "
                                        "服务设置 中检查这一行的密钥。")
                                    .arg(service_)
                                    .arg(to_qstring(caption_), to_qstring(refused.reason));
        window_.post_to_ui([&window = window_, &panel = panel_, run = run_, message] {
            if (run == panel.run_)
                panel.problem_told_ = true;
            MessageBox::show(&window, message);
        });
    }

private:
    MainWindow& window_;
    BatchPanel& panel_;
    std::uint64_t run_;
    int service_;
    std::string caption_;
};

BatchPanel::BatchPanel(MainWindow& window, Widgets widgets, Source source)
    : window_(window), widgets_(widgets), source_(std::move(source))
{
    if (widgets_.results != nullptr)
        widgets_.results->viewport()->installEventFilter(new FailureTips(*widgets_.results, *this));
}

BatchPanel::~BatchPanel() = default;

std::vector<std::string> BatchPanel::shorten_or_stop()
{
    if (running_) {
        stop();
        return {};
    }
    const std::string box = to_text(widgets_.long_links->toPlainText());
    if (box.empty())
        return {};
    int service = 0;
    for (int n = 1; n <= services::slot_count && service == 0; ++n) {
        if (widgets_.services[static_cast<std::size_t>(n - 1)]->isChecked())
            service = n;
    }
    shorten::BatchInput input = shorten::batch_for(source_.catalogue(), service, box, widgets_.delay->isChecked());
    std::vector<std::string> entries = input.entries;
    if (input.row.number != 0)
        start(std::move(input), false);
    return entries;
}

void BatchPanel::stop()
{
    if (running_) {
        stop_.request_stop();
        ended_ = std::chrono::steady_clock::now();
    }
}

bool BatchPanel::just_ended() const
{
    return std::chrono::steady_clock::now() - ended_ < std::chrono::seconds(1);
}

bool BatchPanel::can_retry() const
{
    return !running_ && std::any_of(last_.records.begin(), last_.records.end(), [](const shorten::LinkRecord& r) {
        return r.state != shorten::RecordState::succeeded;
    });
}

void BatchPanel::retry()
{
    if (!can_retry())
        return;
    shorten::BatchInput input = last_.input;
    // 使用延迟 as it is ticked now, not as it was for the first run.
    input.pause = widgets_.delay->isChecked();
    input.only.clear();
    for (const shorten::LinkRecord& record : last_.records) {
        if (record.state != shorten::RecordState::succeeded)
            input.only.push_back(record.number);
    }
    start(std::move(input), true);
}

void BatchPanel::forget()
{
    if (!running_) {
        last_ = {};
        notes_.clear();
    }
}

FailureNote BatchPanel::failure_note(const QString& line) const
{
    return notes_.value(line.trimmed());
}

void BatchPanel::start(shorten::BatchInput input, bool retry)
{
    QPlainTextEdit* box = widgets_.results;
    running_ = true;
    retrying_ = retry;
    const std::uint64_t run = ++run_;
    if (!retry)
        last_ = {.input = input, .first_line = box != nullptr ? line_count(*box) : 0};
    done_ = 0;
    total_ = 0;
    waiting_ = false;
    problem_told_ = false;
    set_busy(true);
    show_caption();
    if (widgets_.progress != nullptr)
        widgets_.progress->begin(0);

    stop_ = std::stop_source();
    window_.start_worker([this, run, stop = stop_, input = std::move(input), options = source_.options(),
                          use = source_.history ? source_.history() : history::Use{}](
                             std::stop_token closing) mutable {
        // Closing the window stops the batch as the stop button does.
        const std::stop_callback stop_on_close(closing, [&stop] { stop.request_stop(); });
        Sink sink(window_, *this, run, input.row.number, input.row.caption);
        // Here, off the user-interface thread: old records pruned, the links
        // this row shortened before looked up, and every record written.
        history::BatchHistory kept(use, input);
        if (!kept.problem().empty() && !history_problem_told_.exchange(true))
            sink.problem(to_text(ui_text("历史记录本次关闭：%1").arg(to_qstring(kept.problem()))));
        const auto stopped_writing = [](const std::string& reason) {
            return to_text(ui_text("历史记录已停止写入：%1").arg(to_qstring(reason)));
        };
        history::RecordingSink recording(sink, kept, stopped_writing);
        std::vector<shorten::LinkRecord> records = shorten::run_batch(input, recording, stop.get_token(), options);
        if (const std::optional<std::string> failed = kept.finish())
            sink.problem(stopped_writing(*failed));
        window_.post_to_ui([this, run, records = std::move(records)]() mutable {
            on_finished(run, std::move(records));
        });
    },
    // A batch that failed on the way ends as a stopped one would.
    [this, run](bool failed) {
        if (failed)
            on_finished(run, {});
    });
}

void BatchPanel::set_busy(bool is_busy)
{
    QPushButton* button = widgets_.shorten;
    QPlainTextEdit* links = widgets_.long_links;
    if (is_busy) {
        // Everything but the stop button waits for the batch; the two boxes
        // stay to be scrolled and read in their own colours, read-only, and
        // the progress shows in its own.
        QWidget* results_group = widgets_.results->parentWidget();
        QWidget* links_group = links->parentWidget();
        QList<QWidget*> children = window_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        children += results_group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        children += links_group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* child : children) {
            if (child != button && child != results_group && child != widgets_.results && child != links_group &&
                child != links && child != widgets_.progress && !child->isWindow() && child->isEnabled()) {
                child->setEnabled(false);
                disabled_.push_back(child);
            }
        }
        links->setReadOnly(true);
    } else {
        for (QWidget* child : disabled_)
            child->setEnabled(true);
        disabled_.clear();
        links->setReadOnly(false);
    }
    if (button != nullptr)
        button->setText(is_busy ? ui_text("停止") : ui_text("一键缩短"));
    if (!is_busy)
        window_.update_shorten_button();
}

void BatchPanel::show_caption()
{
    if (!running_)
        window_.setWindowTitle(product);
    else if (waiting_)
        window_.setWindowTitle(busy() + ui_text(" 等待限流"));
    else
        window_.setWindowTitle(busy() + QStringLiteral(" %1/%2").arg(done_).arg(total_));
}

void BatchPanel::on_outcome(std::uint64_t run, const shorten::LinkRecord& record)
{
    QPlainTextEdit* box = widgets_.results;
    // An entry a refused key kept from being sent has no line, and a retry
    // leaves its earlier one as it was.
    if (run != run_ || box == nullptr || record.state == shorten::RecordState::unreached)
        return;
    const QString line = to_qstring(record.line);
    if (record.state == shorten::RecordState::failed)
        notes_[line.trimmed()] = ui::failure_note(record);
    if (!retrying_) {
        window_.append_text("编辑框2", record.line);
        return;
    }
    // A retry: the new line takes the place its entry has among the lines.
    int index = last_.first_line;
    for (shorten::LinkRecord& old : last_.records) {
        if (old.number != record.number) {
            index += old.state != shorten::RecordState::unreached ? 1 : 0;
            continue;
        }
        QTextCursor cursor(box->document()->findBlockByNumber(index));
        if (old.state == shorten::RecordState::failed) {
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.insertText(line.chopped(line.endsWith(QLatin1Char('\n')) ? 1 : 0));
        } else {
            cursor.insertText(line);
        }
        old = record;
        return;
    }
}

void BatchPanel::on_progress(std::uint64_t run, int done, int total)
{
    if (run != run_)
        return;
    done_ = done;
    total_ = total;
    show_caption();
    if (widgets_.progress != nullptr)
        widgets_.progress->advance(done, total);
}

void BatchPanel::on_rate_limited(std::uint64_t run, bool waiting)
{
    if (run != run_)
        return;
    waiting_ = waiting;
    show_caption();
}

void BatchPanel::on_finished(std::uint64_t run, std::vector<shorten::LinkRecord> records)
{
    if (run != run_)
        return;
    if (!retrying_)
        last_.records = std::move(records);
    const bool stopped = stop_.stop_requested();
    running_ = false;
    retrying_ = false;
    ended_ = std::chrono::steady_clock::now();
    set_busy(false);
    show_caption();
    if (widgets_.progress != nullptr)
        widgets_.progress->end();
    QString end_line = batch_end_line(last_.records, stopped);
    // The first batch through a built-in row that gave short links says
    // where they work.
    const bool any_short =
        std::any_of(last_.records.begin(), last_.records.end(), [](const shorten::LinkRecord& r) {
            return r.state == shorten::RecordState::succeeded;
        });
    if (last_.input.row.bundled_server && any_short && source_.first_local_batch &&
        source_.first_local_batch())
        end_line +=
            QLatin1Char('\n') + ui_text("内置服务的短链接只能在本机打开（经本机的本地服务器）；要分"
                                        "享给别人，请在 服务设置 中换用自己的服务。");
    window_.show_batch_line(end_line);
    tell_whole_failure(stopped);
}

void BatchPanel::tell_whole_failure(bool stopped)
{
    const std::vector<shorten::LinkRecord>& records = last_.records;
    const auto most = most_common_failure(records);
    // One link's failure is told by the end line; a message already shown
    // (a refused key, a server that did not start) said it for the batch.
    if (stopped || problem_told_ || records.size() < 2 || !most ||
        most->second != static_cast<int>(records.size()))
        return;
    const shorten::ServiceSpec& row = last_.input.row;
    MessageBox::show(&window_,
                     ui_text("这一批的 %1 条链接都没有缩短：%2。\n请在 服务设置 中检查第 %3 "
                             "个服务（%4），或换用另一个服务。")
                         .arg(most->second)
                         .arg(most->first)
                         .arg(row.number)
                         .arg(from_utf8(row.caption)),
                     MessageBox::Icon::warning, from_utf8(records.front().reason));
}

} // namespace quenmark::ui
