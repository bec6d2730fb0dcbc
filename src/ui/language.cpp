#include "ui/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace quenmark::ui {

Language window_language(const Environment& environment)
{
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::optional<std::string> value = environment(name);
        if (!value || value->empty())
            continue;
        const std::string first = value->substr(0, value->find(':'));
        const std::string language = first.substr(0, first.find_first_of("_.@"));
        return language == "en" ? Language::english : Language::chinese;
    }
    return Language::chinese;
}

bool install_qt_translations(QCoreApplication& application, Language language)
{
    if (language == Language::english) {
        // Qt's own words are English already; the program's come from here.
        auto* translator = new QTranslator(&application);
        if (!translator->load(QStringLiteral(":/quenmark/i18n/quenmark_en.qm"))) {
            delete translator;
            return false;
        }
        QCoreApplication::installTranslator(translator);
        return true;
    }
    auto* translator = new QTranslator(&application);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

QString ui_text(const char* chinese)
{
    return QCoreApplication::translate("Quenmark", chinese);
}

QString ui_count_text(const char* chinese, int count)
{
    return QCoreApplication::translate("Quenmark", chinese, nullptr, count);
}

std::string in_window_language(const std::string& english, const std::string& chinese)
{
    return window_language() == Language::english || chinese.empty() ? english : chinese;
}

} // namespace quenmark::ui
