#include "shorten/shorten_one.h"

#include "text/encoding.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>

namespace quenmark::shorten {
namespace {

using nlohmann::json;

constexpr std::size_t max_value_bytes = 2048;
constexpr std::size_t snippet_chars = 200;
constexpr std::chrono::seconds default_wait{30};
constexpr std::chrono::seconds longest_wait{120};

// The next code point of well-formed UTF-8 at `i`, advancing `i`; U+FFFD
// for a byte that starts no well-formed sequence (one byte is consumed).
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

// Characters that would let one value change what the box shows: controls,
// format characters, line and paragraph separators, noncharacters, and
// the replacement character of bytes that did not decode.
bool forbidden(char32_t cp)
{
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
        return true;
    if (cp == 0x2028 || cp == 0x2029 || cp == 0xFFFD)
        return true;
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
        return true;
    // Format characters (Unicode category Cf).
    return cp == 0x00AD || (cp >= 0x0600 && cp <= 0x0605) || cp == 0x061C || cp == 0x06DD
           || cp == 0x070F || cp == 0x0890 || cp == 0x0891 || cp == 0x08E2 || cp == 0x180E
           || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E)
           || (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF
           || (cp >= 0xFFF9 && cp <= 0xFFFB) || cp == 0x110BD || cp == 0x110CD
           || (cp >= 0x13430 && cp <= 0x1343F) || (cp >= 0x1BCA0 && cp <= 0x1BCA3)
           || (cp >= 0x1D173 && cp <= 0x1D17A) || cp == 0xE0001 || (cp >= 0xE0020 && cp <= 0xE007F);
}

bool is_blank(char32_t cp)
{
    return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F
           || cp == 0x205F || cp == 0x3000;
}

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size()
           && std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
                  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
              });
}

// The first characters of a body, on one line, for a reason.
std::string snippet(const text::ByteArray& body)
{
    const std::string_view s(reinterpret_cast<const char*>(body.data()), body.size());
    std::string out;
    std::size_t i = 0;
    std::size_t count = 0;
    bool blank = false;
    while (i < s.size() && count < snippet_chars) {
        char32_t cp = next_code_point(s, i);
        if (forbidden(cp) || is_blank(cp)) {
            if (blank || out.empty())
                continue;
            cp = ' ';
            blank = true;
        } else {
            blank = false;
        }
        append_utf8(out, cp);
        ++count;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    if (i < s.size())
        out += "...";
    return out;
}

std::string status_reason(int status, std::string_view what)
{
    return "HTTP " + std::to_string(status) + (what.empty() ? std::string() : ": " + std::string(what));
}

// The value of the response header `name` (case ignored); nullopt without one.
std::optional<std::string> header_value(std::string_view headers, std::string_view name)
{
    std::size_t from = 0;
    while (from < headers.size()) {
        std::size_t end = headers.find("\r\n", from);
        if (end == std::string_view::npos)
            end = headers.size();
        const std::string_view line = headers.substr(from, end - from);
        if (line.size() > name.size() && line[name.size()] == ':' && starts_with_ignoring_case(line, name)) {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            return std::string(value);
        }
        from = end + 2;
    }
    return std::nullopt;
}

Text trimmed(std::string_view value)
{
    return text::trim_blanks_and_tabs(value);
}

std::string member_text(const json& object, const char* name)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Puts `value` (UTF-8, from a JSON answer) into `out` when it is a usable
// whole link; otherwise says why not.
void take_link(LinkOutcome& out, const std::string& value, bool is_code = false)
{
    out.value = trimmed(text::utf8_to_text(value));
    if (!usable_value(out.value, is_code)) {
        out.reason = status_reason(out.status, "the answer's short link is not usable");
        out.value.clear();
        return;
    }
    out.ok = true;
}

void read_preset(const ServiceSpec& row, const http::Exchange& exchange, LinkOutcome& out)
{
    const int status = exchange.status;
    const json answer = json::parse(exchange.body.begin(), exchange.body.end(), nullptr, false);
    const bool is_json = !answer.is_discarded() && answer.is_object();
    switch (row.answer) {
    case AnswerKind::yourls: {
        const std::string link = member_text(answer, "shorturl");
        const bool stored = member_text(answer, "status") == "success" && status >= 200 && status < 300;
        // A link stored before: "error:url", with the earlier short link.
        const bool known = member_text(answer, "code") == "error:url" && (status == 200 || status == 400);
        if (is_json && !link.empty() && (stored || known))
            return take_link(out, link);
        const std::string message = member_text(answer, "message");
        out.reason = status_reason(status, message.empty() ? snippet(exchange.body) : message);
        return;
    }
    case AnswerKind::shlink: {
        const std::string link = member_text(answer, "shortUrl");
        if (status == 200 && !link.empty())
            return take_link(out, link);
        const std::string title = member_text(answer, "title");
        const std::string detail = member_text(answer, "detail");
        std::string said = title;
        if (!detail.empty() && detail != title)
            said += (said.empty() ? "" : ": ") + detail;
        out.reason = status_reason(status, said.empty() ? snippet(exchange.body) : said);
        return;
    }
    case AnswerKind::kutt: {
        const std::string link = member_text(answer, "link");
        if ((status == 200 || status == 201) && !link.empty())
            return take_link(out, link);
        const std::string error = member_text(answer, "error");
        out.reason = status_reason(status, error.empty() ? snippet(exchange.body) : error);
        return;
    }
    case AnswerKind::plain: {
        std::string body(exchange.body.begin(), exchange.body.end());
        const std::size_t first = body.find_first_not_of(" \t\r\n");
        const std::size_t last = body.find_last_not_of(" \t\r\n");
        body = first == std::string::npos ? std::string() : body.substr(first, last - first + 1);
        if (status == 200 && text::is_valid_utf8(body) && body.find_first_of(" \t\r\n") == std::string::npos
            && (starts_with_ignoring_case(body, "http://") || starts_with_ignoring_case(body, "https://")))
            return take_link(out, body);
        out.reason = status_reason(status, snippet(exchange.body));
        return;
    }
    default:
        return;
    }
}

void read_template_answer(const ServiceSpec& row, const http::Exchange& exchange, LinkOutcome& out)
{
    out.response = row.utf8_response ? text::utf8_to_text(exchange.body) : text::bytes_to_text(exchange.body);
    if (row.answer == AnswerKind::json_pointer) {
        if (exchange.status < 200 || exchange.status > 299) {
            out.reason = status_reason(exchange.status, snippet(exchange.body));
            return;
        }
        const json answer = json::parse(exchange.body.begin(), exchange.body.end(), nullptr, false);
        const json::json_pointer pointer(row.json_pointer);
        if (answer.is_discarded() || !answer.contains(pointer) || !answer[pointer].is_string()) {
            out.reason = status_reason(exchange.status, "no text at " + row.json_pointer + " in the answer");
            return;
        }
        out.value = trimmed(text::utf8_to_text(answer[pointer].get<std::string>()));
    } else {
        out.value = text::text_between(out.response, row.start_marker, row.end_marker);
        if (row.strip_backslashes) {
            // Character-aware: a backslash byte inside a two-byte character stays.
            Text joined;
            for (const Text& piece : text::split_text(out.value, "\\"))
                joined += piece;
            out.value = std::move(joined);
        }
        out.value = trimmed(out.value);
    }
    if (out.value.empty())
        out.reason = status_reason(exchange.status, "no short link in the answer");
    else if (out.value == row.failure_value)
        out.reason = status_reason(exchange.status, "the service answered that it failed");
    else if (!usable_value(out.value, row.value_is_code))
        out.reason = status_reason(exchange.status, "the answer's short link is not usable");
    else
        out.ok = true;
    if (!out.ok)
        out.value.clear();
}

// `reason` with every secret of the row replaced.
std::string redacted(std::string reason, const std::vector<std::string>& secrets)
{
    for (const std::string& secret : secrets) {
        for (std::size_t at = reason.find(secret); !secret.empty() && at != std::string::npos;
             at = reason.find(secret, at + 3))
            reason.replace(at, secret.size(), "***");
    }
    return reason;
}

Text encoded(const ServiceSpec& row, std::string_view link)
{
    if (row.encode == services::Encode::json) {
        const text::ByteArray utf8 = text::local_to_utf8(link);
        return json(std::string(utf8.begin(), utf8.end())).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    return text::url_encode(link, true, true);
}

Text joined(const std::vector<Text>& pieces, std::string_view link)
{
    Text out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out += link;
        out += pieces[i];
    }
    return out;
}

} // namespace

bool usable_value(std::string_view value, bool is_code)
{
    if (value.empty())
        return false;
    const text::ByteArray bytes = text::local_to_utf8(value);
    const std::string_view utf8(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (utf8.empty() || utf8.size() > max_value_bytes)
        return false;
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = next_code_point(utf8, i);
        if (forbidden(cp) || (is_code && is_blank(cp)))
            return false;
    }
    return is_code || starts_with_ignoring_case(utf8, "http://") || starts_with_ignoring_case(utf8, "https://");
}

LinkOutcome read_answer(const ServiceSpec& row, const http::Exchange& exchange)
{
    LinkOutcome out;
    out.status = exchange.status;
    if (exchange.error.failed()) {
        out.reason = exchange.error.reason;
    } else if (const std::optional<std::string> wait = header_value(exchange.headers, "Retry-After");
               exchange.status == 429 || (exchange.status == 503 && wait)) {
        std::optional<std::chrono::seconds> asked;
        if (wait)
            asked = retry_after_value(*wait, std::chrono::system_clock::now());
        out.retry_after = std::min(asked.value_or(default_wait), longest_wait);
        out.reason = "rate limited";
    } else if (row.answer == AnswerKind::markers || row.answer == AnswerKind::json_pointer) {
        read_template_answer(row, exchange, out);
    } else {
        out.response = text::utf8_to_text(exchange.body);
        read_preset(row, exchange, out);
    }
    out.reason = redacted(std::move(out.reason), row.secrets);
    return out;
}

http::WebRequest request_for(const ServiceSpec& row, std::string_view link)
{
    const Text value = encoded(row, link);
    http::WebRequest request{.url = joined(row.url_pieces, value), .method = row.method,
                             .headers = row.headers, .timeout_s = row.timeout_s, .ca_file = row.ca_file};
    if (!row.body_pieces.empty())
        request.body = joined(row.body_pieces, value);
    return request;
}

LinkOutcome shorten_one(const ServiceSpec& row, std::string_view link, http::HttpObject* object,
                        int timeout_s)
{
    http::WebRequest request = request_for(row, link);
    request.http_object = object;
    if (timeout_s > 0)
        request.timeout_s = timeout_s;
    return read_answer(row, http::exchange(request));
}

std::optional<std::chrono::seconds> retry_after_value(std::string_view value,
                                                      std::chrono::system_clock::time_point now)
{
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    if (value.empty())
        return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (value.size() > 9)
            return longest_wait;
        return std::chrono::seconds(std::stol(std::string(value)));
    }
    std::tm when{};
    const std::string date(value);
    const char* end = strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &when);
    if (end == nullptr || *end != '\0')
        return std::nullopt;
    const auto at = std::chrono::system_clock::from_time_t(timegm(&when));
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(at - now);
    return std::max(left, std::chrono::seconds(0));
}

} // namespace quenmark::shorten
