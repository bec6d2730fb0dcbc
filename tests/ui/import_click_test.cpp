// Imports through the window's own wiring: the Open dialog (answered
// through its seam) and file drops.
#include "ui/app_state.h"
#include "app/commands.h"
#include "ui/file_dialog.h"
#include "ui/import_panel.h"
#include "ui/main_window.h"
#include "ui/progress_row.h"

#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using quenmark::ui::FileDialog;
using quenmark::ui::MainWindow;

class ImportClickTest : public QObject {
    Q_OBJECT

private:
    quenmark::ui::AppState state_;
    std::unique_ptr<MainWindow> window_;
    QTemporaryDir dir_;

    QString write(const QString& name, const QByteArray& content)
    {
        const QString path = dir_.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
        return path;
    }
    QString long_links() const
    {
        return window_->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"))->toPlainText();
    }
    void click_import()
    {
        QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("按钮1")), Qt::LeftButton);
    }
    void drop(const QList<QUrl>& urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_.get(), &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_.get(), &event);
    }

private slots:
    void init()
    {
        QVERIFY(dir_.isValid());
        window_ = quenmark::ui::create_main_window(state_);
        QVERIFY(window_ != nullptr);
        quenmark::app::connect_commands(*window_, state_);
        window_->show();
    }
    void cleanup() { window_.reset(); }

    void dialog_import_then_cancel()
    {
        const QString path = write(QStringLiteral("链接.txt"), "http://a.example/1\nhttp://a.example/2\n");
        FileDialog::answer_next(path);
        click_import();
        QTRY_COMPARE(long_links(), QStringLiteral("http://a.example/1\nhttp://a.example/2\n"));

        // The dialog starts with the path chosen last; cancelling it changes nothing.
        FileDialog::answer_next(std::nullopt);
        click_import();
        QCOMPARE(FileDialog::last_file_name(), path);
        QTest::qWait(100);
        QCOMPARE(long_links(), QStringLiteral("http://a.example/1\nhttp://a.example/2\n"));
    }

    void shorten_waits_for_the_imports_to_end()
    {
        auto* shorten = window_->findChild<QPushButton*>(QStringLiteral("按钮2"));
        QByteArray many;
        for (int i = 0; i < 20000; ++i)
            many += "http://a.example/" + QByteArray::number(i) + "\n";
        drop({QUrl::fromLocalFile(write(QStringLiteral("a.txt"), many))});
        drop({QUrl::fromLocalFile(write(QStringLiteral("b.txt"), "http://b.example/last\n"))});
        QVERIFY(!shorten->isEnabled()); // at once: a batch now would miss these links
        QTRY_VERIFY_WITH_TIMEOUT(shorten->isEnabled(), 20000);
        // Imports end in the order asked for, the second after the first.
        QVERIFY(long_links().endsWith(QStringLiteral("http://a.example/19999\nhttp://b.example/last\n")));
    }

    void a_long_import_shows_its_progress()
    {
        auto* row = window_->findChild<quenmark::ui::ProgressRow*>(QStringLiteral("进度行"));
        QVERIFY(row != nullptr);
        QByteArray many;
        for (int i = 0; i < 600000; ++i)
            many += "http://a.example/" + QByteArray::number(i) + "\n";
        drop({QUrl::fromLocalFile(write(QStringLiteral("many.txt"), many))});
        QVERIFY(row->isHidden()); // an import that ends quickly never shows it
        QTRY_VERIFY_WITH_TIMEOUT(row->isVisible(), 20000);
        QTRY_VERIFY(row->bar_text().endsWith(QStringLiteral("/600000")));
        QTRY_VERIFY_WITH_TIMEOUT(!window_->imports().busy(), 30000);
        QVERIFY(row->isHidden());
    }

    // An import is no edit to take back: undo skips it, and what is typed
    // after it can be taken back as usual.
    void undo_after_an_import()
    {
        auto* box = window_->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"));
        QTest::keyClicks(box, QStringLiteral("typed"));
        QTest::keyClick(box, Qt::Key_Return);
        drop({QUrl::fromLocalFile(write(QStringLiteral("a.txt"), "http://a.example/1\nhttp://a.example/2\n"))});
        QTRY_COMPARE(long_links(), QStringLiteral("typed\nhttp://a.example/1\nhttp://a.example/2\n"));
        QTRY_VERIFY(!window_->imports().busy());
        box->undo();
        QCOMPARE(long_links(), QStringLiteral("typed\nhttp://a.example/1\nhttp://a.example/2\n"));
        QTest::keyClicks(box, QStringLiteral("more"));
        box->undo();
        QCOMPARE(long_links(), QStringLiteral("typed\nhttp://a.example/1\nhttp://a.example/2\n"));
    }

    void the_open_dialog_lists_files_without_a_dot()
    {
        quenmark::ui::FileDialog::open(window_.get(), QStringLiteral("Open"), QStringLiteral("All Files(*.*)"),
                                       QString(), [](const QString&) {});
        auto* dialog = window_->findChild<QFileDialog*>();
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Open"));
        QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("All Files(*.*)")});
        auto* files = dialog->findChild<QFileSystemModel*>();
        QVERIFY(files != nullptr);
        QCOMPARE(files->nameFilters(), QStringList{QStringLiteral("*")});
        dialog->reject();
    }

    // An import into a box whose last line has no line end starts on a
    // line of its own, by the dialog or a drop, filter off or on.
    void an_import_starts_on_a_new_line()
    {
        auto* box = window_->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"));
        const QString file = write(QStringLiteral("tail.txt"), "tail.example/a\n");
        for (const bool filter : {false, true}) {
            window_->set_checked("选择框2", filter);
            box->setPlainText(QStringLiteral("x.example/partial"));
            FileDialog::answer_next(file);
            click_import();
            QTRY_COMPARE(long_links(), QStringLiteral("x.example/partial\ntail.example/a\n"));
            QTRY_VERIFY(!window_->imports().busy());
            box->setPlainText(QStringLiteral("x.example/partial"));
            drop({QUrl::fromLocalFile(file)});
            QTRY_COMPARE(long_links(), QStringLiteral("x.example/partial\ntail.example/a\n"));
            QTRY_VERIFY(!window_->imports().busy());
        }
    }

    // The filter skips true duplicates only and counts them; its status
    // goes once the box changes (×, a paste) or another import starts.
    void the_filter_status()
    {
        auto* box = window_->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"));
        auto* status = window_->findChild<QLabel*>(QStringLiteral("透明标签1"));
        window_->set_checked("选择框2", true);
        box->setPlainText(QStringLiteral("https://shop.example/products/12345\n"));
        const QString file =
            write(QStringLiteral("links.txt"),
                  "https://shop.example/products/1234\n\nhttps://shop.example/products/1\n"
                  "example.com\n  https://shop.example/products/12345\t\nexample.com\n");
        const QString skipped = QStringLiteral("有 2 处是重复的，已帮您过滤");
        drop({QUrl::fromLocalFile(file)});
        QTRY_COMPARE(status->text(), skipped);
        QVERIFY(status->isVisible());
        QCOMPARE(long_links(),
                 QStringLiteral(
                     "https://shop.example/products/12345\nhttps://shop.example/products/1234\n"
                     "https://shop.example/products/1\nexample.com\n"));

        QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("按钮6")),
                          Qt::LeftButton);
        QVERIFY(status->isHidden());

        drop({QUrl::fromLocalFile(file)});
        QTRY_VERIFY(status->isVisible());
        QTRY_VERIFY(!window_->imports().busy());
        QCOMPARE(status->text(), QStringLiteral("有 1 处是重复的，已帮您过滤"));
        QApplication::clipboard()->setText(QStringLiteral("http://pasted.example/\n"));
        box->paste();
        QVERIFY(status->isHidden());

        drop({QUrl::fromLocalFile(file)});
        QTRY_VERIFY(status->isVisible());
        QTRY_VERIFY(!window_->imports().busy());
        window_->set_checked("选择框2", false); // no count to report
        drop({QUrl::fromLocalFile(file)});
        QVERIFY(status->isHidden());
    }

    void drops()
    {
        const QString one = write(QStringLiteral("one.txt"), "http://b.example/\r\n");
        const QString two = write(QStringLiteral("two.txt"), "http://c.example/\r\n");
        drop({QUrl::fromLocalFile(one), QUrl::fromLocalFile(two)}); // names no file
        drop({QUrl::fromLocalFile(dir_.path())});                    // a folder
        drop({QUrl::fromLocalFile(one)});
        QTRY_COMPARE(long_links(), QStringLiteral("http://b.example/\n"));
    }
};

QTEST_MAIN(ImportClickTest)
#include "import_click_test.moc"
