// The main window's controls: where each one stands, and what it starts.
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
#include "ui/progress_row.h"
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
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>
#include <QStyle>
#include <QStyleOptionButton>
#include <QThread>
#include <QToolButton>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <string>

namespace quenmark::ui {
namespace {

QPlainTextEdit* make_box(QWidget* parent, bool read_only)
{
    auto* box = new QPlainTextEdit(parent);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    box->setTabChangesFocus(true);
    if (read_only) {
        box->setReadOnly(true);
        box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    return box;
}

// Calls `act` for a key that `matches` in the widget it watches: the undo
// key in a read-only box, which has no undo of its own to take it, and the
// clear key of the results box.
class KeyFilter final : public QObject {
public:
    KeyFilter(std::function<bool(const QKeyEvent&)> matches, std::function<void()> act, QObject* parent)
        : QObject(parent), matches_(std::move(matches)), act_(std::move(act))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && matches_(*static_cast<QKeyEvent*>(event))) {
            act_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(const QKeyEvent&)> matches_;
    std::function<void()> act_;
};

} // namespace

void MainWindow::build_layout()
{
    set_up_window(*this, QStringLiteral("Quenmark"), {456, 327}, true);

    auto* long_group = place(new QGroupBox(ui_text("长链接"), this), "分组框1", 8, 8, 272, 153);
    long_links_box_ = place(make_box(long_group, false), "编辑框1", 7, 18, 257, 106);
    auto* import = place(new QPushButton(ui_text("导入"), long_group), "按钮1", 6, 127, 259, 20);
    import_button_ = import;
    // Created after 按钮1 so that it lies above the button once the import
    // narrows the button and shows it.
    auto* status = place(new QLabel(long_group), "透明标签1", 72, 128, 192, 20);
    status->setTextFormat(Qt::PlainText); // it may name the imported file
    status->setAlignment(Qt::AlignCenter);
    status->hide();
    import_status_ = status;
    auto* clear_long = place(new QPushButton(QStringLiteral("×"), long_group), "按钮6", 249, 3, 16, 14);

    auto* short_group =
        place(new QGroupBox(ui_text("被缩短的链接"), this), "分组框2", 8, 168, 272, 122);
    short_links_box_ = place(make_box(short_group, true), "编辑框2", 8, 19, 255, 96);
    auto* clear_short = place(new QPushButton(QStringLiteral("×"), short_group), "按钮5", 248, 4, 16, 14);
    // Shown only once a batch has ended, in room the box gives up for it.
    batch_line_ = place(new QLabel(short_group), "透明标签2", 8, 99, 255, 16);
    batch_line_->setTextFormat(Qt::PlainText);
    batch_line_->setWordWrap(true); // a reason or a note may need a second line
    batch_line_->hide();
    // Above the end line, in room the box gives up for it while work goes on.
    progress_ = place(new ProgressRow(short_group, [this] { lay_out(); }), "进度行", 8, 99, 255, 16);

    auto* shorten = place(new QPushButton(ui_text("一键缩短"), this), "按钮2", 289, 16, 156, 64);
    shorten->setFont(layout_font(16));
    shorten_button_ = shorten;
    auto* copy = place(new QPushButton(ui_text("全部复制"), this), "按钮3", 289, 88, 80, 32);
    auto* paired = place(new QPushButton(ui_text("指定复制"), this), "按钮4", 376, 88, 69, 32);
    filter_box_ = place(new QCheckBox(ui_text("导入过滤"), this), "选择框2", 290, 136, 72, 24);
    delay_box_ = place(new QCheckBox(ui_text("使用延迟"), this), "选择框1", 370, 136, 70, 24);
    // Never narrower than their captions need in the font at hand.
    for (QCheckBox* box : {filter_box_, delay_box_})
        box->resize(std::max(box->width(), box->sizeHint().width()), box->height());

    // Radio buttons sharing a parent form one group: checking one unchecks
    // the others.
    auto* services = place(new QGroupBox(ui_text("选择域名"), this), "分组框3", 290, 168, 151, 122);
    struct RadioPlace {
        const char* name;
        int service, x, y, w;
    };
    constexpr RadioPlace radios[] = {
        {"单选框3", 3, 9, 18, 48},  {"单选框2", 2, 89, 18, 48}, {"单选框6", 6, 9, 42, 64},
        {"单选框5", 5, 89, 42, 48}, {"单选框1", 1, 9, 66, 69},  {"单选框4", 4, 89, 66, 48},
    };
    for (const RadioPlace& radio : radios) {
        auto* button = place(new QRadioButton(services), radio.name, radio.x, radio.y, radio.w, 24);
        button->setChecked(radio.service == 3);
        service_buttons_[static_cast<std::size_t>(radio.service - 1)] = button;
    }
    // Tab enters the group on the ticked service (the arrow keys move among
    // them and tick as they go): only that one takes focus from Tab.
    for (QRadioButton* button : service_buttons_) {
        const auto follow = [button](bool ticked) { button->setFocusPolicy(ticked ? Qt::StrongFocus : Qt::ClickFocus); };
        follow(button->isChecked());
        connect(button, &QRadioButton::toggled, button, follow);
    }
    auto* about = place(new HyperlinkLabel(ui_text("关于"), services), "超级链接框1", 23, 94, 36, 24);
    auto* notice = place(new HyperlinkLabel(ui_text("使用须知"), services), "超级链接框2", 75, 94, 54, 24);

    const Built built{long_group, import, status, clear_long, short_group, clear_short,
                      shorten, copy, paired, services, about, notice};
    connect_controls(built);
    anchor_controls(built);
    long_links_box_->setFocus();
}

// What the controls of build_layout start.
void MainWindow::connect_controls(const Built& c)
{
    connect(c.import, &QPushButton::clicked, this, [this] {
        if (commands_.import_from_dialog)
            commands_.import_from_dialog();
    });
    connect(c.shorten, &QPushButton::clicked, this, [this] {
        std::vector<std::string> entries = batch_->shorten_or_stop();
        if (!entries.empty())
            state_.long_links = std::move(entries);
    });
    short_links_box_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(short_links_box_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = make_results_menu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(short_links_box_->viewport()->mapToGlobal(at));
    });
    connect(c.paired, &QPushButton::clicked, this, [this] {
        if (commands_.paired_copy)
            commands_.paired_copy();
    });
    connect(c.copy, &QPushButton::clicked, this, [this] { copy_all(); });
    connect(c.clear_short, &QPushButton::clicked, this, [this] { clear_short_links(); });
    connect(c.clear_long, &QPushButton::clicked, this, [this] { clear_long_links(); });
    // The × buttons are for the mouse: out of the tab order, so that Tab,
    // Tab, Space cannot clear a box by accident; Ctrl+Z in the box undoes.
    c.clear_long->setFocusPolicy(Qt::NoFocus);
    c.clear_short->setFocusPolicy(Qt::NoFocus);
    c.clear_long->setToolTip(ui_text("清空长链接（在框内按 Ctrl+Z 可恢复）"));
    c.clear_short->setToolTip(ui_text("清空短链接（在框内按 Ctrl+Z 可恢复）"));
    short_links_box_->installEventFilter(
        new KeyFilter([](const QKeyEvent& key) { return key.matches(QKeySequence::Undo); },
                      [this] { restore_cleared_results(); }, short_links_box_));
    // The keyboard's way to what × does (its entry in the box's menu shows the key).
    short_links_box_->installEventFilter(new KeyFilter(
        [](const QKeyEvent& key) { return QKeySequence(key.keyCombination()) == clear_results_key; },
        [this] {
            if (!batch_->running())
                clear_short_links();
        },
        short_links_box_));
    c.about->on_press([this] { toggle_about(); });
    c.notice->on_press([this] { toggle_notice(); });
}

// How the controls of build_layout follow the window's size.
void MainWindow::anchor_controls(const Built& c)
{
    first_size_ = size();
    const auto anchor = [this](QWidget* widget, bool right, bool wide, Rows moves, Rows grows) {
        anchors_.push_back({widget, widget->geometry(), right, wide, moves, grows});
    };
    anchor(c.long_group, false, true, Rows::none, Rows::top);
    anchor(long_links_box_, false, true, Rows::none, Rows::top);
    anchor(c.import, false, true, Rows::top, Rows::none); // narrow while the import shows its status
    anchor(c.status, false, true, Rows::top, Rows::none);
    anchor(c.clear_long, true, false, Rows::none, Rows::none);
    anchor(c.short_group, false, true, Rows::top, Rows::bottom);
    anchor(short_links_box_, false, true, Rows::none, Rows::bottom);
    anchor(c.clear_short, true, false, Rows::none, Rows::none);
    for (QWidget* right :
         std::initializer_list<QWidget*>{c.shorten, c.copy, c.paired, filter_box_, delay_box_, c.services})
        anchor(right, true, false, Rows::none, Rows::none);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    lay_out();
}

void MainWindow::lay_out()
{
    if (anchors_.empty())
        return;
    const int dx = std::max(0, width() - first_size_.width());
    const int dy = std::max(0, height() - first_size_.height());
    const int top = dy / 2;
    const auto share = [&](Rows rows) {
        switch (rows) {
        case Rows::top:
            return top;
        case Rows::bottom:
            return dy - top;
        case Rows::both:
            return dy;
        case Rows::none:
            break;
        }
        return 0;
    };
    for (const Anchor& a : anchors_) {
        QRect r = a.first;
        r.translate(a.right ? dx : 0, share(a.moves));
        r.setWidth(r.width() + (a.wide ? dx : 0));
        r.setHeight(r.height() + share(a.grows));
        if (a.widget == import_button_ && !import_status_->isHidden())
            r.setWidth(import_button_->width()); // narrowed beside the import's status
        if (a.widget == short_links_box_ && !progress_->isHidden())
            r.setHeight(r.height() - progress_->height() - 1);
        if (a.widget == short_links_box_ && !batch_line_->isHidden()) {
            batch_line_->resize(r.width(), std::max(16, batch_line_->heightForWidth(r.width())));
            r.setHeight(r.height() - batch_line_->height() - 1);
        }
        a.widget->setGeometry(r);
    }
    const QRect box = short_links_box_->geometry();
    int below = box.bottom() + 1;
    progress_->setGeometry(box.x(), below, box.width(), progress_->height());
    if (!progress_->isHidden())
        below += progress_->height() + 1;
    batch_line_->setGeometry(box.x(), below, box.width(), batch_line_->height());
}

void MainWindow::show_batch_line(const QString& text)
{
    batch_line_->setText(text);
    batch_line_->setToolTip(text);
    batch_line_->setHidden(text.isEmpty());
    lay_out();
}

void MainWindow::on_created()
{
    const auto tip = [this](const char* name, const QString& text) {
        if (QWidget* widget = control(name))
            widget->setToolTip(text);
    };
    tip("按钮1", ui_text("批量导入请一行一条"));
    tip("按钮4", ui_text("如果有转换失败的问题，也可以截图指定复制的窗口反馈给开发者"));
    tip("选择框1", ui_text("添加1s的请求延迟，以防止请求太快"));
    tip("选择框2", ui_text("导入时跳过空行和重复的链接：去掉首尾空格后与框中某行或文件中前面某行完全相同"));
    show_services(shorten::built_in_catalogue());

    // Escape stops a running batch; otherwise it closes the window.
    const QList<QShortcut*> shortcuts = findChildren<QShortcut*>(Qt::FindDirectChildrenOnly);
    for (QShortcut* shortcut : shortcuts) {
        if (shortcut->key() != QKeySequence(Qt::Key_Escape))
            continue;
        disconnect(shortcut, &QShortcut::activated, nullptr, nullptr);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (batch_->running())
                batch_->stop();
            else if (!batch_->just_ended()) // one press too many closes nothing
                close();
        });
    }

    auto* drops = new FileDropFilter(
        [this](const QString& paths) {
            if (commands_.import_dropped)
                commands_.import_dropped(QFile::encodeName(paths).toStdString());
        },
        this);
    setAcceptDrops(true);
    installEventFilter(drops);
    long_links_box_->viewport()->installEventFilter(drops);
    short_links_box_->viewport()->installEventFilter(drops);
    add_services_entry_points();
}

void MainWindow::add_services_entry_points()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("服务菜单"));
    QAction* settings = menu->addAction(ui_text("服务设置(&S)…"));
    settings->setObjectName(QStringLiteral("服务设置菜单项"));
    connect(settings, &QAction::triggered, this, [this] { open_services_window(); });

    auto* group = qobject_cast<QGroupBox*>(control("分组框3"));
    if (group != nullptr) {
        QList<QWidget*> targets{group};
        for (QRadioButton* radio : group->findChildren<QRadioButton*>())
            targets.append(radio);
        for (QWidget* target : targets) {
            target->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(target, &QWidget::customContextMenuRequested, menu,
                    [menu, target](const QPoint& at) { menu->popup(target->mapToGlobal(at)); });
        }
    }

    auto* history = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
    history->setObjectName(QStringLiteral("历史记录快捷键"));
    connect(history, &QShortcut::activated, this, [this] { open_history_window(); });

    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    shortcut->setObjectName(QStringLiteral("服务设置快捷键"));
    connect(shortcut, &QShortcut::activated, this, [this] { open_services_window(); });

    // A visible way in, on the group's title line at its right: the gear
    // of the icon theme where there is one, else the words. Its text stays
    // "设置…" either way, and so does its accessible name.
    if (group == nullptr)
        return;
    auto* button = new QToolButton(group);
    button->setText(ui_text("设置…"));
    button->setToolTip(ui_text("服务设置 (Ctrl+,)"));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    const QIcon gear = QIcon::fromTheme(QStringLiteral("configure"),
                                        QIcon::fromTheme(QStringLiteral("preferences-system")));
    const int height = 18;
    int width = 0;
    if (!gear.isNull()) {
        button->setIcon(gear);
        button->setIconSize(QSize(14, 14));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        width = height;
    } else {
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        width = button->sizeHint().width();
    }
    place(button, "设置按钮", group->width() - width - 3, 0, width, height);
    connect(button, &QToolButton::clicked, this, [this] { open_services_window(); });
}

void MainWindow::show_services(const shorten::Catalogue& catalogue)
{
    for (const shorten::ServiceSpec& row : catalogue) {
        QRadioButton* button = service_buttons_.at(static_cast<std::size_t>(row.number - 1));
        // A caption wider than its place ends in "…", and the tooltip
        // then shows it whole.
        const QString caption = from_utf8(row.caption);
        QStyleOptionButton option;
        option.initFrom(button);
        option.rect = QRect(QPoint(0, 0), button->size());
        // The text may run to the button's right edge.
        const int room = button->width() - button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button).x();
        // (elidedText alone would cut a caption that fits to the pixel.)
        const QString shown = button->fontMetrics().horizontalAdvance(caption) <= room
                                  ? caption
                                  : button->fontMetrics().elidedText(caption, Qt::ElideRight, room);
        button->setText(shown);
        QString tip = from_utf8(row.tooltip);
        if (row.bundled_server) {
            const QString local = ui_text("短链接只能在本机打开（经本机的本地服务器）");
            tip = tip.isEmpty() ? local : tip + QLatin1Char('\n') + local;
        }
        if (shown != caption)
            tip = tip.isEmpty() ? caption : caption + QLatin1Char('\n') + tip;
        button->setToolTip(plain_tooltip(tip));
        button->setAccessibleName(caption);
    }
}

} // namespace quenmark::ui
