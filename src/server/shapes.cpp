#include "server/shapes.h"

#include <httplib.h>

#include <cstdio>

namespace quenmark::server {
namespace {

using services::Interface;

constexpr const char* json_type = "application/json; charset=utf-8";

// "转换失败" in UTF-8: data_list's answer for a link it cannot shorten.
constexpr std::string_view data_list_failure = "\xE8\xBD\xAC\xE6\x8D\xA2\xE5\xA4\xB1\xE8\xB4\xA5";

// A JSON string literal; the aggregators of url_create and to_short escape
// its slashes too.
std::string json_string(std::string_view s, bool escape_slashes = false)
{
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += escape_slashes ? "\\/" : "/";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string html_attribute(std::string_view s)
{
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string param(const httplib::Request& request, const char* name)
{
    return request.get_param_value(name);
}

std::string nothing_lacking(const httplib::Request&, const std::string&)
{
    return "";
}

// url_create: POST /multi.php?m=index&a=urlCreate, url=…&type=<code>.

std::string check_url_create(const httplib::Request& request, const std::string& target_code)
{
    if (param(request, "m") != "index" || param(request, "a") != "urlCreate")
        return "unknown action";
    return param(request, "type") == target_code ? "" : "unknown type";
}

std::string url_create_success(std::string_view value)
{
    return "{\"code\":1,\"url\":" + std::string(value) + ",\"msg\":\"ok\"}";
}

std::string url_create_failure(std::string_view reason)
{
    return "{\"code\":0,\"url\":\"\",\"msg\":" + json_string(reason) + "}";
}

// data_list: POST /url.php, url=…&type=<code>.

std::string check_data_list(const httplib::Request& request, const std::string& target_code)
{
    return param(request, "type") == target_code ? "" : "unknown type";
}

std::string data_list_success(std::string_view value)
{
    return "{\"code\":1,\"data\":[" + std::string(value) + "]}";
}

// Names its failure instead of saying why.
std::string data_list_failure_answer(std::string_view)
{
    return "{\"code\":0,\"data\":[" + json_string(data_list_failure) + "]}";
}

// code_query, code_query_spaced: GET /api.php?url=…; the code alone.

std::string code_query_success(std::string_view value)
{
    return "{\"code\":" + std::string(value) + ",\"msg\":\"ok\"}";
}

std::string code_query_failure(std::string_view reason)
{
    return "{\"code\":\"\",\"msg\":" + json_string(reason) + "}";
}

// to_short: POST /api.php, type=toShort&kind=<code>&url=….

std::string check_to_short(const httplib::Request& request, const std::string& target_code)
{
    if (param(request, "type") != "toShort")
        return "unknown type";
    return param(request, "kind") == target_code ? "" : "unknown kind";
}

std::string to_short_success(std::string_view value)
{
    return "{\"url\":" + std::string(value) + ",\"status\":1,\"msg\":\"ok\"}";
}

std::string to_short_failure(std::string_view reason)
{
    return "{\"url\":\"\",\"status\":0,\"msg\":" + json_string(reason) + "}";
}

// html_page: POST /create.php, url=…; a page with the link in an input field.

constexpr std::string_view page_head = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Short link</title>"
                                       "</head><body>\n";
constexpr std::string_view page_end = "</body></html>\n";

std::string html_page_success(std::string_view value)
{
    return std::string(page_head) + "<p>Your short link:</p>\n<input type=\"text\" id=\"short_url\" value=\""
           + std::string(value) + "\" onclick=\"this.select();\" readonly>\n" + std::string(page_end);
}

std::string html_page_failure(std::string_view reason)
{
    return std::string(page_head) + "<p class=\"error\">" + html_attribute(reason) + "</p>\n" + std::string(page_end);
}

constexpr Shape shapes[] = {
    {Interface::url_create, "POST", "/multi.php", json_type, ValueForm::json_escaped_slashes, false,
     check_url_create, url_create_success, url_create_failure},
    {Interface::data_list, "POST", "/url.php", json_type, ValueForm::json, false, check_data_list,
     data_list_success, data_list_failure_answer},
    {Interface::code_query, "GET", "/api.php", json_type, ValueForm::json, true, nothing_lacking,
     code_query_success, code_query_failure},
    {Interface::to_short, "POST", "/api.php", json_type, ValueForm::json_escaped_slashes, false, check_to_short,
     to_short_success, to_short_failure},
    {Interface::html_page, "POST", "/create.php", "text/html; charset=utf-8", ValueForm::html_attribute, false,
     nothing_lacking, html_page_success, html_page_failure},
    {Interface::code_query_spaced, "GET", "/api.php", json_type, ValueForm::json, true, nothing_lacking,
     code_query_success, code_query_failure},
};

} // namespace

const Shape* shape_for(services::Interface interface)
{
    for (const Shape& shape : shapes) {
        if (shape.interface == interface)
            return &shape;
    }
    return nullptr;
}

std::string written_value(ValueForm form, std::string_view value)
{
    switch (form) {
    case ValueForm::json_escaped_slashes:
        return json_string(value, true);
    case ValueForm::json:
        return json_string(value);
    case ValueForm::html_attribute:
        return html_attribute(value);
    }
    return "";
}

} // namespace quenmark::server
