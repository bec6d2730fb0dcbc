#include "text/encoding.h"

#include "text/clean.h"

#include <array>
#include <cerrno>
#include <iconv.h>

namespace quenmark::text {
namespace {

enum class Charset { gb18030, utf8, utf16le, utf16be };

struct CharsetInfo {
    const char* iconv_name;
    std::string_view replacement; // written for what cannot be converted
    std::size_t unit;             // bytes skipped past an undecodable unit
};

constexpr std::array<CharsetInfo, 4> charsets{{
    {"GB18030", "?", 1},
    {"UTF-8", "\xEF\xBF\xBD", 1},
    {"UTF-16LE", "\xFD\xFF", 2},
    {"UTF-16BE", "\xFF\xFD", 2},
}};

const CharsetInfo& info(Charset c)
{
    return charsets[static_cast<std::size_t>(c)];
}

// iconv descriptors are costly to open and not safe to share between
// threads, so each thread keeps its own, one per direction.
class ConverterCache {
public:
    ConverterCache() { handles_.fill(invalid()); }
    ConverterCache(const ConverterCache&) = delete;
    ConverterCache& operator=(const ConverterCache&) = delete;
    ~ConverterCache()
    {
        for (iconv_t cd : handles_) {
            if (cd != invalid())
                iconv_close(cd);
        }
    }

    // The descriptor for from -> to in its initial state, or invalid().
    iconv_t get(Charset from, Charset to)
    {
        iconv_t& cd = handles_[static_cast<std::size_t>(from) * charsets.size()
                               + static_cast<std::size_t>(to)];
        if (cd == invalid())
            cd = iconv_open(info(to).iconv_name, info(from).iconv_name);
        else
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return cd;
    }

    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

private:
    std::array<iconv_t, charsets.size() * charsets.size()> handles_;
};

// Appends `in` converted from `from` to `to` onto `out`. Invalid or
// unconvertible input becomes the target's replacement and is skipped by
// one unit of the source; a sequence cut short at the end becomes one
// replacement.
void convert(Charset from, Charset to, std::string_view in, std::string& out)
{
    thread_local ConverterCache cache;
    if (in.empty())
        return;
    iconv_t cd = cache.get(from, to);
    if (cd == ConverterCache::invalid())
        return;
    char* src = const_cast<char*>(in.data()); // iconv's signature is not const-correct
    std::size_t src_left = in.size();
    std::array<char, 16384> buffer;
    while (src_left > 0) {
        char* dst = buffer.data();
        std::size_t dst_left = buffer.size();
        const std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
        const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(buffer.data(), buffer.size() - dst_left);
        if (error == EILSEQ || error == EINVAL) {
            out.append(info(to).replacement);
            const std::size_t skip = error == EINVAL ? src_left
                                                     : std::min(src_left, info(from).unit);
            src += skip;
            src_left -= skip;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else if (error != 0 && error != E2BIG) {
            return;
        }
    }
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    iconv(cd, nullptr, nullptr, &dst, &dst_left); // flush any shift state
    out.append(buffer.data(), buffer.size() - dst_left);
}

// The UTF-8 decoder's view of one sequence: its length from the lead byte
// (0 for a byte that cannot begin one) and the lead byte's payload bits.
struct Lead {
    int length;
    std::uint32_t bits;
};

Lead lead_of(std::uint8_t b)
{
    if (b < 0x80)
        return {1, b};
    if (b < 0xC0)
        return {0, 0};
    if (b < 0xE0)
        return {2, b & 0x1Fu};
    if (b < 0xF0)
        return {3, b & 0x0Fu};
    if (b < 0xF8)
        return {4, b & 0x07u};
    if (b < 0xFC)
        return {5, b & 0x03u};
    if (b < 0xFE)
        return {6, b & 0x01u};
    return {0, 0};
}

constexpr std::string_view safe_marks = "-._'()*";

bool is_safe(std::uint8_t b)
{
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')
           || safe_marks.find(static_cast<char>(b)) != std::string_view::npos;
}

} // namespace

bool is_valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t cp;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0Fu;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07u;
        } else {
            return false;
        }
        if (s.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3Fu);
        }
        if ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
            || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

std::string to_utf8(std::string_view bytes, Encoding from)
{
    static constexpr Charset charset[] = {Charset::gb18030, Charset::utf16le, Charset::utf16be};
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    convert(charset[static_cast<std::size_t>(from)], Charset::utf8, bytes, out);
    return out;
}

std::string utf8_prefix(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b == 0)
            break;
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        const Lead lead = lead_of(b);
        if (lead.length == 0 || bytes.size() - i < static_cast<std::size_t>(lead.length))
            break;
        std::uint32_t cp = lead.bits;
        bool complete = true;
        for (int k = 1; k < lead.length; ++k) {
            const auto next = static_cast<std::uint8_t>(bytes[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                complete = false;
                break;
            }
            cp = (cp << 6) | (next & 0x3Fu);
        }
        if (!complete || cp == 0)
            break;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = '?';
        append_utf8(out, static_cast<char32_t>(cp)); // an overlong form is written in its short one
        i += static_cast<std::size_t>(lead.length);
    }
    return out;
}

std::string url_encode(std::string_view text, bool keep_unreserved)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(3 * text.size()); // the worst case: every byte escaped
    for (const char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == 0)
            continue;
        if (keep_unreserved && is_safe(b)) {
            out.push_back(c);
        } else if (b == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0x0F]);
        }
    }
    return out;
}

std::string base64_encode(std::string_view view)
{
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(view.data());
    const std::size_t size = view.size();
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t left = size - i;
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16)
                                    | (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0)
                                    | (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
        out.push_back(alphabet[(group >> 18) & 0x3F]);
        out.push_back(alphabet[(group >> 12) & 0x3F]);
        out.push_back(left > 1 ? alphabet[(group >> 6) & 0x3F] : '=');
        out.push_back(left > 2 ? alphabet[group & 0x3F] : '=');
    }
    return out;
}

} // namespace quenmark::text
