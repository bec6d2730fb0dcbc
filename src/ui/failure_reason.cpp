#include "ui/failure_reason.h"

#include "shorten/batch.h"
#include "ui/language.h"
#include "ui/qt_text.h"

#include <QTextDocument>

namespace quenmark::ui
{

QString failure_phrase(ErrorKind kind, int status, std::string_view reason)
{
    switch (kind) {
    case ErrorKind::timeout:
        return ui_text("服务没有及时回应");
    case ErrorKind::connect:
        // libcurl words a name it could not look up "Could not resolve host"
        // (or "Couldn't resolve host name"): the address itself is wrong.
        return from_utf8(reason).contains(QStringLiteral("resolve host"), Qt::CaseInsensitive)
                   ? ui_text("找不到服务的主机")
                   : ui_text("无法连接到服务");
    case ErrorKind::tls:
        return ui_text("安全连接失败");
    case ErrorKind::too_large:
        return ui_text("服务的回答过大");
    case ErrorKind::aborted:
        return ui_text("已中止");
    case ErrorKind::redirect:
        return ui_text("服务转向了不跟随的地址");
    case ErrorKind::protocol:
        return ui_text("连接中断或回答无法读懂");
    case ErrorKind::rate_limited:
        return ui_text("服务要求放慢，等待后仍未成功");
    case ErrorKind::invalid:
        return ui_text("不是可以发送的链接");
    case ErrorKind::service:
        if (status == 401 || status == 403)
            return ui_text("服务拒绝了请求（密钥或权限）");
        if (status >= 500)
            return ui_text("服务出错");
        return ui_text("服务没有给出短链接");
    case ErrorKind::none:
    case ErrorKind::unsafe:
    case ErrorKind::io:
        break;
    }
    return ui_text("其他错误");
}

QString failure_phrase(const shorten::LinkRecord& record)
{
    return failure_phrase(record.error, record.status, record.reason);
}

QString failure_tooltip(const QString& phrase, std::string_view reason)
{
    if (reason.empty())
        return plain_tooltip(phrase);
    // plain_tooltip judges the first line alone, and the reason is the second.
    const QString detail = from_utf8(reason);
    if (!Qt::mightBeRichText(detail))
        return plain_tooltip(phrase + QLatin1Char('\n') + detail);
    return QStringLiteral("<qt>") + phrase.toHtmlEscaped() + QStringLiteral("<br>") +
           detail.toHtmlEscaped() + QStringLiteral("</qt>");
}

FailureNote failure_note(const shorten::LinkRecord& record)
{
    QString phrase = failure_phrase(record);
    QString tooltip = failure_tooltip(phrase, record.reason);
    return {.phrase = std::move(phrase), .tooltip = std::move(tooltip)};
}

} // namespace quenmark::ui
