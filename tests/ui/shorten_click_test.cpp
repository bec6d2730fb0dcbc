// A click on 一键缩短 end to end: the window, the batch and its records,
// against the local shortening server and loopback servers of the test's
// own.
#include "ui/app_state.h"
#include "review/pairing.h"
#include "services/services_file.h"
#include "support/local_https_server.h"
#include "support/local_shortener.h"
#include "support/raw_http_server.h"
#include "ui/batch_panel.h"
#include "ui/file_dialog.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/progress_row.h"
#include "ui/qt_text.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QToolTip>

#include <atomic>
#include <mutex>
#include <set>
#include <sys/stat.h>

using quenmark::ui::MainWindow;

namespace {

// The row a services-file row (its members after number, caption and
// failure tag) describes.
quenmark::shorten::ServiceSpec file_row(const std::string& members)
{
    const std::string file = "{\"services\": [{\"number\": 3, \"caption\": \"c\", \"failure_tag\": \"mine\", " + members + "}]}";
    const auto parsed = quenmark::services::parse_services(file, "t.json", quenmark::services::FileKind::user);
    return parsed.ok() ? quenmark::shorten::make_service_row(parsed.rows.front()) : quenmark::shorten::ServiceSpec{};
}

} // namespace

class ShortenClickTest : public QObject {
    Q_OBJECT

private:
    quenmark::ui::AppState state_;
    std::unique_ptr<quenmark::test_support::LocalShortener> local_;
    std::unique_ptr<MainWindow> window_;

    QPlainTextEdit* box(const char* name) const
    {
        return window_->findChild<QPlainTextEdit*>(QString::fromUtf8(name));
    }
    QPushButton* shorten_button() const { return window_->findChild<QPushButton*>(QStringLiteral("按钮2")); }
    QStringList short_lines() const
    {
        QStringList lines = box("编辑框2")->toPlainText().split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
        return lines;
    }
    void wait_until_idle() const
    {
        QTRY_COMPARE_WITH_TIMEOUT(shorten_button()->text(), QStringLiteral("一键缩短"), 15000);
    }
    // The line under the results box; empty while it is hidden.
    QString end_line() const
    {
        const auto* line = window_->findChild<QLabel*>(QStringLiteral("透明标签2"));
        return line->isHidden() ? QString() : line->text();
    }
    QAction* menu_action(QMenu& menu, const char* name) const
    {
        return menu.findChild<QAction*>(QString::fromUtf8(name));
    }

private slots:
    void init()
    {
        // A delay long enough to watch the window while the batch runs.
        local_ = std::make_unique<quenmark::test_support::LocalShortener>(150);
        QVERIFY(local_->valid());
        state_.catalogue = local_->catalogue();
        state_.batch_options = {};
        state_.local_links_told = true;
        window_ = quenmark::ui::create_main_window(state_);
        QVERIFY(window_ != nullptr);
        window_->show();
    }

    void cleanup()
    {
        window_.reset();
        local_.reset();
    }

    void the_end_line_counts_reused_links_apart_data()
    {
        using quenmark::ErrorKind;
        using quenmark::shorten::LinkRecord;
        using quenmark::shorten::RecordState;
        const LinkRecord refused{.state = RecordState::failed, .error = ErrorKind::connect};
        const auto records = [&refused](int fresh, int reused, int failed, int unreached) {
            std::vector<LinkRecord> made;
            for (int i = 0; i < fresh + reused; ++i)
                made.push_back({.state = RecordState::succeeded, .reused = i >= fresh});
            made.insert(made.end(), static_cast<std::size_t>(failed), refused);
            made.insert(made.end(), static_cast<std::size_t>(unreached), LinkRecord{.state = RecordState::unreached});
            return made;
        };
        QTest::addColumn<std::vector<LinkRecord>>("records");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("line");
        QTest::newRow("some reused")
            << records(19, 9, 2, 0) << false
            << "完成：成功 28（其中 9 条来自历史），失败 2（2 条：无法连接到服务）";
        QTest::newRow("all reused") << records(0, 3, 0, 0) << false << "完成：成功 3（其中 3 条来自历史），失败 0";
        QTest::newRow("none reused") << records(5, 0, 0, 0) << false << "完成：成功 5，失败 0";
        QTest::newRow("stopped") << records(3, 2, 0, 25) << true << "已停止：成功 5（其中 2 条来自历史），未处理 25";
        // A record that failed is never counted as reused, whatever it says.
        std::vector<LinkRecord> odd = records(1, 0, 1, 0);
        odd.back().reused = true;
        QTest::newRow("failed, marked reused")
            << odd << false << "完成：成功 1，失败 1（1 条：无法连接到服务）";
        // The end line names the most common reason, in the window's words.
        std::vector<LinkRecord> mixed = records(970, 0, 28, 0);
        mixed.push_back(
            {.state = RecordState::failed, .reason = "timed out", .error = ErrorKind::timeout});
        mixed.push_back({.state = RecordState::failed,
                         .reason = "could not connect: Could not resolve host: x.invalid",
                         .error = ErrorKind::connect});
        QTest::newRow("most common reason")
            << mixed << false << "完成：成功 970，失败 30（28 条：无法连接到服务）";
        std::vector<LinkRecord> answers(
            3,
            LinkRecord{.state = RecordState::failed, .error = ErrorKind::service, .status = 200});
        answers.front().status = 503;
        answers.push_back({.state = RecordState::unreached});
        QTest::newRow("stopped, service failures")
            << answers << true << "已停止：成功 0，失败 3（2 条：服务没有给出短链接），未处理 1";
    }
    void the_end_line_counts_reused_links_apart()
    {
        QFETCH(std::vector<quenmark::shorten::LinkRecord>, records);
        QFETCH(bool, stopped);
        QFETCH(QString, line);
        QCOMPARE(quenmark::ui::batch_end_line(records, stopped), line);
    }

    void a_second_batch_counts_the_links_the_history_answered()
    {
        const quenmark::test_support::TempDir data;
        state_.history.on = true;
        state_.history.file = (data.path() / "history.sqlite").string();
        state_.history.source = quenmark::history::Source::window;
        box("编辑框1")->setPlainText(QStringLiteral("https://a.example/one/\nb.example/?quenmark-fault=fail\n"));
        for (const QString& expected :
             {QStringLiteral("完成：成功 1，失败 1（1 条：服务没有给出短链接）"),
              QStringLiteral(
                  "完成：成功 1（其中 1 条来自历史），失败 1（1 条：服务没有给出短链接）")}) {
            QTest::mouseClick(shorten_button(), Qt::LeftButton);
            wait_until_idle();
            QCOMPARE(end_line(), expected);
        }
        state_.history = {};
    }

    void lines_arrive_while_only_the_stop_button_works()
    {
        box("编辑框1")->setPlainText(QStringLiteral("https://a.example/one/\n\nb.example/?quenmark-fault=fail\n"));
        QTest::mouseClick(shorten_button(), Qt::LeftButton);
        // At once: the links stay readable and scrollable, but cannot change.
        QVERIFY(box("编辑框1")->isEnabled() && box("编辑框1")->isReadOnly());
        QVERIFY(!window_->findChild<QPushButton*>(QStringLiteral("按钮1"))->isEnabled());
        QVERIFY(!window_->findChild<QPushButton*>(QStringLiteral("按钮6"))->isEnabled());
        QVERIFY(shorten_button()->isEnabled());
        QCOMPARE(shorten_button()->text(), QStringLiteral("停止"));
        QVERIFY(box("编辑框2")->isEnabled()); // the results can be scrolled meanwhile
        QVERIFY(!window_->findChild<QPushButton*>(QStringLiteral("按钮5"))->isEnabled());
        QTRY_COMPARE(window_->windowTitle(), QStringLiteral("Quenmark [处理中] 1/2"));
        wait_until_idle();
        QCOMPARE(end_line(), QStringLiteral("完成：成功 1，失败 1（1 条：服务没有给出短链接）"));
        QCOMPARE(window_->windowTitle(), QStringLiteral("Quenmark"));
        QVERIFY(window_->findChild<QPushButton*>(QStringLiteral("按钮1"))->isEnabled());
        QVERIFY(!box("编辑框1")->isReadOnly());

        const QStringList lines = short_lines();
        QCOMPARE(lines.size(), 2);
        const QString origin = QStringLiteral("https://") +
                               QString::fromStdString(local_->services().services[2].host) + QLatin1Char('/');
        QVERIFY2(lines[0].startsWith(origin), qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("转换失败 #编号3 [http://b.example/?quenmark-fault=fail] service_c "));
        QCOMPARE(window_->batch().records().size(), std::size_t{2});
    }

    void stop_keeps_the_lines_shown_and_retry_fills_in_the_rest()
    {
        // Fails each link's first request and answers later ones; a link
        // ending in "slow" waits until released.
        std::mutex mutex;
        std::set<std::string> seen;
        std::atomic<bool> release = false;
        const auto identity = quenmark::server::make_tls_identity("Quenmark click test CA");
        quenmark::test_support::LocalHttpsServer server(identity, [&](httplib::Server& s) {
            s.Get("/make", [&](const httplib::Request& request, httplib::Response& response) {
                const std::string link = request.get_param_value("u");
                if (link.ends_with("slow")) {
                    while (!release)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                bool first = false;
                {
                    const std::lock_guard lock(mutex);
                    first = seen.insert(link).second;
                }
                const std::string code = link.substr(link.rfind('/') + 1);
                response.set_content(first && code.starts_with("f") ? "{}" : "{\"short\":\"https://s.example/" + code + "\"}",
                                     "application/json");
            });
        });
        QVERIFY(server.valid());
        const quenmark::test_support::TempDir dir;
        state_.catalogue[2] = file_row("\"ca_file\": \"" + dir.write("ca.pem", identity.ca_certificate).string()
                                       + "\", \"request\": {\"url\": \"" + server.url("/make?u={url}")
                                       + "\"}, \"answer\": {\"json_pointer\": \"/short\"}");
        QVERIFY(state_.catalogue[2].number == 3);

        box("编辑框2")->setPlainText(QStringLiteral("an earlier line\n"));
        box("编辑框1")->setPlainText(QStringLiteral("a.example/f1\na.example/ok2\n\na.example/f4\na.example/slow\na.example/ok6\n"));
        QTest::mouseClick(shorten_button(), Qt::LeftButton);
        QTRY_COMPARE(short_lines().size(), 4);
        QTest::keyClick(window_.get(), Qt::Key_Escape); // stops, does not close
        release = true;
        wait_until_idle();
        QTest::keyClick(window_.get(), Qt::Key_Escape); // one press too many: still nothing
        QVERIFY(window_->isVisible());
        QCOMPARE(end_line(),
                 QStringLiteral(
                     "已停止：成功 1，失败 2（2 条：服务没有给出短链接），未处理 2")); // the one in
                                                                                       // flight too
        QCOMPARE(short_lines(), (QStringList{QStringLiteral("an earlier line"),
                                              QStringLiteral("转换失败 #编号1 [http://a.example/f1] mine "),
                                              QStringLiteral("https://s.example/ok2"),
                                              QStringLiteral("转换失败 #编号4 [http://a.example/f4] mine ")}));

        std::unique_ptr<QMenu> menu(window_->make_results_menu());
        QVERIFY(menu_action(*menu, "重试失败的链接")->isEnabled());
        menu_action(*menu, "重试失败的链接")->trigger();
        wait_until_idle();
        QCOMPARE(short_lines(), (QStringList{QStringLiteral("an earlier line"), QStringLiteral("https://s.example/f1"),
                                              QStringLiteral("https://s.example/ok2"), QStringLiteral("https://s.example/f4"),
                                              QStringLiteral("https://s.example/slow"),
                                              QStringLiteral("https://s.example/ok6")}));
        menu.reset(window_->make_results_menu());
        QVERIFY(!menu_action(*menu, "重试失败的链接")->isEnabled()); // nothing left to retry
        QCOMPARE(end_line(), QStringLiteral("完成：成功 5，失败 0"));

        // 指定复制 pairs each long link with its own short link.
        box("编辑框2")->setPlainText(box("编辑框2")->toPlainText().remove(QStringLiteral("an earlier line\n")));
        const auto pairing = quenmark::review::check_pairing(quenmark::ui::to_text(box("编辑框1")->toPlainText()),
                                                             quenmark::ui::to_text(box("编辑框2")->toPlainText()));
        QVERIFY(pairing.outcome == quenmark::review::PairingCheck::Outcome::open);
        QCOMPARE(quenmark::ui::to_qstring(pairing.items[3]), QStringLiteral("https://s.example/slow -> a.example/slow"));

        // The export writes the records as a spreadsheet reads them.
        const QString path = QString::fromStdString((dir.path() / "out.csv").string());
        quenmark::ui::FileDialog::answer_next(path);
        menu.reset(window_->make_results_menu());
        menu_action(*menu, "导出结果")->trigger();
        QTRY_VERIFY(QFile::exists(path));
        QVERIFY(quenmark::ui::FileDialog::last_file_name().endsWith(QStringLiteral(".csv")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray csv = file.readAll();
        QVERIFY(csv.startsWith("\xEF\xBB\xBF序号,长链接,短链接,状态,原因\r\n1,http://a.example/f1,https://s.example/f1,成功,\r\n"));
        // As an editor saves: a replaced file keeps its own permissions, a
        // new one follows the umask.
        {
            const auto stat_of = [](const QString& at) {
                struct stat info {};
                (void)::stat(QFile::encodeName(at).constData(), &info);
                return info;
            };
            const mode_t umask_before = ::umask(077);
            ::chmod(QFile::encodeName(path).constData(), 0640);
            const ino_t replaced = stat_of(path).st_ino;
            const QString fresh = QString::fromStdString((dir.path() / "new.csv").string());
            for (const QString& to : {path, fresh}) {
                quenmark::ui::FileDialog::answer_next(to);
                menu.reset(window_->make_results_menu());
                menu_action(*menu, "导出结果")->trigger();
            }
            QTRY_VERIFY(stat_of(path).st_ino != replaced && QFile::exists(fresh));
            ::umask(umask_before);
            QCOMPARE(stat_of(path).st_mode & 07777, 0640u);
            QCOMPARE(stat_of(fresh).st_mode & 07777, 0600u);
        }

        // Clearing the box forgets the records and the end line; Ctrl+Z in
        // the box brings its lines back, as it does for the long-link box.
        const QString results = box("编辑框2")->toPlainText();
        QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("按钮5")), Qt::LeftButton);
        QVERIFY(window_->batch().records().empty());
        QCOMPARE(end_line(), QString());
        QCOMPARE(box("编辑框2")->toPlainText(), QString());
        QTest::keyClick(box("编辑框2"), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(box("编辑框2")->toPlainText(), results);
        const QString links = box("编辑框1")->toPlainText();
        QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("按钮6")), Qt::LeftButton);
        QCOMPARE(box("编辑框1")->toPlainText(), QString());
        QTest::keyClick(box("编辑框1"), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(box("编辑框1")->toPlainText(), links);
    }

    void the_progress_row_shows_while_a_batch_runs()
    {
        state_.batch_options.jobs = 1; // 150 ms a link, one after another
        auto* row = window_->findChild<quenmark::ui::ProgressRow*>(QStringLiteral("进度行"));
        QVERIFY(row != nullptr && row->isHidden());
        const QRect box_before = box("编辑框2")->geometry();
        box("编辑框1")->setPlainText(QStringLiteral("a.example/1\na.example/2\na.example/3\na.example/4\n"
                                                   "a.example/5\na.example/6\n"));
        QTest::mouseClick(shorten_button(), Qt::LeftButton);
        QVERIFY(row->isVisible() && row->isEnabled()); // at once, not greyed
        // Under the results box, which gives up the room for it.
        QCOMPARE(row->geometry().top(), box("编辑框2")->geometry().bottom() + 1);
        QVERIFY(box("编辑框2")->height() < box_before.height());
        QVERIFY(row->geometry().bottom() <= box_before.bottom());
        QTRY_COMPARE(row->bar_text(), QStringLiteral("2/6"));
        QTRY_VERIFY2(row->pace().contains(QStringLiteral(" 条/秒，剩余 0:0")), qPrintable(row->pace()));
        QVERIFY(shorten_button()->isEnabled()); // stop stays one click away
        wait_until_idle();
        QVERIFY(row->isHidden());
        QCOMPARE(box("编辑框2")->geometry().top(), box_before.top());
    }

    void pace_text_data()
    {
        QTest::addColumn<double>("per_second");
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no pace yet") << 0.0 << 5 << QString();
        QTest::newRow("slow, with a decimal") << 2.0 << 9 << QStringLiteral("2.0 条/秒，剩余 0:05");
        QTest::newRow("fast, whole") << 12.4 << 100 << QStringLiteral("12 条/秒，剩余 0:09");
        QTest::newRow("over an hour") << 0.5 << 4000 << QStringLiteral("0.5 条/秒，剩余 2:13:20");
        QTest::newRow("nothing left") << 3.0 << 0 << QStringLiteral("3.0 条/秒，剩余 0:00");
    }

    void pace_text()
    {
        QFETCH(double, per_second);
        QFETCH(int, left);
        QFETCH(QString, expected);
        QCOMPARE(quenmark::ui::pace_text(per_second, left), expected);
    }

    void retry_follows_the_delay_box_as_ticked_now()
    {
        quenmark::ui::MessageBox::answer_automatically(); // the whole batch fails
        state_.batch_options.jobs = 1;
        state_.batch_options.pause = std::chrono::milliseconds(1500);
        auto* delay = window_->findChild<QCheckBox*>(QStringLiteral("选择框1"));
        delay->setChecked(false);
        box("编辑框1")->setPlainText(
            QStringLiteral("a.example/?quenmark-fault=fail\nb.example/?quenmark-fault=fail\n"));
        QTest::mouseClick(shorten_button(), Qt::LeftButton);
        wait_until_idle();
        QVERIFY(window_->batch().can_retry());
        // Ticked after the first run: the retry pauses between its two requests.
        delay->setChecked(true);
        QElapsedTimer timer;
        timer.start();
        window_->batch().retry();
        wait_until_idle();
        QVERIFY2(timer.elapsed() >= 1400, qPrintable(QString::number(timer.elapsed())));
    }

    void a_worker_that_fails_ends_as_a_stop_would()
    {
        quenmark::ui::MessageBox::answer_automatically();
        state_.catalogue[2].bundled_server = true;
        state_.batch_options.prepare = [](const quenmark::shorten::ServiceSpec&,
                                          std::stop_token) -> quenmark::Status { throw std::bad_alloc(); };
        box("编辑框1")->setPlainText(QStringLiteral("a.example/one\n"));
        QTest::mouseClick(shorten_button(), Qt::LeftButton);
        wait_until_idle();
        QCOMPARE(quenmark::ui::MessageBox::last_text(), QStringLiteral("内存不足，操作已停止。"));
        QCOMPARE(window_->windowTitle(), QStringLiteral("Quenmark"));
        QVERIFY(window_->findChild<QGroupBox*>(QStringLiteral("分组框1"))->isEnabled());
        QVERIFY(shorten_button()->isEnabled());
    }

    // A row nobody answers: each failure line says why when hovered, the
    // pairing window says it beside each link, and the end line and one
    // message name the reason of the whole batch.
    void every_failure_says_why_in_the_window()
    {
        quenmark::ui::MessageBox::answer_automatically();
        state_.catalogue[2] = file_row("\"request\": {\"url\": \"http://127.0.0.1:" +
                                       std::to_string(quenmark::test_support::free_port()) +
                                       "/?u={url}\"}, \"answer\": {\"json_pointer\": \"/s\"}");
        box("编辑框2")->setPlainText(QStringLiteral("an earlier line\n"));
        box("编辑框1")->setPlainText(QStringLiteral("a.example/1\na.example/2\n"));
        QTest::mouseClick(shorten_button(), Qt::LeftButton);
        wait_until_idle();
        QCOMPARE(end_line(), QStringLiteral("完成：成功 0，失败 2（2 条：无法连接到服务）"));
        QVERIFY2(quenmark::ui::MessageBox::last_text().startsWith(
                     QStringLiteral("这一批的 2 条链接都没有缩短：无法连接到服务。\n请在 服务设置 "
                                    "中检查第 3 个服务（c）")),
                 qPrintable(quenmark::ui::MessageBox::last_text()));

        // Hovering: the second line is a failure, the first is not.
        QPlainTextEdit* results = box("编辑框2");
        const auto tip_at_line = [results](int index) {
            QTextCursor cursor(results->document()->findBlockByNumber(index));
            const QPoint at = results->cursorRect(cursor).center() + QPoint(4, 0);
            QHelpEvent hover(QEvent::ToolTip, at, results->viewport()->mapToGlobal(at));
            QToolTip::hideText();
            (void)QTest::qWaitFor([] { return !QToolTip::isVisible(); });
            QCoreApplication::sendEvent(results->viewport(), &hover);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        const QString tip = tip_at_line(1);
        QVERIFY2(tip.startsWith(QStringLiteral("无法连接到服务\ncould not connect: ")),
                 qPrintable(tip));
        QCOMPARE(tip_at_line(0), QString());

        const quenmark::review::PairingCheck pairs = quenmark::review::check_pairing(
            "a.example/1\r\na.example/2\r\n",
            quenmark::ui::to_text(results->toPlainText()).substr(17));
        window_->open_pairing_window(pairs.items);
        const auto* list =
            window_->pairing_window()->findChild<QListWidget*>(QStringLiteral("列表框1"));
        QCOMPARE(list->count(), 2);
        for (int i = 0; i < list->count(); ++i) {
            QVERIFY2(list->item(i)->text().endsWith(QStringLiteral("a.example/") +
                                                    QString::number(i + 1) +
                                                    QStringLiteral("    ← 原因：无法连接到服务")),
                     qPrintable(list->item(i)->text()));
            QVERIFY(list->item(i)->toolTip().contains(QStringLiteral("could not connect")));
        }

        // Cleared, the box's lines are no failures any more.
        window_->clear_short_links();
        QCOMPARE(window_->batch()
                     .failure_note(QStringLiteral("转换失败 #编号1 [http://a.example/1] mine "))
                     .phrase,
                 QString());
    }

    // The first batch through a built-in row that gives short links says
    // where they open, once.
    void the_first_local_batch_says_where_its_links_work()
    {
        state_.local_links_told = false;
        state_.catalogue[2].bundled_server = true;
        box("编辑框1")->setPlainText(QStringLiteral("https://a.example/one/\n"));
        for (const bool told : {true, false}) {
            QTest::mouseClick(shorten_button(), Qt::LeftButton);
            wait_until_idle();
            QCOMPARE(end_line().contains(QStringLiteral("只能在本机打开")), told);
            QVERIFY(end_line().startsWith(QStringLiteral("完成：成功 1，失败 0")));
        }
        QVERIFY(state_.local_links_told);
    }

    void a_refused_key_stops_the_batch_with_one_message()
    {
        quenmark::ui::MessageBox::answer_automatically();
        const std::string body = R"({"message":"invalid token"})";
        quenmark::test_support::RawHttpServer refusing(quenmark::test_support::RawHttpServer::answer(
            "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body));
        QVERIFY(refusing.valid());
        state_.catalogue[2] = file_row("\"request\": {\"url\": \"" + refusing.url("/?u={url}")
                                       + "\", \"headers\": [\"Authorization: Bearer t0ken\"]}, \"answer\": {\"json_pointer\": \"/s\"}");

        box("编辑框1")->setPlainText(QStringLiteral("a.example/1\na.example/2\na.example/3\n"));
        QTest::mouseClick(shorten_button(), Qt::LeftButton);
        wait_until_idle();
        QCOMPARE(refusing.requests().size(), std::size_t{1});
        QCOMPARE(short_lines(), QStringList{QStringLiteral("转换失败 #编号1 [http://a.example/1] mine ")});
        QCOMPARE(quenmark::ui::MessageBox::last_text(),
                 QStringLiteral("第 3 个服务（c）拒绝了密钥，其余链接未发送：HTTP 401: invalid "
                                "token\n请在 服务设置 中检查这一行的密钥。"));
        const std::vector<quenmark::shorten::LinkRecord>& records = window_->batch().records();
        QCOMPARE(records.size(), std::size_t{3});
        QCOMPARE(records[2].state, quenmark::shorten::RecordState::unreached);
        QCOMPARE(records[2].reason, std::string("服务拒绝了密钥，未发送"));
    }

    void closing_mid_batch_ends_at_once()
    {
        box("编辑框1")->setPlainText(QStringLiteral("a.example/?quenmark-fault=timeout\na.example/next\n"));
        QTest::mouseClick(shorten_button(), Qt::LeftButton);
        QTRY_COMPARE(window_->windowTitle(), QStringLiteral("Quenmark [处理中] 0/2"));
        QElapsedTimer timer;
        timer.start();
        quenmark::ui::MessageBox::answer_next_question(true); // 停止并关闭
        QVERIFY(window_->close()); // aborts the request, joins the worker
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        window_.reset();
        QVERIFY(state_.long_links.size() == 2);
    }

    void closing_during_a_rate_limit_wait_ends_at_once()
    {
        quenmark::test_support::RawHttpServer limited(quenmark::test_support::RawHttpServer::answer(
            "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 100\r\nContent-Length: 0\r\n\r\n"));
        QVERIFY(limited.valid());
        state_.catalogue[2] = file_row("\"preset\": \"plain\", \"url\": \"" + limited.url("/?u={url}") + "\"");

        box("编辑框1")->setPlainText(QStringLiteral("a.example/one\n"));
        QTest::mouseClick(shorten_button(), Qt::LeftButton);
        QTRY_COMPARE(window_->windowTitle(), QStringLiteral("Quenmark [处理中] 等待限流"));
        QElapsedTimer timer;
        timer.start();
        quenmark::ui::MessageBox::answer_next_question(true);
        QVERIFY(window_->close());
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        window_.reset();
    }
};

QTEST_MAIN(ShortenClickTest)
#include "shorten_click_test.moc"
