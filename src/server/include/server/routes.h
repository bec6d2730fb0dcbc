// The handlers of one service's listener: each a small function, mounted
// from a table of routes by ShortenerServer.
#pragma once

#include "platform/result.h"
#include "server/shapes.h"
#include "server/stop_signal.h"

#include <httplib.h>

#include <functional>
#include <string>
#include <vector>

namespace quenmark::server {

class ConnectionWatch;
class LinkStore;
class NewLinkBudget;
struct ServiceEndpoint;

using Handler = httplib::Server::Handler;

struct Route {
    const char* method; // "GET" or "POST"
    std::string pattern;
    Handler handler;
};

// One service's shortening, as its shape asks for it: the request checked,
// the link stored, the answer written. Copies share the store and the
// budget of new links (none: no limit), which must outlive them.
class Shortening {
public:
    Shortening(const ServiceEndpoint& endpoint, const Shape& shape, LinkStore& store,
               NewLinkBudget* budget = nullptr);

    // What the request lacks for the shape (empty: nothing); sets `link` to
    // the link it sends, which may be empty.
    [[nodiscard]] std::string check(const httplib::Request& request, std::string& link) const;
    // Stores `link` (usable_link) for the client at address `client` and
    // gives its short link; else why it cannot be shortened (invalid), why
    // the client may add no new link now (rate_limited), or the store's
    // failure (io).
    [[nodiscard]] Result<std::string> store(const std::string& link,
                                            const std::string& client) const;
    // The shape's answer: a success for `short_link`, or when it is empty a
    // failure for `reason`.
    [[nodiscard]] std::string body(const std::string& short_link, const std::string& reason) const;
    // That answer set on `response`, with the shape's content type.
    void answer(httplib::Response& response, const std::string& short_link, const std::string& reason) const;
    // The failure answer for a link that store() refused, with its reason:
    // status 400 for a link that cannot be shortened (invalid); 429 with
    // Retry-After and the reason as text for a client past its budget.
    void refuse(httplib::Response& response, const Error& error) const;
    // What a success answer carries for `short_link`: the link, or its code
    // alone when the shape answers with codes.
    [[nodiscard]] std::string value_of(const std::string& short_link) const;

    [[nodiscard]] const Shape& shape() const { return *shape_; }
    [[nodiscard]] const std::string& base() const { return base_; } // "https://host/"

    // check, store and answer.
    void operator()(const httplib::Request& request, httplib::Response& response) const;

private:
    int number_;
    std::string target_code_;
    std::string base_;
    const Shape* shape_;
    LinkStore* store_;
    NewLinkBudget* budget_;
};

// The link as it will be stored: it must be UTF-8 without control
// characters, http or https (a link without a scheme, as
// text::link_scheme reads it, is taken as http), name a host and fit
// 8 KiB. Blanks become %20, as a browser would send them. Else why it
// cannot be shortened, as an Error of kind invalid.
[[nodiscard]] Result<std::string> usable_link(const std::string& link);

// A short code of service `number`: a redirect to its link, else 404.
[[nodiscard]] Handler redirect_to_link(LinkStore& store, int number);

// GET /: which service this is.
[[nodiscard]] Handler greeting(int number);

// `handler` for a request whose header services::token_header holds
// `token` (compared in constant time); any other gets 401 when it has no
// such header, 403 when it holds something else, with a line of text that
// says so, and `handler` is not called.
[[nodiscard]] Handler needs_token(Handler handler, std::string token);

// `handler` after a wait of `ms` (cut short when the server stops).
[[nodiscard]] Handler delayed(Handler handler, StopSignal& stop, int ms);

// `handler` for a request that has arrived whole: it tells `watch`, and a
// body over `max_body_bytes` gets 413 instead.
[[nodiscard]] Handler arrived(Handler handler, ConnectionWatch& watch, std::size_t max_body_bytes);

// Before the body is read: 503 for a connection the queue has no room for,
// 413 for a Content-Length over `max_body_bytes`.
[[nodiscard]] httplib::Server::HandlerWithResponse refuse_early(ConnectionWatch& watch, std::size_t max_body_bytes);

// After every answer: the next request's deadline, and a line for `log`
// (when set) naming service `number`, the client, the request and its status.
[[nodiscard]] httplib::Logger log_answers(ConnectionWatch& watch, std::function<void(const std::string&)> log,
                                          int number);

} // namespace quenmark::server
