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
    const std::vector<std::string> entries = batch_entries(std::string(link), row.link_form);
    const LinkOutcome outcome = shorten_one(row, entries.empty() ? std::string(link) : entries.front(), object.get());
    if (!outcome.ok)
        return {.shown = outcome.reason};
    std::string line = result_line(row, outcome.value);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return {.ok = true, .shown = line};
}

} // namespace quenmark::shorten
