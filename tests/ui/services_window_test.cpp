// The 服务设置 window through the main window: where it opens from, a row
// tried against a loopback server, saving, problems that block a save,
// Cancel, and rows the window does not edit.
#include "ui/app_state.h"
#include "app/services_command.h"
#include "services/bundled_ports.h"
#include "services/services_file.h"
#include "shorten/catalogue.h"
#include "support/local_https_server.h"
#include "settings/remembered.h"
#include "ui/main_window.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <future>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>

using nlohmann::json;
using quenmark::test_support::LocalHttpsServer;
using quenmark::test_support::TempDir;
using quenmark::ui::MainWindow;

// JSON values compared, the actual one shown when they differ.
#define SAME_JSON(actual, expected) QVERIFY2(json(actual) == json(expected), json(actual).dump().c_str())

namespace {

const quenmark::server::TlsIdentity& identity()
{
    static const quenmark::server::TlsIdentity made = quenmark::server::make_tls_identity("Quenmark settings test CA");
    return made;
}

// Answers as Shlink does: a short link for the right key, 401 otherwise.
void shlink_routes(httplib::Server& server)
{
    server.Post("/rest/v3/short-urls", [](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("X-Api-Key") == "good-key") {
            response.set_content("{\"shortUrl\": \"https://s.test/abc\", \"shortCode\": \"abc\"}", "application/json");
            return;
        }
        if (request.get_header_value("X-Api-Key") == "html-key") {
            response.status = 502;
            // Markup in a text answer (an HTML page is read for its words).
            response.set_content("<h1 style=\"color:green\">测试成功</h1><a href=\"https://x.test\">go</a>", "text/plain");
            return;
        }
        response.status = 401;
        response.set_content("{\"title\": \"Invalid API key\", \"detail\": \"Provided API key does not exist or is invalid.\", \"status\": 401}",
                             "application/problem+json");
    });
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

QString built_in_caption(int n)
{
    return QString::fromStdString(quenmark::shorten::built_in_catalogue()[static_cast<std::size_t>(n - 1)].caption);
}

// A template row and a built-in interface at a host of the user's, which
// the window shows but does not edit.
const std::string template_row =
    json{{"number", 6},
         {"caption", "自定义"},
         {"failure_tag", "mine"},
         {"request",
          {{"method", "POST"},
           {"url", "https://t.example/new"},
           {"headers", {"Content-Type: application/json"}},
           {"body", "{\"u\":{url}}"},
           {"encode", "json"}}},
         {"answer", {{"start_marker", "code\":\""}, {"end_marker", "\""}, {"utf8", true}, {"prefix", "https://t.example/"}}},
         {"timeout_s", 20}}
        .dump();
const std::string host_row =
    "{\"number\": 1, \"caption\": \"mirror\", \"failure_tag\": \"mirror\", \"host\": \"m.example:8443\", \"target_code\": \"q\"}";

} // namespace

class ServicesWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempDir> dir_;
    std::string path_;
    std::unique_ptr<quenmark::ui::AppState> state_;
    std::unique_ptr<MainWindow> window_;

    void write_services(const std::string& rows)
    {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << "{\"services\": [" + rows + "]}";
        chmod(path_.c_str(), 0600);
    }

    QWidget* open()
    {
        window_->open_services_window();
        return window_->services_window();
    }

    template <typename Widget = QWidget>
    static Widget* part(QWidget* settings, int row, const char* name)
    {
        return settings->findChild<Widget*>(QStringLiteral("服务设置.行%1.%2").arg(row).arg(QString::fromUtf8(name)));
    }

    template <typename Widget = QWidget>
    static Widget* part(QWidget* settings, const char* name)
    {
        return settings->findChild<Widget*>(QStringLiteral("服务设置.") + QString::fromUtf8(name));
    }

    // Picks `type` in the row's 类型 box, as a click would.
    static void choose(QWidget* settings, int row, const QString& type)
    {
        auto* box = part<QComboBox>(settings, row, "类型");
        QVERIFY(box != nullptr);
        const int index = box->findText(type);
        QVERIFY(index >= 0);
        box->setCurrentIndex(index);
        emit box->activated(index);
    }

    // Radio button n's whole caption: what its accessible name says, and
    // its text unless it had to end in "…" (its tooltip then shows it).
    QString radio(int n) const
    {
        const auto* button = window_->findChild<QRadioButton*>(QStringLiteral("单选框%1").arg(n));
        const QString caption = button->accessibleName();
        if (button->text() != caption) {
            const QString start = button->text().chopped(1);
            if (!button->text().endsWith(QStringLiteral("…")) || !caption.startsWith(start)
                || !button->toolTip().startsWith(caption))
                return QStringLiteral("shown as ") + button->text(); // fails the caller's comparison
        }
        return caption;
    }

private slots:
    // The window speaks Chinese in the C locale, whatever the shell running
    // the tests is set to.
    void initTestCase()
    {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            qunsetenv(name);
        qputenv("LANG", "C.UTF-8");
    }

    void init()
    {
        dir_ = std::make_unique<TempDir>();
        path_ = (dir_->path() / "config" / "quenmark" / "services.json").string();
        // settings.json beside it, never the user's own.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(QString::fromStdString((dir_->path() / "config").string())));
        state_ = std::make_unique<quenmark::ui::AppState>();
        window_ = quenmark::ui::create_main_window(*state_);
        QVERIFY(window_ != nullptr);
        quenmark::app::connect_services_window(*window_, *state_, path_);
        window_->show();
    }

    void cleanup()
    {
        window_.reset();
        state_.reset();
        dir_.reset();
        qunsetenv("QM_TEST_KEY");
        qunsetenv("LANGUAGE");
    }

    void every_way_in_leads_to_one_window()
    {
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        auto* menu = window_->findChild<QMenu*>(QStringLiteral("服务菜单"));
        QVERIFY(menu != nullptr);
        auto* item = menu->findChild<QAction*>(QStringLiteral("服务设置菜单项"));
        QVERIFY(item != nullptr);
        QCOMPARE(item->text(), QStringLiteral("服务设置(&S)…"));

        // The menu comes up over the group and over each radio button.
        QList<QWidget*> targets{window_->findChild<QWidget*>(QStringLiteral("分组框3"))};
        for (int n = 1; n <= 6; ++n)
            targets.append(window_->findChild<QRadioButton*>(QStringLiteral("单选框%1").arg(n)));
        for (QWidget* target : targets) {
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), target->mapToGlobal(QPoint(4, 4)));
            QApplication::sendEvent(target, &event);
            QVERIFY2(menu->isVisible(), qPrintable(target->objectName()));
            menu->hide();
        }

        QTRY_COMPARE(QApplication::activeWindow(), window_.get());
        QTest::keyClick(window_.get(), Qt::Key_Comma, Qt::ControlModifier);
        QWidget* settings = window_->services_window();
        QVERIFY(settings != nullptr);
        QCOMPARE(settings->windowTitle(), QStringLiteral("服务设置"));
        QVERIFY(settings->isWindow());
        QCOMPARE(settings->parentWidget(), window_.get());
        QCOMPARE(settings->windowHandle()->transientParent(), window_->windowHandle());
        QVERIFY(!settings->isModal());
        QCOMPARE(settings->font().pixelSize(), 12);

        // Asked for again, the same window.
        item->trigger();
        QCOMPARE(window_->services_window(), settings);
        // The button in the service group, reached by Tab, named 设置… even
        // where only its icon shows.
        auto* button = window_->findChild<QToolButton*>(QStringLiteral("设置按钮"));
        QVERIFY(button != nullptr);
        QCOMPARE(button->parentWidget()->objectName(), QStringLiteral("分组框3"));
        QCOMPARE(button->text(), QStringLiteral("设置…"));
        QVERIFY(button->focusPolicy() & Qt::TabFocus);
        QVERIFY(button->geometry().right() < 151);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(window_->services_window(), settings);
        QCOMPARE(window_->findChildren<QWidget*>(QStringLiteral("服务设置")).size(), 1);

        const QPointer<QWidget> closed = settings;
        settings->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), settings);
        QTest::keyClick(settings, Qt::Key_Escape);
        QVERIFY(window_->services_window() == nullptr);
        QVERIFY(window_->isVisible()); // Esc closes only the window it is pressed in
        item->trigger();
        QVERIFY(window_->services_window() != nullptr);
        QVERIFY(closed.isNull()); // a new window, not the closed one shown again
    }

    void a_shlink_row_filled_tried_and_saved()
    {
        LocalHttpsServer server(identity(), shlink_routes);
        QVERIFY(server.valid());
        const std::string ca_file = dir_->write("ca.pem", identity().ca_certificate).string();
        qputenv("QM_TEST_KEY", "good-key");
        write_services("{\"number\": 2, \"caption\": \"旧\", \"failure_tag\": \"mine\", \"preset\": \"shlink\", \"base_url\": \"https://old.invalid\", \"api_key\": {\"env\": \"QM_TEST_KEY\"}, \"ca_file\": \"" + ca_file + "\"}");
        const std::string before = read_file(path_);

        QWidget* settings = open();
        QVERIFY(settings != nullptr);
        QCOMPARE(part<QComboBox>(settings, 2, "类型")->currentText(), QStringLiteral("Shlink"));
        auto* secret = part<QLineEdit>(settings, 2, "密钥");
        QVERIFY(secret->isVisible());
        QCOMPARE(secret->echoMode(), QLineEdit::Password);
        QTest::mouseClick(part<QToolButton>(settings, 2, "显示密钥"), Qt::LeftButton);
        QCOMPARE(secret->echoMode(), QLineEdit::Normal);
        QCOMPARE(secret->text(), QStringLiteral("good-key"));

        // Tried as it stands in the window, before it is saved.
        part<QLineEdit>(settings, 2, "地址")->setText(QString::fromStdString(server.url("/")));
        part<QLineEdit>(settings, 2, "名称")->setText(QStringLiteral("我的短链"));
        part<QSpinBox>(settings, 2, "并发")->setValue(5);
        QTest::mouseClick(part<QToolButton>(settings, 2, "测试"), Qt::LeftButton);
        QTRY_COMPARE(part<QLabel>(settings, 2, "结果")->text(), QStringLiteral("https://s.test/abc"));
        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t{1});
        SAME_JSON(json::parse(requests[0].body)["longUrl"], "https://example.org/quenmark-test");
        QCOMPARE(read_file(path_), before);
        QCOMPARE(radio(2), built_in_caption(2)); // a trial reaches nothing outside the window

        QTest::mouseClick(part<QPushButton>(settings, "保存"), Qt::LeftButton);
        QVERIFY(window_->services_window() == nullptr);
        const json row = json::parse(read_file(path_))["services"][0];
        const json expected = {{"number", 2},          {"caption", "我的短链"},
                               {"failure_tag", "mine"}, {"preset", "shlink"},
                               {"base_url", server.url("")}, {"api_key", {{"env", "QM_TEST_KEY"}}},
                               {"ca_file", ca_file},  {"max_parallel", 5}};
        SAME_JSON(row, expected);
        struct stat info {};
        QCOMPARE(stat(path_.c_str(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);

        // At once, without a restart: the radio button and the next batch.
        QCOMPARE(radio(2), QStringLiteral("我的短链"));
        QCOMPARE(QString::fromStdString(state_->catalogue[1].caption), QStringLiteral("我的短链"));
        QCOMPARE(state_->catalogue[1].max_parallel, 5);
        QCOMPARE(QString::fromStdString(state_->catalogue[0].caption), built_in_caption(1));
    }

    void a_failed_trial_shows_the_reason_and_a_typed_key_is_kept_as_typed()
    {
        LocalHttpsServer server(identity(), shlink_routes);
        QVERIFY(server.valid());
        const quenmark::test_support::TrustedAuthority trusted(identity().ca_certificate);

        QWidget* settings = open();
        QVERIFY(settings != nullptr);
        QVERIFY(!part(settings, 5, "密钥")->isVisible()); // built in: no key
        QVERIFY(!part(settings, 5, "恢复内置")->isVisible());
        choose(settings, 5, QStringLiteral("Shlink"));
        QVERIFY(part(settings, 5, "密钥")->isVisible());
        QVERIFY(part(settings, 5, "恢复内置")->isVisible());
        part<QLineEdit>(settings, 5, "地址")->setText(QString::fromStdString(server.url("")));
        QTest::keyClicks(part<QLineEdit>(settings, 5, "密钥"), "wrong-key");
        QTest::mouseClick(part<QToolButton>(settings, 5, "测试"), Qt::LeftButton);
        QTRY_VERIFY(part<QLabel>(settings, 5, "结果")->text().startsWith(QStringLiteral("HTTP 401: Invalid API key")));
        QVERIFY(!part<QLabel>(settings, 5, "结果")->text().contains(QStringLiteral("wrong-key")));
        // A service's markup is shown as the text it is, never rendered.
        part<QLineEdit>(settings, 5, "密钥")->setText(QStringLiteral("html-key"));
        QTest::mouseClick(part<QToolButton>(settings, 5, "测试"), Qt::LeftButton);
        QTRY_VERIFY(part<QLabel>(settings, 5, "结果")->text().startsWith(QStringLiteral("HTTP 502: <h1 style=")));
        QCOMPARE(part<QLabel>(settings, 5, "结果")->textFormat(), Qt::PlainText);
        part<QLineEdit>(settings, 5, "密钥")->setText(QStringLiteral("wrong-key"));

        QTest::mouseClick(part<QPushButton>(settings, "保存"), Qt::LeftButton);
        QVERIFY(window_->services_window() == nullptr);
        const json row = json::parse(read_file(path_))["services"][0];
        SAME_JSON(row["api_key"], "wrong-key");
        SAME_JSON(row["failure_tag"], "shlink");
        QCOMPARE(radio(5), QStringLiteral("Shlink"));
        const auto reread = quenmark::services::read_services_file(path_, quenmark::services::FileKind::user);
        QVERIFY(reread.ok()); // private enough for a literal key
    }

    void closing_the_window_while_a_trial_runs()
    {
        std::atomic<bool> arrived{false};
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        LocalHttpsServer server(identity(), [&arrived, released](httplib::Server& s) {
            s.Post(".*", [&arrived, released](const httplib::Request&, httplib::Response& response) {
                arrived = true;
                released.wait();
                response.set_content("{\"shortUrl\": \"https://s.test/late\"}", "application/json");
            });
        });
        QVERIFY(server.valid());
        const quenmark::test_support::TrustedAuthority trusted(identity().ca_certificate);
        // Let go of the server's handler however this test ends.
        struct Release {
            std::promise<void>& promise;
            bool done = false;
            void now()
            {
                if (!std::exchange(done, true))
                    promise.set_value();
            }
            ~Release() { now(); }
        } let_go{release};

        QPointer<QWidget> settings = open();
        QVERIFY(settings != nullptr);
        choose(settings, 2, QStringLiteral("Shlink"));
        part<QLineEdit>(settings, 2, "地址")->setText(QString::fromStdString(server.url("")));
        QTest::keyClicks(part<QLineEdit>(settings, 2, "密钥"), "good-key");
        QTest::mouseClick(part<QToolButton>(settings, 2, "测试"), Qt::LeftButton);
        QCOMPARE(part<QLabel>(settings, 2, "结果")->text(), QStringLiteral("测试中…"));
        QTRY_VERIFY(arrived.load());

        // The outcome arrives for a window that is gone, and is dropped.
        settings->close();
        QTRY_VERIFY(settings.isNull());
        QVERIFY(!std::filesystem::exists(path_)); // a trial saves nothing
        let_go.now();
        QTRY_COMPARE(server.requests().size(), std::size_t{1});
        QVERIFY(window_->isVisible());
    }

    void a_problem_blocks_the_save_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("marked");
        QTest::addColumn<QString>("detail"); // the reader's words, in its tooltip

        const QString base_url =
            QStringLiteral("「base_url」须为 http:// 或 https:// 开头、不含查询的地址，如 https://s.example.com");
        QTest::newRow("no scheme") << 2 << "Shlink" << "c" << "s.example.com" << "k" << "地址" << base_url;
        QTest::newRow("not http") << 3 << "Kutt" << "c" << "ftp://k.example.com" << "k" << "地址" << base_url;
        QTest::newRow("template without {url}") << 4 << "纯文本" << "c" << "https://p.example/?u=" << "" << "地址"
                                                << "「url」须为 http:// 或 https:// 开头、含「{url}」的地址";
        QTest::newRow("no key") << 2 << "Shlink" << "c" << "https://s.example.com" << "" << "密钥"
                                << "缺少字段「api_key」";
        QTest::newRow("no caption") << 1 << "YOURLS" << " " << "https://y.example.com" << "sig" << "名称"
                                    << "「caption」不能为空";
    }

    void a_problem_blocks_the_save()
    {
        QFETCH(int, row);
        QFETCH(QString, type);
        QFETCH(QString, caption);
        QFETCH(QString, address);
        QFETCH(QString, key);
        QFETCH(QString, marked);
        QFETCH(QString, detail);

        write_services("{\"number\": 6, \"caption\": \"六\", \"failure_tag\": \"six\", \"preset\": \"plain\", \"url\": \"https://p.example/?u={url}\"}");
        const std::string before = read_file(path_);
        QWidget* settings = open();
        QVERIFY(settings != nullptr);
        choose(settings, row, type);
        part<QLineEdit>(settings, row, "名称")->setText(caption);
        part<QLineEdit>(settings, row, "地址")->setText(address);
        if (!key.isEmpty())
            QTest::keyClicks(part<QLineEdit>(settings, row, "密钥"), key);
        part<QLineEdit>(settings, 6, "名称")->setText(QStringLiteral("改了"));

        // Enter in a field presses 保存, as a dialog's default button.
        QTest::keyClick(part<QLineEdit>(settings, 6, "名称"), Qt::Key_Return);
        QCOMPARE(window_->services_window(), settings);
        QCOMPARE(read_file(path_), before);
        QCOMPARE(radio(6), built_in_caption(6)); // the window's rows reach nothing
        for (const char* field : {"名称", "地址", "密钥"}) {
            auto* problem = part<QLabel>(settings, row, (std::string(field) + "问题").c_str());
            QCOMPARE(problem->isVisible(), marked == QString::fromUtf8(field));
        }
        QCOMPARE(part<QLabel>(settings, row, (marked + QStringLiteral("问题")).toUtf8().constData())->toolTip(), detail);
        QVERIFY(part<QLabel>(settings, "状态")->isVisible());

        // The same problem also stops a trial before anything is sent.
        QTest::mouseClick(part<QToolButton>(settings, row, "测试"), Qt::LeftButton);
        QVERIFY(part<QLabel>(settings, row, (marked + QStringLiteral("问题")).toUtf8().constData())->isVisible());

        // Changing the field takes its problem away, and the summary with it.
        QTest::keyClicks(part<QLineEdit>(settings, row, marked.toUtf8().constData()), QStringLiteral("x"));
        QVERIFY(!part<QLabel>(settings, row, (marked + QStringLiteral("问题")).toUtf8().constData())->isVisible());
        QVERIFY(!part<QLabel>(settings, "状态")->isVisible());
    }

    void cancel_and_escape_leave_the_file_and_the_rows_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("取消") << false;
        QTest::newRow("Esc") << true;
    }

    void cancel_and_escape_leave_the_file_and_the_rows()
    {
        QFETCH(bool, escape);
        write_services("{\"number\": 2, \"caption\": \"二\", \"failure_tag\": \"two\", \"preset\": \"kutt\", \"base_url\": \"https://k.example\", \"api_key\": \"literal-key\"}");
        const std::string before = read_file(path_);
        QWidget* settings = open();
        QVERIFY(settings != nullptr);
        part<QLineEdit>(settings, 2, "名称")->setText(QStringLiteral("改了"));
        choose(settings, 3, QStringLiteral("YOURLS"));

        if (escape) {
            settings->activateWindow();
            QTRY_COMPARE(QApplication::activeWindow(), settings);
            QTest::keyClick(part<QLineEdit>(settings, 2, "名称"), Qt::Key_Escape);
        } else {
            QTest::mouseClick(part<QPushButton>(settings, "取消"), Qt::LeftButton);
        }
        QVERIFY(window_->services_window() == nullptr);
        QVERIFY(window_->isVisible());
        QCOMPARE(read_file(path_), before);
        QCOMPARE(radio(3), built_in_caption(3));
        QCOMPARE(QString::fromStdString(state_->catalogue[2].caption), built_in_caption(3));

        // Opened again, it shows the file, not the edits.
        settings = open();
        QCOMPARE(part<QLineEdit>(settings, 2, "名称")->text(), QStringLiteral("二"));
        QCOMPARE(part<QComboBox>(settings, 3, "类型")->currentText(), QStringLiteral("内置"));
    }

    void rows_the_window_does_not_edit_survive_a_save()
    {
        write_services(host_row + "," + template_row);
        const json file_before = json::parse(read_file(path_));
        QWidget* settings = open();
        QVERIFY(settings != nullptr);

        auto* fixed = part<QLabel>(settings, 6, "模板");
        QVERIFY(fixed->isVisible());
        QCOMPARE(fixed->text(), QStringLiteral("模板 (在文件中编辑)"));
        QVERIFY(!part(settings, 6, "类型")->isVisible());
        QVERIFY(part<QLineEdit>(settings, 6, "名称")->isReadOnly());
        QVERIFY(part<QLineEdit>(settings, 6, "地址")->isReadOnly());
        QCOMPARE(part<QLineEdit>(settings, 6, "地址")->text(), QStringLiteral("https://t.example/new"));
        QVERIFY(!part(settings, 6, "密钥")->isVisible());
        QCOMPARE(part<QLineEdit>(settings, 1, "名称")->text(), QStringLiteral("mirror"));
        QVERIFY(part<QLineEdit>(settings, 1, "名称")->isReadOnly());

        choose(settings, 4, QStringLiteral("纯文本"));
        QVERIFY(!part(settings, 4, "密钥")->isVisible());
        part<QLineEdit>(settings, 4, "地址")->setText(QStringLiteral("https://p.example/new?u={url}"));
        QTest::mouseClick(part<QPushButton>(settings, "保存"), Qt::LeftButton);
        QVERIFY(window_->services_window() == nullptr);

        const json after = json::parse(read_file(path_))["services"];
        QCOMPARE(after.size(), std::size_t{3});
        SAME_JSON(after[0], file_before["services"][0]);
        SAME_JSON(after[1]["url"], "https://p.example/new?u={url}");
        SAME_JSON(after[2], file_before["services"][1]);
        QCOMPARE(radio(4), QStringLiteral("纯文本"));
        QCOMPARE(radio(6), QStringLiteral("自定义"));
    }

    void a_restored_row_leaves_the_file_and_saving_works_during_a_batch()
    {
        write_services("{\"number\": 3, \"caption\": \"三\", \"failure_tag\": \"three\", \"preset\": \"kutt\", \"base_url\": \"https://k.example\", \"api_key\": \"literal-key\"}");
        state_->catalogue = quenmark::shorten::load_catalogue(path_).catalogue;
        window_->show_services(state_->catalogue);
        QCOMPARE(radio(3), QStringLiteral("三"));

        QWidget* settings = open();
        QVERIFY(settings != nullptr);
        window_->set_disabled(true); // as a batch does
        QVERIFY(settings->isEnabled());
        QTest::mouseClick(part<QToolButton>(settings, 3, "恢复内置"), Qt::LeftButton);
        QCOMPARE(part<QComboBox>(settings, 3, "类型")->currentText(), QStringLiteral("内置"));
        QCOMPARE(part<QLineEdit>(settings, 3, "名称")->text(), built_in_caption(3));
        QVERIFY(part<QLineEdit>(settings, 3, "名称")->isReadOnly());
        QVERIFY(!part(settings, 3, "恢复内置")->isVisible());

        QTest::mouseClick(part<QPushButton>(settings, "保存"), Qt::LeftButton);
        QVERIFY(window_->services_window() == nullptr);
        QVERIFY(json::parse(read_file(path_))["services"].empty());
        QCOMPARE(radio(3), built_in_caption(3));
        QCOMPARE(QString::fromStdString(state_->catalogue[2].caption), built_in_caption(3));
        QVERIFY(state_->catalogue[2].url_pieces == quenmark::shorten::built_in_catalogue()[2].url_pieces);
    }

    // Built-in rows of the bundled server show the ports its data folder
    // keeps, where batches reach it, not the build's.
    void built_in_rows_show_the_kept_ports()
    {
        const std::string data = (dir_->path() / "data").string();
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data));
        const std::string server_data = quenmark::services::bundled_server_data_dir();
        std::filesystem::create_directories(server_data);
        const quenmark::services::BundledPorts kept{20101, 20102, 20103, 20104, 20105, 20106};
        QVERIFY(quenmark::services::write_ports_file(quenmark::services::kept_ports_file(server_data), kept));
        QWidget* settings = open();
        qunsetenv("XDG_DATA_HOME");
        QVERIFY(settings != nullptr);
        for (int n = 1; n <= 6; ++n) {
            if (!quenmark::shorten::built_in_catalogue()[static_cast<std::size_t>(n - 1)].bundled_server)
                continue;
            QVERIFY2(part<QLineEdit>(settings, n, "地址")->text().endsWith(QStringLiteral(":%1").arg(20100 + n)),
                     qPrintable(part<QLineEdit>(settings, n, "地址")->text()));
        }
    }

    void the_history_choice_and_each_rows_reuse_are_saved()
    {
        write_services("{\"number\": 2, \"caption\": \"二\", \"failure_tag\": \"two\", \"preset\": \"kutt\", \"base_url\": \"https://k.example\", \"api_key\": \"k\"}," + template_row);
        QWidget* settings = open();
        QVERIFY(settings != nullptr);
        auto* keep_history = part<QCheckBox>(settings, "保存历史记录");
        auto* keep_for = part<QComboBox>(settings, "保留时间");
        QVERIFY(keep_history != nullptr && keep_for != nullptr);
        QVERIFY(keep_history->isChecked());
        QCOMPARE(keep_for->currentText(), QStringLiteral("1 年"));
        QCOMPARE(keep_for->count(), 3);
        for (int row : {2, 3, 6})
            QVERIFY(part<QCheckBox>(settings, row, "复用历史")->isChecked());
        // A built-in row is not in the file, where the switch is kept.
        QVERIFY(!part<QCheckBox>(settings, 3, "复用历史")->isEnabled());

        QTest::mouseClick(keep_history, Qt::LeftButton);
        QVERIFY(!keep_for->isEnabled());
        keep_for->setCurrentIndex(keep_for->findText(QStringLiteral("永久")));
        QTest::mouseClick(part<QCheckBox>(settings, 2, "复用历史"), Qt::LeftButton);
        QTest::mouseClick(part<QCheckBox>(settings, 6, "复用历史"), Qt::LeftButton);
        QTest::mouseClick(part<QPushButton>(settings, "保存"), Qt::LeftButton);
        QVERIFY(window_->services_window() == nullptr);

        const quenmark::settings::RememberedChoices kept = quenmark::settings::read_choices();
        QCOMPARE(kept.history, false);
        QCOMPARE(kept.history_keep_days, 0);
        QCOMPARE(state_->history.on, false); // the next batch writes nothing
        QCOMPARE(state_->history.keep_days, 0);
        const json rows = json::parse(read_file(path_))["services"];
        SAME_JSON(rows[0]["reuse"], false);
        SAME_JSON(rows[1]["reuse"], false);
        SAME_JSON(rows[1]["answer"], json::parse(template_row)["answer"]); // the rest as the file had it

        // Opened again, the window shows what was saved; turned on again,
        // the rows leave the member out.
        settings = open();
        QVERIFY(!part<QCheckBox>(settings, "保存历史记录")->isChecked());
        QCOMPARE(part<QComboBox>(settings, "保留时间")->currentText(), QStringLiteral("永久"));
        QVERIFY(!part<QCheckBox>(settings, 2, "复用历史")->isChecked());
        QTest::mouseClick(part<QCheckBox>(settings, 2, "复用历史"), Qt::LeftButton);
        QTest::mouseClick(part<QPushButton>(settings, "保存"), Qt::LeftButton);
        QVERIFY(!json::parse(read_file(path_))["services"][0].contains("reuse"));
        QCOMPARE(quenmark::settings::read_choices().history_keep_days, 0);
    }

    void a_file_that_does_not_read_is_never_saved_over()
    {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        std::ofstream(path_) << "{\"services\": [{\"number\": 2, \"caption\": \"c\"}]}";
        const std::string before = read_file(path_);
        QWidget* settings = open();
        QVERIFY(settings != nullptr);
        auto* problem = part<QLabel>(settings, "文件问题");
        QVERIFY(problem != nullptr && problem->isVisible());
        QVERIFY2(problem->text().endsWith(QStringLiteral("：第 2 行：缺少字段「failure_tag」")), qPrintable(problem->text()));
        QVERIFY(!part<QPushButton>(settings, "保存")->isEnabled());
        QCOMPARE(read_file(path_), before);

        // In an English locale, the reader's English words.
        QTest::mouseClick(part<QPushButton>(settings, "取消"), Qt::LeftButton);
        qputenv("LANGUAGE", "en");
        settings = open();
        QVERIFY(settings != nullptr);
        problem = part<QLabel>(settings, "文件问题");
        QVERIFY2(problem->text().endsWith(QStringLiteral(": row 2: missing field 'failure_tag'")), qPrintable(problem->text()));
    }

    void an_unset_variable_is_told_apart_and_named()
    {
        qputenv("QM_TEST_KEY", "k");
        write_services("{\"number\": 2, \"caption\": \"二\", \"failure_tag\": \"two\", \"preset\": \"kutt\", \"base_url\": \"https://k.example\", \"api_key\": {\"env\": \"QM_TEST_KEY\"}}");
        QWidget* settings = open();
        QVERIFY(settings != nullptr);
        qunsetenv("QM_TEST_KEY");
        QTest::mouseClick(part<QToolButton>(settings, 2, "测试"), Qt::LeftButton);
        auto* problem = part<QLabel>(settings, 2, "密钥问题");
        QVERIFY(problem->isVisible());
        QCOMPARE(problem->text(), QStringLiteral("所取的环境变量未设置"));
        QCOMPARE(problem->toolTip(), QStringLiteral("「api_key」所取的环境变量「QM_TEST_KEY」未设置"));
    }
};

QTEST_MAIN(ServicesWindowTest)
#include "services_window_test.moc"
