// The 历史记录 window over a small history in a temporary data folder: what
// it lists and finds, its copies, export, load, delete and clear, and how it
// opens without a usable file.
#include "history/store.h"
#include "records/records.h"
#include "ui/app_state.h"
#include "ui/colours.h"
#include "ui/file_dialog.h"
#include "ui/history_window.h"
#include "ui/main_window.h"
#include "ui/message_box.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using quenmark::Result;
using quenmark::ui::MainWindow;
using quenmark::ui::MessageBox;
namespace history = quenmark::history;
using quenmark::shorten::LinkRecord;
using quenmark::shorten::RecordState;

namespace {

LinkRecord succeeded(int number, const std::string& link, const std::string& short_link, bool reused = false)
{
    LinkRecord r;
    r.number = number;
    r.link = link;
    r.state = RecordState::succeeded;
    r.short_link = short_link;
    r.reused = reused;
    return r;
}

LinkRecord failed(int number, const std::string& link, const std::string& reason)
{
    LinkRecord r;
    r.number = number;
    r.link = link;
    r.state = RecordState::failed;
    r.reason = reason;
    return r;
}

} // namespace

class HistoryWindowTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir data_;
    quenmark::ui::AppState state_;
    std::unique_ptr<MainWindow> window_;

    static std::string path() { return *history::history_file(); }

    // Two batches: the older one through 服务甲, the newer through 服务乙.
    static void fill()
    {
        Result<history::Store> store = history::Store::open(path());
        QVERIFY(store);
        QVERIFY((*store).add({.time = 1700000000, .row_key = "a", .caption = "服务甲", .source = history::Source::window},
                             {succeeded(1, "https://one.example/alpha", "https://s.example/a1"),
                              succeeded(2, "https://two.example/beta", "https://s.example/b2")}));
        QVERIFY((*store).add({.time = 1700000100, .row_key = "b", .caption = "服务乙", .source = history::Source::cli},
                             {succeeded(1, "https://three.example/gamma", "https://t.example/g3", true),
                              failed(2, "https://four.example/delta", "超时")}));
    }

    QWidget* open()
    {
        window_->open_history_window();
        QWidget* history = window_->history_window();
        if (history != nullptr)
            (void)QTest::qWaitForWindowExposed(history);
        return history;
    }
    QTableView* table() const { return window_->history_window()->findChild<QTableView*>(QStringLiteral("历史记录.表格")); }
    QString status() const
    {
        return window_->history_window()->findChild<QLabel*>(QStringLiteral("历史记录.状态"))->text();
    }
    QPushButton* button(const char* name) const
    {
        return window_->history_window()->findChild<QPushButton*>(QString::fromUtf8(name));
    }
    // A column of the table as it shows it, top to bottom.
    QStringList column(int c) const
    {
        QStringList texts;
        const QAbstractItemModel* model = table()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->index(row, c).data().toString();
        return texts;
    }
    void select(std::initializer_list<int> rows) const
    {
        table()->clearSelection();
        for (int row : rows)
            table()->selectionModel()->select(table()->model()->index(row, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QPlainTextEdit* long_box() const { return window_->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1")); }

private slots:
    void initTestCase()
    {
        QVERIFY(data_.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_.path()));
        MessageBox::answer_automatically();
    }
    void init()
    {
        QFile::remove(QString::fromStdString(path()));
        window_ = quenmark::ui::create_main_window(state_);
        QVERIFY(window_ != nullptr);
        window_->show();
    }
    void cleanup()
    {
        window_.reset();
        for (const char* end : {"", "-wal", "-shm"})
            QFile::remove(QString::fromStdString(path() + end));
    }

    void a_missing_file_is_told_and_not_made()
    {
        QVERIFY(open() != nullptr);
        QTRY_COMPARE(status(), QStringLiteral("还没有保存任何历史记录。"));
        QCOMPARE(table()->model()->rowCount(), 0);
        QVERIFY(!button("历史记录.清空")->isEnabled());
        QVERIFY(!QFile::exists(QString::fromStdString(path())));
    }

    void an_unusable_file_is_told()
    {
        QVERIFY(QDir().mkpath(QFileInfo(QString::fromStdString(path())).absolutePath()));
        QFile file(QString::fromStdString(path()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        QVERIFY(open() != nullptr);
        QTRY_VERIFY(status().startsWith(QStringLiteral("无法读取历史记录：")));
        QCOMPARE(table()->model()->rowCount(), 0);
    }

    void lists_newest_first_with_state_and_service()
    {
        fill();
        QWidget* history = open();
        QVERIFY(history != nullptr);
        QCOMPARE(history->windowTitle(), QStringLiteral("历史记录"));
        QCOMPARE(history->windowHandle()->transientParent(), window_->windowHandle());
        QTRY_COMPARE(status(), QStringLiteral("共 4 条记录"));
        QCOMPARE(column(2), (QStringList{"https://four.example/delta", "https://three.example/gamma",
                                         "https://two.example/beta", "https://one.example/alpha"}));
        QCOMPARE(column(1), (QStringList{"服务乙", "服务乙", "服务甲", "服务甲"}));
        QCOMPARE(column(4), (QStringList{"失败", "成功（历史）", "成功", "成功"}));
        QCOMPARE(column(3).at(1), QStringLiteral("https://t.example/g3"));
        QCOMPARE(table()->model()->index(0, 4).data(Qt::ToolTipRole).toString(), QStringLiteral("超时"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$"))
                    .match(column(0).at(0))
                    .hasMatch());

        // Asked again, the same window comes forward.
        window_->open_history_window();
        QCOMPARE(window_->history_window(), history);
    }

    void ctrl_h_and_the_menu_open_it()
    {
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        QTest::keyClick(window_.get(), Qt::Key_H, Qt::ControlModifier);
        QTRY_VERIFY(window_->history_window() != nullptr);
        window_->history_window()->close();
        QTRY_VERIFY(window_->history_window() == nullptr);
        std::unique_ptr<QMenu> menu(window_->make_results_menu());
        QAction* item = menu->findChild<QAction*>(QStringLiteral("历史记录菜单项"));
        QVERIFY(item != nullptr);
        QCOMPARE(item->text(), QStringLiteral("历史记录(&H)…"));
        item->trigger();
        QVERIFY(window_->history_window() != nullptr);
    }

    // A dark palette whose hint all but vanishes on its base.
    void the_filters_hint_reads_on_a_dark_palette()
    {
        fill();
        const QPalette before = QApplication::palette();
        QPalette dark = before;
        dark.setColor(QPalette::Base, QColor(0x23, 0x26, 0x29));
        dark.setColor(QPalette::Text, QColor(0xfc, 0xfc, 0xfc));
        dark.setColor(QPalette::PlaceholderText, QColor(0x11, 0x13, 0x14));
        QApplication::setPalette(dark);
        window_->open_history_window();
        auto* filter = window_->history_window()->findChild<QLineEdit*>(QStringLiteral("历史记录.查找"));
        const double ratio = quenmark::ui::contrast_ratio(filter->palette().color(QPalette::PlaceholderText),
                                                          filter->palette().color(QPalette::Base));
        QApplication::setPalette(before);
        QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
    }

    void filter_finds_a_piece_of_either_link_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<QStringList>("found"); // long links, newest first
        QTest::newRow("long link, indexed") << "gamm" << QStringList{"https://three.example/gamma"};
        QTest::newRow("short link") << "s.example/b" << QStringList{"https://two.example/beta"};
        QTest::newRow("case and spaces") << "  ALPHA " << QStringList{"https://one.example/alpha"};
        QTest::newRow("two characters") << "ta" << QStringList{"https://four.example/delta", "https://two.example/beta"};
        QTest::newRow("nothing") << "zzzz" << QStringList{};
    }
    void filter_finds_a_piece_of_either_link()
    {
        QFETCH(QString, piece);
        QFETCH(QStringList, found);
        fill();
        QVERIFY(open() != nullptr);
        QTRY_COMPARE(table()->model()->rowCount(), 4);
        auto* filter = window_->history_window()->findChild<QLineEdit*>(QStringLiteral("历史记录.查找"));
        QCOMPARE(filter->placeholderText(), QStringLiteral("查找链接的一部分"));
        QTest::keyClicks(filter, piece);
        QTRY_COMPARE(column(2), found);
        QTRY_VERIFY(status().startsWith(QStringLiteral("找到")));
        filter->clear();
        QTRY_COMPARE(table()->model()->rowCount(), 4);
    }

    void ctrl_c_and_double_click_copy_short_links()
    {
        fill();
        QVERIFY(open() != nullptr);
        QTRY_COMPARE(table()->model()->rowCount(), 4);
        // The failed row gives no line.
        select({0, 1, 3});
        table()->setFocus();
        QTest::keyClick(table(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://t.example/g3\r\nhttps://s.example/a1\r\n"));
        QCOMPARE(status(), QStringLiteral("已复制 2 行"));

        emit table()->doubleClicked(table()->model()->index(2, 3));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://s.example/b2"));
        QCOMPARE(status(), QStringLiteral("已复制 1 行"));
        QCOMPARE(window_->findChild<QLabel*>(QStringLiteral("透明标签2"))->text(), QStringLiteral("已复制 1 行"));
    }

    void delete_removes_the_selected_records()
    {
        fill();
        QVERIFY(open() != nullptr);
        QTRY_COMPARE(table()->model()->rowCount(), 4);
        select({0, 2});
        QTest::mouseClick(button("历史记录.删除"), Qt::LeftButton);
        QTRY_COMPARE(column(2), (QStringList{"https://three.example/gamma", "https://one.example/alpha"}));
        QCOMPARE(status(), QStringLiteral("已删除 2 条"));
        Result<history::Store> store = history::Store::open(path());
        QVERIFY(store);
        QCOMPARE((*store).count({})->records, 2);
    }

    void clear_asks_first()
    {
        fill();
        QVERIFY(open() != nullptr);
        QTRY_COMPARE(table()->model()->rowCount(), 4);
        for (const bool yes : {false, true}) {
            MessageBox::answer_next_question(yes);
            QTest::mouseClick(button("历史记录.清空"), Qt::LeftButton);
            QCOMPARE(MessageBox::last_text(), QStringLiteral("清空全部历史记录？此操作不能撤销。"));
        }
        QTRY_COMPARE(table()->model()->rowCount(), 0);
        QTRY_COMPARE(status(), QStringLiteral("历史记录已清空。"));
        Result<history::Store> store = history::Store::open(path());
        QVERIFY(store);
        QCOMPARE((*store).count({})->records, 0);
    }

    void load_puts_the_batch_back_in_the_long_link_box()
    {
        fill();
        QVERIFY(open() != nullptr);
        QTRY_COMPARE(table()->model()->rowCount(), 4);
        select({0}); // the newer batch's failed link: its batch holds two
        const QString batch = QStringLiteral("https://three.example/gamma\nhttps://four.example/delta\n");

        long_box()->setPlainText(QStringLiteral("mine\n"));
        MessageBox::answer_next_question(false);
        QTest::mouseClick(button("历史记录.载入"), Qt::LeftButton);
        QTRY_COMPARE(MessageBox::last_text(), QStringLiteral("长链接框中已有内容。要换成这一批的 2 条链接吗？"));
        QCOMPARE(long_box()->toPlainText(), QStringLiteral("mine\n"));

        MessageBox::answer_next_question(true);
        QTest::mouseClick(button("历史记录.载入"), Qt::LeftButton);
        QTRY_COMPARE(long_box()->toPlainText(), batch);
        QCOMPARE(status(), QStringLiteral("已载入 2 条链接"));
        long_box()->undo();
        QCOMPARE(long_box()->toPlainText(), QStringLiteral("mine\n"));

        // An empty box takes them without a question.
        long_box()->clear();
        MessageBox::show(nullptr, {});
        QTest::mouseClick(button("历史记录.载入"), Qt::LeftButton);
        QTRY_COMPARE(long_box()->toPlainText(), batch);
        QCOMPARE(MessageBox::last_text(), QString());
    }

    void export_writes_the_selected_or_all_listed_rows()
    {
        fill();
        QVERIFY(open() != nullptr);
        QTRY_COMPARE(table()->model()->rowCount(), 4);
        const QString file = data_.filePath(QStringLiteral("out.csv"));
        const auto links_in = [&file]() -> std::vector<std::string> {
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly))
                return {};
            const auto read = quenmark::records::read_records(f.readAll().toStdString());
            if (!read)
                qWarning("%s", read.error().reason.c_str());
            std::vector<std::string> links;
            if (read)
                for (const LinkRecord& r : read->records)
                    links.push_back(r.link);
            return links;
        };

        select({1, 3});
        quenmark::ui::FileDialog::answer_next(file);
        QTest::mouseClick(button("历史记录.导出"), Qt::LeftButton);
        QTRY_COMPARE(status(), QStringLiteral("已导出 2 条"));
        QCOMPARE(links_in(), (std::vector<std::string>{"https://one.example/alpha", "https://three.example/gamma"}));

        // None selected: every record the filter lets through, loaded or
        // not, oldest first; numbered afresh, so that the file reads back.
        window_->history_window()->findChild<QLineEdit*>(QStringLiteral("历史记录.查找"))->setText(QStringLiteral("example/"));
        QTRY_VERIFY(status().startsWith(QStringLiteral("找到")));
        table()->clearSelection();
        quenmark::ui::FileDialog::answer_next(file);
        QTest::mouseClick(button("历史记录.导出"), Qt::LeftButton);
        QTRY_COMPARE(status(), QStringLiteral("已导出 4 条"));
        QCOMPARE(links_in(), (std::vector<std::string>{"https://one.example/alpha", "https://two.example/beta",
                                                       "https://three.example/gamma", "https://four.example/delta"}));

        // As an editor saves: a new file follows the umask, a replaced
        // one keeps its own permissions.
        const auto stat_of = [](const QString& path) {
            struct stat info {};
            (void)::stat(QFile::encodeName(path).constData(), &info);
            return info;
        };
        const mode_t umask_before = ::umask(077);
        ::chmod(QFile::encodeName(file).constData(), 0640);
        const ino_t replaced = stat_of(file).st_ino;
        quenmark::ui::FileDialog::answer_next(file);
        QTest::mouseClick(button("历史记录.导出"), Qt::LeftButton);
        QTRY_VERIFY(stat_of(file).st_ino != replaced);
        const QString fresh = data_.filePath(QStringLiteral("new.csv"));
        quenmark::ui::FileDialog::answer_next(fresh);
        QTest::mouseClick(button("历史记录.导出"), Qt::LeftButton);
        QTRY_VERIFY(QFile::exists(fresh));
        ::umask(umask_before);
        QCOMPARE(stat_of(file).st_mode & 07777, 0640u);
        QCOMPARE(stat_of(fresh).st_mode & 07777, 0600u);
    }

    // Text from outside shows cleaned, in cells and tooltips alike: no
    // override turns a name around, no control acts. A huge link shows its
    // start only; a copy still gives the link itself.
    void cells_and_tooltips_show_cleaned_text_cut_short()
    {
        const std::string huge = "https://huge.example/" + std::string(1 << 20, 'x');
        {
            Result<history::Store> store = history::Store::open(path());
            QVERIFY(store);
            QVERIFY((*store).add(
                {.time = 1700000000, .row_key = "a", .caption = "服务\xE2\x80\xAE甲", .source = history::Source::window},
                {succeeded(1, "https://x.example/invoice-\xE2\x80\xAEgpj.exe", "https://s.example/\x1B]0;PWNED\x07"),
                 failed(2, huge, "bad\xE2\x80\xAE\x1B[2Jreason")}));
        }
        QVERIFY(open() != nullptr);
        QTRY_COMPARE(table()->model()->rowCount(), 2);
        const QAbstractItemModel* model = table()->model();
        const QString override_char(QChar(0x202E));
        for (int row = 0; row < 2; ++row) {
            for (int c = 0; c < model->columnCount(); ++c) {
                for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)}) {
                    const QString text = model->index(row, c).data(role).toString();
                    QVERIFY2(!text.contains(override_char) && !text.contains(QChar(0x1B)) && !text.contains(QChar(0x07)),
                             qPrintable(text.left(200)));
                    QVERIFY2(text.size() < 2100, qPrintable(QString::number(text.size())));
                }
            }
        }
        QCOMPARE(column(1), (QStringList{QStringLiteral("服务甲"), QStringLiteral("服务甲")}));
        QCOMPARE(column(2).at(1), QStringLiteral("https://x.example/invoice-gpj.exe"));
        QCOMPARE(column(3).at(1), QStringLiteral("https://s.example/]0;PWNED"));
        QVERIFY(column(2).at(0).startsWith(QStringLiteral("https://huge.example/xxx")));
        QCOMPARE(model->index(0, 4).data(Qt::ToolTipRole).toString(), QStringLiteral("bad[2Jreason"));

        emit table()->doubleClicked(model->index(1, 3));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8("https://s.example/\x1B]0;PWNED\x07"));
    }

    void scrolling_reads_the_next_pages()
    {
        {
            Result<history::Store> store = history::Store::open(path());
            QVERIFY(store);
            std::vector<LinkRecord> records;
            const int total = quenmark::ui::history_page_rows * 2 + 50;
            for (int i = 1; i <= total; ++i)
                records.push_back(succeeded(i, "https://many.example/" + std::to_string(i), "https://s.example/" + std::to_string(i)));
            QVERIFY((*store).add({.time = 1700000000, .row_key = "a", .caption = "c", .source = history::Source::window}, records));
        }
        QVERIFY(open() != nullptr);
        QTRY_COMPARE(table()->model()->rowCount(), quenmark::ui::history_page_rows);
        QCOMPARE(column(2).front(), QStringLiteral("https://many.example/650"));
        {
            // A batch writes meanwhile: the pages below move down by its
            // records, which show only when the history is read again.
            Result<history::Store> store = history::Store::open(path());
            QVERIFY(store);
            std::vector<LinkRecord> later;
            for (int i = 1; i <= 10; ++i)
                later.push_back(succeeded(i, "https://later.example/" + std::to_string(i), "https://s.example/l"));
            QVERIFY((*store).add({.time = 1700000500, .row_key = "a", .caption = "c", .source = history::Source::cli}, later));
        }
        for (int i = 0; i < 20 && table()->model()->rowCount() < 650; ++i) {
            table()->scrollToBottom();
            QTest::qWait(20);
        }
        QTRY_COMPARE(table()->model()->rowCount(), 650);
        QCOMPARE(column(2).back(), QStringLiteral("https://many.example/1"));
        const QStringList links = column(2);
        QCOMPARE(QSet<QString>(links.begin(), links.end()).size(), 650);
        window_->history_window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_->history_window()));
        QTest::keyClick(window_->history_window(), Qt::Key_F5);
        QTRY_COMPARE(column(2).front(), QStringLiteral("https://later.example/10"));
    }
};

QTEST_MAIN(HistoryWindowTest)
#include "history_window_test.moc"
