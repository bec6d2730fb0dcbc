// The 服务设置 window, wired to the run's state.
#pragma once

#include "ui/app_state.h"
#include "ui/main_window.h"

#include <string>

namespace quenmark::app {

// Lets `window` open the 服务设置 window on the services file at `path`.
// A save replaces the rows of `state.catalogue` with the built-in rows and
// the file's own, which the next batch uses, and shows the new captions and
// tooltips at once. `state` must outlive the window.
void connect_services_window(ui::MainWindow& window, ui::AppState& state, std::string path);

} // namespace quenmark::app
