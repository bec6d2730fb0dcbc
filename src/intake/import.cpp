#include "intake/import.h"

#include "intake/duplicate_filter.h"
#include "intake/link_file.h"
#include "text/encoding.h"

#include <algorithm>

namespace quenmark::intake {
namespace {

constexpr std::string_view long_links_box = "编辑框1";
constexpr std::string_view status_label = "透明标签1";
constexpr std::string_view import_button = "按钮1";
constexpr std::string_view filter_box = "选择框2";

// "有 " and " 处是重复的，已帮您过滤" in the local code page.
constexpr std::string_view status_before = "\xD3\xD0 ";
constexpr std::string_view status_after =
    " \xB4\xA6\xCA\xC7\xD6\xD8\xB8\xB4\xB5\xC4\xA3\xAC\xD2\xD1\xB0\xEF\xC4\xFA\xB9\xFD\xC2\xCB";
// "文件超过 64 MB，未导入"
constexpr std::string_view too_large_status =
    "\xCE\xC4\xBC\xFE\xB3\xAC\xB9\xFD 64 MB\xA3\xAC\xCE\xB4\xB5\xBC\xC8\xEB";
// "文件中有过长的行，未导入"
constexpr std::string_view long_line_status =
    "\xCE\xC4\xBC\xFE\xD6\xD0\xD3\xD0\xB9\xFD\xB3\xA4\xB5\xC4\xD0\xD0\xA3\xAC\xCE\xB4\xB5\xBC\xC8\xEB";
constexpr std::size_t max_link_line_bytes = std::size_t{1} << 20;

constexpr int narrow_button = 60;
constexpr int wide_button = 259;

void show_status(ui::Controls& controls, std::string_view status)
{
    controls.set_visible(status_label, true);
    controls.set_text(status_label, Text(status));
    controls.set_width(import_button, narrow_button);
}

// Appends the kept lines of `text`, each followed by CR LF, in appends of
// about `append_bytes`. False when stopped first.
bool append_lines(ui::Controls& controls, std::string_view text, const std::vector<bool>& skip,
                  std::stop_token stop, std::size_t append_bytes)
{
    Text pending;
    bool in_flight = false;
    const auto flush = [&] {
        // At most two appends wait at a time: the next one is prepared (and
        // converted for the window) while the window shows the one before.
        controls.append_text(long_links_box, std::move(pending));
        pending.clear();
        if (in_flight)
            controls.sync();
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

std::uint64_t ImportTurns::take_ticket()
{
    std::lock_guard lock(mutex_);
    return next_++;
}

bool ImportTurns::wait(std::uint64_t ticket, std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    return turn_.wait(lock, stop, [&] { return serving_ == ticket; });
}

void ImportTurns::done(std::uint64_t ticket)
{
    {
        std::lock_guard lock(mutex_);
        if (serving_ == ticket)
            ++serving_;
    }
    turn_.notify_all();
}

void import_file(std::string_view path, ui::Controls& controls, ImportTurns& turns,
                 std::uint64_t ticket, std::stop_token stop, const ImportOptions& options)
{
    if (!turns.wait(ticket, stop))
        return;
    struct EndTurn {
        ImportTurns& turns;
        std::uint64_t ticket;
        ~EndTurn() { turns.done(ticket); }
    } end_turn{turns, ticket};

    const text::ByteArray name = text::local_to_utf8(path);
    LinkFile file = read_link_file(std::string(name.begin(), name.end()), stop);
    if (file.status == FileStatus::too_large) {
        show_status(controls, too_large_status);
        return;
    }
    if (stop.stop_requested())
        return;
    // The lines stay views into this one text.
    Text text = decode_link_file(file.bytes);
    file.bytes = {};
    if (stop.stop_requested())
        return;
    if (has_long_line(text)) {
        show_status(controls, long_line_status);
        return;
    }

    if (!controls.is_checked(filter_box)) {
        (void)append_lines(controls, text, {}, stop, options.append_bytes);
        return;
    }
    const std::vector<bool> skip = find_duplicates(controls.text_of(long_links_box), text, stop);
    if (stop.stop_requested() || !append_lines(controls, text, skip, stop, options.append_bytes))
        return;
    const auto skipped = static_cast<std::int32_t>(std::count(skip.begin(), skip.end(), true));
    if (skipped > 0) {
        show_status(controls, Text(status_before) + text::int_to_text(skipped) + Text(status_after));
    } else {
        controls.set_width(import_button, wide_button);
        controls.set_visible(status_label, false);
    }
}

} // namespace quenmark::intake
