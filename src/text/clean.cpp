#include "text/clean.h"

#include "text/encoding.h"

#include <algorithm>

namespace quenmark::text {
namespace {

constexpr std::string_view redaction = "***";
constexpr std::string_view ellipsis = "\xE2\x80\xA6"; // …

bool is_line_or_tab(char32_t cp)
{
    return cp == '\t' || cp == '\n' || cp == '\v' || cp == '\f' || cp == '\r' || cp == 0x85 || cp == 0x2028
           || cp == 0x2029;
}

bool is_space(char32_t cp)
{
    return is_line_or_tab(cp) || is_blank_character(cp);
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where a match of `needle` that starts at `at` in `s` ends, or npos. Each
// byte of the needle matches itself or its percent-encoding (either case of
// hex), a space also "+", and a run of blanks any run of blanks and line
// breaks; hidden characters in `s` are passed over. So one needle covers a
// secret as sent, URL-encoded, form-encoded, with its blanks collapsed, and
// with invisible characters put in to slip past this.
std::size_t match_end(std::string_view s, std::size_t at, std::string_view needle)
{
    std::size_t k = at;
    std::size_t j = 0;
    while (j < needle.size()) {
        if (k >= s.size())
            return std::string_view::npos;
        const char want = needle[j];
        if (s[k] == '%' && k + 2 < s.size() && hex_value(s[k + 1]) >= 0 && hex_value(s[k + 2]) >= 0
            && static_cast<char>(hex_value(s[k + 1]) * 16 + hex_value(s[k + 2])) == want) {
            k += 3;
            ++j;
            continue;
        }
        if (ascii_space(want)) {
            if (s[k] == '+') {
                ++k;
                ++j;
                continue;
            }
            bool blank = false;
            for (std::size_t next = k; k < s.size(); k = next) {
                const char32_t cp = next_code_point(s, next);
                if (!is_space(cp) && !is_hidden_character(cp))
                    break;
                blank = blank || is_space(cp);
            }
            if (!blank)
                return std::string_view::npos;
            while (j < needle.size() && ascii_space(needle[j]))
                ++j;
            continue;
        }
        if (s[k] == want) {
            ++k;
            ++j;
            continue;
        }
        // Inside a match only: an invisible character between two of the
        // secret's is passed over; a line break or tab is not invisible.
        std::size_t next = k;
        const char32_t cp = next_code_point(s, next);
        if (j == 0 || is_space(cp) || !is_hidden_character(cp))
            return std::string_view::npos;
        k = next;
    }
    return k;
}

// `secret` as a JSON string's inside: with "/" and every non-ASCII
// character escaped too (as PHP writes it) or only what JSON must escape.
std::string json_escaped(std::string_view secret, bool escape_all, bool upper_hex)
{
    const char* digits = upper_hex ? "0123456789ABCDEF" : "0123456789abcdef";
    const auto unit = [&](std::string& out, unsigned value) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += digits[(value >> shift) & 0xF];
    };
    std::string out;
    for (std::size_t i = 0; i < secret.size();) {
        const std::size_t from = i;
        const char32_t cp = next_code_point(secret, i);
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x20) {
            unit(out, cp);
        } else if (escape_all && cp == '/') {
            out += "\\/";
        } else if (escape_all && cp >= 0x80 && cp < 0x10000) {
            unit(out, cp);
        } else if (escape_all && cp >= 0x10000) {
            unit(out, 0xD800 + ((cp - 0x10000) >> 10));
            unit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out.append(secret.substr(from, i - from));
        }
    }
    return out;
}

// Every form of the secrets to look for (percent- and form-encoding are
// matched by match_end itself), longest first so that a longer form wins.
std::vector<std::string> needles_of(const std::vector<std::string>& secrets)
{
    std::vector<std::string> needles;
    const auto add = [&](std::string needle) {
        if (!needle.empty() && std::find(needles.begin(), needles.end(), needle) == needles.end())
            needles.push_back(std::move(needle));
    };
    for (const std::string& secret : secrets) {
        if (secret.empty())
            continue;
        add(secret);
        add(json_escaped(secret, false, false));
        add(json_escaped(secret, true, false));
        add(json_escaped(secret, true, true));
        add(base64_encode(secret));
    }
    std::sort(needles.begin(), needles.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return needles;
}

// A piece of the cleaned line: one character, a space or a redaction.
struct Piece {
    std::size_t from; // its bytes in the output
    std::size_t chars;
};

} // namespace

char32_t next_code_point(std::string_view s, std::size_t& i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    int length = 0;
    char32_t cp = 0;
    if (b < 0x80) {
        ++i;
        return b;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        cp = b & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + static_cast<std::size_t>(length) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char c = byte(i + static_cast<std::size_t>(k));
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(length);
    return cp;
}

void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_hidden_character(char32_t cp)
{
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
        return true;
    if (cp == 0x2028 || cp == 0x2029 || cp == 0xFFFD)
        return true;
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
        return true;
    // Format characters (Unicode category Cf).
    return cp == 0x00AD || (cp >= 0x0600 && cp <= 0x0605) || cp == 0x061C || cp == 0x06DD || cp == 0x070F
           || cp == 0x0890 || cp == 0x0891 || cp == 0x08E2 || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F)
           || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F)
           || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) || cp == 0x110BD || cp == 0x110CD
           || (cp >= 0x13430 && cp <= 0x1343F) || (cp >= 0x1BCA0 && cp <= 0x1BCA3)
           || (cp >= 0x1D173 && cp <= 0x1D17A) || cp == 0xE0001 || (cp >= 0xE0020 && cp <= 0xE007F);
}

bool is_blank_character(char32_t cp)
{
    return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F
           || cp == 0x205F || cp == 0x3000;
}

std::string escape_hidden(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    const auto put = [&out](std::string_view prefix, char32_t value, int digits) {
        out += prefix;
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            out += "0123456789ABCDEF"[(value >> shift) & 0xF];
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t from = i;
        const char32_t cp = next_code_point(utf8, i);
        if (!is_hidden_character(cp))
            out.append(utf8.substr(from, i - from));
        else if (cp == 0xFFFD && i - from == 1) // a byte that is not UTF-8
            put("\\x", static_cast<unsigned char>(utf8[from]), 2);
        else if (cp < 0x80)
            put("\\x", cp, 2);
        else if (cp <= 0xFFFF)
            put("\\u", cp, 4);
        else
            put("\\U", cp, 8);
    }
    return out;
}

namespace {

std::string clean_once(std::string_view utf8, const std::vector<std::string>& secrets, std::size_t max_chars)
{
    const std::vector<std::string> needles = needles_of(secrets);
    std::string out;
    std::vector<Piece> pieces;
    std::size_t chars = 0;
    bool space_due = false;
    const auto put = [&](std::string_view bytes, std::size_t width) {
        if (space_due) {
            pieces.push_back({out.size(), 1});
            out += ' ';
            ++chars;
            space_due = false;
        }
        pieces.push_back({out.size(), width});
        out.append(bytes);
        chars += width;
    };
    // One character past the limit is enough to know that it was cut.
    std::size_t i = 0;
    while (i < utf8.size() && chars <= max_chars) {
        std::size_t redacted_to = std::string_view::npos;
        for (const std::string& needle : needles) {
            redacted_to = match_end(utf8, i, needle);
            if (redacted_to != std::string_view::npos)
                break;
        }
        if (redacted_to != std::string_view::npos) {
            put(redaction, redaction.size());
            i = redacted_to;
            continue;
        }
        const std::size_t from = i;
        const char32_t cp = next_code_point(utf8, i);
        if (is_space(cp)) {
            space_due = !out.empty();
            continue;
        }
        if (is_hidden_character(cp))
            continue;
        put(utf8.substr(from, i - from), 1);
    }
    if (chars <= max_chars)
        return out;
    // Cut: whole pieces go until "…" fits, and no space stays before it.
    const auto drop_last = [&] {
        chars -= pieces.back().chars;
        out.resize(pieces.back().from);
        pieces.pop_back();
    };
    while (!pieces.empty() && chars + 1 > max_chars)
        drop_last();
    while (!pieces.empty() && out.back() == ' ')
        drop_last();
    if (max_chars > 0)
        out.append(ellipsis);
    return out;
}

} // namespace

std::string clean_text(std::string_view utf8, const std::vector<std::string>& secrets, std::size_t max_chars)
{
    std::string once = clean_once(utf8, secrets, max_chars);
    // Dropping hidden characters can join the pieces of a secret around
    // them; a second pass over what is left finds it whole.
    return secrets.empty() ? once : clean_once(once, secrets, max_chars);
}

} // namespace quenmark::text
