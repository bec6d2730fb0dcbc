#include "server/shortener_server.h"

#include "platform/files.h"
#include "server/connections.h"
#include "server/tls_identity.h"
#include "text/encoding.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenmark::server {
namespace {

constexpr std::size_t max_link_bytes = 8192;

// The library's own limits are fixed when it is built (deps/cpp-httplib):
// they must let through what the server's limits allow.
static_assert(CPPHTTPLIB_FORM_URL_ENCODED_PAYLOAD_MAX_LENGTH >= ServerLimits{}.max_body_bytes,
              "a form body the server takes would get 413 from the library");
static_assert(CPPHTTPLIB_REQUEST_URI_MAX_LENGTH >= ServerLimits{}.max_body_bytes,
              "a link the server takes in a query would get 414 from the library");
static_assert(CPPHTTPLIB_HEADER_MAX_LENGTH > CPPHTTPLIB_REQUEST_URI_MAX_LENGTH,
              "the same link sent again as Referer would get 400 from the library");
constexpr std::string_view fault_word = "quenmark-fault=";

// "转换失败" in UTF-8: service 2's answer for a link it cannot shorten.
constexpr std::string_view service2_failure = "\xE8\xBD\xAC\xE6\x8D\xA2\xE5\xA4\xB1\xE8\xB4\xA5";

// The library listens with a backlog of 5, so that a burst of connections
// waits a second for the kernel's retry; the listening socket is within
// reach of a subclass.
class Listener : public httplib::SSLServer {
public:
    using SSLServer::SSLServer;
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
};

bool read_file(const std::filesystem::path& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    out = content.str();
    return !out.empty();
}

// The certificates kept in the data folder, made there on first start and
// again whenever those kept cannot serve for another 30 days. The
// authority's key is not kept: nothing else is ever signed with it.
bool load_or_make_identity(const std::filesystem::path& dir, TlsIdentity& identity,
                           const std::function<void(const std::string&)>& log, std::string& error)
{
    const bool ca_kept = read_file(dir / "ca.pem", identity.ca_certificate);
    const bool all_kept = ca_kept && read_file(dir / "server.pem", identity.server_certificate)
                          && read_file(dir / "server.key", identity.server_key);
    std::string problem = all_kept ? identity_problem(identity, 30) : "some of its files are missing";
    if (problem.empty())
        return true;
    identity = make_tls_identity("Quenmark local shortener CA");
    if (identity.empty()) {
        error = "could not make the server's certificates";
        return false;
    }
    const std::pair<const char*, const std::string*> files[] = {{"server.key", &identity.server_key},
                                                                {"server.pem", &identity.server_certificate},
                                                                {"ca.pem", &identity.ca_certificate}};
    for (const auto& [name, content] : files) {
        if (const Status written = write_file((dir / name).string(), *content, {.mode = 0600}); !written) {
            error = "could not write the certificates: " + written.error().reason;
            return false;
        }
    }
    if (ca_kept && log)
        log("the certificate authority changed (the old one: " + problem + "); trust the new "
            + (dir / "ca.pem").string());
    return true;
}

bool is_loopback(const std::string& address)
{
    if (address == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

// Makes `dir` (private to the user) when missing and takes it private when
// it is the user's and open to others.
bool prepare_data_dir(const std::filesystem::path& dir, std::string& error)
{
    if (const Status made = make_private_folders(dir.string()); !made) {
        error = "cannot make the data folder " + dir.string() + ": " + made.error().reason;
        return false;
    }
    struct stat info {};
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        error = "the data folder " + dir.string() + " is not a folder of this user's";
        return false;
    }
    if ((info.st_mode & 077) != 0)
        chmod(dir.c_str(), 0700);
    // Files left by an earlier version, made with a wider mode.
    std::error_code listed;
    for (const auto& entry : std::filesystem::directory_iterator(dir, listed)) {
        struct stat file {};
        if (lstat(entry.path().c_str(), &file) == 0 && S_ISREG(file.st_mode) && (file.st_mode & 077) != 0
            && file.st_uid == geteuid())
            chmod(entry.path().c_str(), 0600);
    }
    return true;
}

std::string lower_ascii(std::string s)
{
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The link as it will be stored, or empty when it cannot be shortened: it
// must be UTF-8 without control characters, http or https (a link without a
// scheme is taken as http), and name a host. Blanks become %20, as a
// browser would send them.
std::string usable_link(const std::string& link)
{
    if (link.empty() || link.size() > max_link_bytes || !text::is_valid_utf8(link))
        return {};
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
    if (full.size() > max_link_bytes)
        return {};
    // Only a leading "name:" is a scheme, and not when a port number
    // follows the colon (example.com:8080/x).
    std::size_t scheme_end = 0;
    while (scheme_end < full.size()
           && (std::isalnum(static_cast<unsigned char>(full[scheme_end])) != 0
               || (scheme_end > 0 && std::strchr("+-.", full[scheme_end]) != nullptr)))
        ++scheme_end;
    const bool has_colon = scheme_end > 0 && scheme_end < full.size() && full[scheme_end] == ':';
    std::size_t port_end = scheme_end + 1;
    while (has_colon && port_end < full.size() && std::isdigit(static_cast<unsigned char>(full[port_end])) != 0)
        ++port_end;
    const bool is_port = has_colon && port_end > scheme_end + 1
                         && (port_end == full.size() || std::strchr("/?#", full[port_end]) != nullptr);
    if (!has_colon || is_port) {
        full = "http://" + full;
        scheme_end = 4;
    } else {
        const std::string scheme = lower_ascii(full.substr(0, scheme_end));
        if ((scheme != "http" && scheme != "https") || full.compare(scheme_end, 3, "://") != 0)
            return {};
    }
    const std::size_t host_start = scheme_end + 3;
    const std::size_t host_end = full.find_first_of("/?#", host_start);
    if (host_end == host_start || host_start >= full.size())
        return {};
    return full;
}

// A JSON string literal whose slashes are escaped too, as the aggregators
// of services 1 and 4 write them.
std::string json_string(std::string_view s, bool escape_slashes)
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

// The answer of `service` for a short link (success) or for a failure
// with `reason` (`short_link` empty). `raw_value` is written as it stands,
// unescaped, to make a hostile answer.
std::string answer_body(int service, const std::string& short_link, const std::string& reason,
                        const std::string& base, bool raw_value = false)
{
    const bool ok = !short_link.empty();
    const auto value = [&](std::string_view v, bool slashes) {
        // Appends: GCC 12 at -O3 takes "\"" + std::string(v) for an overlapping copy (-Wrestrict).
        return raw_value ? std::string(1, '"').append(v).append(1, '"') : json_string(v, slashes);
    };
    switch (service) {
    case 1:
        return "{\"code\":" + std::string(ok ? "1" : "0") + ",\"url\":" + value(short_link, true)
               + ",\"msg\":" + json_string(ok ? "ok" : reason, false) + "}";
    case 2:
        return "{\"code\":" + std::string(ok ? "1" : "0") + ",\"data\":["
               + value(ok ? short_link : std::string(service2_failure), false) + "]}";
    case 3:
    case 6: {
        // The code alone: the program puts the service's base before it.
        const std::string code = ok ? short_link.substr(std::min(base.size(), short_link.size())) : "";
        return "{\"code\":" + value(code, false) + ",\"msg\":" + json_string(ok ? "ok" : reason, false)
               + "}";
    }
    case 4:
        return "{\"url\":" + value(short_link, true) + ",\"status\":" + (ok ? "1" : "0") + ",\"msg\":"
               + json_string(ok ? "ok" : reason, false) + "}";
    default: {
        std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Short link</title>"
                           "</head><body>\n";
        if (ok) {
            page += "<p>Your short link:</p>\n<input type=\"text\" id=\"short_url\" value=\""
                    + (raw_value ? short_link : html_attribute(short_link))
                    + "\" onclick=\"this.select();\" readonly>\n";
        } else {
            page += "<p class=\"error\">" + html_attribute(reason) + "</p>\n";
        }
        return page + "</body></html>\n";
    }
    }
}

// What the request of `service` must carry, per its interface; empty when
// it does. Sets `link` to the link sent.
std::string check_request(const ServiceEndpoint& endpoint, const httplib::Request& request,
                          std::string& link)
{
    const auto param = [&](const char* name) { return request.get_param_value(name); };
    link = param("url");
    switch (endpoint.number) {
    case 1:
        if (param("m") != "index" || param("a") != "urlCreate")
            return "unknown action";
        return param("type") == endpoint.target_code ? "" : "unknown type";
    case 2:
        return param("type") == endpoint.target_code ? "" : "unknown type";
    case 4:
        if (param("type") != "toShort")
            return "unknown type";
        return param("kind") == endpoint.target_code ? "" : "unknown kind";
    default:
        return "";
    }
}

} // namespace

ShortenerServer::ShortenerServer(ServicesFile services, ServerOptions options)
    : services_(std::move(services)), options_(std::move(options))
{
}

ShortenerServer::~ShortenerServer()
{
    stop();
}

std::filesystem::path ShortenerServer::ca_file() const
{
    return options_.data_dir / "ca.pem";
}

bool ShortenerServer::start(std::string& error)
{
    if (!options_.allow_remote && !is_loopback(options_.listen_address)) {
        error = "will not listen on " + options_.listen_address
                + ": not a loopback address (--allow-remote lets other machines in)";
        return false;
    }
    if (!prepare_data_dir(options_.data_dir, error))
        return false;
    const std::string lock_file = (options_.data_dir / "server.lock").string();
    lock_fd_ = open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? "another quenmark-server is using the data folder " + options_.data_dir.string()
                                     : "cannot lock " + lock_file + ": " + std::strerror(errno);
        stop();
        return false;
    }
    TlsIdentity identity;
    if (!load_or_make_identity(options_.data_dir, identity, options_.log, error)) {
        stop();
        return false;
    }
    // Made private first: SQLite gives its journal files the database's mode.
    const auto database = options_.data_dir / "links.sqlite3";
    if (const int fd = open(database.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); fd >= 0)
        close(fd);
    store_ = std::make_unique<LinkStore>(database);
    if (!store_->valid()) {
        error = "cannot open the link database in " + options_.data_dir.string();
        stop();
        return false;
    }
    const ServerLimits& limits = options_.limits;
    watch_ = std::make_unique<ConnectionWatch>(std::chrono::milliseconds(limits.request_ms),
                                               std::chrono::milliseconds(std::min(limits.request_ms, 2000)));
    const auto cert = (options_.data_dir / "server.pem").string();
    const auto key = (options_.data_dir / "server.key").string();
    for (const ServiceEndpoint& endpoint : services_.services) {
        auto server = std::make_unique<Listener>(cert.c_str(), key.c_str());
        if (!server->is_valid()) {
            error = "cannot load the server certificate from " + options_.data_dir.string();
            stop();
            return false;
        }
        // The library's default also sets SO_REUSEPORT, which would let a
        // second server share the ports unnoticed.
        server->set_socket_options([](int sock) {
            const int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server->new_task_queue = [watch = watch_.get(), limits] {
            return watch->make_queue(limits.workers, limits.waiting);
        };
        watch_->watch(server->ssl_context());
        server->set_tcp_nodelay(true);
        server->set_keep_alive_max_count(limits.requests_per_connection);
        server->set_keep_alive_timeout(options_.keep_alive_s);
        server->set_payload_max_length(limits.max_body_bytes);
        add_routes(*server, endpoint);
        if (!server->bind_to_port(options_.listen_address, endpoint.port())) {
            const int reason = errno;
            error = "cannot listen on " + options_.listen_address + ":" + std::to_string(endpoint.port())
                    + " for service " + std::to_string(endpoint.number) + ": " + std::strerror(reason)
                    + (reason == EADDRINUSE ? " (is another quenmark-server running?)" : "");
            stop();
            return false;
        }
        server->widen_backlog();
        servers_.push_back(std::move(server));
    }
    for (auto& server : servers_)
        threads_.emplace_back([s = server.get()] { s->listen_after_bind(); });
    return true;
}

void ShortenerServer::stop()
{
    {
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
    }
    stop_wake_.notify_all();
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        // stop() does nothing until the accept loop runs; give it a moment.
        for (int n = 0; n < 500 && !servers_[i]->is_running(); ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        servers_[i]->stop();
    }
    if (watch_)
        watch_->close_all();
    for (auto& thread : threads_)
        thread.join();
    threads_.clear();
    servers_.clear();
    watch_.reset();
    store_.reset();
    if (lock_fd_ >= 0) {
        close(lock_fd_);
        lock_fd_ = -1;
    }
}

void ShortenerServer::add_routes(httplib::SSLServer& server, const ServiceEndpoint& endpoint)
{
    const int number = endpoint.number;
    const std::string base = "https://" + endpoint.host + "/";
    const char* content_type = number == 5 ? "text/html; charset=utf-8" : "application/json; charset=utf-8";

    // Waits `ms` in one sleep, cut short when the server stops.
    const auto pause = [this](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::unique_lock lock(stop_mutex_);
        stop_wake_.wait_until(lock, until, [this] { return stopping_.load(); });
    };

    const auto shorten = [this, endpoint, base, content_type, number, pause](
                             const httplib::Request& request, httplib::Response& response) {
        if (options_.delay_ms > 0)
            pause(options_.delay_ms);
        std::string link;
        std::string reason = check_request(endpoint, request, link);
        const std::size_t fault_at = options_.faults ? link.find(fault_word) : std::string::npos;
        const std::string fault =
            fault_at == std::string::npos
                ? ""
                : link.substr(fault_at + fault_word.size(),
                              link.find_first_of("&#", fault_at) - fault_at - fault_word.size());
        const int fault_ms = options_.limits.fault_ms;
        const auto fault_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault_ms);
        if (fault == "timeout") {
            pause(fault_ms);
            response.status = 503;
            return;
        }
        if (fault == "trickle") {
            // One byte a second, for as long as the client listens.
            response.set_chunked_content_provider(
                content_type, [this, pause, fault_end](std::size_t, httplib::DataSink& sink) {
                    if (std::chrono::steady_clock::now() >= fault_end) {
                        sink.done();
                        return true;
                    }
                    pause(1000);
                    return !stopping_ && sink.write("{", 1);
                });
            return;
        }
        if (fault == "endless") {
            const std::string block(65536, ' ');
            response.set_chunked_content_provider(
                content_type, [this, block, fault_end](std::size_t, httplib::DataSink& sink) {
                    if (std::chrono::steady_clock::now() >= fault_end) {
                        sink.done();
                        return true;
                    }
                    return !stopping_ && sink.write(block.data(), block.size());
                });
            return;
        }
        if (fault == "headers") {
            // Far more header lines than any client should take in.
            for (int i = 0; i < 50000; ++i)
                response.set_header("X-Filler-" + std::to_string(i), "0123456789012345678901234567890");
            response.set_content(answer_body(number, base + "headers", "", base), content_type);
            return;
        }
        if (fault == "redirect") {
            response.set_redirect("/loop", 302);
            return;
        }
        if (fault == "garbage") {
            response.set_content(std::string("\xFF\xFE<not an answer>\x80\x81", 20), "application/octet-stream");
            return;
        }
        if (fault == "reset") {
            const std::string body = answer_body(number, base + "reset", "", base);
            response.set_content_provider(
                body.size(), content_type,
                [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                    sink.write(body.data(), body.size() / 2);
                    return false; // drops the connection half-way
                });
            return;
        }
        std::string stored;
        if (reason.empty() && fault == "fail")
            reason = "refused on request";
        if (reason.empty()) {
            stored = usable_link(link);
            if (stored.empty())
                reason = link.empty() ? "no link given" : "not a link that can be shortened";
        }
        std::string short_link;
        if (reason.empty()) {
            const std::string code = store_->code_for(number, stored);
            if (code.empty())
                reason = "the link database failed";
            else
                short_link = base + code;
        }
        if (fault == "crlf" && reason.empty())
            response.set_content(answer_body(number, short_link + "\r\nhttps://injected.invalid/x", "", base, true),
                                 content_type);
        else
            response.set_content(answer_body(number, short_link, reason, base), content_type);
    };

    // Every handler runs once its request has arrived whole.
    const auto arrived = [this](httplib::Server::Handler handler) {
        return [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
            watch_->request_arrived();
            if (request.body.size() > options_.limits.max_body_bytes) {
                response.status = 413;
                return;
            }
            handler(request, response);
        };
    };
    const auto shorten_route = arrived(shorten);

    // Where quenmark-fault=redirect leads: a redirect to itself, forever.
    // Before the short codes' route, which would take "loop" for a code.
    server.Get("/loop", arrived([](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/loop", 302);
    }));

    switch (number) {
    case 1:
        server.Post("/multi.php", shorten_route);
        break;
    case 2:
        server.Post("/url.php", shorten_route);
        break;
    case 3:
    case 6:
        server.Get("/api.php", shorten_route);
        break;
    case 4:
        server.Post("/api.php", shorten_route);
        break;
    default:
        server.Post("/create.php", shorten_route);
        break;
    }

    // Codes of eight characters; six from databases of earlier versions.
    server.Get("/([0-9A-Za-z]{1,16})",
               arrived([this, number](const httplib::Request& request, httplib::Response& response) {
                   const std::string url = store_->url_for(number, request.matches[1].str());
                   if (url.empty()) {
                       response.status = 404;
                       response.set_content("No such short link.\n", "text/plain; charset=utf-8");
                       return;
                   }
                   response.set_redirect(url, 302);
               }));

    server.Get("/", arrived([number](const httplib::Request&, httplib::Response& response) {
        response.set_content("Quenmark local shortener, service " + std::to_string(number) + "\n",
                             "text/plain; charset=utf-8");
    }));

    // Before the body is read: a body over the limit is refused unread, and
    // so is every request of a connection beyond the queue's room.
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (watch_->refusing()) {
            response.status = 503;
            response.set_header("Retry-After", "1");
            response.set_header("Connection", "close");
            response.set_content("The server is busy.\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string length = request.get_header_value("Content-Length");
        if (!length.empty()
            && (length.size() > 12 || std::strtoull(length.c_str(), nullptr, 10) > options_.limits.max_body_bytes)) {
            response.status = 413;
            response.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // After every answer: its log line, and the next request's deadline.
    server.set_logger([this, number](const httplib::Request& request, const httplib::Response& response) {
        // An unread body must not be taken for the next request.
        watch_->answer_sent(response.status == 413 || response.status == 503);
        if (!options_.log)
            return;
        std::string target = request.target;
        if (target.size() > 160)
            target = target.substr(0, 160) + "...";
        options_.log("service " + std::to_string(number) + " " + request.remote_addr + " " + request.method + " "
                     + target + " " + std::to_string(response.status));
    });
}

} // namespace quenmark::server
