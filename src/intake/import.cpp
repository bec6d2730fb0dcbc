#include "intake/import.h"

#include "intake/duplicate_filter.h"
#include "intake/link_file.h"
#include "text/encoding.h"

#include <algorithm>

namespace quenmark::intake {
namespace {

constexpr std::size_t max_link_line_bytes = std::size_t{1} << 20;

// Appends the kept lines of `text`, each followed by CR LF, in appends of
// about `append_bytes`. False when stopped first.
bool append_lines(ImportSink& sink, std::string_view text, const std::vector<bool>& skip,
                  std::stop_token stop, std::size_t append_bytes)
{
    std::string pending;
    bool in_flight = false;
    const auto flush = [&] {
        // At most two appends wait at a time: the next one is prepared (and
        // converted for the window) while the window shows the one before.
        sink.append(std::move(pending));
        pending.clear();
        if (in_flight)
            sink.wait_shown();
        in_flight = !in_flight;
    };
    std::size_t i = 0;
    std::size_t lines_since_check = 0;
    const bool done = for_each_link_line(text, [&](std::string_view line) {
        const std::size_t n = i++;
        if (!skip.empty() && skip[n])
            return true;
        pending += line;
        pending += "\r\n";
        // Blank lines add little to `pending`: look at the stop now and then.
        if (pending.size() >= append_bytes || ++lines_since_check == 65536) {
            lines_since_check = 0;
            if (stop.stop_requested())
                return false;
            if (pending.size() >= append_bytes)
                flush();
        }
        return true;
    });
    if (!done || stop.stop_requested())
        return false;
    if (!pending.empty())
        flush();
    return true;
}

// Whether a line of `text` is longer than any link list has.
bool has_long_line(std::string_view text)
{
    return !for_each_link_line(text, [](std::string_view line) { return line.size() <= max_link_line_bytes; });
}

} // namespace

void import_links(const ImportInput& input, ImportSink& sink, std::stop_token stop, const ImportOptions& options)
{
    LinkFile file = read_link_file(input.path, stop);
    if (file.status == FileStatus::too_large) {
        sink.refused(Refusal::too_large);
        return;
    }
    if (stop.stop_requested())
        return;
    // The lines stay views into this one text.
    std::string text = decode_link_file(file.bytes);
    file.bytes = {};
    if (stop.stop_requested())
        return;
    if (has_long_line(text)) {
        sink.refused(Refusal::long_line);
        return;
    }

    if (!input.filter) {
        (void)append_lines(sink, text, {}, stop, options.append_bytes);
        return;
    }
    const std::vector<bool> skip = find_duplicates(input.box, text, stop);
    if (stop.stop_requested() || !append_lines(sink, text, skip, stop, options.append_bytes))
        return;
    sink.filtered(static_cast<std::int32_t>(std::count(skip.begin(), skip.end(), true)));
}

} // namespace quenmark::intake
