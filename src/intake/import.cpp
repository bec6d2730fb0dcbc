#include "intake/import.h"

#include "intake/duplicate_filter.h"
#include "intake/link_file.h"
#include "platform/memory.h"
#include "text/encoding.h"

#include <optional>
#include <utility>

namespace quenmark::intake {
namespace {

constexpr std::size_t max_link_line_bytes = std::size_t{1} << 20;

// The lines kept of `text`, each followed by CR LF, handed to the window
// in appends of about `append_bytes`; none once a stop is requested. The
// memory of the text before each append is given back: the box holds it
// now, and nothing reads it again.
class Appends {
public:
    // With `open_line`, the first line kept starts a new line of the box.
    Appends(ImportSink& sink, std::string_view text, std::size_t append_bytes, bool open_line,
            std::stop_token stop, std::size_t total_lines)
        : sink_(sink), text_(text), append_bytes_(append_bytes), open_line_(open_line),
          stop_(std::move(stop)), total_lines_(total_lines)
    {
    }

    // A line the filter skipped, counted for the progress.
    void skip() { ++seen_; }

    // False once a stop is requested.
    [[nodiscard]] bool add(std::string_view line)
    {
        ++seen_;
        if (pending_.empty()) {
            pending_.reserve(append_bytes_ + line.size() + 4);
            if (std::exchange(open_line_, false))
                pending_ += "\r\n";
        }
        pending_ += line;
        pending_ += "\r\n";
        // Blank lines add little: look at the stop now and then.
        if (pending_.size() < append_bytes_ && (++lines_ & 0xFFFF) != 0)
            return true;
        if (stop_.stop_requested())
            return false;
        if (pending_.size() >= append_bytes_) {
            flush();
            const auto read = static_cast<std::size_t>(line.data() + line.size() - text_.data());
            given_back_ += give_back_memory(text_.substr(given_back_, read - given_back_));
        }
        return true;
    }

    // Hands over what is left, unless a stop is requested.
    void finish()
    {
        if (stop_.stop_requested())
            return;
        if (!pending_.empty())
            flush();
        sink_.progress(total_lines_, total_lines_);
    }

private:
    void flush()
    {
        // At most two appends wait at a time: the next one is prepared (and
        // converted for the window) while the window shows the one before.
        sink_.append(std::move(pending_));
        pending_ = std::string();
        sink_.progress(seen_, total_lines_);
        if (in_flight_)
            sink_.wait_shown();
        in_flight_ = !in_flight_;
    }

    ImportSink& sink_;
    std::string_view text_;
    std::size_t given_back_ = 0; // the text before here is given back, or never will be
    std::size_t append_bytes_;
    bool open_line_;
    std::stop_token stop_;
    std::string pending_;
    std::size_t lines_ = 0;
    std::size_t total_lines_;
    std::size_t seen_ = 0; // lines appended or skipped
    bool in_flight_ = false;
};

// How many lines `text` has; nullopt when one is longer than any link list has.
std::optional<std::size_t> count_link_lines(std::string_view text)
{
    std::size_t lines = 0;
    const bool short_lines = for_each_link_line(text, [&lines](std::string_view line) {
        ++lines;
        return line.size() <= max_link_line_bytes;
    });
    return short_lines ? std::optional<std::size_t>(lines) : std::nullopt;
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
    std::string text = decode_link_file(std::move(file.bytes), stop);
    if (stop.stop_requested())
        return;
    const std::optional<std::size_t> lines = count_link_lines(text);
    if (!lines) {
        sink.refused(Refusal::long_line);
        return;
    }

    Appends appends(sink, text, options.append_bytes, input.open_line, stop, *lines);
    if (!input.filter) {
        if (for_each_link_line(text, [&](std::string_view line) { return appends.add(line); }))
            appends.finish();
        return;
    }
    // Each line goes out as soon as the filter has decided it, so the window
    // fills while the filter reads on; the filter never reads it again.
    std::int32_t skipped = 0;
    const bool done =
        filter_link_lines(input.box, text, stop, [&](std::string_view line, LineFate fate) {
            if (fate == LineFate::kept)
                return appends.add(line);
            skipped += fate == LineFate::duplicate ? 1 : 0;
            appends.skip();
            return true;
        });
    if (!done || stop.stop_requested())
        return;
    appends.finish();
    sink.filtered(skipped);
}

} // namespace quenmark::intake
