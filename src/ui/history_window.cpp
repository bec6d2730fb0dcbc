#include "ui/history_window.h"

#include "history/store.h"
#include "platform/files.h"
#include "records/records.h"
#include "text/clean.h"
#include "ui/app_state.h"
#include "ui/batch_panel.h"
#include "ui/colours.h"
#include "ui/file_dialog.h"
#include "ui/import_panel.h"
#include "ui/language.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/qt_text.h"
#include "ui/window_setup.h"

#include <QAbstractTableModel>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quenmark::ui {
namespace {

using history::Entry;

// The filter's pause after a key before it asks again.
constexpr int filter_pause_ms = 150;

// How the reader found the history file before a job.
struct Access {
    enum class State { open, missing, unusable };
    State state = State::missing;
    std::string problem; // unusable: why, starting with the path
};

// The window's reader: one thread of the main window's (so that it is
// joined before the main window goes) with the history open, running the
// window's jobs in the order given. The window and the thread share it.
class Reader {
public:
    using Job = std::function<void(history::Store* store, const Access& access)>;

    void post(Job job)
    {
        {
            const std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

    // The window has gone: jobs not started are dropped, the thread ends.
    void close()
    {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
            jobs_.clear();
        }
        ready_.notify_one();
    }

    // The thread's body. The file is opened at the first job that finds
    // it, never made: until then each job finds it missing or unusable.
    void run(std::stop_token stop)
    {
        const Result<std::string> path = history::history_file();
        std::optional<history::Store> store;
        Access access;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                if (!ready_.wait(lock, stop, [this] { return closed_ || !jobs_.empty(); }) || closed_)
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            if (!store)
                access = open(path, store);
            job(store ? &*store : nullptr, access);
        }
    }

private:
    static Access open(const Result<std::string>& path, std::optional<history::Store>& store)
    {
        if (!path)
            return {Access::State::unusable, path.error().reason};
        std::error_code failed;
        if (!std::filesystem::exists(*path, failed) && !failed)
            return {Access::State::missing, {}};
        Result<history::Store> opened = history::Store::open(*path);
        if (!opened)
            return {Access::State::unusable, opened.error().reason};
        store.emplace(std::move(*opened));
        return {Access::State::open, {}};
    }

    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<Job> jobs_;
    bool closed_ = false;
};

enum Column { time_column, service_column, link_column, short_column, state_column, column_count };

// A record's texts as its cells and tooltips show them: cleaned as all text
// from outside is (no control or bidirectional character acts, nothing
// hides) and cut at history_shown_chars, so that a huge link costs the view
// no time. Made on the reader's thread, with the page.
struct ShownTexts {
    QString caption;
    QString link;
    QString short_link;
    QString reason;
};

ShownTexts shown_texts(const Entry& entry)
{
    const auto shown = [](const std::string& text) {
        return from_utf8(text::clean_text(text, {}, history_shown_chars));
    };
    return {.caption = shown(entry.caption),
            .link = shown(entry.record.link),
            .short_link = shown(entry.record.short_link),
            .reason = shown(entry.record.reason)};
}

QString state_text(const shorten::LinkRecord& record)
{
    switch (record.state) {
    case shorten::RecordState::succeeded:
        return record.reused ? ui_text("成功（历史）") : ui_text("成功");
    case shorten::RecordState::failed:
        return ui_text("失败");
    case shorten::RecordState::unreached:
        break;
    }
    return ui_text("未处理");
}

// The records read so far, a page at a time: the view asks for the next
// page when it is scrolled to the end, and `fetch` reads it off the
// user-interface thread; it arrives through append().
class HistoryModel final : public QAbstractTableModel {
public:
    explicit HistoryModel(QObject* parent) : QAbstractTableModel(parent) {}

    std::function<void()> fetch;

    [[nodiscard]] const Entry& entry(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
    [[nodiscard]] int size() const { return static_cast<int>(rows_.size()); }

    // `rows` with their shown texts, one for each.
    void reset(std::vector<Entry> rows, std::vector<ShownTexts> shown, bool more)
    {
        beginResetModel();
        rows_ = std::move(rows);
        shown_ = std::move(shown);
        more_ = more;
        fetching_ = false;
        endResetModel();
    }

    void append(std::vector<Entry> rows, std::vector<ShownTexts> shown, bool more)
    {
        fetching_ = false;
        more_ = more;
        if (rows.empty())
            return;
        beginInsertRows({}, size(), size() + static_cast<int>(rows.size()) - 1);
        rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        shown_.insert(shown_.end(), std::make_move_iterator(shown.begin()), std::make_move_iterator(shown.end()));
        endInsertRows();
    }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : size(); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : column_count; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= size())
            return {};
        const Entry& e = entry(index.row());
        const ShownTexts& shown = shown_.at(static_cast<std::size_t>(index.row()));
        if (role == Qt::DisplayRole) {
            switch (index.column()) {
            case time_column:
                return QDateTime::fromSecsSinceEpoch(e.time).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
            case service_column:
                return shown.caption;
            case link_column:
                return shown.link;
            case short_column:
                return shown.short_link;
            case state_column:
                return state_text(e.record);
            default:
                return {};
            }
        }
        if (role == Qt::ToolTipRole) {
            // Links too long for their column, and why one failed; text
            // from outside, cleaned, never read as markup.
            switch (index.column()) {
            case link_column:
                return plain_tooltip(shown.link);
            case short_column:
                return plain_tooltip(shown.short_link);
            case state_column:
                return plain_tooltip(shown.reason);
            default:
                return {};
            }
        }
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        switch (section) {
        case time_column:
            return ui_text("时间");
        case service_column:
            return ui_text("服务");
        case link_column:
            return ui_text("长链接");
        case short_column:
            return ui_text("短链接");
        case state_column:
            return ui_text("状态");
        default:
            return {};
        }
    }

    bool canFetchMore(const QModelIndex& parent) const override
    {
        return !parent.isValid() && more_ && !fetching_ && fetch;
    }

    void fetchMore(const QModelIndex& parent) override
    {
        if (!canFetchMore(parent))
            return;
        fetching_ = true;
        fetch();
    }

private:
    std::vector<Entry> rows_;
    std::vector<ShownTexts> shown_; // one for each of rows_
    bool more_ = false;
    bool fetching_ = false;
};

// Ctrl+C in the table: the window's copy instead of the view's own.
class CopyKeyFilter final : public QObject {
public:
    CopyKeyFilter(std::function<void()> copy, QObject* parent) : QObject(parent), copy_(std::move(copy)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
        if (key && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            if (event->type() == QEvent::KeyPress)
                copy_();
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> copy_;
};

class HistoryWindow final : public QWidget {
public:
    explicit HistoryWindow(MainWindow& owner);
    ~HistoryWindow() override;
    HistoryWindow(const HistoryWindow&) = delete;
    HistoryWindow& operator=(const HistoryWindow&) = delete;

private:
    // What one query found: its first page, then (in a second answer) how
    // many records it lets through.
    struct Page {
        std::uint64_t generation = 0;
        Access access;
        std::string problem; // the query failed
        std::vector<Entry> rows;
        std::vector<ShownTexts> shown; // one for each row
    };
    // The first page of records `filter` lets through, read on the reader
    // from `store` (none when the history cannot be read).
    [[nodiscard]] static Page read_page(history::Store* store, const history::Filter& filter,
                                        std::uint64_t generation, const Access& access)
    {
        Page page{.generation = generation, .access = access, .problem = {}, .rows = {}, .shown = {}};
        if (store != nullptr) {
            Result<std::vector<Entry>> rows = store->page(filter, 0, history_page_rows);
            if (rows)
                page.rows = std::move(*rows);
            else
                page.problem = rows.error().reason;
        }
        page.shown.reserve(page.rows.size());
        for (const Entry& entry : page.rows)
            page.shown.push_back(shown_texts(entry));
        return page;
    }

    void build();
    // Runs `job` on the reader; what it hands to its `answer` runs here,
    // on the user-interface thread, while this window still exists.
    template <typename Job>
    void on_reader(Job job);
    void query(QString note = {});
    void fetch_more();
    void show_page(Page page, bool first);
    void show_count(std::uint64_t generation, const history::Count& count);
    void show_problem(const Access& access, const std::string& problem);
    void update_buttons();

    [[nodiscard]] std::vector<int> selected_rows() const;
    void copy_selected();
    void copy_row(int row);
    void export_rows();
    void load_batch();
    void load_links(const std::vector<std::string>& links);
    void remove_selected();
    void clear_all();
    void tell(const QString& text);

    MainWindow& owner_;
    std::shared_ptr<Reader> reader_ = std::make_shared<Reader>();
    HistoryModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* load_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* clear_ = nullptr;
    QTimer pause_;

    std::uint64_t generation_ = 0; // the query the table shows, or waits for
    history::Filter filter_now_;   // that query's filter
    QString note_;                 // shown instead of the count once the query answers
    Access::State state_ = Access::State::missing;
};

HistoryWindow::HistoryWindow(MainWindow& owner) : QWidget(&owner), owner_(owner)
{
    setObjectName(QStringLiteral("历史记录"));
    set_up_window(*this, ui_text("历史记录"), {780, 460}, true);
    setAttribute(Qt::WA_DeleteOnClose);
    build();
    owner_.start_worker([reader = reader_](std::stop_token stop) { reader->run(stop); });
    query();
}

HistoryWindow::~HistoryWindow()
{
    reader_->close();
}

void HistoryWindow::build()
{
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("历史记录.查找"));
    filter_->setPlaceholderText(ui_text("查找链接的一部分"));
    make_placeholder_readable(*filter_);
    filter_->setClearButtonEnabled(true);

    model_ = new HistoryModel(this);
    model_->fetch = [this] { fetch_more(); };
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("历史记录.表格"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setAlternatingRowColors(true);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView* head = table_->horizontalHeader();
    head->setHighlightSections(false);
    head->setSectionResizeMode(QHeaderView::Interactive);
    head->setSectionResizeMode(link_column, QHeaderView::Stretch);
    const int padding = 24;
    const QFontMetrics metrics = fontMetrics();
    head->resizeSection(time_column, metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00")) + padding);
    head->resizeSection(service_column, metrics.horizontalAdvance(QStringLiteral("0")) * 14 + padding);
    head->resizeSection(short_column, metrics.horizontalAdvance(QStringLiteral("https://example.org/abcdef")) + padding);
    head->resizeSection(state_column, std::max(metrics.horizontalAdvance(state_text({.state = shorten::RecordState::succeeded,
                                                                                      .reused = true})),
                                               metrics.horizontalAdvance(ui_text("状态")))
                                          + padding);
    table_->installEventFilter(new CopyKeyFilter([this] { copy_selected(); }, table_));

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("历史记录.状态"));
    status_->setTextFormat(Qt::PlainText); // it may quote a file's reason
    status_->setMinimumWidth(80);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    const auto button = [this](const char* caption, const char* name) {
        auto* b = new QPushButton(ui_text(caption), this);
        b->setObjectName(QString::fromUtf8(name));
        b->setAutoDefault(false);
        return b;
    };
    load_ = button("载入到窗口", "历史记录.载入");
    load_->setToolTip(ui_text("把所选行那一批的长链接放回长链接框"));
    export_ = button("导出…", "历史记录.导出");
    export_->setToolTip(ui_text("把所选行（未选时为列出的全部）导出为 CSV"));
    remove_ = button("删除所选", "历史记录.删除");
    clear_ = button("清空历史…", "历史记录.清空");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(filter_);
    layout->addWidget(table_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(status_, 1);
    for (QPushButton* b : {load_, export_, remove_, clear_})
        bottom->addWidget(b);
    layout->addLayout(bottom);

    pause_.setSingleShot(true);
    pause_.setInterval(filter_pause_ms);
    connect(&pause_, &QTimer::timeout, this, [this] { query(); });
    connect(filter_, &QLineEdit::textChanged, this, [this] { pause_.start(); });
    connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            copy_row(index.row());
    });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { update_buttons(); });
    connect(load_, &QPushButton::clicked, this, [this] { load_batch(); });
    connect(export_, &QPushButton::clicked, this, [this] { export_rows(); });
    connect(remove_, &QPushButton::clicked, this, [this] { remove_selected(); });
    connect(clear_, &QPushButton::clicked, this, [this] { clear_all(); });
    // Records written since (a batch that ran meanwhile) show on F5.
    auto* refresh = new QShortcut(QKeySequence::Refresh, this);
    refresh->setContext(Qt::WindowShortcut);
    connect(refresh, &QShortcut::activated, this, [this] { query(); });
    auto* remove_key = new QShortcut(QKeySequence::Delete, table_);
    remove_key->setContext(Qt::WidgetShortcut);
    connect(remove_key, &QShortcut::activated, this, [this] { remove_selected(); });
    filter_->setFocus();
    update_buttons();
}

template <typename Job>
void HistoryWindow::on_reader(Job job)
{
    // The answer goes through the main window's own queue, which is
    // emptied only while this reader's thread may still post to it.
    auto answer = [&owner = owner_, window = QPointer<HistoryWindow>(this)](std::function<void(HistoryWindow&)> call) {
        owner.post_to_ui([window, call = std::move(call)] {
            if (window)
                call(*window);
        });
    };
    reader_->post([job = std::move(job), answer = std::move(answer)](history::Store* store, const Access& access) mutable {
        job(store, access, answer);
    });
}

void HistoryWindow::query(QString note)
{
    pause_.stop();
    const std::uint64_t generation = ++generation_;
    note_ = std::move(note);
    filter_now_ = {.text = to_utf8(filter_->text().trimmed()), .since = 0};
    if (model_->size() == 0 && state_ == Access::State::missing)
        status_->setText(ui_text("正在读取…"));
    on_reader([generation, filter = filter_now_](history::Store* store, const Access& access, const auto& answer) {
        Page page = read_page(store, filter, generation, access);
        const bool read = store != nullptr && page.problem.empty();
        answer([page = std::move(page)](HistoryWindow& w) mutable { w.show_page(std::move(page), true); });
        if (!read)
            return;
        // The first page shows before the count, which takes longer.
        const Result<history::Count> count = store->count(filter);
        if (count)
            answer([generation, c = *count](HistoryWindow& w) { w.show_count(generation, c); });
    });
}

void HistoryWindow::fetch_more()
{
    const std::uint64_t generation = generation_;
    // The records below the last one shown: as quick far down as at the
    // top, and records a batch adds meanwhile move nothing.
    history::Filter below = filter_now_;
    if (model_->size() > 0)
        below.before = model_->entry(model_->size() - 1).id;
    on_reader([generation, filter = std::move(below)](history::Store* store, const Access& access, const auto& answer) {
        Page page = read_page(store, filter, generation, access);
        answer([page = std::move(page)](HistoryWindow& w) mutable { w.show_page(std::move(page), false); });
    });
}

void HistoryWindow::show_page(Page page, bool first)
{
    if (page.generation != generation_)
        return;
    state_ = page.access.state;
    const bool more = static_cast<int>(page.rows.size()) == history_page_rows;
    if (first)
        model_->reset(std::move(page.rows), std::move(page.shown), more);
    else
        model_->append(std::move(page.rows), std::move(page.shown), more);
    if (state_ != Access::State::open || !page.problem.empty())
        show_problem(page.access, page.problem);
    update_buttons();
}

void HistoryWindow::show_count(std::uint64_t generation, const history::Count& count)
{
    if (generation != generation_)
        return;
    if (!note_.isEmpty()) {
        status_->setText(note_);
        note_.clear();
    } else if (filter_now_.text.empty()) {
        status_->setText(count.records == 0 ? ui_text("历史记录是空的。") : ui_text("共 %1 条记录").arg(count.records));
    } else {
        status_->setText((count.at_least ? ui_text("找到至少 %1 条") : ui_text("找到 %1 条")).arg(count.records));
    }
    status_->setToolTip({});
    update_buttons();
}

void HistoryWindow::show_problem(const Access& access, const std::string& problem)
{
    QString text;
    if (!problem.empty())
        text = ui_text("无法读取历史记录：") + from_utf8(problem);
    else if (access.state == Access::State::missing)
        text = ui_text("还没有保存任何历史记录。");
    else
        text = ui_text("无法读取历史记录：") + from_utf8(access.problem);
    status_->setText(text);
    status_->setToolTip(plain_tooltip(text));
    note_.clear();
}

void HistoryWindow::update_buttons()
{
    const bool open = state_ == Access::State::open;
    const bool selected = table_->selectionModel()->hasSelection();
    load_->setEnabled(open && selected);
    remove_->setEnabled(open && selected);
    export_->setEnabled(open && model_->size() > 0);
    clear_->setEnabled(open);
}

std::vector<int> HistoryWindow::selected_rows() const
{
    std::vector<int> rows;
    const QModelIndexList selected = table_->selectionModel()->selectedRows();
    rows.reserve(static_cast<std::size_t>(selected.size()));
    for (const QModelIndex& index : selected)
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void HistoryWindow::tell(const QString& text)
{
    status_->setText(text);
    status_->setToolTip({});
}

void HistoryWindow::copy_selected()
{
    // One short link a line, CR LF after each, as the short-link box's copy
    // gives them; rows without one (failed, unreached) give nothing.
    QString text;
    int lines = 0;
    for (int row : selected_rows()) {
        const std::string& link = model_->entry(row).record.short_link;
        if (link.empty())
            continue;
        text += from_utf8(link) + QStringLiteral("\r\n");
        ++lines;
    }
    if (lines == 0)
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text);
        tell(ui_count_text("已复制 %n 行", lines));
    }
}

void HistoryWindow::copy_row(int row)
{
    const std::string& link = model_->entry(row).record.short_link;
    if (link.empty())
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(from_utf8(link));
        tell(ui_count_text("已复制 %n 行", 1));
        // The main window says it too, where a copy is always told.
        owner_.show_batch_line(ui_count_text("已复制 %n 行", 1));
    }
}

void HistoryWindow::export_rows()
{
    // The selected rows, oldest first as the history adds them; with none
    // selected, every record the filter lets through, read again in full.
    std::vector<shorten::LinkRecord> chosen;
    const std::vector<int> rows = selected_rows();
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        chosen.push_back(model_->entry(*row).record);
    const bool all = chosen.empty();

    const std::string& last = owner_.state().import_path;
    QString folder = QFileInfo(to_qstring(last)).absolutePath();
    if (last.empty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString proposed = folder + QStringLiteral("/quenmark-history-")
                             + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
                             + QStringLiteral(".csv");
    const QPointer<HistoryWindow> self(this);
    FileDialog::save(this, ui_text("导出历史记录"), QStringLiteral("CSV (*.csv)"), proposed,
                     [self, all, chosen = std::move(chosen), filter = filter_now_](const QString& path) mutable {
                         if (!self)
                             return;
                         self->tell(ui_text("正在导出…"));
                         self->on_reader([all, chosen = std::move(chosen), filter,
                                          file = QFile::encodeName(path).toStdString()](
                                             history::Store* store, const Access& access, const auto& answer) mutable {
                             std::string problem;
                             if (all && store == nullptr)
                                 problem = access.problem;
                             if (all && store != nullptr) {
                                 const Status read = store->each(filter, [&chosen](const Entry& e) {
                                     chosen.push_back(e.record);
                                     return true;
                                 });
                                 if (!read)
                                     problem = read.error().reason;
                             }
                             if (problem.empty()) {
                                 // Numbered afresh in the order written: records of several
                                 // batches would share their numbers, and the file reads back
                                 // as one list of records.
                                 int number = 0;
                                 for (shorten::LinkRecord& record : chosen)
                                     record.number = ++number;
                                 const Status written =
                                     write_file(file, records::to_csv(chosen), document_options);
                                 if (!written)
                                     problem = written.error().reason;
                             }
                             const auto exported = static_cast<qint64>(chosen.size());
                             answer([problem, exported](HistoryWindow& w) {
                                 if (!problem.empty()) {
                                     w.tell({});
                                     MessageBox::show(&w, ui_text("导出失败：") + from_utf8(problem));
                                     return;
                                 }
                                 w.tell(ui_text("已导出 %1 条").arg(exported));
                             });
                         });
                     });
}

void HistoryWindow::load_batch()
{
    const QModelIndex current = table_->currentIndex();
    const std::vector<int> rows = selected_rows();
    if (rows.empty())
        return;
    // The row the user last clicked when it is among the selected ones.
    const int row = current.isValid() && std::binary_search(rows.begin(), rows.end(), current.row()) ? current.row()
                                                                                                     : rows.front();
    on_reader([batch = model_->entry(row).batch](history::Store* store, const Access&, const auto& answer) {
        if (store == nullptr)
            return;
        Result<std::vector<Entry>> entries = store->links_of_batch(batch);
        std::vector<std::string> links;
        std::string problem;
        if (entries) {
            links.reserve(entries->size());
            for (Entry& e : *entries)
                links.push_back(std::move(e.record.link));
        } else {
            problem = entries.error().reason;
        }
        answer([links = std::move(links), problem](HistoryWindow& w) {
            if (!problem.empty())
                w.tell(ui_text("无法读取历史记录：") + from_utf8(problem));
            else
                w.load_links(links);
        });
    });
}

void HistoryWindow::load_links(const std::vector<std::string>& links)
{
    if (links.empty())
        return;
    if (owner_.batch().running() || owner_.imports().busy()) {
        tell(ui_text("正在缩短或导入，结束后再载入。"));
        return;
    }
    if (!owner_.text_of("编辑框1").empty()
        && !MessageBox::ask(this, ui_text("长链接框中已有内容。要换成这一批的 %1 条链接吗？").arg(links.size())))
        return;
    std::string text;
    for (const std::string& link : links)
        text += link + "\r\n";
    owner_.replace_long_links(to_qstring(text));
    tell(ui_text("已载入 %1 条链接").arg(links.size()));
}

void HistoryWindow::remove_selected()
{
    std::vector<std::int64_t> ids;
    for (int row : selected_rows())
        ids.push_back(model_->entry(row).id);
    if (ids.empty() || state_ != Access::State::open)
        return;
    on_reader([ids = std::move(ids)](history::Store* store, const Access&, const auto& answer) {
        if (store == nullptr)
            return;
        const Result<std::int64_t> removed = store->remove(ids);
        const QString note = removed ? ui_text("已删除 %1 条").arg(*removed)
                                     : ui_text("删除失败：") + from_utf8(removed.error().reason);
        answer([note](HistoryWindow& w) { w.query(note); });
    });
}

void HistoryWindow::clear_all()
{
    if (state_ != Access::State::open || !MessageBox::ask(this, ui_text("清空全部历史记录？此操作不能撤销。")))
        return;
    on_reader([](history::Store* store, const Access&, const auto& answer) {
        if (store == nullptr)
            return;
        const Status cleared = store->clear();
        const QString note = cleared ? ui_text("历史记录已清空。")
                                     : ui_text("清空失败：") + from_utf8(cleared.error().reason);
        answer([note](HistoryWindow& w) { w.query(note); });
    });
}

} // namespace

QWidget* make_history_window(MainWindow& owner)
{
    return new HistoryWindow(owner);
}

} // namespace quenmark::ui
