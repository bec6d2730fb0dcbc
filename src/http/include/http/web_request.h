// One synchronous HTTP request with browser-like default headers.
#pragma once

#include "http/http_object.h"

#include <optional>

namespace quenmark::http {

enum class Method { get, post, head, put, options, delete_, trace, connect };

// The request's parameters, in order. Parameters marked "by flag" decide
// their default from whether they were given; any other parameter left out
// holds its zero value. Out-parameters are written through when given.
struct WebRequest {
    std::string url;                  // passed to the object as it is; also the default Referer
    Method method = Method::get;
    std::string body;                 // sent when body_bytes is empty
    std::string headers;              // extra request header lines separated by CR LF
    std::string* response_headers = nullptr; // out: all response headers
    int* status = nullptr;     // out: the response's status code
    Redirects redirects = Redirects::any_host; // which redirects are followed
    ByteArray body_bytes;      // sent instead of body when non-empty
    int timeout_s = 0;         // each time-out in seconds; -1: the object's own;
                               // below 1: 15 s
    HttpObject* http_object = nullptr;        // by flag: an object to lend
    std::optional<bool> complete_headers;     // by flag, default true
    std::string ca_file;              // PEM certificates trusted on top of the usual store
    bool ca_file_alone = false;       // ca_file is trusted in place of the usual store
};

// What one exchange gave back.
struct Exchange {
    int status = 0;        // 0 when the exchange failed
    std::string headers;          // the final response's header lines, each ending in CR LF
    ByteArray body;        // as received
    Error error;           // why it failed; kind none when it completed
};

// Performs the request and returns the response body as received (empty
// when no object could be made or no body came). Fills in the default
// headers the caller's lack (Accept, Referer, Accept-Language, User-Agent,
// and Content-Type for POST), canonicalises header names and sends. A
// failed exchange gives an empty body, empty response headers and status 0;
// when no object can be made at all, no out-parameter is written.
[[nodiscard]] ByteArray web_request(const WebRequest& request);

// The same request, giving back the whole exchange: status, headers, body
// and, for a failed one, its error (ErrorKind::protocol "no HTTP object"
// when none could be made).
[[nodiscard]] Exchange exchange(const WebRequest& request);

} // namespace quenmark::http
