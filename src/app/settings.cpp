#include "app/settings.h"

#include "settings/remembered.h"

#include <QFile>

namespace quenmark::app {

namespace {

using Place = settings::RememberedChoices::Place;

QSize size_of(const Place& place)
{
    return {place.width, place.height};
}

Place place_of(QSize size)
{
    return size.isValid() ? Place{0, 0, size.width(), size.height()} : Place{};
}

} // namespace

RememberedChoices load_choices()
{
    const settings::RememberedChoices kept = settings::load_choices();
    const Place& main = kept.main_window;
    return {
        .service = kept.service,
        .delay = kept.delay,
        .filter = kept.filter,
        .import_folder = QFile::decodeName(QByteArray::fromStdString(kept.import_folder)),
        .main_window = main.width > 0 ? QRect(main.x, main.y, main.width, main.height) : QRect(),
        .services_window = size_of(kept.services_window),
        .pairing_window = size_of(kept.pairing_window),
        .history_window = size_of(kept.history_window),
        .history = kept.history,
        .history_keep_days = kept.history_keep_days,
        .local_links_told = kept.local_links_told,
    };
}

Status save_choices(const RememberedChoices& choices)
{
    const QRect& main = choices.main_window;
    return settings::save_choices({
        .service = choices.service,
        .delay = choices.delay,
        .filter = choices.filter,
        .import_folder = QFile::encodeName(choices.import_folder).toStdString(),
        .main_window = main.isValid() ? Place{main.x(), main.y(), main.width(), main.height()} : Place{},
        .services_window = place_of(choices.services_window),
        .pairing_window = place_of(choices.pairing_window),
        .history_window = place_of(choices.history_window),
        .history = choices.history,
        .history_keep_days = choices.history_keep_days,
        .local_links_told = choices.local_links_told,
    });
}

} // namespace quenmark::app
