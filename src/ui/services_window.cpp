#include "ui/language.h"
#include "ui/services_window.h"

#include "services/row_settings.h"
#include "shorten/catalogue.h"
#include "shorten/trial.h"
#include "ui/colours.h"
#include "ui/failure_reason.h"
#include "ui/qt_text.h"
#include "ui/window_setup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <sstream>

namespace quenmark::ui {
namespace {

using services::Preset;
using services::RowKind;
using services::RowSettings;

// The choices of a row's 类型 box, in order.
enum TypeChoice { built_in_choice, yourls_choice, shlink_choice, kutt_choice, plain_choice };

constexpr std::array<Preset, 5> preset_of_choice{Preset::plain, Preset::yourls, Preset::shlink, Preset::kutt,
                                                 Preset::plain};

int choice_of(Preset preset)
{
    switch (preset) {
    case Preset::yourls:
        return yourls_choice;
    case Preset::shlink:
        return shlink_choice;
    case Preset::kutt:
        return kutt_choice;
    case Preset::plain:
        return plain_choice;
    }
    return plain_choice;
}

QString choice_caption(int choice)
{
    const std::array<QString, 5> captions{ui_text("内置"), QStringLiteral("YOURLS"), QStringLiteral("Shlink"),
                                          QStringLiteral("Kutt"), ui_text("纯文本")};
    return captions.at(static_cast<std::size_t>(choice));
}

// Where a built-in row sends its requests: the scheme and host of its URL.
QString origin_of(const shorten::ServiceSpec& row)
{
    if (row.url_pieces.empty())
        return {};
    const std::string& url = row.url_pieces.front();
    const std::size_t host = url.find("://");
    const std::size_t path = host == std::string::npos ? host : url.find('/', host + 3);
    return from_utf8(path == std::string::npos ? url : url.substr(0, path));
}

struct RowWidgets {
    QLineEdit* caption = nullptr;
    QComboBox* type = nullptr;
    QLabel* fixed_type = nullptr; // in place of `type` for a row kept as the file wrote it
    QLineEdit* address = nullptr;
    QWidget* secret_cell = nullptr;
    QLineEdit* secret = nullptr;
    QToolButton* show_secret = nullptr;
    QSpinBox* parallel = nullptr;
    QCheckBox* reuse = nullptr;
    QToolButton* test = nullptr;
    QToolButton* restore = nullptr;
    QLabel* caption_problem = nullptr;
    QLabel* address_problem = nullptr;
    QLabel* secret_problem = nullptr;
    QLabel* parallel_problem = nullptr;
    QLabel* result = nullptr; // a trial's outcome, or a problem of the row as a whole
};

struct Row {
    int number = 0;
    RowSettings loaded; // as the file has it; RowKind::built_in when it has none
    bool kept = false;  // shown as the file wrote it, read-only
    bool host_row = false;       // the file gives a built-in interface at a host of its own
    bool yourls_password = false; // the file's yourls row signs in with a username and password
    int choice = built_in_choice;
    std::string secret_env; // the variable the secret shown came from, until it is retyped
    int trial = 0;          // the latest trial; older outcomes are ignored
    std::optional<std::stop_source> trying; // the trial running, until its outcome is shown
    RowWidgets w;
};

class ServicesWindow final : public QWidget {
    Q_OBJECT

public:
    ServicesWindow(QWidget& owner, ServicesWindowSetup setup);

    ServicesWindow(const ServicesWindow&) = delete;
    ServicesWindow& operator=(const ServicesWindow&) = delete;

private:
    void load();
    void build();
    void build_row(QGridLayout& grid, int line, Row& row);
    [[nodiscard]] QWidget* make_type_cell(RowWidgets& w, const QString& prefix);
    [[nodiscard]] QWidget* make_secret_cell(RowWidgets& w, const QString& prefix);
    void build_row_lines(QGridLayout& grid, int line, Row& row, const QString& prefix);
    void fill_row(Row& row);
    void connect_row(Row& row);
    void choose(Row& row, int choice);
    void restore(Row& row);
    void refresh(Row& row);
    [[nodiscard]] RowSettings current(const Row& row) const;
    void clear_problems(Row& row);
    void show_problem(Row& row, const services::RowProblem& problem);
    void try_row(Row& row);
    // Ends the running trial of `row` at once (its request is aborted) and
    // says so; false when none runs.
    bool cancel_trial(Row& row);
    void show_testing(Row& row, bool testing);
    void save();
    void build_history(QVBoxLayout& outer);
    [[nodiscard]] HistoryChoice history_choice() const;
    // How wide a line under a row may be without widening the window.
    [[nodiscard]] int line_room() const { return std::max(300, width() - 60); }

    // Shows the outcome of trial `serial` of row `number`, unless a later
    // trial of that row is on its way.
    void show_trial(int number, int serial, const shorten::Trial& trial);

    // A field that was changed loses its problem; the summary goes with
    // the last problem.
    void field_changed(QLabel* problem);

protected:
    // Enter saves, as a dialog's default button does, unless a button has
    // the focus (it then takes the key itself).
    void keyPressEvent(QKeyEvent* event) override;

private:
    ServicesWindowSetup setup_;
    std::array<Row, services::slot_count> rows_;
    shorten::Catalogue built_in_; // the built-in rows as they are reached now
    std::optional<std::string> file_problem_; // the file does not read: nothing is saved over it
    QCheckBox* history_ = nullptr;     // 保存历史记录; null when not offered
    QComboBox* keep_days_ = nullptr;   // how long, its items' data the days
    QLabel* status_ = nullptr;
    QPushButton* save_ = nullptr;
};

QLabel* problem_label(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText); // it shows what files and services say
    set_text_colour(*label, problem_colour(label->palette()));
    label->hide();
    return label;
}

void set_shown(QLabel* label, const QString& text, const QString& tip = {})
{
    label->setText(text);
    label->setToolTip(plain_tooltip(tip));
    label->setVisible(!text.isEmpty());
}

// Long texts put into fields show their beginning, where the host is.
void show_beginnings(RowWidgets& w)
{
    for (QLineEdit* edit : {w.caption, w.address, w.secret})
        edit->setCursorPosition(0);
}

// A line under a row, cut short with "…" where it would widen the window;
// the whole text is its tooltip.
void set_line(QLabel* label, const QString& text, int room)
{
    const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, room);
    set_shown(label, shown, shown == text ? QString() : text);
}

ServicesWindow::ServicesWindow(QWidget& owner, ServicesWindowSetup setup)
    : QWidget(&owner), setup_(std::move(setup))
{
    setObjectName(QStringLiteral("服务设置"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(layout_font(12)); // before the layout measures anything
    load();
    build();
    for (Row& row : rows_)
        refresh(row);
    const QSize client = layout()->sizeHint();
    set_up_window(*this, ui_text("服务设置"),
                  {client.width() + 2 * frame_width, client.height() + title_bar_height + 2 * frame_width}, true);
    // Escape cancels the trials running; with none, it closes the window.
    for (QShortcut* shortcut : findChildren<QShortcut*>(Qt::FindDirectChildrenOnly)) {
        if (shortcut->key() != QKeySequence(Qt::Key_Escape))
            continue;
        disconnect(shortcut, &QShortcut::activated, nullptr, nullptr);
        connect(shortcut, &QShortcut::activated, this, [this] {
            bool cancelled = false;
            for (Row& row : rows_)
                cancelled = cancel_trial(row) || cancelled;
            if (!cancelled)
                close();
        });
    }
}

void ServicesWindow::load()
{
    // The built-in rows where they are reached now: the bundled server's at
    // the ports its data folder keeps, which its first start chose.
    const std::string server_data = services::bundled_server_data_dir(setup_.environment);
    const std::optional<services::BundledPorts> kept =
        server_data.empty()
            ? std::nullopt
            : services::read_ports_file(services::kept_ports_file(server_data)).value_or(std::nullopt);
    built_in_ = kept ? shorten::built_in_catalogue(*kept) : shorten::built_in_catalogue();
    for (int n = 1; n <= services::slot_count; ++n)
        rows_[static_cast<std::size_t>(n - 1)] = Row{.number = n, .loaded = {.number = n}};
    if (setup_.path.empty()) {
        file_problem_ = "没有保存服务文件的位置（HOME 与 XDG_CONFIG_HOME 均未设置）";
        return;
    }
    std::ifstream in(setup_.path, std::ios::binary);
    if (!in) {
        if (QFileInfo::exists(from_utf8(setup_.path)))
            file_problem_ = in_window_language(setup_.path + ": cannot be read", setup_.path + "：无法读取");
        return; // no file yet: every row is built in
    }
    std::stringstream content;
    content << in.rdbuf();
    // Read as it is, whoever may read it: saving makes it private.
    const services::ParseResult parsed =
        services::parse_services(content.str(), setup_.path, services::FileKind::user, setup_.environment);
    if (!parsed.ok()) {
        file_problem_ = in_window_language(parsed.error->message(), parsed.error->message_zh());
        return;
    }
    for (const services::RowDescription& description : parsed.rows) {
        Row& row = rows_[static_cast<std::size_t>(description.number - 1)];
        row.loaded = services::settings_of(description);
        row.kept = row.loaded.kind == RowKind::kept;
        row.choice = row.kept ? built_in_choice : choice_of(row.loaded.preset);
        row.secret_env = row.loaded.secret.env;
        row.host_row = description.form == services::Form::built_in;
        row.yourls_password = description.form == services::Form::preset
                              && description.preset == Preset::yourls && !description.username.empty();
    }
}

void ServicesWindow::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setSizeConstraint(QLayout::SetMinimumSize); // nothing is ever squeezed out of sight

    if (file_problem_) {
        QLabel* problem = problem_label(this, QStringLiteral("服务设置.文件问题"));
        const QString message = from_utf8(*file_problem_);
        const QString shown = problem->fontMetrics().elidedText(message, Qt::ElideMiddle, 700);
        set_shown(problem, ui_text("服务文件有误，改正之前不能在这里保存：\n") + shown,
                  shown == message ? QString() : message);
        outer->addWidget(problem);
    }

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    const std::array<std::pair<int, const char*>, 6> heads{
        {{1, "名称"}, {2, "类型"}, {3, "地址"}, {4, "密钥"}, {5, "并发"}, {6, "复用历史"}}};
    for (const auto& [column, caption] : heads) {
        auto* head = new QLabel(ui_text(caption), this);
        head->setTextFormat(Qt::PlainText);
        head->setObjectName(QStringLiteral("服务设置.表头.") + QString::fromUtf8(caption));
        grid->addWidget(head, 0, column);
    }
    for (std::size_t i = 0; i < rows_.size(); ++i)
        build_row(*grid, 1 + static_cast<int>(i) * 3, rows_[i]);
    grid->setColumnStretch(3, 1);
    // Columns keep their width whichever rows show a key or 恢复内置, so the
    // window does not jump as types change.
    grid->setColumnMinimumWidth(4, rows_[0].w.secret_cell->sizeHint().width());
    grid->setColumnMinimumWidth(8, rows_[0].w.restore->sizeHint().width());
    outer->addLayout(grid);
    auto* local = new QLabel(
        ui_text("内置服务的短链接只能在本机打开（经本机的本地服务器）；要把短链接分享给别人，"
                "请把一行的类型换成自己的服务（YOURLS、Shlink、Kutt 或纯文本）。"),
        this);
    local->setObjectName(QStringLiteral("服务设置.内置说明"));
    local->setTextFormat(Qt::PlainText);
    local->setWordWrap(true);
    outer->addWidget(local);
    if (setup_.save_history)
        build_history(*outer);

    auto* file = new QLabel(this);
    file->setTextFormat(Qt::PlainText);
    file->setObjectName(QStringLiteral("服务设置.文件"));
    const QString home = QDir::homePath();
    QString shown = from_utf8(setup_.path);
    if (!home.isEmpty() && shown.startsWith(home + QLatin1Char('/')))
        shown = QStringLiteral("~") + shown.mid(home.size());
    file->setText(ui_text("保存到 ") + file->fontMetrics().elidedText(shown, Qt::ElideMiddle, 420));
    file->setToolTip(plain_tooltip(from_utf8(setup_.path)));
    outer->addWidget(file);

    auto* buttons = new QHBoxLayout;
    status_ = problem_label(this, QStringLiteral("服务设置.状态"));
    buttons->addWidget(status_, 1);
    buttons->addStretch();
    save_ = new QPushButton(ui_text("保存(&S)"), this);
    save_->setObjectName(QStringLiteral("服务设置.保存"));
    save_->setDefault(true);
    save_->setEnabled(!file_problem_);
    auto* cancel = new QPushButton(ui_text("取消"), this);
    cancel->setObjectName(QStringLiteral("服务设置.取消"));
    buttons->addWidget(save_);
    buttons->addWidget(cancel);
    outer->addLayout(buttons);

    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
}

// The 类型 cell: the choice of type, or the fixed text of a row kept as
// the file wrote it.
QWidget* ServicesWindow::make_type_cell(RowWidgets& w, const QString& prefix)
{
    auto* cell = new QWidget(this);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    w.type = new QComboBox(cell);
    w.type->setObjectName(prefix + QStringLiteral("类型"));
    for (int choice = built_in_choice; choice <= plain_choice; ++choice)
        w.type->addItem(choice_caption(choice));
    w.fixed_type = new QLabel(cell);
    w.fixed_type->setTextFormat(Qt::PlainText);
    w.fixed_type->setObjectName(prefix + QStringLiteral("模板"));
    layout->addWidget(w.type);
    layout->addWidget(w.fixed_type);
    return cell;
}

// The 密钥 cell: the hidden key and the button that shows it.
QWidget* ServicesWindow::make_secret_cell(RowWidgets& w, const QString& prefix)
{
    w.secret_cell = new QWidget(this);
    auto* layout = new QHBoxLayout(w.secret_cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    w.secret = new QLineEdit(w.secret_cell);
    w.secret->setObjectName(prefix + QStringLiteral("密钥"));
    w.secret->setEchoMode(QLineEdit::Password);
    w.secret->setMinimumWidth(96);
    make_placeholder_readable(*w.secret);
    w.show_secret = new QToolButton(w.secret_cell);
    w.show_secret->setObjectName(prefix + QStringLiteral("显示密钥"));
    w.show_secret->setText(ui_text("显示"));
    w.show_secret->setCheckable(true);
    layout->addWidget(w.secret, 1);
    layout->addWidget(w.show_secret);
    return w.secret_cell;
}

void ServicesWindow::build_row(QGridLayout& grid, int line, Row& row)
{
    const QString prefix = QStringLiteral("服务设置.行%1.").arg(row.number);
    const auto named = [&prefix](QWidget* widget, const char* name) {
        widget->setObjectName(prefix + QString::fromUtf8(name));
        return widget;
    };
    RowWidgets& w = row.w;

    auto* number = new QLabel(QString::number(row.number), this);
    number->setTextFormat(Qt::PlainText);
    named(number, "编号");
    grid.addWidget(number, line, 0);

    w.caption = new QLineEdit(this);
    named(w.caption, "名称");
    w.caption->setMinimumWidth(100);
    w.caption->setPlaceholderText(ui_text("单选框上的名称"));
    make_placeholder_readable(*w.caption);
    grid.addWidget(w.caption, line, 1);

    grid.addWidget(make_type_cell(w, prefix), line, 2);

    w.address = new QLineEdit(this);
    named(w.address, "地址");
    w.address->setMinimumWidth(210);
    make_placeholder_readable(*w.address);
    grid.addWidget(w.address, line, 3);

    grid.addWidget(make_secret_cell(w, prefix), line, 4);

    w.parallel = new QSpinBox(this);
    named(w.parallel, "并发");
    w.parallel->setRange(1, 16);
    w.parallel->setToolTip(ui_text("同时发出的请求数，1 到 16"));
    // Wide enough for "16" beside its arrows, also when a read-only row
    // hides them and shows them again.
    w.parallel->setMinimumWidth(w.parallel->sizeHint().width());
    grid.addWidget(w.parallel, line, 5);

    // Under the column's head "复用历史", which names it for a screen reader too.
    w.reuse = new QCheckBox(this);
    named(w.reuse, "复用历史");
    w.reuse->setAccessibleName(ui_text("复用历史"));
    grid.addWidget(w.reuse, line, 6, Qt::AlignCenter);

    // Tool buttons: as wide as their captions, where push buttons would
    // take 80 px each and widen the window past a scaled screen.
    w.test = new QToolButton(this);
    named(w.test, "测试");
    show_testing(row, false);
    grid.addWidget(w.test, line, 7);

    w.restore = new QToolButton(this);
    w.restore->setText(ui_text("恢复内置"));
    named(w.restore, "恢复内置");
    grid.addWidget(w.restore, line, 8);

    build_row_lines(grid, line, row, prefix);
    fill_row(row);
    connect_row(row);
}

// The lines under a row: its problems, beside their fields, and the
// outcome of a trial.
void ServicesWindow::build_row_lines(QGridLayout& grid, int line, Row& row, const QString& prefix)
{
    RowWidgets& w = row.w;
    w.caption_problem = problem_label(this, prefix + QStringLiteral("名称问题"));
    w.address_problem = problem_label(this, prefix + QStringLiteral("地址问题"));
    w.secret_problem = problem_label(this, prefix + QStringLiteral("密钥问题"));
    w.parallel_problem = problem_label(this, prefix + QStringLiteral("并发问题"));
    grid.addWidget(w.caption_problem, line + 1, 1, 1, 2);
    grid.addWidget(w.address_problem, line + 1, 3);
    grid.addWidget(w.secret_problem, line + 1, 4);
    grid.addWidget(w.parallel_problem, line + 1, 5, 1, 4);

    w.result = new QLabel(this);
    w.result->setTextFormat(Qt::PlainText); // a service's words, never its markup
    w.result->setObjectName(prefix + QStringLiteral("结果"));
    w.result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    w.result->hide();
    grid.addWidget(w.result, line + 2, 1, 1, 8);
}

// Loaded values; refresh() decides what is shown and editable.
void ServicesWindow::fill_row(Row& row)
{
    RowWidgets& w = row.w;
    if (row.loaded.kind != RowKind::built_in) {
        w.caption->setText(from_utf8(row.loaded.caption));
        w.address->setText(from_utf8(row.loaded.address));
        w.secret->setText(from_utf8(row.loaded.secret.value));
        w.parallel->setValue(row.loaded.max_parallel);
    }
    if (row.kept) {
        w.fixed_type->setText(row.host_row ? ui_text("内置 (在文件中编辑)")
                                           : ui_text("模板 (在文件中编辑)"));
    }
    w.type->setCurrentIndex(row.choice);
    w.reuse->setChecked(row.loaded.reuse);
    show_beginnings(w);
}

void ServicesWindow::connect_row(Row& row)
{
    RowWidgets& w = row.w;
    connect(w.type, &QComboBox::activated, this, [this, &row](int choice) { choose(row, choice); });
    connect(w.restore, &QToolButton::clicked, this, [this, &row] { restore(row); });
    connect(w.show_secret, &QToolButton::toggled, this, [&w](bool shown) {
        w.secret->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    connect(w.secret, &QLineEdit::textEdited, this, [this, &row] {
        // A retyped secret is the user's own text, no longer the variable.
        row.secret_env.clear();
        refresh(row);
        field_changed(row.w.secret_problem);
    });
    connect(w.caption, &QLineEdit::textEdited, this, [this, &row] { field_changed(row.w.caption_problem); });
    connect(w.address, &QLineEdit::textEdited, this, [this, &row] { field_changed(row.w.address_problem); });
    connect(w.parallel, &QSpinBox::valueChanged, this, [this, &row] { field_changed(row.w.parallel_problem); });
    connect(w.test, &QToolButton::clicked, this, [this, &row] {
        if (!cancel_trial(row))
            try_row(row);
    });
}

void ServicesWindow::choose(Row& row, int choice)
{
    if (choice == row.choice && !row.kept)
        return;
    RowWidgets& w = row.w;
    const bool from_preset = !row.kept && row.choice != built_in_choice;
    if (choice != built_in_choice && !from_preset) {
        // Out of a built-in or kept row: the file's values for this preset
        // if it had them, else a fresh row named after its type.
        const bool known = row.loaded.kind == RowKind::preset && choice_of(row.loaded.preset) == choice;
        w.caption->setText(known ? from_utf8(row.loaded.caption) : choice_caption(choice));
        w.address->setText(known ? from_utf8(row.loaded.address) : QString());
        w.secret->setText(known ? from_utf8(row.loaded.secret.value) : QString());
        w.parallel->setValue(known ? row.loaded.max_parallel : 1);
        row.secret_env = known ? row.loaded.secret.env : std::string();
    } else if (choice != built_in_choice && w.caption->text() == choice_caption(row.choice)) {
        w.caption->setText(choice_caption(choice));
    }
    row.kept = false;
    row.choice = choice;
    clear_problems(row);
    set_shown(w.result, {});
    refresh(row);
    show_beginnings(w);
}

void ServicesWindow::restore(Row& row)
{
    row.w.type->setCurrentIndex(built_in_choice);
    choose(row, built_in_choice);
}

void ServicesWindow::refresh(Row& row)
{
    RowWidgets& w = row.w;
    const bool editable = !row.kept && row.choice != built_in_choice;
    w.type->setVisible(!row.kept);
    w.fixed_type->setVisible(row.kept);
    if (!row.kept && row.choice == built_in_choice) {
        const shorten::ServiceSpec& built = built_in_[static_cast<std::size_t>(row.number - 1)];
        w.caption->setText(from_utf8(built.caption));
        w.address->setText(origin_of(built));
        w.parallel->setValue(built.max_parallel);
        w.secret->clear();
        row.secret_env.clear();
    }
    if (row.kept) {
        w.caption->setText(from_utf8(row.loaded.caption));
        w.address->setText(from_utf8(row.loaded.address));
        w.parallel->setValue(row.loaded.max_parallel);
    }
    // Read-only fields look it (the window's colour behind them) and are
    // left out of the tab order; they can still be selected from.
    for (QWidget* field : std::initializer_list<QWidget*>{w.caption, w.address, w.parallel}) {
        QPalette colours = palette();
        if (!editable)
            colours.setColor(QPalette::Base, colours.color(QPalette::Window));
        field->setPalette(colours);
        field->setFocusPolicy(editable ? Qt::StrongFocus : Qt::ClickFocus);
    }
    w.caption->setReadOnly(!editable);
    w.address->setReadOnly(!editable);
    w.parallel->setReadOnly(!editable);
    w.parallel->setButtonSymbols(editable ? QAbstractSpinBox::UpDownArrows : QAbstractSpinBox::NoButtons);
    w.restore->setVisible(row.kept || row.choice != built_in_choice);
    // A built-in row is not in the file, where the switch is kept: it
    // always reuses.
    const bool in_file = row.kept || row.choice != built_in_choice;
    if (!in_file)
        w.reuse->setChecked(true);
    w.reuse->setEnabled(in_file);
    w.reuse->setToolTip(in_file ? ui_text("已用此行缩短过的链接直接取历史记录中的短链接，不再请求服务")
                                : ui_text("内置服务总是复用历史记录；选用其他类型后可关闭"));

    const Preset preset = preset_of_choice.at(static_cast<std::size_t>(row.choice));
    const bool has_secret = editable && preset != Preset::plain;
    w.secret_cell->setVisible(has_secret);
    const bool password = preset == Preset::yourls && row.yourls_password;
    w.secret->setPlaceholderText(preset == Preset::yourls ? (password ? ui_text("密码") : ui_text("签名"))
                                                          : ui_text("API 密钥"));
    w.secret->setToolTip(row.secret_env.empty()
                             ? QString()
                             : plain_tooltip(ui_text("取自环境变量 %1；改写后存入文件").arg(from_utf8(row.secret_env))));
    w.address->setPlaceholderText(preset == Preset::plain ? QStringLiteral("https://s.example.com/api?url={url}")
                                                          : QStringLiteral("https://s.example.com"));
    const bool built_in = !row.kept && row.choice == built_in_choice;
    w.address->setToolTip(
        editable && preset == Preset::plain ? ui_text("返回纯文本短链接的地址，{url} 处填入长链接")
        : built_in ? ui_text("内置服务：短链接只能在本机打开（经本机的本地服务器）")
                   : QString());
    if (!editable)
        show_beginnings(w);
}

RowSettings ServicesWindow::current(const Row& row) const
{
    if (row.kept) {
        RowSettings kept = row.loaded;
        kept.reuse = row.w.reuse->isChecked();
        return kept;
    }
    if (row.choice == built_in_choice)
        return {.number = row.number};
    const RowWidgets& w = row.w;
    return {
        .number = row.number,
        .kind = RowKind::preset,
        .preset = preset_of_choice.at(static_cast<std::size_t>(row.choice)),
        .caption = to_utf8(w.caption->text().trimmed()),
        .address = to_utf8(w.address->text().trimmed()),
        .secret = {.value = to_utf8(w.secret->text()), .env = row.secret_env},
        .max_parallel = w.parallel->value(),
        .reuse = w.reuse->isChecked(),
        .source = row.loaded.source,
    };
}

void ServicesWindow::clear_problems(Row& row)
{
    for (QLabel* label : {row.w.caption_problem, row.w.address_problem, row.w.secret_problem, row.w.parallel_problem})
        set_shown(label, {});
}

void ServicesWindow::show_problem(Row& row, const services::RowProblem& problem)
{
    const QString detail = from_utf8(in_window_language(problem.problem, problem.problem_zh));
    const Preset preset = preset_of_choice.at(static_cast<std::size_t>(row.choice));
    switch (problem.field) {
    case services::Field::caption:
        set_shown(row.w.caption_problem, ui_text("请填写名称"), detail);
        return;
    case services::Field::address:
        set_shown(row.w.address_problem,
                  preset == Preset::plain ? ui_text("须为含 {url} 的 http(s):// 地址")
                                          : ui_text("须为 http:// 或 https:// 开头的地址"),
                  detail);
        return;
    case services::Field::secret: {
        QString text = preset == Preset::yourls ? ui_text("请填写签名") : ui_text("请填写 API 密钥");
        // Told apart by the reader's English words, whichever language is shown.
        if (problem.problem.find("control character") != std::string::npos)
            text = ui_text("不能含换行等控制字符");
        else if (problem.problem.find("is not set") != std::string::npos)
            text = ui_text("所取的环境变量未设置");
        else if (row.w.secret->placeholderText() == ui_text("密码"))
            text = ui_text("请填写密码");
        set_shown(row.w.secret_problem, text, detail);
        return;
    }
    case services::Field::max_parallel:
        set_shown(row.w.parallel_problem, ui_text("须为 1 到 16"), detail);
        return;
    case services::Field::other:
        break;
    }
    set_line(row.w.result, ui_text("此行有误：") + detail, line_room());
    row.w.result->setPalette(row.w.caption_problem->palette());
}

void ServicesWindow::try_row(Row& row)
{
    clear_problems(row);
    const RowSettings settings = current(row);
    shorten::ServiceSpec service_row;
    if (settings.kind == RowKind::built_in) {
        service_row = built_in_[static_cast<std::size_t>(row.number - 1)];
    } else {
        const services::RowCheck check = services::check_row(settings, setup_.path, setup_.environment);
        if (check.problem) {
            for (const services::RowProblem& problem : check.problems)
                show_problem(row, problem);
            if (check.problem->field != services::Field::other)
                set_shown(row.w.result, {});
            return;
        }
        service_row = shorten::make_service_row(*check.row);
    }
    if (!setup_.start_worker)
        return;
    const int serial = ++row.trial;
    set_shown(row.w.result, ui_text("测试中…（Esc 取消）"));
    row.w.result->setPalette(palette());
    row.trying.emplace();
    show_testing(row, true);
    // The outcome comes back through the main window's queue; this window
    // may be closed by then, and the outcome is dropped (the QPointer is
    // only read on the user-interface thread).
    setup_.start_worker([post = setup_.post_to_ui, window = QPointer<ServicesWindow>(this),
                         service_row = std::move(service_row), number = row.number, serial,
                         cancel = *row.trying](std::stop_token closing) mutable {
        // Closing the program ends the trial as its cancel does.
        const std::stop_callback stop_on_close(closing, [&cancel] { cancel.request_stop(); });
        const std::stop_token stop = cancel.get_token();
        shorten::Trial trial = shorten::try_row(service_row, shorten::trial_link, stop);
        if (stop.stop_requested() || !post)
            return;
        post([window = std::move(window), number, serial, trial = std::move(trial)] {
            if (window)
                window->show_trial(number, serial, trial);
        });
    });
}

void ServicesWindow::show_trial(int number, int serial, const shorten::Trial& trial)
{
    Row& row = rows_.at(static_cast<std::size_t>(number - 1));
    if (serial != row.trial)
        return; // a later trial of this row is on its way
    row.trying.reset();
    show_testing(row, false);
    QLabel* result = row.w.result;
    if (trial.ok) {
        set_line(result, from_utf8(trial.shown), line_room());
    } else {
        // The window's words; the service's or libcurl's in the tooltip.
        const QString phrase = failure_phrase(trial.error, trial.status, trial.shown);
        set_line(result, ui_text("测试失败：") + phrase, line_room());
        result->setToolTip(failure_tooltip(phrase, trial.shown));
    }
    set_text_colour(*result, trial.ok ? success_colour(palette()) : problem_colour(palette()));
}

bool ServicesWindow::cancel_trial(Row& row)
{
    if (!row.trying)
        return false;
    row.trying->request_stop();
    row.trying.reset();
    ++row.trial; // whatever it still hands back is dropped
    show_testing(row, false);
    set_shown(row.w.result, ui_text("测试已取消"));
    row.w.result->setPalette(palette());
    return true;
}

void ServicesWindow::show_testing(Row& row, bool testing)
{
    row.w.test->setText(testing ? ui_text("取消(&T)") : ui_text("测试(&T)"));
    row.w.test->setToolTip(testing ? ui_text("取消这次测试（Esc）")
                                   : ui_text("按窗口中现在的设置缩短 ") +
                                         from_utf8(shorten::trial_link) + ui_text("（不保存）"));
}

void ServicesWindow::field_changed(QLabel* problem)
{
    set_shown(problem, {});
    for (const Row& row : rows_) {
        for (const QLabel* label :
             {row.w.caption_problem, row.w.address_problem, row.w.secret_problem, row.w.parallel_problem}) {
            if (!label->isHidden())
                return;
        }
    }
    if (status_->text() == ui_text("请改正标出的问题；尚未保存。"))
        set_shown(status_, {});
}

void ServicesWindow::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier && save_->isEnabled()
        && qobject_cast<QAbstractButton*>(focusWidget()) == nullptr) {
        save_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ServicesWindow::save()
{
    if (file_problem_)
        return;
    std::vector<RowSettings> rows;
    for (Row& row : rows_) {
        clear_problems(row);
        rows.push_back(current(row));
    }
    const services::SaveResult result = services::save_services(rows, setup_.path, setup_.environment);
    for (const services::RowProblem& problem : result.problems) {
        if (problem.number >= 1 && problem.number <= services::slot_count)
            show_problem(rows_.at(static_cast<std::size_t>(problem.number - 1)), problem);
    }
    if (!result.problems.empty()) {
        set_shown(status_, ui_text("请改正标出的问题；尚未保存。"));
        return;
    }
    if (!result.error.empty()) {
        set_line(status_, ui_text("无法保存：") + from_utf8(result.error), std::max(200, width() - 260));
        return;
    }
    if (setup_.saved)
        setup_.saved(result.rows);
    if (setup_.save_history) {
        const Status kept = setup_.save_history(history_choice());
        if (!kept) {
            set_line(status_, ui_text("无法保存：") + from_utf8(kept.error().reason), std::max(200, width() - 260));
            return;
        }
    }
    close();
}

// 保存历史记录 and how long, under the rows: settings of the program
// rather than of the file, saved with it.
void ServicesWindow::build_history(QVBoxLayout& outer)
{
    auto* line = new QHBoxLayout;
    history_ = new QCheckBox(ui_text("保存历史记录"), this);
    history_->setObjectName(QStringLiteral("服务设置.保存历史记录"));
    history_->setToolTip(ui_text("每批的结果都存入历史记录（Ctrl+H 查看），复用历史的行不再重复请求"));
    history_->setChecked(setup_.history.on);
    auto* keep = new QLabel(ui_text("保留"), this);
    keep->setTextFormat(Qt::PlainText);
    keep_days_ = new QComboBox(this);
    keep_days_->setObjectName(QStringLiteral("服务设置.保留时间"));
    keep->setBuddy(keep_days_);
    keep_days_->addItem(ui_text("30 天"), 30);
    keep_days_->addItem(ui_text("1 年"), 365);
    keep_days_->addItem(ui_text("永久"), 0);
    int index = keep_days_->findData(setup_.history.keep_days);
    if (index < 0) {
        // A count settings.json was given by hand stays what it is.
        keep_days_->addItem(ui_text("%1 天").arg(setup_.history.keep_days), setup_.history.keep_days);
        index = keep_days_->count() - 1;
    }
    keep_days_->setCurrentIndex(index);
    keep_days_->setEnabled(history_->isChecked());
    connect(history_, &QCheckBox::toggled, keep_days_, &QWidget::setEnabled);
    line->addWidget(history_);
    line->addSpacing(12);
    line->addWidget(keep);
    line->addWidget(keep_days_);
    line->addStretch();
    outer.addLayout(line);
}

HistoryChoice ServicesWindow::history_choice() const
{
    if (history_ == nullptr)
        return setup_.history;
    return {.on = history_->isChecked(), .keep_days = keep_days_->currentData().toInt()};
}

} // namespace

QWidget* make_services_window(QWidget& owner, ServicesWindowSetup setup)
{
    return new ServicesWindow(owner, std::move(setup));
}

} // namespace quenmark::ui

#include "services_window.moc"
