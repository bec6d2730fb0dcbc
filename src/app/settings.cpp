#include "app/settings.h"

#include "settings/remembered.h"

#include <QFile>

namespace quenmark::app {

RememberedChoices load_choices()
{
    const settings::RememberedChoices kept = settings::load_choices();
    return {
        .service = kept.service,
        .delay = kept.delay,
        .filter = kept.filter,
        .import_folder = QFile::decodeName(QByteArray::fromStdString(kept.import_folder)),
    };
}

Status save_choices(const RememberedChoices& choices)
{
    return settings::save_choices({
        .service = choices.service,
        .delay = choices.delay,
        .filter = choices.filter,
        .import_folder = QFile::encodeName(choices.import_folder).toStdString(),
    });
}

} // namespace quenmark::app
