// Nothing the user typed or got back is lost by a key or a close: the
// boxes come back at the next start, closing during a batch asks first,
// and the links a closed batch did not reach stay in the history, whole.
#include "app/commands.h"
#include "history/store.h"
#include "support/local_shortener.h"
#include "ui/app_state.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "event_loop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>

using quenmark::ui::MainWindow;
using quenmark::ui::MessageBox;
using quenmark::shorten::RecordState;

class KeepWorkTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir data_;
    quenmark::ui::AppState state_;
    std::unique_ptr<MainWindow> window_;

    // A new window, as the program starts one: the kept boxes put back.
    void start()
    {
        window_ = quenmark::ui::create_main_window(state_);
        QVERIFY(window_ != nullptr);
        quenmark::app::keep_boxes_between_runs(*window_, state_);
        window_->show();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    }
    QPlainTextEdit* box(const char* name) const
    {
        return window_->findChild<QPlainTextEdit*>(QString::fromUtf8(name));
    }
    QPushButton* shorten_button() const { return window_->findChild<QPushButton*>(QStringLiteral("按钮2")); }
    static QString kept_file() { return QFile::decodeName(QByteArray::fromStdString(data_file("boxes.json"))); }
    static std::string data_file(const char* name)
    {
        return (std::filesystem::path(*quenmark::history::history_file()).parent_path() / name).string();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(data_.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_.path()));
        MessageBox::answer_automatically();
    }
    void init()
    {
        state_.history = {.on = true, .file = *quenmark::history::history_file(),
                          .source = quenmark::history::Source::window};
    }
    void cleanup()
    {
        window_.reset();
        for (const char* name : {"boxes.json", "history.sqlite", "history.sqlite-wal", "history.sqlite-shm"})
            QFile::remove(QString::fromStdString(data_file(name)));
    }

    void esc_closes_and_the_next_start_brings_both_boxes_back()
    {
        start();
        QTest::keyClicks(box("编辑框1"), QStringLiteral("https://a.example/"));
        box("编辑框1")->insertPlainText(QStringLiteral("一")); // as an input method gives it
        QTest::keyClick(box("编辑框1"), Qt::Key_Return);
        QTest::keyClicks(box("编辑框1"), QStringLiteral("b.example/2"));
        // The results box is read-only: a batch's lines, as they stood.
        box("编辑框2")->setPlainText(QStringLiteral("https://s.example/1\n转换失败 #编号2 [http://b.example/2] tag \n"));
        const QString long_links = box("编辑框1")->toPlainText();
        const QString short_links = box("编辑框2")->toPlainText();
        QCOMPARE(long_links, QStringLiteral("https://a.example/一\nb.example/2"));

        QVERIFY(loop_ends_after([this] { QTest::keyClick(box("编辑框1"), Qt::Key_Escape); }));
        QVERIFY(!window_->isVisible());
        window_.reset();
        QVERIFY(QFile::exists(kept_file()));
        QCOMPARE(QFile(kept_file()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        start();
        QCOMPARE(box("编辑框1")->toPlainText(), long_links);
        QCOMPARE(box("编辑框2")->toPlainText(), short_links);

        // With the history turned off, nothing is kept or put back.
        state_.history.on = false;
        QVERIFY(window_->close());
        window_.reset();
        QCOMPARE(QFile(kept_file()).size(), 0);
        state_.history.on = true;
        start();
        QCOMPARE(box("编辑框1")->toPlainText(), QString());
        QCOMPARE(box("编辑框2")->toPlainText(), QString());
    }

    void closing_during_a_batch_asks_and_keeps_the_links_not_reached()
    {
        quenmark::test_support::LocalShortener local(150);
        QVERIFY(local.valid());
        state_.catalogue = local.catalogue();
        start();
        const QString links = QStringLiteral("https://a.example/1\nhttps://a.example/?quenmark-fault=timeout\n\n"
                                             "https://a.example/4\nhttps://a.example/5\n");
        box("编辑框1")->setPlainText(links);
        QTest::mouseClick(shorten_button(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(box("编辑框2")->toPlainText().count(QLatin1Char('\n')), 1, 10000);

        // 继续: the window and the batch go on.
        MessageBox::answer_next_question(false);
        QVERIFY(!window_->close());
        QCOMPARE(MessageBox::last_text(),
                 QStringLiteral("正在缩短链接。要停止这一批并关闭窗口吗？\n未处理的链接会记入历史记录。"));
        QVERIFY(window_->isVisible());
        QCOMPARE(shorten_button()->text(), QStringLiteral("停止"));

        // 停止并关闭: the batch stops at once and the window closes.
        MessageBox::answer_next_question(true);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(window_->close());
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        window_.reset();

        // Every link of the batch is in the history, in order: the one that
        // ended as it ended, the others 未处理.
        quenmark::Result<quenmark::history::Store> store = quenmark::history::Store::open(state_.history.file);
        QVERIFY(store);
        const auto newest = store->page({}, 0, 1);
        QVERIFY(newest && newest->size() == 1);
        const auto batch = store->links_of_batch(newest->front().batch);
        QVERIFY(batch);
        QCOMPARE(batch->size(), std::size_t{4});
        const int numbers[] = {1, 2, 4, 5};
        for (std::size_t i = 0; i < batch->size(); ++i) {
            QCOMPARE((*batch)[i].record.number, numbers[i]);
            QCOMPARE((*batch)[i].record.state, i == 0 ? RecordState::succeeded : RecordState::unreached);
        }

        // The next start has both boxes as they were, and 载入到窗口 brings
        // the whole batch back, in order.
        start();
        QCOMPARE(box("编辑框1")->toPlainText(), links);
        QCOMPARE(box("编辑框2")->toPlainText().count(QLatin1Char('\n')), 1);
        window_->open_history_window();
        QWidget* history = window_->history_window();
        QVERIFY(history != nullptr);
        auto* table = history->findChild<QTableView*>(QStringLiteral("历史记录.表格"));
        QTRY_COMPARE(table->model()->rowCount(), 4);
        table->selectRow(0);
        MessageBox::answer_next_question(true); // the box is not empty
        QTest::mouseClick(history->findChild<QPushButton*>(QStringLiteral("历史记录.载入")), Qt::LeftButton);
        QTRY_COMPARE(box("编辑框1")->toPlainText(),
                     QStringLiteral("https://a.example/1\nhttps://a.example/?quenmark-fault=timeout\n"
                                    "https://a.example/4\nhttps://a.example/5\n"));
        QCOMPARE(history->findChild<QLabel*>(QStringLiteral("历史记录.状态"))->text(),
                 QStringLiteral("已载入 4 条链接"));
    }
};

QTEST_MAIN(KeepWorkTest)
#include "keep_work_test.moc"
