#include "server/shortener_server.h"

#include "platform/files.h"
#include "server/connections.h"
#include "server/faults.h"
#include "server/httplib_hooks.h"
#include "server/routes.h"
#include "server/shapes.h"
#include "server/tls_identity.h"
#include "services/bundled_ports.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace quenmark::server {
namespace {

// The library's own limits are fixed when it is built (deps/cpp-httplib):
// they must let through what the server's limits allow.
static_assert(CPPHTTPLIB_FORM_URL_ENCODED_PAYLOAD_MAX_LENGTH >= ServerLimits{}.max_body_bytes,
              "a form body the server takes would get 413 from the library");
static_assert(CPPHTTPLIB_REQUEST_URI_MAX_LENGTH >= ServerLimits{}.max_body_bytes,
              "a link the server takes in a query would get 414 from the library");
static_assert(CPPHTTPLIB_HEADER_MAX_LENGTH > CPPHTTPLIB_REQUEST_URI_MAX_LENGTH,
              "the same link sent again as Referer would get 400 from the library");

// A kept certificate or key file; false when it is missing, empty or
// unreadable.
bool read_kept(const std::filesystem::path& path, std::string& out)
{
    Result<std::string> read = quenmark::read_file(path.string(), std::size_t{1} << 20);
    out = read ? std::move(read.value()) : std::string();
    return !out.empty();
}

// The certificates kept in the data folder, made there on first start and
// again whenever those kept cannot serve for another 30 days. The
// authority's key is not kept: nothing else is ever signed with it.
Status load_or_make_identity(const std::filesystem::path& dir, TlsIdentity& identity,
                             const std::function<void(const std::string&)>& log)
{
    const bool ca_kept = read_kept(dir / "ca.pem", identity.ca_certificate);
    const bool all_kept = ca_kept && read_kept(dir / "server.pem", identity.server_certificate)
                          && read_kept(dir / "server.key", identity.server_key);
    std::string problem = all_kept ? identity_problem(identity, 30) : "some of its files are missing";
    if (problem.empty())
        return {};
    identity = make_tls_identity("Quenmark local shortener CA");
    if (identity.empty())
        return fail(ErrorKind::io, "could not make the server's certificates");
    const std::pair<const char*, const std::string*> files[] = {{"server.key", &identity.server_key},
                                                                {"server.pem", &identity.server_certificate},
                                                                {"ca.pem", &identity.ca_certificate}};
    for (const auto& [name, content] : files) {
        if (const Status written = write_file((dir / name).string(), *content, {.mode = 0600}); !written)
            return fail(ErrorKind::io, "could not write the certificates: " + written.error().reason);
    }
    if (ca_kept && log)
        log("the certificate authority changed (the old one: " + problem + "); trust the new "
            + (dir / "ca.pem").string());
    return {};
}

services::BundledPorts ports_of(const ServicesFile& services)
{
    services::BundledPorts ports{};
    for (std::size_t i = 0; i < ports.size(); ++i)
        ports[i] = services.services[i].port();
    return ports;
}

Status keep_ports(const std::string& file, const services::BundledPorts& ports)
{
    if (const Status written = services::write_ports_file(file, ports); !written)
        return fail(ErrorKind::io, "cannot keep its ports: " + written.error().reason);
    return {};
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

Status ShortenerServer::check_services() const
{
    for (const ServiceEndpoint& endpoint : services_.services) {
        if (shape_for(endpoint.interface) == nullptr)
            return fail(ErrorKind::invalid, "service " + std::to_string(endpoint.number) + " speaks "
                                                + services::interface_name(endpoint.interface)
                                                + ", which the server does not serve");
    }
    return {};
}

Status ShortenerServer::take_data_dir()
{
    const std::string dir = options_.data_dir.string();
    if (const Status kept = keep_private_folder(dir); !kept)
        return fail(kept.error().kind, "cannot use the data folder: " + kept.error().reason);
    Result<FileLock> lock = lock_file(services::folder_lock_file(dir));
    if (!lock)
        return lock.error();
    if (!lock->held())
        return fail(ErrorKind::io, "another quenmark-server is using the data folder " + dir);
    data_lock_ = std::move(lock.value());
    return {};
}

Status ShortenerServer::make_token_file()
{
    token_ = make_token();
    if (token_.empty())
        return fail(ErrorKind::io, "could not make the token of the server's programs");
    const std::string file = services::token_file(options_.data_dir.string());
    if (const Status written = write_file(file, token_ + "\n", {.mode = 0600}); !written)
        return fail(ErrorKind::io, "could not write the token: " + written.error().reason);
    return {};
}

// A folder without a ports file whose database holds links comes from
// before ports were kept: those links name its services' own ports. One
// that holds none, new or not, has nothing to keep.
Status ShortenerServer::place_services(bool& pick)
{
    pick = false;
    const std::string file = services::kept_ports_file(options_.data_dir.string());
    const Result<std::optional<services::BundledPorts>> kept = services::read_ports_file(file);
    if (!kept)
        return fail(kept.error().kind, "cannot use the kept ports: " + kept.error().reason);
    if (kept->has_value()) {
        for (std::size_t i = 0; i < services_.services.size(); ++i)
            services_.services[i].host = services::with_port(services_.services[i].host, (**kept)[i]);
        return {};
    }
    if (!store_->holds_links()) {
        pick = true; // kept once every listener has one
        return {};
    }
    return keep_ports(file, ports_of(services_));
}

Status ShortenerServer::open_store()
{
    // Made private first: SQLite gives its journal files the database's mode.
    const std::filesystem::path database = services::link_database_file(options_.data_dir.string());
    (void)make_private_file(database.string()); // the store's opening tells what went wrong
    store_ = std::make_unique<LinkStore>(database);
    if (!store_->valid())
        return fail(ErrorKind::io, "cannot open the link database in " + options_.data_dir.string());
    return {};
}

Status ShortenerServer::add_listener(ServiceEndpoint& endpoint, bool pick)
{
    const ServerLimits& limits = options_.limits;
    const auto cert = (options_.data_dir / "server.pem").string();
    const auto key = (options_.data_dir / "server.key").string();
    auto server = std::make_unique<Listener>(cert.c_str(), key.c_str());
    if (!server->is_valid())
        return fail(ErrorKind::tls, "cannot load the server certificate from " + options_.data_dir.string());
    // The library's default also sets SO_REUSEPORT, which would let a
    // second server share the ports unnoticed.
    server->set_socket_options([](int sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    use_task_queue(*server, [watch = watch_.get(), limits] {
        return watch->make_queue(limits.workers, limits.waiting);
    });
    watch_->watch(server->ssl_context());
    server->set_tcp_nodelay(true);
    server->set_keep_alive_max_count(limits.requests_per_connection);
    server->set_keep_alive_timeout(options_.keep_alive_s);
    server->set_payload_max_length(limits.max_body_bytes);
    // A port picked here is the system's to choose: bound as it is chosen,
    // so that no other server started at the same moment gets it too.
    int port = endpoint.port();
    const bool bound = pick ? (port = server->bind_to_any_port(options_.listen_address)) > 0
                            : server->bind_to_port(options_.listen_address, port);
    if (!bound && errno == EADDRINUSE && options_.keep_ports && !pick) {
        // Another program's: this service alone waits for it, the others
        // serve meanwhile.
        held_[static_cast<std::size_t>(endpoint.number - 1)] = true;
        if (options_.log)
            options_.log(
                "service " + std::to_string(endpoint.number) + ": port " + std::to_string(port) +
                " is held by another program; the service waits for it, or for another port in " +
                services::kept_ports_file(options_.data_dir.string()));
        return {};
    }
    if (!bound) {
        const int reason = errno;
        return fail(ErrorKind::io, "cannot listen on " + options_.listen_address + ":"
                                       + (pick ? std::string("a free port") : std::to_string(port))
                                       + " for service " + std::to_string(endpoint.number) + ": "
                                       + std::strerror(reason)
                                       + (reason == EADDRINUSE ? " (is another quenmark-server running?)" : ""));
    }
    (void)server->widen_backlog(); // bound just above
    // The answers name the host with the port the service listens on.
    endpoint.host = services::with_port(endpoint.host, port);
    add_routes(*server, endpoint);
    servers_.push_back(std::move(server));
    return {};
}

Status ShortenerServer::say_where()
{
    const std::string file = services::listening_file(options_.data_dir.string());
    const services::Listening listening{.ports = ports_of(services_), .held = held_};
    Result<PendingFile> pending = begin_file(file, {.mode = 0600});
    Status said =
        pending ? write_part(*pending, services::render_listening(listening)) : pending.error();
    // Locked before it takes the place of the file before it, so that the
    // programs never find the server silent while it says more. Nothing
    // else takes this lock (the folder's own is held): the programs only
    // look at it.
    Result<FileLock> lock =
        said ? lock_file(pending->in_place() ? file : pending->temporary) : said.error();
    if (!lock)
        said = lock.error();
    if (said)
        said = finish_file(*pending);
    if (!said) {
        if (pending)
            abandon_file(*pending);
        return fail(ErrorKind::io, "cannot say where it listens: " + said.error().reason);
    }
    listening_lock_ = std::move(lock.value());
    return {};
}

Status ShortenerServer::listen_on_held_ports()
{
    if (!listening_lock_.held() || std::find(held_.begin(), held_.end(), true) == held_.end())
        return {};
    const std::string file = services::kept_ports_file(options_.data_dir.string());
    const Result<std::optional<services::BundledPorts>> kept = services::read_ports_file(file);
    if (!kept || !kept->has_value())
        return fail(ErrorKind::io, "cannot use the kept ports: " +
                                       (kept ? file + ": is gone" : kept.error().reason));
    bool more = false;
    Status tried;
    for (std::size_t i = 0; i < held_.size(); ++i) {
        if (!held_[i])
            continue;
        ServiceEndpoint& endpoint = services_.services[i];
        const std::string before = endpoint.host;
        endpoint.host = services::with_port(endpoint.host, (**kept)[i]);
        held_[i] = false;
        if (Status added = add_listener(endpoint, false); !added) {
            held_[i] = true; // it still waits, and says why in the log
            tried = added;
        }
        more = more || !held_[i] || endpoint.host != before;
        if (!held_[i])
            threads_.emplace_back([s = servers_.back().get()] { s->listen_after_bind(); });
    }
    if (more) {
        if (Status said = say_where(); !said)
            return said;
    }
    return tried;
}

Status ShortenerServer::start()
{
    if (!options_.allow_remote && !is_loopback(options_.listen_address))
        return fail(ErrorKind::invalid, "will not listen on " + options_.listen_address
                                            + ": not a loopback address (--allow-remote lets other machines in)");
    if (Status checked = check_services(); !checked)
        return checked;
    TlsIdentity identity;
    Status ready = take_data_dir();
    if (ready)
        ready = load_or_make_identity(options_.data_dir, identity, options_.log);
    if (ready && options_.require_token)
        ready = make_token_file();
    if (ready)
        ready = open_store();
    bool pick = false;
    if (ready && options_.keep_ports)
        ready = place_services(pick);
    if (ready) {
        const ServerLimits& limits = options_.limits;
        budget_ = std::make_unique<NewLinkBudget>(limits.new_links);
        watch_ = std::make_unique<ConnectionWatch>(std::chrono::milliseconds(limits.request_ms),
                                                   std::chrono::milliseconds(std::min(limits.request_ms, 2000)));
    }
    held_ = {};
    for (std::size_t i = 0; ready && i < services_.services.size(); ++i)
        ready = add_listener(services_.services[i], pick);
    if (ready && pick)
        ready = keep_ports(services::kept_ports_file(options_.data_dir.string()), ports_of(services_));
    if (!ready) {
        stop();
        return ready;
    }
    for (auto& server : servers_)
        threads_.emplace_back([s = server.get()] { s->listen_after_bind(); });
    if (Status said = say_where(); !said) {
        stop();
        return said;
    }
    return {};
}

void ShortenerServer::stop()
{
    listening_lock_ = FileLock(); // first: no program may take it for listening any more
    stop_signal_.stop();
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
    budget_.reset();
    data_lock_ = FileLock();
}

void ShortenerServer::add_routes(httplib::SSLServer& server, const ServiceEndpoint& endpoint)
{
    const Shape& shape = *shape_for(endpoint.interface);
    const Shortening shortening(endpoint, shape, *store_, budget_.get());
    Handler shorten = shortening;
    if (options_.faults)
        shorten = obey_faults(shortening, stop_signal_, options_.limits.fault_ms);
    if (options_.delay_ms > 0)
        shorten = delayed(std::move(shorten), stop_signal_, options_.delay_ms);
    // Before all else: a stranger's request is not even waited for.
    if (options_.require_token)
        shorten = needs_token(std::move(shorten), token_);

    std::vector<Route> routes;
    if (options_.faults)
        routes.push_back(fault_loop_route());
    routes.push_back({shape.method, shape.path, std::move(shorten)});
    // Codes of eight characters; six from databases of earlier versions.
    routes.push_back({"GET", "/([0-9A-Za-z]{1,16})", redirect_to_link(*store_, endpoint.number)});
    routes.push_back({"GET", "/", greeting(endpoint.number)});

    const std::size_t max_body = options_.limits.max_body_bytes;
    for (Route& route : routes) {
        // Every handler runs once its request has arrived whole.
        Handler handler = arrived(std::move(route.handler), *watch_, max_body);
        if (std::string_view(route.method) == "GET")
            server.Get(route.pattern, std::move(handler));
        else
            server.Post(route.pattern, std::move(handler));
    }
    // Before the body is read: a body over the limit is refused unread, and
    // so is every request of a connection beyond the queue's room.
    server.set_pre_routing_handler(refuse_early(*watch_, max_body));
    server.set_logger(log_answers(*watch_, options_.log, endpoint.number));
}

} // namespace quenmark::server
