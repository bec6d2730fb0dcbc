// The HTTP request object that web_request drives.
#pragma once

#include "platform/result.h"
#include "text/text.h"

#include <memory>
#include <string>
#include <string_view>

namespace quenmark::http {

using text::ByteArray;

// Why an exchange failed: kind timeout, connect, tls, too_large, aborted,
// redirect or protocol (anything else; the reason keeps libcurl's own
// message). kind none means the exchange completed, whatever its status.
// No secret of the request is ever in the reason.
using quenmark::Error;
using quenmark::ErrorKind;

// Which redirects an exchange follows.
enum class Redirects {
    any_host,    // to any http(s) address, at most 10; never from https to http
    same_origin, // only to the first request's scheme, host and port, at most 5:
                 // for a request that carries a secret
    none,        // the redirect answer is the exchange's answer
};

// One HTTP exchange at a time, configured step by step and then sent
// synchronously. A failed exchange (no connection, a time-out, a
// certificate that does not verify, a response over the size limit, an
// abort) leaves an empty body, empty headers and status 0; error() then
// says what went wrong.
class HttpObject {
public:
    virtual ~HttpObject() = default;

    // Time-outs in milliseconds: name resolution, connecting, sending and
    // receiving.
    virtual void set_timeouts(int resolve_ms, int connect_ms, int send_ms, int receive_ms) = 0;
    // Starts a new request: its verb and URL (used byte for byte).
    virtual void open(std::string_view verb, std::string_view url) = 0;
    // Which redirects send() follows; any_host after each open().
    virtual void set_redirects(Redirects redirects) = 0;
    virtual void set_request_header(std::string_view name, std::string_view value) = 0;
    // A PEM file of certificates trusted for this request on top of the
    // usual store, or in its place when `alone`; empty for none. Kept until
    // the next open().
    virtual void set_ca_file(std::string_view path, bool alone) = 0;
    // Sends the request with `body` and waits for the whole response.
    virtual void send(const ByteArray& body) = 0;

    [[nodiscard]] virtual ByteArray response_body() = 0;
    // The final response's headers, one "Name: value" line each, every line
    // ending in CR LF; empty after a failed exchange.
    [[nodiscard]] virtual std::string all_response_headers() = 0;
    // The final response's status code; 0 after a failed exchange.
    [[nodiscard]] virtual int status() = 0;
    // Why the last exchange failed; kind none after one that completed.
    [[nodiscard]] virtual Error error() = 0;
};

class AbortSignal;

// Connections kept open between the requests of one thread (a batch's job):
// the objects made with it reuse them. libcurl does not let threads share
// connections, so each thread that sends requests has its own.
class ConnectionCache {
public:
    ConnectionCache();
    ~ConnectionCache();
    ConnectionCache(const ConnectionCache&) = delete;
    ConnectionCache& operator=(const ConnectionCache&) = delete;

    [[nodiscard]] void* handle() const { return handle_; }

private:
    void* handle_; // the libcurl multi handle that keeps the connections
};

struct HttpObjectOptions {
    // Requests made with this signal end as failed exchanges once it is set.
    AbortSignal* abort = nullptr;
    // Share TLS sessions and name look-ups with every other object of the
    // process, and reuse the connections of `connections` when given.
    bool share_connections = true;
    // Used by one thread at a time; null for a connection of the request's own.
    ConnectionCache* connections = nullptr;
};

// A new libcurl-backed object, or null when none can be made.
//
// Certificates are verified (peer and host name) against the system's
// trust store, or the file named by SSL_CERT_FILE and the folder named by
// SSL_CERT_DIR when set, plus the request's CA file (or that file alone,
// as the request asks). Only http and
// https are spoken, over HTTP/1.1. Redirects are followed as set_redirects
// says; each target is judged before anything is sent to it, and one that
// the rule refuses ends the exchange as an ErrorKind::redirect failure
// (another host, https to http at any hop, a scheme other than http(s), too
// many). A 303, and a 301 or 302 after a POST, is followed by a GET without
// a body; a 307 or 308 repeats the request, body and headers included, but
// for the Referer: that one goes only to the first request's scheme, host
// and port, and never with a user name or password in it. Time-outs: name
// look-up and connecting within their sum, then no silence (no byte moving
// either way) longer than the receive time-out, and the whole exchange
// within the sum of all four (without set_timeouts: 60 s to connect, 30 s
// of silence, 120 s in all).
// A body over 16 MiB or headers over 1 MiB end the exchange as a failure.
[[nodiscard]] std::unique_ptr<HttpObject> create_http_object(const HttpObjectOptions& options = {});

// How many connections the objects of this process have opened so far (a
// figure for benchmarks).
[[nodiscard]] long connections_opened();

} // namespace quenmark::http
