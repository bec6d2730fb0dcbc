#include "shorten/trial.h"

#include "http/abort_signal.h"
#include "shorten/batch.h"
#include "shorten/shorten_one.h"
#include "text/encoding.h"

namespace quenmark::shorten {

Trial try_row(const ServiceSpec& row, std::string_view link, std::stop_token stop)
{
    http::AbortSignal abort;
    const std::stop_callback abort_on_stop(stop, [&abort] { abort.abort(); });
    const auto object = http::create_http_object({.abort = &abort});
    const Result<std::string> sent = link_to_send(text::trim_blanks_and_tabs(link), row.link_form);
    if (!sent)
        return {.shown = sent.error().reason, .error = sent.error().kind};
    const LinkOutcome outcome = shorten_one(row, sent.value(), object.get());
    if (!outcome.ok)
        return {.shown = outcome.reason,
                .error = outcome.error == ErrorKind::none ? ErrorKind::service : outcome.error,
                .status = outcome.status};
    std::string line = result_line(row, outcome.value);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return {.ok = true, .shown = line};
}

} // namespace quenmark::shorten
