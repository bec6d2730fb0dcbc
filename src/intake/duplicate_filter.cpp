#include "intake/duplicate_filter.h"

#include "intake/link_file.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <utility>

namespace quenmark::intake {
namespace {

// A line's 128-bit SipHash-2-4.
struct LineHash {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    bool operator==(const LineHash&) const = default;
};

class SipHash {
public:
    // Under a key drawn once for each run of the program: nobody who
    // writes a file can know which lines it takes for one.
    SipHash()
    {
        static const std::pair<std::uint64_t, std::uint64_t> key = [] {
            std::random_device seed;
            const auto half = [&] { return std::uint64_t{seed()} << 32 | seed(); };
            return std::pair(half(), half());
        }();
        k0_ = key.first;
        k1_ = key.second;
    }

    [[nodiscard]] LineHash operator()(std::string_view bytes) const
    {
        std::uint64_t v[4] = {0x736f6d6570736575ULL ^ k0_, 0x646f72616e646f6dULL ^ k1_ ^ 0xee,
                              0x6c7967656e657261ULL ^ k0_, 0x7465646279746573ULL ^ k1_};
        const std::size_t whole = bytes.size() / 8 * 8;
        for (std::size_t i = 0; i < whole; i += 8)
            absorb(v, load(bytes.data() + i));
        std::uint64_t last = std::uint64_t{bytes.size() & 0xFF} << 56;
        for (std::size_t i = whole; i < bytes.size(); ++i)
            last |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * (i - whole));
        absorb(v, last);
        v[2] ^= 0xee;
        rounds(v, 4);
        LineHash hash;
        hash.low = v[0] ^ v[1] ^ v[2] ^ v[3];
        v[1] ^= 0xdd;
        rounds(v, 4);
        hash.high = v[0] ^ v[1] ^ v[2] ^ v[3];
        return hash;
    }

private:
    static std::uint64_t load(const char* at)
    {
        std::uint64_t word = 0;
        for (int i = 7; i >= 0; --i)
            word = word << 8 | static_cast<unsigned char>(at[i]);
        return word;
    }

    static void rounds(std::uint64_t (&v)[4], int count)
    {
        for (int i = 0; i < count; ++i) {
            v[0] += v[1];
            v[1] = std::rotl(v[1], 13) ^ v[0];
            v[0] = std::rotl(v[0], 32);
            v[2] += v[3];
            v[3] = std::rotl(v[3], 16) ^ v[2];
            v[0] += v[3];
            v[3] = std::rotl(v[3], 21) ^ v[0];
            v[2] += v[1];
            v[1] = std::rotl(v[1], 17) ^ v[2];
            v[2] = std::rotl(v[2], 32);
        }
    }

    static void absorb(std::uint64_t (&v)[4], std::uint64_t word)
    {
        v[3] ^= word;
        rounds(v, 2);
        v[0] ^= word;
    }

    std::uint64_t k0_ = 0;
    std::uint64_t k1_ = 0;
};

// The distinct trimmed lines met so far, as their hashes: 16 bytes a slot,
// at most three quarters of the slots taken. A line is never read again
// once it is hashed. The slots come from calloc: those never taken cost no
// memory, so a table sized for more lines than turn out distinct is cheap.
class LineSet {
public:
    // With room for `expected` lines before it grows.
    explicit LineSet(std::size_t expected) { allocate(expected + expected / 3 + 16); }

    // Whether a line equal to `line` was met before; when not, it is
    // remembered.
    bool seen_or_add(std::string_view line)
    {
        LineHash hash = hash_(line);
        hash.high |= 1; // a free slot is all zeros
        for (std::size_t i = home(hash);; i = i + 1 == capacity_ ? 0 : i + 1) {
            LineHash& slot = slots_[i];
            if (slot == hash)
                return true;
            if (slot.high == 0) {
                slot = hash;
                if (++size_ * 4 > capacity_ * 3)
                    grow();
                return false;
            }
        }
    }

private:
    struct Free {
        void operator()(LineHash* slots) const { std::free(slots); }
    };

    void allocate(std::size_t capacity)
    {
        auto* slots = static_cast<LineHash*>(std::calloc(capacity, sizeof(LineHash)));
        if (slots == nullptr)
            throw std::bad_alloc();
        slots_.reset(slots);
        capacity_ = capacity;
    }

    [[nodiscard]] std::size_t home(const LineHash& hash) const
    {
        const auto wide = static_cast<unsigned __int128>(hash.low) * capacity_;
        return static_cast<std::size_t>(wide >> 64);
    }

    // Twice the slots, each entry placed again by its hash.
    void grow()
    {
        const std::unique_ptr<LineHash[], Free> old = std::move(slots_);
        const std::size_t old_capacity = capacity_;
        allocate(old_capacity * 2);
        for (std::size_t k = 0; k < old_capacity; ++k) {
            if (old[k].high == 0)
                continue;
            std::size_t i = home(old[k]);
            while (slots_[i].high != 0)
                i = i + 1 == capacity_ ? 0 : i + 1;
            slots_[i] = old[k];
        }
    }

    SipHash hash_;
    std::unique_ptr<LineHash[], Free> slots_;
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
    // Room for every line, but not for more than one in 4 bytes: the slots
    // of a table too large are never touched, its growth copies the table.
    const std::size_t lines = count_lf(box) + count_lf(text) + 2;
    LineSet seen(std::min(lines, (box.size() + text.size()) / 4));

    std::size_t n = 0;
    for (std::size_t start = 0; start < box.size(); ++n) {
        if ((n & 1023) == 0 && stop.stop_requested())
            return false;
        const std::size_t end = std::min(box.find("\r\n", start), box.size());
        const std::string_view line =
            text::trimmed_of_blanks_and_tabs(box.substr(start, end - start));
        if (!line.empty())
            (void)seen.seen_or_add(line);
        start = end + 2;
    }
    n = 0;
    return for_each_link_line(text, [&](std::string_view line) {
        if ((n++ & 1023) == 0 && stop.stop_requested())
            return false;
        const std::string_view trimmed = text::trimmed_of_blanks_and_tabs(line);
        LineFate fate = LineFate::blank;
        if (!trimmed.empty())
            fate = seen.seen_or_add(trimmed) ? LineFate::duplicate : LineFate::kept;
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
