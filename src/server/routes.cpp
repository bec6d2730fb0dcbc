#include "server/routes.h"

#include "server/access.h"
#include "server/connections.h"
#include "server/link_store.h"
#include "server/services_file.h"
#include "services/bundled_ports.h"
#include "text/encoding.h"
#include "text/link_scheme.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace quenmark::server {
namespace {

constexpr std::size_t max_link_bytes = 8192;

// `link` with blanks as %20; empty when it is too long or holds another
// control character.
std::string blanks_encoded(const std::string& link)
{
    std::string full;
    for (const char c : link) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            return {};
        if (b == ' ')
            full += "%20";
        else
            full += c;
    }
    return full.size() > max_link_bytes ? std::string() : full;
}

// A line of text as the answer, with `status`.
void say(httplib::Response& response, int status, const std::string& text)
{
    response.status = status;
    response.set_content(text + "\n", "text/plain; charset=utf-8");
}

} // namespace

Result<std::string> usable_link(const std::string& link)
{
    if (link.empty())
        return fail(ErrorKind::invalid, "no link given");
    const std::string_view scheme = text::link_scheme(link);
    if (!scheme.empty() && !text::is_web_scheme(scheme))
        return fail(ErrorKind::invalid, "only http and https links can be shortened");
    const Error unusable{ErrorKind::invalid, "not a link that can be shortened"};
    if (link.size() > max_link_bytes || !text::is_valid_utf8(link))
        return unusable;
    std::string full = blanks_encoded(link);
    if (full.empty())
        return unusable;
    std::size_t scheme_end = scheme.size();
    if (scheme.empty()) {
        full = "http://" + full;
        scheme_end = 4;
    } else if (full.compare(scheme_end, 3, "://") != 0) {
        return unusable;
    }
    const std::size_t host_start = scheme_end + 3;
    const std::size_t host_end = full.find_first_of("/?#", host_start);
    if (host_end == host_start || host_start >= full.size())
        return unusable;
    return full;
}

Shortening::Shortening(const ServiceEndpoint& endpoint, const Shape& shape, LinkStore& store,
                       NewLinkBudget* budget)
    : number_(endpoint.number), target_code_(endpoint.target_code),
      base_("https://" + endpoint.host + "/"), shape_(&shape), store_(&store), budget_(budget)
{
}

std::string Shortening::check(const httplib::Request& request, std::string& link) const
{
    link = request.get_param_value("url");
    return shape_->check(request, target_code_);
}

Result<std::string> Shortening::store(const std::string& link, const std::string& client) const
{
    const Result<std::string> stored = usable_link(link);
    if (!stored)
        return stored.error();
    std::string refused;
    const std::string code = store_->code_for(number_, *stored, [&] {
        if (budget_ != nullptr)
            refused = budget_->take(client, NewLinkBudget::Clock::now());
        return refused.empty();
    });
    if (!refused.empty())
        return fail(ErrorKind::rate_limited, refused);
    if (code.empty())
        return fail(ErrorKind::io, "the link database failed");
    return base_ + code;
}

std::string Shortening::value_of(const std::string& short_link) const
{
    return shape_->code_only ? short_link.substr(std::min(base_.size(), short_link.size())) : short_link;
}

std::string Shortening::body(const std::string& short_link, const std::string& reason) const
{
    return short_link.empty() ? shape_->failure(reason)
                              : shape_->success(written_value(shape_->value_form, value_of(short_link)));
}

void Shortening::answer(httplib::Response& response, const std::string& short_link, const std::string& reason) const
{
    response.set_content(body(short_link, reason), shape_->content_type);
}

void Shortening::refuse(httplib::Response& response, const Error& error) const
{
    // A client past its budget is told when to come back, as a service
    // that limits its clients does.
    if (error.kind == ErrorKind::rate_limited) {
        response.status = 429;
        response.set_header("Retry-After", "1");
        response.set_content(error.reason + "\n", "text/plain; charset=utf-8");
        return;
    }
    // A link that cannot be shortened is the client's mistake; the store's
    // failure is answered as the services answer any other failure.
    if (error.kind == ErrorKind::invalid)
        response.status = 400;
    answer(response, "", error.reason);
}

void Shortening::operator()(const httplib::Request& request, httplib::Response& response) const
{
    std::string link;
    if (const std::string lacking = check(request, link); !lacking.empty())
        return answer(response, "", lacking);
    const Result<std::string> short_link = store(link, request.remote_addr);
    if (!short_link)
        return refuse(response, short_link.error());
    answer(response, *short_link, "");
}

Handler redirect_to_link(LinkStore& store, int number)
{
    return [&store, number](const httplib::Request& request, httplib::Response& response) {
        const std::string url = store.url_for(number, request.matches[1].str());
        if (url.empty()) {
            response.status = 404;
            response.set_content("No such short link.\n", "text/plain; charset=utf-8");
            return;
        }
        response.set_redirect(url, 302);
    };
}

Handler greeting(int number)
{
    return [number](const httplib::Request&, httplib::Response& response) {
        response.set_content("Quenmark local shortener, service " + std::to_string(number) + "\n",
                             "text/plain; charset=utf-8");
    };
}

Handler needs_token(Handler handler, std::string token)
{
    return [handler = std::move(handler), token = std::move(token)](const httplib::Request& request,
                                                                    httplib::Response& response) {
        const std::string name(services::token_header);
        const std::string lead =
            "This server makes short links only for the programs of the user who runs it: ";
        if (!request.has_header(name))
            return say(response, 401, lead + "the request has no " + name + " header");
        const std::string given = request.get_header_value(name);
        // The length is no secret: every token has 64 digits.
        if (given.size() != token.size() ||
            CRYPTO_memcmp(given.data(), token.data(), token.size()) != 0)
            return say(response, 403,
                       lead + "its " + name + " header does not hold this server's token");
        handler(request, response);
    };
}

Handler delayed(Handler handler, StopSignal& stop, int ms)
{
    return [handler = std::move(handler), &stop, ms](const httplib::Request& request, httplib::Response& response) {
        stop.wait(ms);
        handler(request, response);
    };
}

Handler arrived(Handler handler, ConnectionWatch& watch, std::size_t max_body_bytes)
{
    return [handler = std::move(handler), &watch, max_body_bytes](const httplib::Request& request,
                                                                   httplib::Response& response) {
        watch.request_arrived();
        if (request.body.size() > max_body_bytes) {
            response.status = 413;
            return;
        }
        handler(request, response);
    };
}

httplib::Server::HandlerWithResponse refuse_early(ConnectionWatch& watch, std::size_t max_body_bytes)
{
    return [&watch, max_body_bytes](const httplib::Request& request, httplib::Response& response) {
        if (watch.refusing()) {
            response.status = 503;
            response.set_header("Retry-After", "1");
            response.set_header("Connection", "close");
            response.set_content("The server is busy.\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string length = request.get_header_value("Content-Length");
        if (!length.empty()
            && (length.size() > 12 || std::strtoull(length.c_str(), nullptr, 10) > max_body_bytes)) {
            response.status = 413;
            response.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    };
}

httplib::Logger log_answers(ConnectionWatch& watch, std::function<void(const std::string&)> log, int number)
{
    return [&watch, log = std::move(log), number](const httplib::Request& request, const httplib::Response& response) {
        // An unread body must not be taken for the next request.
        watch.answer_sent(response.status == 413 || response.status == 503);
        if (!log)
            return;
        std::string target = request.target;
        if (target.size() > 160)
            target = target.substr(0, 160) + "...";
        log("service " + std::to_string(number) + " " + request.remote_addr + " " + request.method + " " + target
            + " " + std::to_string(response.status));
    };
}

} // namespace quenmark::server
