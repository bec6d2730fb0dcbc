// The built-in interfaces as the local server serves them: where each takes
// its shortening request, what that request must carry, and the answers it
// gives. One table holds them all.
#pragma once

#include "services/services_file.h"

#include <string>
#include <string_view>

namespace httplib {
struct Request;
}

namespace quenmark::server {

// How an answer writes its value (the short link, or its code).
enum class ValueForm {
    json_escaped_slashes, // a JSON string with every "/" written "\/"
    json,                 // a JSON string
    html_attribute,       // within an HTML attribute's quotes
};

struct Shape {
    services::Interface interface;
    const char* method;       // "GET" or "POST"
    const char* path;         // where the shortening request goes; the link is its "url"
    const char* content_type; // of every shortening answer
    ValueForm value_form;
    bool code_only; // the answer's value is the code alone, not the short link
    // What the request lacks for this interface, given the endpoint's
    // target code; empty when it lacks nothing.
    std::string (*check)(const httplib::Request& request, const std::string& target_code);
    // A success around `value`, already written in value_form.
    std::string (*success)(std::string_view value);
    // A failure for `reason`.
    std::string (*failure)(std::string_view reason);
};

// The shape of `interface`; nullptr for one the server does not serve (a
// preset or the template).
[[nodiscard]] const Shape* shape_for(services::Interface interface);

// `value` written as `form` writes it, quotes included for a JSON string.
[[nodiscard]] std::string written_value(ValueForm form, std::string_view value);

} // namespace quenmark::server
