#include "text/html.h"

#include "text/clean.h"

#include <array>
#include <cstdint>

namespace quenmark::text {

namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_word(std::string_view s, std::size_t at, std::string_view word)
{
    if (s.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(s[at + i]) != word[i])
            return false;
    return true;
}

// Where `what` (lower case) next occurs in `s` from `from`, case ignored;
// npos when it does not.
std::size_t find_ignoring_case(std::string_view s, std::string_view what, std::size_t from)
{
    for (std::size_t i = from; i + what.size() <= s.size(); ++i)
        if (lower(s[i]) == what[0] && starts_with_word(s, i, what))
            return i;
    return std::string_view::npos;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The decoded character of the reference at `html[at]` ('&'), advancing
// `at` past it; false (and `at` unmoved) for text that is not a reference.
bool read_reference(std::string_view html, std::size_t& at, std::string& out)
{
    const std::size_t semi = html.find(';', at);
    if (semi == std::string_view::npos || semi - at > 10)
        return false;
    const std::string_view name = html.substr(at + 1, semi - at - 1);
    char32_t cp = 0;
    if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty())
            return false;
        for (const char c : digits) {
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && lower(c) >= 'a' && lower(c) <= 'f')
                digit = lower(c) - 'a' + 10;
            if (digit < 0)
                return false;
            cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(digit);
            if (cp > 0x10FFFF)
                return false;
        }
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
    } else {
        static constexpr std::array<std::pair<std::string_view, char32_t>, 14> named{{
            {"amp", '&'},
            {"lt", '<'},
            {"gt", '>'},
            {"quot", '"'},
            {"apos", '\''},
            {"nbsp", 0xA0},
            {"laquo", 0xAB},
            {"raquo", 0xBB},
            {"ndash", 0x2013},
            {"mdash", 0x2014},
            {"hellip", 0x2026},
            {"lsquo", 0x2018},
            {"rsquo", 0x2019},
            {"copy", 0xA9},
        }};
        for (const auto& [known, value] : named)
            if (name == known)
                cp = value;
        if (cp == 0)
            return false;
    }
    append_utf8(out, cp);
    at = semi + 1;
    return true;
}

// Elements whose content is never shown, skipped with their content. (The
// head is not among them: it holds the title.)
constexpr std::array<std::string_view, 5> hidden{"script", "style", "template", "noscript", "svg"};
// Elements that hold the site's frame rather than the page's message.
constexpr std::array<std::string_view, 3> frame{"header", "nav", "footer"};
// Elements that end a paragraph that was not closed.
constexpr std::array<std::string_view, 17> blocks{"div",   "h1",  "h2", "h3", "h4",     "h5",      "h6",
                                                  "ul",    "ol",  "table", "hr", "section", "article", "form",
                                                  "header", "footer", "pre"};

// Elements inside a line of text, which separate no words.
constexpr std::array<std::string_view, 12> inline_tags{"a",    "abbr", "b",  "code", "em",    "i",
                                                       "span", "small", "strong", "sub", "sup", "u"};

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names)
{
    for (const std::string_view n : names)
        if (name == n)
            return true;
    return false;
}

// Appends `text` to `out` with blank runs made one space.
void add_text(std::string& out, std::string_view text)
{
    for (const char c : text) {
        if (is_space(c)) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
}

void add_break(std::string& out)
{
    if (!out.empty() && out.back() != ' ')
        out += ' ';
}

std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    std::size_t first = 0;
    while (first < s.size() && s[first] == ' ')
        ++first;
    return s.substr(first);
}

} // namespace

bool is_html(std::string_view body, std::string_view content_type)
{
    if (find_ignoring_case(content_type, "text/html", 0) != std::string_view::npos
        || find_ignoring_case(content_type, "xhtml", 0) != std::string_view::npos)
        return true;
    std::size_t at = body.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (at < body.size() && is_space(body[at]))
        ++at;
    for (const std::string_view opening : {"<!doctype html", "<html", "<head", "<body"})
        if (starts_with_word(body, at, opening))
            return true;
    return false;
}

std::string html_message(std::string_view html)
{
    std::string paragraphs;
    std::string visible;
    std::string title;
    int frame_depth = 0;
    bool in_paragraph = false;
    bool in_title = false;

    // Text of the page goes to the title, or, outside the site's frame, to
    // the visible text and to the paragraphs it is part of.
    const auto shown = [&](std::string_view text) {
        if (in_title) {
            add_text(title, text);
        } else if (frame_depth == 0) {
            add_text(visible, text);
            if (in_paragraph)
                add_text(paragraphs, text);
        }
    };

    std::size_t at = 0;
    while (at < html.size()) {
        const char c = html[at];
        if (c == '&') {
            std::string decoded;
            if (!read_reference(html, at, decoded)) {
                shown("&");
                ++at;
                continue;
            }
            // A no-break space is a blank like any other here.
            shown(decoded == "\xC2\xA0" ? std::string_view(" ") : std::string_view(decoded));
            continue;
        }
        if (c != '<') {
            std::size_t end = at;
            while (end < html.size() && html[end] != '<' && html[end] != '&')
                ++end;
            shown(html.substr(at, end - at));
            at = end;
            continue;
        }
        // A comment, a declaration or a processing instruction.
        if (starts_with_word(html, at, "<!--")) {
            const std::size_t end = html.find("-->", at + 4);
            at = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        if (at + 1 < html.size() && (html[at + 1] == '!' || html[at + 1] == '?')) {
            const std::size_t end = html.find('>', at);
            at = end == std::string_view::npos ? html.size() : end + 1;
            continue;
        }
        const bool closing = at + 1 < html.size() && html[at + 1] == '/';
        std::size_t name_at = at + (closing ? 2 : 1);
        std::size_t name_end = name_at;
        while (name_end < html.size() && ((html[name_end] >= 'a' && html[name_end] <= 'z')
                                          || (html[name_end] >= 'A' && html[name_end] <= 'Z')
                                          || (html[name_end] >= '0' && html[name_end] <= '9')))
            ++name_end;
        if (name_end == name_at) {
            // A '<' that opens no tag is text.
            shown("<");
            ++at;
            continue;
        }
        std::string name;
        for (std::size_t i = name_at; i < name_end; ++i)
            name += lower(html[i]);
        // The tag ends at the first '>' outside a quoted attribute value.
        std::size_t end = name_end;
        char quote = 0;
        for (; end < html.size(); ++end) {
            if (quote != 0) {
                if (html[end] == quote)
                    quote = 0;
            } else if (html[end] == '"' || html[end] == '\'') {
                quote = html[end];
            } else if (html[end] == '>') {
                break;
            }
        }
        at = end == html.size() ? end : end + 1;
        const bool self_closing = end > name_end && html[end - 1] == '/';

        if (!closing && one_of(name, hidden)) {
            if (self_closing)
                continue;
            // Skip to its end tag; its content is never shown.
            std::string close = "</";
            close.append(name);
            std::size_t from = at;
            for (;;) {
                const std::size_t found = find_ignoring_case(html, close, from);
                if (found == std::string_view::npos) {
                    at = html.size();
                    break;
                }
                const std::size_t after = found + close.size();
                if (after >= html.size() || html[after] == '>' || is_space(html[after]) || html[after] == '/') {
                    const std::size_t gt = html.find('>', after);
                    at = gt == std::string_view::npos ? html.size() : gt + 1;
                    break;
                }
                from = after;
            }
            continue;
        }
        if (name == "title") {
            in_title = !closing && !self_closing;
            continue;
        }
        if (one_of(name, frame)) {
            if (closing)
                frame_depth = frame_depth > 0 ? frame_depth - 1 : 0;
            else if (!self_closing)
                ++frame_depth;
        }
        if (name == "p")
            in_paragraph = !closing;
        else if (one_of(name, blocks))
            in_paragraph = false;
        // Any other tag between words may separate them; a space there
        // costs nothing, as blank runs are made one. Inline ones do not.
        if (!one_of(name, inline_tags)) {
            add_break(visible);
            add_break(paragraphs);
        }
    }
    std::string message = trimmed(std::move(paragraphs));
    if (message.empty())
        message = trimmed(std::move(visible));
    if (message.empty())
        message = trimmed(std::move(title));
    return message;
}

} // namespace quenmark::text
