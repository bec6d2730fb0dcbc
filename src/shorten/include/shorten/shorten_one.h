// One long link through one shortening service.
#pragma once

#include "http/http_object.h"
#include "http/web_request.h"
#include "shorten/catalogue.h"

#include <chrono>
#include <optional>

namespace quenmark::shorten {

// The longest wait a service's Retry-After is taken at.
inline constexpr std::chrono::seconds longest_wait{120};

struct LinkOutcome {
    bool ok = false;
    std::string value;        // the short link's value as read (trimmed), before short_link_base
    std::string response;     // the decoded answer
    std::string reason; // why it failed (UTF-8, no secret in it); empty on success
    // What kind of failure: the exchange's own kind (timeout, connect, tls,
    // too_large, aborted, redirect, protocol), rate_limited, or service for
    // an answer that is a failure or holds no usable short link; none on
    // success.
    ErrorKind error = ErrorKind::none;
    int status = 0;    // the answer's HTTP status; 0 when no answer came
    // When the service asked to slow down (error rate_limited: HTTP 429,
    // or 503 with Retry-After): how long its Retry-After asked to wait,
    // never more than longest_wait; unset when it did not say.
    std::optional<std::chrono::seconds> retry_after;
    // A 503 whose answer is a database's duplicate-key error: the service
    // raced itself over a key it makes (as YOURLS does over its next
    // keyword when requests come in parallel), so the same request may
    // well succeed a moment later.
    bool clashed = false;
    // What the service said when it asked to slow down or refused the key:
    // the error field of its JSON answer, else the first line of its text,
    // cleaned (text::clean_text, no secret) and at most 200 characters.
    // Empty when it said nothing that can be shown.
    std::string message;
    // The service refused the row's key: on a row with a secret, a 401, or
    // a 403 that the preset's error shape marks as a refused key. The
    // reason is the service's own.
    bool key_refused = false;
};

// Whether `value` (already trimmed) may become a short link:
// not empty, at most 2 KiB, no control, format or line/paragraph separator
// character and no noncharacter; a whole link (`is_code` false) begins with
// http:// or https://, a code holds no blank.
[[nodiscard]] bool usable_value(std::string_view value, bool is_code);

// Reads an answer of the service of `row`: decodes it, takes the value the
// row points at (between its markers, at its JSON pointer, or as its
// preset reads it), and judges it. A failed exchange, an answer the row
// counts as failure, or a value usable_value refuses is a failure with a
// reason; a short link is only ever taken from a success. A request to
// slow down is "rate limited" with the service's message after a colon; a
// refused key (LinkOutcome::key_refused) has the status and the service's
// message as its reason. A row of the bundled server that is refused (401
// or 403: a request without its user's token) has the status and the
// server's text as its reason, and no refused key.
[[nodiscard]] LinkOutcome read_answer(const ServiceSpec& row, const http::Exchange& exchange);

// The request `row` sends for `link` (a non-empty text): the link
// encoded as the row says (UTF-8 percent-encoded, or a JSON string) in
// every place its URL and body hold it.
[[nodiscard]] http::WebRequest request_for(const ServiceSpec& row, std::string_view link);

// Sends `link` to the service of `row` and reads its answer (read_answer).
// `object`, when given, carries the request (a caller that may abort lends
// one); otherwise a new one does. `timeout_s` overrides the row's time-out
// when above 0.
[[nodiscard]] LinkOutcome shorten_one(const ServiceSpec& row, std::string_view link,
                                      http::HttpObject* object = nullptr, int timeout_s = 0);

// What a short link from the history answers now.
struct ReuseCheck {
    bool still_redirects = false; // it redirects to the long link it was made for
    // What it answered instead (status and Location, or why no answer came),
    // cleaned; empty when it still redirects.
    std::string answer;
};

// Asks `short_link` once, without following the answer, whether it still
// redirects (301, 302, 307 or 308) to `long_link`, compared byte for byte
// as the history keeps it; a relative Location counts from the short link.
// A HEAD request, sent again as a GET only where the server refuses HEAD
// (405, 501). No header or secret of `row` goes with it: only its ca_file
// and time-out (`timeout_s` when above 0). A short link that is not an
// http or https link is not asked and does not redirect.
[[nodiscard]] ReuseCheck check_reused(const ServiceSpec& row, std::string_view short_link,
                                      std::string_view long_link,
                                      http::HttpObject* object = nullptr, int timeout_s = 0);

// `location` (a Location header's value) as an absolute link, read from
// `base`, the link that answered with it: a link with a scheme as it is,
// "//host/x" with base's scheme, "/x" at base's origin, and "x" beside
// base's last path segment. Dot segments are kept as written.
[[nodiscard]] std::string resolved_location(std::string_view location, std::string_view base);

// How long a Retry-After value asks to wait: whole seconds or an HTTP date
// (RFC 9110), measured from `now`; nullopt when it is neither.
[[nodiscard]] std::optional<std::chrono::seconds>
retry_after_value(std::string_view value, std::chrono::system_clock::time_point now);

} // namespace quenmark::shorten
