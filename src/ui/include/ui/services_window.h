// The 服务设置 window: the six service rows as fields to fill in, each one
// tried on its own, all saved to the user's services file at once.
#pragma once

#include "platform/result.h"
#include "services/services_file.h"

#include <QWidget>

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace quenmark::ui {

// Whether the history is kept, and for how long (settings.json's choice).
struct HistoryChoice {
    bool on = true;
    int keep_days = 365; // 30, 365, or 0 for ever
    bool operator==(const HistoryChoice&) const = default;
};

struct ServicesWindowSetup {
    std::string path; // the services file shown and written
    services::Environment environment = services::process_environment();
    // Runs `body` off the user-interface thread (MainWindow::start_worker);
    // the window's trials run there.
    std::function<void(std::function<void(std::stop_token)> body)> start_worker;
    // Runs a call on the user-interface thread (MainWindow::post_to_ui), from
    // any thread: the trials hand their outcomes back through it.
    std::function<void(std::function<void()> call)> post_to_ui;
    // After a save, with the rows the file now holds; user-interface thread.
    std::function<void(const std::vector<services::RowDescription>& rows)> saved;
    // The history's choice as the window opens with it, and where 保存
    // keeps it once the services file is saved; without `save_history` the
    // choice is not offered.
    HistoryChoice history;
    std::function<Status(const HistoryChoice& choice)> save_history;
};

// The window, owned by `owner` and destroyed when closed; not yet shown.
// It reads the file now; a file that does not read is shown with its
// problem, and the window then saves nothing over it.
[[nodiscard]] QWidget* make_services_window(QWidget& owner, ServicesWindowSetup setup);

} // namespace quenmark::ui
