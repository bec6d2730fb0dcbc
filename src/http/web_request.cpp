#include "http/web_request.h"

#include "http/headers.h"
#include "text/encoding.h"

#include <algorithm>
#include <array>
#include <climits>

namespace quenmark::http {
namespace {

constexpr std::string_view crlf = "\r\n";

constexpr std::array<std::string_view, 8> verbs = {"GET",     "POST",  "HEAD",    "PUT",
                                                   "OPTIONS", "DELETE", "TRACE", "CONNECT"};

struct DefaultHeader {
    std::string_view key;
    std::string_view line; // the URL follows when it ends in ": " with nothing after
    bool post_only;
};

constexpr std::array<DefaultHeader, 5> default_headers{{
    {"Accept:", "Accept: */*", false},
    {"Referer:", "Referer: ", false},
    {"Accept-Language:", "Accept-Language: zh-cn", false},
    {"User-Agent:", "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)", false},
    {"Content-Type:", "Content-Type: application/x-www-form-urlencoded", true},
}};

// Appends each default header whose key the text lacks (ASCII case
// ignored), each test seeing the lines added before it.
std::string complete(std::string headers, std::string_view url, bool is_post)
{
    for (const DefaultHeader& row : default_headers) {
        if (row.post_only && !is_post)
            continue;
        if (text::find_text(headers, row.key, 1, true) != text::not_found)
            continue;
        headers += crlf;
        headers += row.line;
        if (row.line == "Referer: ")
            headers += url;
    }
    return headers;
}

void set_header_lines(HttpObject& object, std::string_view headers)
{
    if (headers.empty())
        return; // nothing to set; the one-line path would pass an empty name
    if (text::find_text(headers, crlf) == text::not_found) {
        object.set_request_header(header_name(headers), header_value(headers));
        return;
    }
    for (const std::string& line : text::split_text(headers, crlf)) {
        if (line.empty())
            continue;
        const std::string name = header_name(line);
        const std::string value = header_value(line);
        if (name == "Connection" && value == "keep-alive")
            continue;
        object.set_request_header(name, value);
    }
}

} // namespace

ByteArray web_request(const WebRequest& request)
{
    return exchange(request).body;
}

Exchange exchange(const WebRequest& request)
{
    const bool complete_headers = request.complete_headers.value_or(true);

    const auto method = static_cast<std::size_t>(request.method);
    const bool is_post = request.method == Method::post;

    std::unique_ptr<HttpObject> own_object;
    HttpObject* object = request.http_object;
    if (object == nullptr) {
        own_object = create_http_object();
        object = own_object.get();
        if (object == nullptr)
            return {.error = {ErrorKind::protocol, "no HTTP object"}};
    }

    if (request.timeout_s != -1) {
        const int t = request.timeout_s >= 1 ? std::min(request.timeout_s, INT_MAX / 1000) * 1000
                                             : 15000;
        object->set_timeouts(t, t, t, t);
    }
    object->open(verbs[method < verbs.size() ? method : 0], request.url);
    if (request.redirects != Redirects::any_host)
        object->set_redirects(request.redirects);
    if (!request.ca_file.empty())
        object->set_ca_file(request.ca_file, request.ca_file_alone);
    // Certificates are always verified: the object is never told to ignore
    // certificate errors, or anyone on the path could forge the answers.

    std::string headers = request.headers;
    if (complete_headers)
        headers = complete(std::move(headers), request.url, is_post);
    headers = normalise_headers(headers);

    set_header_lines(*object, headers);

    object->send(request.body_bytes.empty() ? text::text_to_bytes(request.body)
                                            : request.body_bytes);

    Exchange result{.status = object->status(), .headers = object->all_response_headers(),
                    .body = object->response_body(), .error = object->error()};
    if (request.response_headers != nullptr)
        *request.response_headers = result.headers;
    if (request.status != nullptr)
        *request.status = result.status;
    return result;
}

} // namespace quenmark::http
