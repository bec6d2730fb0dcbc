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
    const TextArray entries = batch_entries(Text(link), row.link_form);
    const LinkOutcome outcome = shorten_one(row, entries.empty() ? Text(link) : entries.front(), object.get());
    if (!outcome.ok)
        return {.shown = outcome.reason};
    Text line = result_line(row, outcome.value);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    const text::ByteArray utf8 = text::local_to_utf8(line);
    return {.ok = true, .shown = std::string(utf8.begin(), utf8.end())};
}

} // namespace quenmark::shorten
