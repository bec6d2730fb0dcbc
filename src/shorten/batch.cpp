#include "shorten/batch.h"

#include "http/abort_signal.h"
#include "shorten/shorten_one.h"

#include "text/encoding.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace quenmark::shorten {
namespace {

constexpr std::string_view short_links_box = "编辑框2";
constexpr std::string_view delay_box = "选择框1";
constexpr std::string_view busy_mark = " [\xB4\xA6\xC0\xED\xD6\xD0]"; // " [处理中]"
constexpr std::string_view product_name = "Quenmark";
constexpr std::string_view rate_limit_mark = " \xB5\xC8\xB4\xFD\xCF\xDE\xC1\xF7"; // " 等待限流"
constexpr int most_rate_limit_waits = 3;

// Sleeps for `duration` unless a stop is requested first.
void pause_for(std::chrono::milliseconds duration, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    (void)wake.wait_for(lock, stop, duration, [] { return false; });
}

std::string utf8(std::string_view local)
{
    const text::ByteArray bytes = text::local_to_utf8(local);
    return {bytes.begin(), bytes.end()};
}

// One line on standard error for a failed link: its number, the service
// and the reason (which holds no secret).
void report_failure(const ServiceSpec& row, int number, std::string_view entry, const LinkOutcome& outcome)
{
    const std::string line = "quenmark: service " + std::to_string(row.number) + ", link " + std::to_string(number)
                             + " [" + utf8(entry) + "]: " + outcome.reason + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

LinkOutcome shorten_with_waits(const ServiceSpec& row, std::string_view link, http::HttpObject* object,
                               std::stop_token stop, const BatchOptions& options,
                               const std::function<void(bool waiting)>& on_wait)
{
    LinkOutcome outcome = shorten_one(row, link, object, options.timeout_s);
    for (int waits = 0; outcome.retry_after && !stop.stop_requested(); ++waits) {
        if (waits == most_rate_limit_waits) {
            outcome.retry_after.reset();
            break;
        }
        if (on_wait)
            on_wait(true);
        pause_for(options.rate_limit_second * outcome.retry_after->count(), stop);
        if (on_wait)
            on_wait(false);
        if (stop.stop_requested())
            break;
        outcome = shorten_one(row, link, object, options.timeout_s);
    }
    return outcome;
}

Text result_line(const ServiceSpec& row, std::string_view value)
{
    return row.short_link_base + Text(value) + "\r\n";
}

Text failure_line(const ServiceSpec& row, int number, std::string_view entry)
{
    return row.failure_lead + text::int_to_text(number) + " [" + Text(entry) + "] "
           + row.failure_tag + " \r\n";
}

void shorten_batch(const ServiceSpec& row, const TextArray& entries, ui::Controls& controls,
                   std::stop_token stop, const BatchOptions& options)
{
    controls.set_disabled(true);
    const Text busy_caption = controls.caption() + Text(busy_mark);
    controls.set_caption(busy_caption);
    const auto on_wait = [&controls, &busy_caption](bool waiting) {
        controls.set_caption(waiting ? busy_caption + Text(rate_limit_mark) : busy_caption);
    };

    http::AbortSignal abort;
    const std::stop_callback abort_on_stop(stop, [&abort] { abort.abort(); });
    // The window stays disabled for the whole batch, so 选择框1 cannot
    // change meanwhile: one read spares a wait on the window per link.
    const bool pause_after_each = controls.is_checked(delay_box);

    const int count = static_cast<int>(entries.size());
    for (int number = 1; number <= count && !stop.stop_requested(); ++number) {
        const Text& entry = entries[static_cast<std::size_t>(number - 1)];
        if (entry.empty())
            continue;
        const auto object = http::create_http_object(
            {.abort = &abort, .share_connections = options.share_connections});
        const LinkOutcome outcome = shorten_with_waits(row, entry, object.get(), stop, options, on_wait);
        if (stop.stop_requested())
            return; // the window is going away: nothing more to show
        if (!outcome.ok)
            report_failure(row, number, entry, outcome);
        controls.append_text(short_links_box, outcome.ok ? result_line(row, outcome.value)
                                                         : failure_line(row, number, entry));
        if (pause_after_each)
            pause_for(options.pause, stop);
    }
    if (stop.stop_requested())
        return;
    controls.set_disabled(false);
    controls.set_caption(Text(product_name));
}

} // namespace quenmark::shorten
