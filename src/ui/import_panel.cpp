#include "ui/language.h"
#include "ui/import_panel.h"

#include "intake/import.h"
#include "ui/batch_panel.h"
#include "ui/main_window.h"
#include "ui/progress_row.h"
#include "ui/qt_text.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>

namespace quenmark::ui {
namespace {

constexpr int narrow_button = 60;

// Shows `status` on 透明标签1, over the narrowed 按钮1; an empty status
// hides it and widens the button again.
void show_status(const ImportPanel::Widgets& widgets, const QString& status)
{
    QLabel* label = widgets.status;
    QPushButton* button = widgets.import;
    label->setText(status);
    label->setVisible(!status.isEmpty());
    // Wide, the button reaches as far right as the label does.
    const int wide_button = label->geometry().right() + 2 - button->x();
    button->resize(status.isEmpty() ? wide_button : narrow_button, button->height());
}

} // namespace

// Hands an import's reports to the user-interface thread.
class ImportPanel::Sink final : public intake::ImportSink {
public:
    Sink(MainWindow& window, Widgets widgets) : window_(window), widgets_(widgets) {}

    void append(std::string lines) override { window_.append_text("编辑框1", std::move(lines)); }
    void wait_shown() override { window_.sync(); }
    void refused(intake::Refusal why) override
    {
        const QString status = why == intake::Refusal::too_large ? ui_text("文件超过 64 MB，未导入")
                                                                 : ui_text("文件中有过长的行，未导入");
        window_.post_to_ui([widgets = widgets_, status] { show_status(widgets, status); });
    }
    void filtered(std::int32_t skipped) override
    {
        const QString status =
            skipped > 0 ? ui_text("有 %1 处是重复的，已帮您过滤").arg(skipped) : QString();
        window_.post_to_ui([widgets = widgets_, status] { show_status(widgets, status); });
    }
    void progress(std::size_t done, std::size_t total) override
    {
        if (widgets_.progress == nullptr)
            return;
        window_.post_to_ui([row = widgets_.progress, done = static_cast<int>(done), total = static_cast<int>(total)] {
            row->advance(done, total);
        });
    }

private:
    MainWindow& window_;
    Widgets widgets_;
};

ImportPanel::ImportPanel(MainWindow& window, Widgets widgets) : window_(window), widgets_(widgets)
{
    // What an import reported is about the box as that import left it: a
    // change made since (a ×, a paste, a line typed) leaves it stale.
    stale_status_ = QObject::connect(
        widgets_.long_links->document(), &QTextDocument::contentsChange, widgets_.status,
        [this](int, int removed, int added) {
            if (!running_ && (removed != 0 || added != 0) && !widgets_.status->isHidden())
                show_status(widgets_, {});
        });
}

ImportPanel::~ImportPanel()
{
    QObject::disconnect(stale_status_);
}

void ImportPanel::enqueue(std::string path)
{
    queue_.push_back(std::move(path));
    start_next();
    window_.update_shorten_button();
}

void ImportPanel::start_next()
{
    if (running_ || queue_.empty())
        return;
    const bool filter = widgets_.filter->isChecked();
    // Only the filter reads the box's text: a large box costs a moment of
    // this thread to copy.
    const QTextDocument& box = *widgets_.long_links->document();
    intake::ImportInput input{
        .path = std::move(queue_.front()),
        .box = filter ? to_text(widgets_.long_links->toPlainText()) : std::string(),
        .filter = filter,
        .open_line = box.lastBlock().length() > 1}; // more than its block's end
    queue_.pop_front();
    running_ = true;
    show_status(widgets_, {}); // this import reports anew
    // An import is no edit to take back a piece at a time, and recording
    // its appends for undo costs time and memory for every line; the box's
    // earlier steps go with it, as when a whole text is set.
    widgets_.long_links->setUndoRedoEnabled(false);
    // A short import ends before the row would show. A file dropped during
    // a batch leaves the row to the batch.
    Widgets shown = widgets_;
    if (window_.batch().running())
        shown.progress = nullptr;
    if (shown.progress != nullptr)
        shown.progress->begin(0, std::chrono::milliseconds(500));
    window_.start_worker(
        [this, shown, input = std::move(input)](std::stop_token stop) {
            Sink sink(window_, shown);
            intake::import_links(input, sink, stop);
        },
        [this, row = shown.progress](bool) {
            running_ = false;
            widgets_.long_links->setUndoRedoEnabled(true);
            if (row != nullptr)
                row->end();
            start_next();
            window_.update_shorten_button();
        });
}

} // namespace quenmark::ui
