#include "intake/duplicate_filter.h"

#include "intake/link_file.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace quenmark::intake {
namespace {

// Where a line stands, in one range of places: the box's bytes, then the
// imported text's.
constexpr int place_bits = 40;
constexpr std::uint64_t place_mask = (std::uint64_t{1} << place_bits) - 1;
constexpr int tag_bits = 64 - place_bits;

// The distinct trimmed lines met so far, each as the place of its trimmed
// copy (plus one, so that a free slot is 0) below 24 bits of its hash. A
// slot is found from those bits alone, so the table grows without reading
// a line again. The slots come from calloc: those never taken cost no
// memory, so a table sized for more lines than turn out distinct is cheap.
class LineSet {
public:
    // For lines of `box` and `text` (under 1 TiB together), with room for
    // `expected` of them before it grows.
    LineSet(std::string_view box, std::string_view text, std::size_t expected)
        : box_(box), text_(text)
    {
        allocate(std::bit_ceil(std::max<std::size_t>(16, expected / 3 * 4 + 1)));
    }

    // Whether a line equal to `line`, a non-empty trimmed line at `place`,
    // was met before; when not, it is remembered.
    bool seen_or_add(std::string_view line, std::uint64_t place)
    {
        const std::uint64_t tag = std::hash<std::string_view>{}(line) >> place_bits;
        for (std::size_t i = home(tag);; i = (i + 1) & (capacity_ - 1)) {
            std::uint64_t& slot = slots_[i];
            if (slot == 0) {
                slot = tag << place_bits | (place + 1);
                if (++size_ * 4 > capacity_ * 3)
                    grow();
                return false;
            }
            if (slot >> place_bits == tag && holds((slot & place_mask) - 1, line)) {
                // The latest copy is kept instead, so that blanks after
                // one are read twice at most, however often it comes again.
                slot = tag << place_bits | (place + 1);
                return true;
            }
        }
    }

private:
    struct Free {
        void operator()(std::uint64_t* slots) const { std::free(slots); }
    };

    void allocate(std::size_t capacity)
    {
        auto* slots = static_cast<std::uint64_t*>(std::calloc(capacity, sizeof(std::uint64_t)));
        if (slots == nullptr)
            throw std::bad_alloc();
        slots_.reset(slots);
        capacity_ = capacity;
    }

    [[nodiscard]] std::size_t home(std::uint64_t tag) const
    {
        return static_cast<std::size_t>((tag * capacity_) >> tag_bits);
    }

    // Twice the slots, each entry placed again by the hash bits it keeps.
    void grow()
    {
        const std::unique_ptr<std::uint64_t[], Free> old = std::move(slots_);
        const std::size_t old_capacity = capacity_;
        allocate(old_capacity * 2);
        for (std::size_t k = 0; k < old_capacity; ++k) {
            if (old[k] == 0)
                continue;
            std::size_t i = home(old[k] >> place_bits);
            while (slots_[i] != 0)
                i = (i + 1) & (capacity_ - 1);
            slots_[i] = old[k];
        }
    }

    // Whether the trimmed line at `place` is `line`.
    bool holds(std::uint64_t place, std::string_view line) const
    {
        const bool in_box = place < box_.size();
        const std::string_view rest =
            in_box ? box_.substr(place) : text_.substr(place - box_.size());
        if (rest.size() < line.size() || std::memcmp(rest.data(), line.data(), line.size()) != 0)
            return false;
        // The same bytes: now the line that starts there, trimmed. The
        // box's lines end at CR LF alone, as a batch splits them; the
        // text's at LF, a CR before it going with the line end.
        std::size_t end = 0;
        if (in_box) {
            end = std::min(rest.find("\r\n"), rest.size());
        } else {
            end = std::min(rest.find('\n'), rest.size());
            if (end < rest.size() && end > 0 && rest[end - 1] == '\r')
                --end;
        }
        return text::trimmed_of_blanks_and_tabs(rest.substr(0, end)) == line;
    }

    std::string_view box_;
    std::string_view text_;
    std::unique_ptr<std::uint64_t[], Free> slots_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

std::size_t count_lf(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
        ++count;
    return count;
}

} // namespace

bool filter_link_lines(std::string_view box, std::string_view text, std::stop_token stop,
                       const std::function<bool(std::string_view line, LineFate fate)>& each)
{
    if (box.size() + text.size() >= place_mask)
        return false;
    // Room for every line, but not for more than one in 8 bytes: the slots
    // of a table too large are never touched, its growth copies the table.
    const std::size_t lines = count_lf(box) + count_lf(text) + 2;
    LineSet seen(box, text, std::min(lines, (box.size() + text.size()) / 8));

    std::size_t n = 0;
    for (std::size_t start = 0; start < box.size(); ++n) {
        if ((n & 1023) == 0 && stop.stop_requested())
            return false;
        const std::size_t end = std::min(box.find("\r\n", start), box.size());
        const std::string_view line =
            text::trimmed_of_blanks_and_tabs(box.substr(start, end - start));
        if (!line.empty())
            (void)seen.seen_or_add(line, static_cast<std::uint64_t>(line.data() - box.data()));
        start = end + 2;
    }
    n = 0;
    return for_each_link_line(text, [&](std::string_view line) {
        if ((n++ & 1023) == 0 && stop.stop_requested())
            return false;
        const std::string_view trimmed = text::trimmed_of_blanks_and_tabs(line);
        LineFate fate = LineFate::blank;
        const auto place = box.size() + static_cast<std::uint64_t>(trimmed.data() - text.data());
        if (!trimmed.empty())
            fate = seen.seen_or_add(trimmed, place) ? LineFate::duplicate : LineFate::kept;
        return each(line, fate);
    });
}

std::vector<LineFate> find_duplicates(std::string_view box, const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n"; // split again into the same lines, a final CR kept
    }
    return find_duplicates(box, text, {});
}

std::vector<LineFate> find_duplicates(std::string_view box, std::string_view text,
                                      std::stop_token stop)
{
    std::vector<LineFate> fates;
    if (!filter_link_lines(box, text, stop, [&](std::string_view, LineFate fate) {
            fates.push_back(fate);
            return true;
        }))
        fates.clear();
    return fates;
}

std::vector<LineFate> find_duplicates_naive(std::string_view box,
                                            const std::vector<std::string>& lines)
{
    std::vector<std::string> met = text::split_text(box, "\r\n");
    for (std::string& line : met)
        line = text::trim_blanks_and_tabs(line);
    std::vector<LineFate> fates;
    for (const std::string& line : lines) {
        std::string trimmed = text::trim_blanks_and_tabs(line);
        if (trimmed.empty()) {
            fates.push_back(LineFate::blank);
        } else if (std::find(met.begin(), met.end(), trimmed) != met.end()) {
            fates.push_back(LineFate::duplicate);
        } else {
            fates.push_back(LineFate::kept);
            met.push_back(std::move(trimmed));
        }
    }
    return fates;
}

} // namespace quenmark::intake
