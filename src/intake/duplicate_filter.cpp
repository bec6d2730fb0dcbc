#include "intake/duplicate_filter.h"

#include "intake/link_file.h"

#include <divsufsort.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include <string.h> // memmem, memrchr

namespace quenmark::intake {
namespace {


// The smallest "aligned" start position within ranges of a suffix array:
// a position counts only where a character starts. Blocks of suffix-array
// entries keep their minimum, and a sparse table answers over whole blocks.
class AlignedMinimum {
public:
    AlignedMinimum(const std::vector<saidx_t>& sa, const std::vector<bool>& aligned)
        : sa_(sa), aligned_(aligned)
    {
        const std::size_t blocks = (sa.size() + block - 1) / block;
        table_.emplace_back(blocks, INT_MAX);
        for (std::size_t k = 0; k < sa.size(); ++k)
            table_[0][k / block] = std::min(table_[0][k / block], value(k));
        for (std::size_t width = 1; 2 * width <= blocks; width *= 2) {
            const std::vector<saidx_t>& previous = table_.back();
            std::vector<saidx_t> next(blocks - 2 * width + 1);
            for (std::size_t b = 0; b < next.size(); ++b)
                next[b] = std::min(previous[b], previous[b + width]);
            table_.push_back(std::move(next));
        }
    }

    // The smallest aligned position among sa[lo, hi); INT_MAX when none.
    saidx_t over(std::size_t lo, std::size_t hi) const
    {
        saidx_t best = INT_MAX;
        const std::size_t first_full = (lo + block - 1) / block;
        const std::size_t end_full = hi / block;
        if (first_full >= end_full) {
            for (std::size_t k = lo; k < hi; ++k)
                best = std::min(best, value(k));
            return best;
        }
        for (std::size_t k = lo; k < first_full * block; ++k)
            best = std::min(best, value(k));
        for (std::size_t k = end_full * block; k < hi; ++k)
            best = std::min(best, value(k));
        const std::size_t count = end_full - first_full;
        std::size_t level = 0;
        while ((std::size_t{2} << level) <= count)
            ++level;
        const std::vector<saidx_t>& row = table_[level];
        best = std::min({best, row[first_full], row[end_full - (std::size_t{1} << level)]});
        return best;
    }

private:
    static constexpr std::size_t block = 256;

    saidx_t value(std::size_t k) const
    {
        const saidx_t position = sa_[k];
        return aligned_[static_cast<std::size_t>(position)] ? position : INT_MAX;
    }

    const std::vector<saidx_t>& sa_;
    const std::vector<bool>& aligned_;
    std::vector<std::vector<saidx_t>> table_;
};

// The suffix array of `*text`, made on a thread of its own: seconds for a
// large file, too long to keep a stop request waiting. When `stop` comes
// first the thread is left to finish alone, owning what it works on, and
// nullopt is returned.
std::optional<std::vector<saidx_t>> sort_suffixes_stoppably(std::shared_ptr<const std::string> text,
                                                            std::stop_token stop);

// Where characters start in `text`, walking from its first byte.
std::vector<bool> character_starts(std::string_view text)
{
    std::vector<bool> starts(text.size() + 1, false);
    for (std::size_t i = 0; i < text.size(); i += text::character_size(text, i))
        starts[i] = true;
    return starts;
}

// Answers "does a needle occur in the text, starting at a character start
// before `limit`?" through a suffix array of the text.
class SubstringIndex {
public:
    explicit SubstringIndex(std::string_view text) : SubstringIndex(text, sort_suffixes(text)) {}

    // With the suffix array of `text` already made; an empty one for a
    // non-empty text makes an invalid index.
    SubstringIndex(std::string_view text, std::vector<saidx_t> sa) : text_(text), sa_(std::move(sa))
    {
        valid_ = sa_.size() == text.size() && text.size() <= static_cast<std::size_t>(INT_MAX);
        if (valid_) {
            aligned_ = character_starts(text);
            earliest_ = std::make_unique<AlignedMinimum>(sa_, aligned_);
        }
    }

    // The suffix array of `text`; empty when it cannot be made.
    static std::vector<saidx_t> sort_suffixes(std::string_view text)
    {
        std::vector<saidx_t> sa(text.size());
        if (text.size() > static_cast<std::size_t>(INT_MAX)
            || divsufsort(reinterpret_cast<const sauchar_t*>(text.data()), sa.data(), static_cast<saidx_t>(text.size()))
                   != 0)
            sa.clear();
        return sa;
    }

    [[nodiscard]] bool valid() const { return valid_; }

    // The rows of the suffixes starting at each of `positions` (ascending).
    [[nodiscard]] std::vector<std::uint32_t> rows_of(const std::vector<std::uint32_t>& positions) const
    {
        std::vector<bool> wanted(text_.size() + 1, false);
        for (const std::size_t p : positions)
            wanted[p] = true;
        std::vector<std::uint32_t> rows(positions.size());
        for (std::size_t k = 0; k < sa_.size(); ++k) {
            const auto p = static_cast<std::size_t>(sa_[k]);
            if (wanted[p])
                rows[static_cast<std::size_t>(std::lower_bound(positions.begin(), positions.end(), p)
                                              - positions.begin())] = static_cast<std::uint32_t>(k);
        }
        return rows;
    }

    [[nodiscard]] bool occurs_before(std::string_view needle, std::size_t limit) const
    {
        const auto lo = std::partition_point(sa_.begin(), sa_.end(),
                                             [&](saidx_t p) { return compare(p, needle) < 0; });
        const auto hi = std::partition_point(lo, sa_.end(),
                                             [&](saidx_t p) { return compare(p, needle) == 0; });
        return lo != hi && earliest(static_cast<std::size_t>(lo - sa_.begin()),
                                    static_cast<std::size_t>(hi - sa_.begin()))
                               < limit;
    }

    // The rows whose suffixes share the first `length` bytes of the suffix
    // in `row`: they lie around `row`, found by galloping outwards, so a
    // needle that occurs once costs two comparisons.
    [[nodiscard]] std::pair<std::size_t, std::size_t> rows_sharing(std::size_t row, std::size_t length) const
    {
        const std::string_view needle = text_.substr(static_cast<std::size_t>(sa_[row]), length);
        const auto shares = [&](std::size_t k) { return compare(sa_[k], needle) == 0; };
        std::size_t lo = row;
        for (std::size_t step = 1; lo > 0 && shares(lo - 1); step *= 2) {
            const std::size_t probe = lo > step ? lo - step : 0;
            if (shares(probe)) {
                lo = probe;
                continue;
            }
            // The first sharing row lies in (probe, lo - 1].
            std::size_t a = probe + 1, b = lo - 1;
            while (a < b) {
                const std::size_t mid = a + (b - a) / 2;
                if (shares(mid))
                    b = mid;
                else
                    a = mid + 1;
            }
            lo = a;
            break;
        }
        std::size_t hi = row + 1;
        for (std::size_t step = 1; hi < sa_.size() && shares(hi); step *= 2) {
            const std::size_t probe = std::min(sa_.size() - 1, hi + step);
            if (shares(probe)) {
                hi = probe + 1;
                continue;
            }
            // The last sharing row lies in [hi, probe).
            std::size_t a = hi, b = probe - 1;
            while (a < b) {
                const std::size_t mid = a + (b - a + 1) / 2;
                if (shares(mid))
                    a = mid;
                else
                    b = mid - 1;
            }
            hi = a + 1;
            break;
        }
        return {lo, hi};
    }

    // Within rows [lo, hi), whose suffixes share their first `length`
    // bytes, the rows whose next byte is `next`.
    [[nodiscard]] std::pair<std::size_t, std::size_t> rows_followed_by(std::size_t lo, std::size_t hi,
                                                                       std::size_t length, char next) const
    {
        const auto rank = [&](saidx_t p) {
            const std::size_t at = static_cast<std::size_t>(p) + length;
            return at < text_.size() ? static_cast<int>(static_cast<unsigned char>(text_[at])) : -1;
        };
        const int wanted = static_cast<unsigned char>(next);
        const auto first = sa_.begin() + static_cast<std::ptrdiff_t>(lo);
        const auto last = sa_.begin() + static_cast<std::ptrdiff_t>(hi);
        const auto from = std::partition_point(first, last, [&](saidx_t p) { return rank(p) < wanted; });
        const auto to = std::partition_point(from, last, [&](saidx_t p) { return rank(p) <= wanted; });
        return {static_cast<std::size_t>(from - sa_.begin()), static_cast<std::size_t>(to - sa_.begin())};
    }

    [[nodiscard]] bool occurs_before(std::size_t row, std::size_t length, std::size_t limit) const
    {
        const auto [lo, hi] = rows_sharing(row, length);
        return earliest(lo, hi) < limit;
    }

    // The smallest position starting a character among rows [lo, hi);
    // past every position when none.
    [[nodiscard]] std::size_t earliest(std::size_t lo, std::size_t hi) const
    {
        return lo < hi ? static_cast<std::size_t>(earliest_->over(lo, hi)) : std::size_t(INT_MAX);
    }

    [[nodiscard]] std::size_t position(std::size_t row) const { return static_cast<std::size_t>(sa_[row]); }
    [[nodiscard]] bool aligned(std::size_t position) const { return aligned_[position]; }

private:
    // The suffix at `position` against `needle`, on needle's length.
    int compare(saidx_t position, std::string_view needle) const
    {
        const std::string_view suffix = text_.substr(static_cast<std::size_t>(position));
        const int c = std::memcmp(suffix.data(), needle.data(), std::min(suffix.size(), needle.size()));
        if (c != 0)
            return c;
        return suffix.size() >= needle.size() ? 0 : -1;
    }

    std::string_view text_;
    std::vector<saidx_t> sa_;
    std::vector<bool> aligned_;
    std::unique_ptr<AlignedMinimum> earliest_;
    bool valid_ = false;
};

std::optional<std::vector<saidx_t>> sort_suffixes_stoppably(std::shared_ptr<const std::string> text,
                                                            std::stop_token stop)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable_any done_changed;
        bool done = false;
        std::vector<saidx_t> sa;
    };
    // A small text is sorted here: in a few milliseconds, sooner than a
    // thread starts.
    if (text->size() <= std::size_t{256} << 10)
        return SubstringIndex::sort_suffixes(*text);
    auto shared = std::make_shared<Shared>();
    std::thread([shared, text] {
        std::vector<saidx_t> sa = SubstringIndex::sort_suffixes(*text);
        std::lock_guard lock(shared->mutex);
        shared->sa = std::move(sa);
        shared->done = true;
        shared->done_changed.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    if (!shared->done_changed.wait(lock, stop, [&] { return shared->done; }))
        return std::nullopt;
    return std::move(shared->sa);
}

} // namespace

std::vector<bool> find_duplicates_naive(std::string_view box, const std::vector<std::string>& lines)
{
    std::vector<bool> duplicate(lines.size(), false);
    std::string current(box);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        duplicate[i] = text::find_text(current, lines[i]) != text::not_found;
        if (!duplicate[i]) {
            current += lines[i];
            current += "\r\n";
        }
    }
    return duplicate;
}

namespace {

// The distinct lines met so far, as the offsets of their first copies in
// `text` beside 32 bits of their hash: eight bytes a slot, at most half the
// slots taken, the lines themselves kept once, in the text.
class SeenLines {
public:
    // For lines of `text`, which is under 4 GiB.
    explicit SeenLines(std::string_view text) : text_(text), slots_(1024, empty) {}

    // Whether a line equal to `line`, a non-empty line of the text (a view
    // into it), was met before; when not, it is remembered.
    bool seen_or_add(std::string_view line)
    {
        const std::uint64_t hash = std::hash<std::string_view>{}(line);
        const auto tag = static_cast<std::uint32_t>(hash ^ hash >> 32);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = tag & mask;; at = (at + 1) & mask) {
            const std::uint64_t slot = slots_[at];
            if (slot == empty) {
                slots_[at] = std::uint64_t{tag} << 32 | static_cast<std::uint64_t>(line.data() - text_.data());
                if (++size_ * 2 > slots_.size())
                    grow();
                return false;
            }
            if (slot >> 32 == tag && holds(static_cast<std::size_t>(slot & UINT32_MAX), line))
                return true;
        }
    }

private:
    static constexpr std::uint64_t empty = UINT64_MAX;

    // Whether the line of the text starting at `start` is `line`: the same
    // bytes, then its end as for_each_link_line cuts it.
    bool holds(std::size_t start, std::string_view line) const
    {
        const std::size_t end = start + line.size();
        if (end > text_.size() || std::memcmp(text_.data() + start, line.data(), line.size()) != 0)
            return false;
        if (end == text_.size())
            return true; // the last line, without a line end: no LF lies in `line`
        if (text_[end] == '\n')
            return line.back() != '\r'; // else that CR would be the line end's
        return text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n';
    }

    // Twice the slots, each entry placed again by the hash bits it keeps.
    void grow()
    {
        std::vector<std::uint64_t> old(slots_.size() * 2, empty);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const std::uint64_t slot : old) {
            if (slot == empty)
                continue;
            std::size_t at = (slot >> 32) & mask;
            while (slots_[at] != empty)
                at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }

    std::string_view text_;
    std::vector<std::uint64_t> slots_;
    std::size_t size_ = 0;
};

// A line can only be found inside one line of the box: it holds no LF, and
// every LF ends a line and is followed by a character start. The index text
// is the box's real text as it would be if no line were skipped: the box,
// then every distinct non-empty line followed by CR LF. A line found in it
// before its own place is found in the real text too: inside the box or a
// kept line, plainly; inside a skipped line, because that line itself was
// found earlier. The one exception is a line ending in CR that matches at
// the CR of a skipped line's CR LF; those places are told apart by the LF
// after them and counted only for kept lines. Two more cases: the first
// line of an empty box is always kept, and lines appended to a box whose
// last line has no line end continue that line until one is kept, so they
// are searched in the box alone first. The part of the index text up to
// there is real, whatever is skipped later. O(n log n) for n bytes in all,
// and about 6 bytes a byte of the index text. `box` is taken, to begin the
// index text with.
std::vector<bool> indexed_duplicates(std::string box, std::string_view text, std::stop_token stop, bool& stopped)
{
    stopped = false;
    std::size_t count = 0;
    (void)for_each_link_line(text, [&](std::string_view) {
        ++count;
        return true;
    });
    std::vector<bool> duplicate(count, false);
    // The box's text is the index text's beginning, wherever that is kept.
    const std::size_t box_size = box.size();
    const auto fall_back = [&](std::string_view all) {
        return find_duplicates_naive(all.substr(0, box_size), split_link_lines(text));
    };
    if (text.size() >= UINT32_MAX)
        return fall_back(box);

    bool continuing = !box.empty() && box.back() != '\n';
    std::string boxed; // the index keeps a view of it
    std::unique_ptr<SubstringIndex> in_box;
    if (continuing) {
        boxed = box + '\n';
        in_box = std::make_unique<SubstringIndex>(boxed);
        if (!in_box->valid())
            return fall_back(box);
    }
    std::string all = std::move(box);
    std::size_t real_end = all.size();     // the index text up to here is the box's real text
    std::vector<std::uint32_t> indexed;    // the lines of the later segments
    std::vector<std::uint32_t> starts;     // where each segment starts
    auto seen = std::make_unique<SeenLines>(text);
    std::size_t i = 0;
    const bool built = for_each_link_line(text, [&](std::string_view line) {
        const std::size_t n = i++;
        if ((n & 0xFFFF) == 0 && stop.stop_requested())
            return false;
        if (continuing) {
            if (line.empty() || in_box->occurs_before(line, box_size)) {
                duplicate[n] = true;
                return true;
            }
            continuing = false;
            in_box.reset();
            boxed = std::string();
        } else if (n == 0 && box_size == 0) {
            // kept: nothing is found in an empty text
        } else if (line.empty()) {
            duplicate[n] = true; // the text is not empty any more
            return true;
        } else {
            if (all.size() + line.size() + 2 > static_cast<std::size_t>(INT_MAX))
                return false;
            if (seen->seen_or_add(line)) {
                duplicate[n] = true;
            } else {
                starts.push_back(static_cast<std::uint32_t>(all.size()));
                all += line;
                all += "\r\n";
                indexed.push_back(static_cast<std::uint32_t>(n));
            }
            return true;
        }
        all += line;
        all += "\r\n";
        real_end = all.size();
        return true;
    });
    in_box.reset();
    seen.reset(); // before the suffix array takes its room
    if (!built) {
        stopped = stop.stop_requested();
        return stopped ? std::vector<bool>() : fall_back(all);
    }
    if (indexed.empty())
        return duplicate;

    const auto index_text = std::make_shared<const std::string>(std::move(all));
    std::optional<std::vector<saidx_t>> sa = sort_suffixes_stoppably(index_text, stop);
    if (!sa) {
        stopped = true;
        return {};
    }
    const SubstringIndex index(*index_text, std::move(*sa));
    if (!index.valid())
        return fall_back(*index_text);
    if (stop.stop_requested()) {
        stopped = true;
        return {};
    }
    const std::vector<std::uint32_t> rows = index.rows_of(starts);

    // Whether the place `p`, before the line being decided, lies in the real
    // text: in its real beginning or in a kept line.
    const auto real = [&](std::size_t p) {
        if (p < real_end)
            return true;
        const auto segment = std::upper_bound(starts.begin(), starts.end(), p) - starts.begin() - 1;
        return !duplicate[indexed[static_cast<std::size_t>(segment)]];
    };
    std::size_t segment = 0;
    i = 0;
    const bool decided = for_each_link_line(text, [&](std::string_view line) {
        const std::size_t n = i++;
        if ((n & 0xFFFF) == 0 && stop.stop_requested())
            return false;
        if (segment >= indexed.size())
            return false; // the rest were decided while building
        if (indexed[segment] != n)
            return true;
        const std::size_t row = rows[segment];
        const std::size_t start = starts[segment];
        ++segment;
        if (line.back() != '\r') {
            duplicate[n] = index.occurs_before(row, line.size(), start);
            return true;
        }
        const auto [lo, hi] = index.rows_sharing(row, line.size());
        const auto [lf_lo, lf_hi] = index.rows_followed_by(lo, hi, line.size(), '\n');
        bool found = std::min(index.earliest(lo, lf_lo), index.earliest(lf_hi, hi)) < start;
        // Each place here ends at the CR of a CR LF. Over the whole file
        // these scans cost no more than the index text's length: a segment
        // has one place for each of its suffixes, and each distinct line is
        // asked about once.
        for (std::size_t k = lf_lo; !found && k < lf_hi; ++k) {
            const std::size_t p = index.position(k);
            found = p < start && index.aligned(p) && real(p);
        }
        duplicate[n] = found;
        return true;
    });
    if (!decided && stop.stop_requested()) {
        stopped = true;
        return {};
    }
    return duplicate;
}

// Which 16-byte pieces of the box's text ("windows") it holds, as a Bloom
// filter: never wrong about a window it was given, rarely about another (at
// four bits a byte of text, three bits in one word a window). A line that
// occurs in the text has each of its windows there, within one line of the
// text; so a line with a window missing does not occur.
class WindowSet {
public:
    static constexpr std::size_t width = 16;

    // Room for the windows of `bytes` bytes of text.
    explicit WindowSet(std::size_t bytes)
    {
        std::size_t words = 1024;
        while (words * 16 < bytes)
            words *= 2;
        words_.assign(words, 0);
        shift_ = 64 - std::countr_zero(words);
    }

    // Adds every window of `run`, a stretch of the text holding no LF.
    void add(std::string_view run)
    {
        for (std::size_t p = 0; p + width <= run.size(); ++p) {
            const std::uint64_t h = hash(run.data() + p);
            words_[h >> shift_] |= bits(h);
        }
    }

    // False when some window of `line` is surely not in the text; true for
    // a line shorter than a window.
    [[nodiscard]] bool may_hold(std::string_view line) const
    {
        // From the end: links differ most at their ends.
        for (std::size_t end = line.size(); end >= width; --end) {
            const std::uint64_t h = hash(line.data() + end - width);
            if ((words_[h >> shift_] & bits(h)) != bits(h))
                return false;
        }
        return true;
    }

private:
    static std::uint64_t hash(const char* window)
    {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, window, 8);
        std::memcpy(&b, window + 8, 8);
        std::uint64_t h = a * 0x9E3779B97F4A7C15ULL ^ std::rotl(b * 0xC2B2AE3D27D4EB4FULL, 29);
        h ^= h >> 32;
        h *= 0xD6E8FEB86659FD93ULL;
        return h ^ h >> 32;
    }

    // Three bits from the hash's low bits; its high bits pick the word.
    static std::uint64_t bits(std::uint64_t h)
    {
        return std::uint64_t{1} << (h & 63) | std::uint64_t{1} << (h >> 6 & 63) | std::uint64_t{1} << (h >> 12 & 63);
    }

    std::vector<std::uint64_t> words_;
    int shift_ = 0;
};

// Whether `needle`, which holds no LF, occurs in `text` starting at a
// character start; adds the bytes it looked through to `scanned`.
bool occurs(std::string_view text, std::string_view needle, std::size_t& scanned)
{
    std::size_t boundary = 0; // a character start; characters start afresh after each LF
    for (std::size_t from = 0; from + needle.size() <= text.size();) {
        const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
        if (hit == nullptr) {
            scanned += text.size() - from;
            return false;
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        scanned += at + needle.size() - from;
        if (at >= boundary) {
            if (const void* lf = ::memrchr(text.data() + boundary, '\n', at - boundary))
                boundary = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
            while (boundary < at)
                boundary += text::character_size(text, boundary);
            if (boundary == at)
                return true;
        }
        from = at + 1;
    }
    return false;
}

} // namespace

bool filter_link_lines(std::string_view box, std::string_view text, std::stop_token stop,
                       const std::function<bool(std::string_view line, bool duplicate)>& each,
                       const FilterOptions& options)
{
    if (text.size() >= UINT32_MAX) { // past the 32-bit offsets of SeenLines
        bool stopped = false;
        const std::vector<bool> duplicate = indexed_duplicates(std::string(box), text, stop, stopped);
        std::size_t n = 0;
        return !stopped && for_each_link_line(text, [&](std::string_view line) { return each(line, duplicate[n++]); });
    }

    auto seen = std::make_unique<SeenLines>(text);
    auto windows = std::make_unique<WindowSet>(box.size() + text.size());
    // The box's lines as they stand, each with the CR before its LF.
    for (std::size_t start = 0, runs = 0; start < box.size(); ++runs) {
        if ((runs & 1023) == 0 && stop.stop_requested())
            return false;
        const std::size_t lf = std::min(box.find('\n', start), box.size());
        windows->add(box.substr(start, lf - start));
        start = lf + 1;
    }
    // The box's last line, when it has no line end: the first line kept
    // continues it.
    const std::string_view open_line =
        box.empty() || box.back() == '\n' ? std::string_view() : box.substr(box.rfind('\n') + 1);
    bool continuing = !open_line.empty();

    const std::size_t total = box.size() + text.size();
    const std::size_t budget = options.search_bytes.value_or(
        total > (SIZE_MAX >> 5) ? SIZE_MAX : 16 * total + (std::size_t{1} << 20));
    std::size_t searched = 0;
    std::string real;  // the box's text so far: made for the first search
    bool have_real = false;
    std::vector<bool> decided; // the lines so far, while `real` may still be needed
    std::vector<bool> rest;    // from line `rest_from` on, settled through a suffix array
    std::size_t rest_from = 0;
    bool indexed = false;
    std::string joined; // a kept line with the CR of its line end, when not so in the text

    std::size_t n = 0;
    return for_each_link_line(text, [&](std::string_view line) {
        if ((n & 1023) == 0 && stop.stop_requested())
            return false;
        const auto offset = static_cast<std::size_t>(line.data() - text.data());
        bool duplicate = false;
        if (indexed) {
            duplicate = rest[n - rest_from];
        } else if (n == 0 && box.empty()) {
            // kept: nothing is found in an empty text
            if (!line.empty())
                (void)seen->seen_or_add(line);
        } else if (line.empty()) {
            duplicate = true; // the text is not empty any more
        } else if (!continuing && seen->seen_or_add(line)) {
            // An earlier line's text, kept or found before it. Not so while
            // lines continue the box's last line: the one kept then may
            // start inside a character that it completes.
            duplicate = true;
        } else if (!windows->may_hold(line)) {
            duplicate = false;
        } else {
            if (!have_real) {
                // Room for every line kept with CR LF, so that it never
                // grows by a copy of itself.
                real.reserve(box.size() + text.size() + 2
                             + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
                real.assign(box);
                std::size_t k = 0;
                have_real = for_each_link_line(text.substr(0, offset), [&](std::string_view before) {
                    if ((k & 0xFFFF) == 0 && stop.stop_requested())
                        return false;
                    if (!decided[k++]) {
                        real += before;
                        real += "\r\n";
                    }
                    return true;
                });
                if (!have_real)
                    return false;
            }
            if (searched < budget) {
                duplicate = occurs(real, line, searched);
            } else {
                // This line and the rest through a suffix array of the text
                // so far and the lines left.
                seen.reset();
                windows.reset();
                std::vector<bool>().swap(decided);
                bool stopped = false;
                rest = indexed_duplicates(std::move(real), text.substr(offset), stop, stopped);
                if (stopped)
                    return false;
                indexed = true;
                rest_from = n;
                duplicate = rest[0];
            }
        }
        if (!indexed) {
            decided.push_back(duplicate);
            if (!duplicate) {
                const std::size_t end = offset + line.size();
                if (continuing) {
                    joined.assign(open_line);
                    joined += line;
                    joined += '\r';
                    windows->add(joined);
                    continuing = false;
                } else if (end < text.size() && text[end] == '\r') {
                    windows->add(text.substr(offset, line.size() + 1));
                } else {
                    joined.assign(line);
                    joined += '\r';
                    windows->add(joined);
                }
                if (have_real) {
                    real += line;
                    real += "\r\n";
                }
            }
        }
        ++n;
        return each(line, duplicate);
    });
}

std::vector<bool> find_duplicates(std::string_view box, const std::vector<std::string>& lines,
                                  const FilterOptions& options)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n"; // split again into the same lines, a final CR kept
    }
    return find_duplicates(box, text, {}, options);
}

std::vector<bool> find_duplicates(std::string_view box, std::string_view text, std::stop_token stop,
                                  const FilterOptions& options)
{
    std::vector<bool> duplicate;
    const bool done = filter_link_lines(
        box, text, stop,
        [&](std::string_view, bool skipped) {
            duplicate.push_back(skipped);
            return true;
        },
        options);
    if (!done)
        duplicate.clear();
    return duplicate;
}

} // namespace quenmark::intake
