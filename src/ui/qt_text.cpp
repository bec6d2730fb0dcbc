#include "ui/qt_text.h"

#include <QTextDocument>

namespace quenmark::ui {

std::string to_text(const QString& string)
{
    QString crlf = string;
    const qsizetype zero = crlf.indexOf(QChar(u'\0'));
    if (zero >= 0)
        crlf.truncate(zero);
    crlf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return crlf.toStdString();
}

QString to_qstring(std::string_view text)
{
    QString string = from_utf8(text);
    string.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return string;
}

QString from_utf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string to_utf8(const QString& string)
{
    return string.toStdString();
}

QString plain_tooltip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // Escaped, and marked as HTML so that the escapes are read as such.
    return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

} // namespace quenmark::ui
