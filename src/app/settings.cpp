#include "app/settings.h"

#include <QDir>
#include <QSettings>

namespace quenmark::app {

QString settings_path()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/quenmark/quenmark.conf");
}

RememberedChoices load_choices()
{
    const QSettings settings(settings_path(), QSettings::IniFormat);
    RememberedChoices choices;
    const int service = settings.value(QStringLiteral("service"), choices.service).toInt();
    if (service >= 1 && service <= 6)
        choices.service = service;
    choices.delay = settings.value(QStringLiteral("delay"), false).toBool();
    choices.filter = settings.value(QStringLiteral("filter"), false).toBool();
    choices.import_folder = settings.value(QStringLiteral("import_folder")).toString();
    return choices;
}

void save_choices(const RememberedChoices& choices)
{
    QSettings settings(settings_path(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("service"), choices.service);
    settings.setValue(QStringLiteral("delay"), choices.delay);
    settings.setValue(QStringLiteral("filter"), choices.filter);
    settings.setValue(QStringLiteral("import_folder"), choices.import_folder);
    settings.sync();
}

} // namespace quenmark::app
