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
#include "ui/qt_text.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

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
        using quenmark::shorten::LinkRecord;
        using quenmark::shorten::RecordState;
        const auto records = [](int fresh, int reused, int failed, int unreached) {
            std::vector<LinkRecord> made;
            for (int i = 0; i < fresh + reused; ++i)
                made.push_back({.state = RecordState::succeeded, .reused = i >= fresh});
            made.insert(made.end(), static_cast<std::size_t>(failed), LinkRecord{.state = RecordState::failed});
            made.insert(made.end(), static_cast<std::size_t>(unreached), LinkRecord{.state = RecordState::unreached});
            return made;
        };
        QTest::addColumn<std::vector<LinkRecord>>("records");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("line");
        QTest::newRow("some reused") << records(19, 9, 2, 0) << false << "完成：成功 28（其中 9 条来自历史），失败 2";
        QTest::newRow("all reused") << records(0, 3, 0, 0) << false << "完成：成功 3（其中 3 条来自历史），失败 0";
        QTest::newRow("none reused") << records(5, 0, 0, 0) << false << "完成：成功 5，失败 0";
        QTest::newRow("stopped") << records(3, 2, 0, 25) << true << "已停止：成功 5（其中 2 条来自历史），未处理 25";
        // A record that failed is never counted as reused, whatever it says.
        std::vector<LinkRecord> odd = records(1, 0, 1, 0);
        odd.back().reused = true;
        QTest::newRow("failed, marked reused") << odd << false << "完成：成功 1，失败 1";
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
        for (const QString& expected : {QStringLiteral("完成：成功 1，失败 1"),
                                        QStringLiteral("完成：成功 1（其中 1 条来自历史），失败 1")}) {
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
        QVERIFY(!window_->findChild<QGroupBox*>(QStringLiteral("分组框1"))->isEnabled()); // at once
        QVERIFY(shorten_button()->isEnabled());
        QCOMPARE(shorten_button()->text(), QStringLiteral("停止"));
        QVERIFY(box("编辑框2")->isEnabled()); // the results can be scrolled meanwhile
        QVERIFY(!window_->findChild<QPushButton*>(QStringLiteral("按钮5"))->isEnabled());
        QTRY_COMPARE(window_->windowTitle(), QStringLiteral("Quenmark [处理中] 1/2"));
        wait_until_idle();
        QCOMPARE(end_line(), QStringLiteral("完成：成功 1，失败 1"));
        QCOMPARE(window_->windowTitle(), QStringLiteral("Quenmark"));
        QVERIFY(window_->findChild<QGroupBox*>(QStringLiteral("分组框1"))->isEnabled());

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
        QCOMPARE(end_line(), QStringLiteral("已停止：成功 1，失败 2，未处理 2")); // the one in flight too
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
                 QStringLiteral("服务 3（c）拒绝了密钥，其余链接未发送：HTTP 401: invalid token\n请在 服务设置 中检查这一行的密钥。"));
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
