#include "app/services_command.h"

#include "settings/remembered.h"
#include "ui/services_window.h"

namespace quenmark::app {

void connect_services_window(ui::MainWindow& window, ui::AppState& state, std::string path)
{
    window.set_services_window_maker([&window, &state, path = std::move(path)](QWidget& owner) {
        const settings::RememberedChoices kept = settings::read_choices();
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
                       .history = {.on = kept.history, .keep_days = kept.history_keep_days},
                       // Into settings.json at once, where quenmark-cli reads it too;
                       // the other choices there stay as they are.
                       .save_history =
                           [&state](const ui::HistoryChoice& choice) {
                               // The next batch follows it, and so does what the
                               // program keeps when it ends.
                               state.history.on = choice.on;
                               state.history.keep_days = choice.keep_days;
                               settings::RememberedChoices now = settings::read_choices();
                               if (now.history == choice.on && now.history_keep_days == choice.keep_days)
                                   return Status{};
                               now.history = choice.on;
                               now.history_keep_days = choice.keep_days;
                               return settings::save_choices(now);
                           },
                   });
    });
}

} // namespace quenmark::app
