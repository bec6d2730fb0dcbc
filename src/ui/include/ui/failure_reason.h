// Why a link failed, as the windows word it: a short phrase in the
// window's language for the kind of failure the core reports, with the
// core's own reason (libcurl's or the service's words, already cleaned)
// kept as the detail.
#pragma once

#include "platform/result.h"

#include <QString>

#include <string_view>

namespace quenmark::shorten
{
struct LinkRecord;
}

namespace quenmark::ui
{

// The phrase for a failure of `kind` whose last answer had HTTP `status`
// (0 for none), such as "无法连接到服务"; `reason` is the core's reason,
// read only to tell a host that was not found from one that refused. A
// kind the batch never reports gives "其他错误".
[[nodiscard]] QString failure_phrase(ErrorKind kind, int status, std::string_view reason);
[[nodiscard]] QString failure_phrase(const shorten::LinkRecord& record);

// A tooltip of the phrase over the core's reason (omitted when empty).
[[nodiscard]] QString failure_tooltip(const QString& phrase, std::string_view reason);

// What a window shows of one failure: the phrase, and the tooltip
// (failure_tooltip). Both empty for none.
struct FailureNote {
    QString phrase;
    QString tooltip;
};

// The note of a failed `record`.
[[nodiscard]] FailureNote failure_note(const shorten::LinkRecord& record);

} // namespace quenmark::ui
