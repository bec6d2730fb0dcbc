#include "shorten/shorten_one.h"

#include "text/clean.h"
#include "text/encoding.h"
#include "text/html.h"
#include "text/json_depth.h"
#include "text/link_scheme.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <ctime>

namespace quenmark::shorten {
namespace {

using nlohmann::json;

constexpr std::size_t max_value_bytes = 2048;

using text::is_blank_character;
using text::is_hidden_character;
using text::next_code_point;

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size()
           && std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
                  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
              });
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

// An answer's body as the text of a reason: an HTML page's message, else the
// body as it came; read_answer cleans it with the rest.
std::string snippet(const http::Exchange& exchange)
{
    const std::string body(exchange.body.begin(), exchange.body.end());
    if (text::is_html(body, header_value(exchange.headers, "Content-Type").value_or("")))
        return text::html_message(body);
    return body;
}

// An answer as JSON; discarded when it is not JSON or nests too deep.
json parse_answer(const text::ByteArray& body)
{
    const std::string_view view(reinterpret_cast<const char*>(body.data()), body.size());
    if (!text::json_depth_within(view))
        return json(json::value_t::discarded);
    return json::parse(view, nullptr, false);
}

// The answer's text: UTF-8 as far as it is well formed, or decoded from the
// local code page for a row whose answers are in it (up to a zero byte,
// where such an answer has always ended). The one place an answer in
// another encoding is decoded.
std::string decoded_answer(const ServiceSpec& row, const text::ByteArray& body)
{
    const std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
    if (row.utf8_response)
        return text::utf8_prefix(bytes);
    return text::to_utf8(bytes.substr(0, bytes.find('\0')), text::Encoding::gb18030);
}

std::string trimmed(std::string_view value)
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
    out.value = trimmed(text::utf8_prefix(value));
    if (!usable_value(out.value, is_code)) {
        out.reason = status_reason(out.status, "the answer's short link is not usable");
        out.value.clear();
        return;
    }
    out.ok = true;
}

// The error field of a JSON answer in the row's shape: YOURLS's "message",
// Shlink's "title" and "detail" (a problem answer), Kutt's "error", and a
// template's or a plain row's "message", else its "error". Empty when the
// answer holds none.
std::string error_field(const ServiceSpec& row, const json& answer)
{
    switch (row.answer) {
    case AnswerKind::yourls:
        return member_text(answer, "message");
    case AnswerKind::shlink: {
        const std::string title = member_text(answer, "title");
        const std::string detail = member_text(answer, "detail");
        std::string said = title;
        if (!detail.empty() && detail != title)
            said += (said.empty() ? "" : ": ") + detail;
        return said;
    }
    case AnswerKind::kutt:
        return member_text(answer, "error");
    default: {
        const std::string message = member_text(answer, "message");
        return message.empty() ? member_text(answer, "error") : message;
    }
    }
}

// What the service said in an answer that is a failure: the error field of
// a JSON answer (error_field), else an HTML page's message, else the first
// line of a text answer that is not blank; cleaned of the row's secrets
// and cut as text::clean_text cuts.
// Empty when it said nothing that can be shown.
std::string service_message(const ServiceSpec& row, const http::Exchange& exchange)
{
    const json answer = parse_answer(exchange.body);
    if (!answer.is_discarded() && answer.is_object())
        return text::clean_text(text::utf8_prefix(error_field(row, answer)), row.secrets);
    const std::string body = decoded_answer(row, exchange.body);
    if (text::is_html(body, header_value(exchange.headers, "Content-Type").value_or("")))
        return text::clean_text(text::html_message(body), row.secrets);
    for (std::size_t from = 0; from < body.size();) {
        const std::size_t end = std::min(body.find_first_of("\r\n", from), body.size());
        const std::string line = text::clean_text(std::string_view(body).substr(from, end - from), row.secrets);
        if (!line.empty())
            return line;
        from = end + 1;
    }
    return {};
}

// Whether a 403 answer says, in the error shape of the row's preset, that
// the key itself was refused: YOURLS answers a signature or a password it
// does not know so, with errorCode 403. No other shape marks a 403 as such
// (Shlink's is an operation that a valid key may not do).
bool refuses_key_403(const ServiceSpec& row, const http::Exchange& exchange)
{
    if (row.answer != AnswerKind::yourls)
        return false;
    const json answer = parse_answer(exchange.body);
    if (answer.is_discarded() || !answer.is_object())
        return false;
    const auto code = answer.find("errorCode");
    return code != answer.end()
           && ((code->is_number_integer() && code->get<long long>() == 403) || (code->is_string() && *code == "403"));
}

// Whether an answer's text is a database's refusal of a duplicate key:
// MySQL's and MariaDB's (SQLSTATE 23000, "Duplicate entry"), SQLite's and
// PostgreSQL's.
bool says_duplicate_key(std::string_view answer)
{
    constexpr std::array<std::string_view, 4> words = {
        "SQLSTATE[23000]", "Duplicate entry", "UNIQUE constraint failed", "duplicate key value"};
    return std::any_of(words.begin(), words.end(), [answer](std::string_view word) {
        return answer.find(word) != std::string_view::npos;
    });
}

void read_preset(const ServiceSpec& row, const http::Exchange& exchange, LinkOutcome& out)
{
    const int status = exchange.status;
    const json answer = parse_answer(exchange.body);
    const bool is_json = !answer.is_discarded() && answer.is_object();
    const std::string said = error_field(row, answer);
    switch (row.answer) {
    case AnswerKind::yourls: {
        const std::string link = member_text(answer, "shorturl");
        const bool stored = member_text(answer, "status") == "success" && status >= 200 && status < 300;
        // A link stored before: "error:url", with the earlier short link.
        const bool known = member_text(answer, "code") == "error:url" && (status == 200 || status == 400);
        if (is_json && !link.empty() && (stored || known))
            return take_link(out, link);
        break;
    }
    case AnswerKind::shlink: {
        const std::string link = member_text(answer, "shortUrl");
        if (status == 200 && !link.empty())
            return take_link(out, link);
        break;
    }
    case AnswerKind::kutt: {
        const std::string link = member_text(answer, "link");
        if ((status == 200 || status == 201) && !link.empty())
            return take_link(out, link);
        break;
    }
    case AnswerKind::plain: {
        std::string body(exchange.body.begin(), exchange.body.end());
        const std::size_t first = body.find_first_not_of(" \t\r\n");
        const std::size_t last = body.find_last_not_of(" \t\r\n");
        body = first == std::string::npos ? std::string() : body.substr(first, last - first + 1);
        if (status == 200 && text::is_valid_utf8(body) && body.find_first_of(" \t\r\n") == std::string::npos
            && (starts_with_ignoring_case(body, "http://") || starts_with_ignoring_case(body, "https://")))
            return take_link(out, body);
        out.reason = status_reason(status, snippet(exchange));
        return;
    }
    default:
        return;
    }
    out.reason = status_reason(status, said.empty() ? snippet(exchange) : said);
}

void read_template_answer(const ServiceSpec& row, const http::Exchange& exchange, LinkOutcome& out)
{
    out.response = decoded_answer(row, exchange.body);
    if (row.answer == AnswerKind::json_pointer) {
        if (exchange.status < 200 || exchange.status > 299) {
            out.reason = status_reason(exchange.status, snippet(exchange));
            return;
        }
        const json answer = parse_answer(exchange.body);
        const json::json_pointer pointer(row.json_pointer);
        if (answer.is_discarded() || !answer.contains(pointer) || !answer[pointer].is_string()) {
            out.reason = status_reason(exchange.status, "no text at " + row.json_pointer + " in the answer");
            return;
        }
        out.value = trimmed(text::utf8_prefix(answer[pointer].get<std::string>()));
    } else {
        out.value = text::text_between(out.response, row.start_marker, row.end_marker);
        if (row.strip_backslashes)
            std::erase(out.value, '\\'); // never part of another UTF-8 character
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

std::string encoded(const ServiceSpec& row, std::string_view link)
{
    if (row.encode == services::Encode::json) {
        return json(std::string(link)).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    return text::url_encode(link, true);
}

std::string joined(const std::vector<std::string>& pieces, std::string_view link)
{
    std::string out;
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
    const std::string_view utf8 = value;
    if (utf8.empty() || utf8.size() > max_value_bytes)
        return false;
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = next_code_point(utf8, i);
        if (is_hidden_character(cp) || (is_code && is_blank_character(cp)))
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
        out.error = exchange.error.kind;
    } else if (const std::optional<std::string> wait = header_value(exchange.headers, "Retry-After");
               exchange.status == 429 || (exchange.status == 503 && wait)) {
        std::optional<std::chrono::seconds> asked;
        if (wait)
            asked = retry_after_value(*wait, std::chrono::system_clock::now());
        if (asked)
            out.retry_after = std::min(*asked, longest_wait);
        out.message = service_message(row, exchange);
        out.reason = "rate limited" + (out.message.empty() ? std::string() : ": " + out.message);
        out.error = ErrorKind::rate_limited;
    } else {
        const bool is_template = row.answer == AnswerKind::markers || row.answer == AnswerKind::json_pointer;
        if (is_template) {
            read_template_answer(row, exchange, out);
        } else {
            out.response = decoded_answer(row, exchange.body);
            read_preset(row, exchange, out);
        }
        // Only a row that sends a key can have it refused; a 401 of a row
        // without one says something else. The bundled server's token is
        // no key the user gives: its refusal, in a line of text whatever
        // the row's shape, is the reason itself.
        if (row.bundled_server && !out.ok && (exchange.status == 401 || exchange.status == 403))
            out.reason = status_reason(exchange.status, snippet(exchange));
        out.key_refused = !out.ok && !row.secrets.empty() && !row.bundled_server
                          && (exchange.status == 401 || (exchange.status == 403 && refuses_key_403(row, exchange)));
        out.clashed = !out.ok && exchange.status == 503 && says_duplicate_key(out.response);
        if (out.key_refused && is_template) {
            // The service's own words, not the template's view of its answer.
            out.message = service_message(row, exchange);
            out.reason = status_reason(exchange.status, out.message.empty() ? snippet(exchange) : out.message);
        }
    }
    // Whatever the service said reaches people only cleaned, and never
    // with a secret of the row in any form.
    if (!out.ok && out.error == ErrorKind::none)
        out.error = ErrorKind::service;
    if (!out.reason.empty())
        out.reason = text::clean_text(out.reason, row.secrets);
    return out;
}

http::WebRequest request_for(const ServiceSpec& row, std::string_view link)
{
    const std::string value = encoded(row, link);
    http::WebRequest request{.url = joined(row.url_pieces, value), .method = row.method,
                             .headers = row.headers,
                             // A key goes nowhere but to the host it was given for.
                             .redirects = row.secrets.empty() ? http::Redirects::any_host
                                                              : http::Redirects::same_origin,
                             .timeout_s = row.timeout_s, .ca_file = row.ca_file,
                             // The bundled server's rows trust no authority but its own.
                             .ca_file_alone = row.bundled_server};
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

std::string resolved_location(std::string_view location, std::string_view base)
{
    const std::size_t scheme_end = base.find("://");
    if (!text::link_scheme(location).empty() || scheme_end == std::string_view::npos)
        return std::string(location);
    if (location.starts_with("//"))
        return std::string(base.substr(0, scheme_end + 1)) + std::string(location);
    const std::size_t path = base.find_first_of("/?#", scheme_end + 3);
    const std::string origin(base.substr(0, path));
    if (location.starts_with('/'))
        return origin + std::string(location);
    std::string_view folder = path == std::string_view::npos || base[path] != '/'
                                  ? std::string_view("/")
                                  : base.substr(path);
    folder = folder.substr(0, folder.find_first_of("?#"));
    return origin + std::string(folder.substr(0, folder.rfind('/') + 1)) + std::string(location);
}

ReuseCheck check_reused(const ServiceSpec& row, std::string_view short_link,
                        std::string_view long_link, http::HttpObject* object, int timeout_s)
{
    if (!text::is_web_scheme(text::link_scheme(short_link)))
        return {.answer = "not an http or https link"};
    http::WebRequest request{.url = std::string(short_link),
                             .method = http::Method::head,
                             .redirects = http::Redirects::none,
                             .timeout_s = timeout_s > 0 ? timeout_s : row.timeout_s,
                             .http_object = object,
                             .ca_file = row.ca_file};
    http::Exchange answer = http::exchange(request);
    if (answer.status == 405 || answer.status == 501) {
        request.method = http::Method::get;
        answer = http::exchange(request);
    }
    if (answer.status == 0)
        return {.answer = text::clean_text(answer.error.reason, row.secrets)};
    const std::optional<std::string> location = header_value(answer.headers, "Location");
    const bool redirect = answer.status == 301 || answer.status == 302 || answer.status == 307 ||
                          answer.status == 308;
    if (redirect && location && resolved_location(*location, short_link) == long_link)
        return {.still_redirects = true};
    return {.answer = text::clean_text(
                status_reason(answer.status, location ? "→ " + *location : std::string()),
                row.secrets)};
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
