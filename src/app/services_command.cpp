#include "app/services_command.h"

#include "ui/services_window.h"

namespace quenmark::app {

void connect_services_window(ui::MainWindow& window, ui::AppState& state, std::string path)
{
    window.set_services_window_maker([&window, &state, path = std::move(path)](QWidget& owner) {
        return ui::make_services_window(
            owner, {
                       .path = path,
                       .start_worker =
                           [&window](std::function<void(std::stop_token)> body) {
                               window.start_worker(std::move(body));
                           },
                       .post_to_ui = [&window](std::function<void()> call) { window.post_to_ui(std::move(call)); },
                       .saved =
                           [&window, &state](const std::vector<services::RowDescription>& rows) {
                               // A batch already running keeps the row it copied.
                               state.catalogue = shorten::with_rows(shorten::built_in_catalogue(), rows);
                               window.show_services(state.catalogue);
                           },
                   });
    });
}

} // namespace quenmark::app
