#include "ui/language.h"
#include "ui/app_state.h"
#include "app/commands.h"
#include "app/services_command.h"
#include "app/settings.h"
#include "local/bundled_server.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/qt_text.h"
#include "ui/window_setup.h"
#include "quenmark_version.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QFileInfo>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

// The file named by --services FILE or --services=FILE; empty without one.
std::string services_option(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--services") == 0 && i + 1 < argc)
            return argv[i + 1];
        if (std::strncmp(argv[i], "--services=", 11) == 0)
            return argv[i] + 11;
    }
    return {};
}

std::string radio(int n)
{
    return "单选框" + std::to_string(n);
}

void restore(quenmark::ui::MainWindow& window, quenmark::ui::AppState& state,
             const quenmark::app::RememberedChoices& choices)
{
    window.set_checked(radio(choices.service), true);
    window.set_checked("选择框1", choices.delay);
    window.set_checked("选择框2", choices.filter);
    if (!choices.import_folder.isEmpty())
        state.import_path = QFile::encodeName(choices.import_folder + QStringLiteral("/")).toStdString();
    state.services_window_size = choices.services_window;
    state.pairing_window_size = choices.pairing_window;
    state.history_window_size = choices.history_window;
    state.history.on = choices.history;
    state.history.keep_days = choices.history_keep_days;
    if (choices.main_window.isValid()) {
        window.resize(choices.main_window.size().expandedTo(window.minimumSize()));
        // Where it stood, unless no screen shows that place now.
        if (QGuiApplication::screenAt(choices.main_window.center()) != nullptr)
            window.move(choices.main_window.topLeft());
    }
}

quenmark::app::RememberedChoices remembered(const quenmark::ui::MainWindow& window,
                                           const quenmark::ui::AppState& state)
{
    quenmark::app::RememberedChoices choices;
    for (int n = 1; n <= quenmark::services::slot_count; ++n) {
        if (window.checked(radio(n)))
            choices.service = n;
    }
    const QRect normal = window.isMaximized() ? window.normalGeometry() : QRect(window.pos(), window.size());
    choices.main_window = normal;
    choices.services_window = state.services_window_size;
    choices.pairing_window = state.pairing_window_size;
    choices.history_window = state.history_window_size;
    choices.history = state.history.on;
    choices.history_keep_days = state.history.keep_days;
    choices.delay = window.checked("选择框1");
    choices.filter = window.checked("选择框2");
    const QString last = QFile::decodeName(QByteArray::fromStdString(state.import_path));
    if (!last.isEmpty())
        choices.import_folder = last.endsWith(QLatin1Char('/')) ? last.chopped(1) : QFileInfo(last).absolutePath();
    return choices;
}

// SIGINT and SIGTERM reach the event loop through this pair of sockets, so
// that the window closes as if the user had closed it, without the
// question a running batch would ask: workers are joined, the boxes and
// choices kept and a server the program started is stopped.
int signal_pipe[2] = {-1, -1};

void on_signal(int)
{
    const char byte = 1;
    (void)!::write(signal_pipe[1], &byte, 1);
}

void close_on_signals(quenmark::ui::MainWindow& window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char byte = 0;
        (void)!::read(signal_pipe[0], &byte, 1);
        window.close_without_asking();
    });
    struct sigaction action {};
    action.sa_handler = &on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Tells that the services file `services` names cannot be used: in the
// window's words, with the reader's own behind the details button.
void tell_unusable(QWidget& window, const quenmark::shorten::CatalogueLoad& services)
{
    const QString file = QString::fromStdString(services.file);
    const QString text =
        services.error_row > 0
            ? quenmark::ui::ui_text("服务文件 %1 的第 %2 行有误，已改用内置服务。请在 服务设置 中改正。")
                  .arg(file)
                  .arg(services.error_row)
            : quenmark::ui::ui_text("服务文件 %1 无法使用，已改用内置服务。").arg(file);
    quenmark::ui::MessageBox::show(
        &window, text, quenmark::ui::MessageBox::Icon::warning,
        QString::fromStdString(quenmark::ui::in_window_language(*services.error, services.error_zh)));
}

} // namespace

int main(int argc, char* argv[])
{
    // Answered before Qt starts, so that it needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::printf("quenmark %s\n", QUENMARK_VERSION);
            return 0;
        }
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quenmark"));
    QApplication::setApplicationVersion(QStringLiteral(QUENMARK_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("quenmark"));
    QApplication::setWindowIcon(quenmark::ui::application_icon());
    // Qt's own menus, dialogs and buttons in the window's language.
    if (!quenmark::ui::install_qt_translations(application, quenmark::ui::window_language()))
        std::fprintf(stderr, "quenmark: Qt's Chinese translations are missing (qt6-translations-l10n)\n");

    auto state = std::make_unique<quenmark::ui::AppState>();
    // A services file that cannot be used leaves the built-in rows; the
    // user is told which file, which row and what is wrong.
    const quenmark::shorten::CatalogueLoad services = quenmark::shorten::load_catalogue(services_option(argc, argv));
    state->catalogue = services.catalogue;
    if (services.error)
        std::fprintf(stderr, "quenmark: %s; using the built-in services\n", services.error->c_str());

    // Rows served by the bundled local server start it when a batch needs
    // it; it is used until the program ends, after the window has joined
    // its workers, and ends once no other program uses it.
    std::error_code no_path;
    quenmark::local::BundledServer bundled(
        quenmark::local::find_server_program(std::filesystem::read_symlink("/proc/self/exe", no_path).string()),
        quenmark::services::bundled_server_data_dir());
    state->batch_options.prepare = quenmark::local::batch_preparation(bundled);
    // The history's file and how its short links are confirmed; whether it
    // is on, and how long it keeps a record, come with the choices below.
    const quenmark::Result<std::string> history_file = quenmark::history::history_file();
    state->history.file = history_file.value_or("");
    state->history.unavailable = history_file ? std::string() : history_file.error().reason;
    state->history.source = quenmark::history::Source::window;
    state->history.confirm = quenmark::local::reuse_confirmation(quenmark::services::bundled_server_data_dir());

    int exit_code = 0;
    {
        // The event loop runs while a window of the program exists; every
        // secondary window is owned by the main one, so closing it ends the
        // loop. Closing or destroying the main window stops and joins its
        // workers.
        auto window = quenmark::ui::create_main_window(*state);
        if (window) {
            quenmark::app::connect_commands(*window, *state);
            // The window edits the file this run read, the user's own by default.
            const std::string option = services_option(argc, argv);
            quenmark::app::connect_services_window(
                *window, *state, option.empty() ? quenmark::services::user_services_path() : option);
            window->show_services(state->catalogue);
            restore(*window, *state, quenmark::app::load_choices());
            quenmark::app::keep_boxes_between_runs(*window, *state);
            close_on_signals(*window);
            window->show();
            if (services.error)
                QTimer::singleShot(0, window.get(), [&window, &services] { tell_unusable(*window, services); });
            exit_code = QApplication::exec();
            if (const quenmark::Status saved = quenmark::app::save_choices(remembered(*window, *state)); !saved)
                std::fprintf(stderr, "quenmark: the window's choices were not kept: %s\n",
                             saved.error().reason.c_str());
        }
    }
    state.reset(); // only now that no window and no worker can reach it
    return exit_code;
}
