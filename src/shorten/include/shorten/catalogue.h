// The six shortening services: how a request is built for one long link
// and how the short link is read from the answer.
#pragma once

#include "http/web_request.h"
#include "services/bundled_ports.h"
#include "services/services_file.h"
#include "shorten/links.h"
#include "text/text.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace quenmark::shorten {


// How an answer is judged and where its short link stands.
enum class AnswerKind {
    markers,      // between start_marker and end_marker, whatever the status
    json_pointer, // at json_pointer in a JSON answer with a 2xx status
    yourls,
    shlink,
    kutt,
    plain, // the whole body, with status 200
};

// One service row. Its texts are UTF-8, sent byte for byte.
struct ServiceSpec {
    int number = 0; // 1..slot_count, the digit of the radio button that chooses it
    services::Interface interface = services::Interface::url_create; // what the fields below were made for
    http::Method method = http::Method::get;
    // The URL and the body around the encoded link: the link stands
    // between each two pieces. One piece: the link is not in it. No body
    // pieces: no body.
    std::vector<std::string> url_pieces;
    std::vector<std::string> body_pieces;
    std::string headers; // web_request's headers
    services::Encode encode = services::Encode::percent;
    LinkForm link_form = LinkForm::as_written;

    AnswerKind answer = AnswerKind::markers;
    bool utf8_response = false;     // the answer is UTF-8 (else in the local code page)
    std::string start_marker;              // text before the wanted value in the answer
    std::string end_marker;                // text after it
    std::string json_pointer;       // AnswerKind::json_pointer
    bool strip_backslashes = false; // remove every backslash from the value
    bool value_is_code = false;     // the value is a code, put after short_link_base
    std::string short_link_base;           // put before the value in the result line
    std::string failure_value;             // the value that means failure

    std::string failure_lead; // opening text of a failure line
    std::string failure_tag;  // word naming the service at the end of a failure line

    std::string host;    // host[:port] of a built-in row; empty for the others
    std::string caption; // the radio button's caption
    std::string tooltip; // its tooltip; empty for none
    std::string ca_file; // trusted on top of the usual store (alone for bundled_server); empty for none
    int timeout_s = 0;   // 0: web_request's default
    int max_parallel = 1;
    bool bundled_server = false;      // served by the bundled local server
    std::vector<std::string> secrets; // never shown anywhere
    // The key the history finds this row's earlier short links by
    // (row_identity): a digest, so no secret stands in it.
    std::string identity;
    // The row as the history names it to a person (row_description); no
    // secret in it.
    std::string description;
    bool reuse = true; // links it shortened before are answered from the history
    // Such links are taken without asking first whether they still
    // redirect ("reuse": "trust"); the bundled server's rows are looked up
    // in its database instead either way.
    bool trust_reused = false;
};

// The six rows the Shorten command chooses from: index n - 1 for service n.
using Catalogue = std::array<ServiceSpec, services::slot_count>;

// The row's identity in the history: a SHA-256 digest (64 hex digits) of
// everything that shapes what its service makes of a link, so that two
// rows share their short links only when they ask and read alike: the
// method, the URL with its query, the body around the link, every header
// with its value, how the link is written in, and how the answer is read
// (markers, JSON pointer, prefix, failure value, ...). A row of the
// bundled server (bundled_server) is known by all that at any port, with
// its number: each user's server has ports of its own, and the history's
// user (Use::confirm) keeps only the short links at the port it listens
// on now. Its caption, failure line, time-outs, parallel requests and
// trusted authority play no part.
[[nodiscard]] std::string row_identity(const ServiceSpec& row);

// The row as the history shows it, no secret in it (two rows may read the
// same: row_identity tells them apart). A bundled server's row:
// "bundled:3". Another built-in row: "builtin:3@host:port", followed by
// " <interface>" when the row speaks another than its number's. A preset:
// "<preset> <address>", a template: "template GET|POST <address>", the
// address without its user, query or fragment; any of the row's secrets
// left in it is replaced by *.
[[nodiscard]] std::string row_description(const services::RowDescription& row);

// The rows of this build's services file; rows served by the bundled local
// server trust its certificate authority (in its default data folder) and
// are at the ports that folder keeps when this is first called (at their
// hosts' own ports while it keeps none).
[[nodiscard]] const Catalogue& built_in_catalogue();

// The same rows, those the bundled server serves at `ports`.
[[nodiscard]] Catalogue built_in_catalogue(const services::BundledPorts& ports);

// Row `number` (1..slot_count) speaking the built-in `interface` at `host`
// (host[:port]), with the given target code (ignored by an interface that
// needs none) and failure tag; its caption is the host. A preset or the
// template made this way has none of its fields: use the other overload.
[[nodiscard]] ServiceSpec make_service_row(services::Interface interface, int number, std::string_view host,
                                           std::string_view target_code, std::string_view failure_tag);

// The row a services file describes: its request, answer, link form and
// failure lead are those of its interface; its number only places it.
[[nodiscard]] ServiceSpec make_service_row(const services::RowDescription& description);

// The rows to use: `base` with every row `rows` describes put in its place.
[[nodiscard]] Catalogue with_rows(Catalogue base, const std::vector<services::RowDescription>& rows);

struct CatalogueLoad {
    Catalogue catalogue;               // always usable
    std::string file;                  // the file read; empty when none was
    std::optional<std::string> error;  // why the file was not used
    std::string error_zh;              // the same in Chinese, for the window; set with `error`
    int error_row = 0;                 // the row it names; 0 for the file as a whole
};

// The catalogue of a run: the built-in rows, with the rows of the user's
// services file (`path`, or the default user file when empty) in their
// places. A missing default file is no error; a missing named file, an
// unreadable, malformed or unsafe one leaves the built-in rows and an
// error naming the file, the row and the problem.
[[nodiscard]] CatalogueLoad load_catalogue(const std::string& path = {},
                                           const services::Environment& environment =
                                               services::process_environment());

} // namespace quenmark::shorten
