// The local shortening server: the six services' interfaces over HTTPS on
// this machine, with real short links that redirect to their long links.
#pragma once

#include "platform/files.h"
#include "server/access.h"
#include "server/link_store.h"
#include "server/services_file.h"
#include "server/stop_signal.h"
#include "services/bundled_ports.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace quenmark::server {

class ConnectionWatch;

// What one client may ask of the server, per listener.
struct ServerLimits {
    std::size_t max_body_bytes = 16 * 1024; // a larger request body gets 413
    int request_ms = 10000;                 // for a whole request to arrive
    std::size_t requests_per_connection = 100;
    // Connections are held up to workers + waiting, of which `workers` are
    // answered at once. A connection past them ends the one that has waited
    // longest for its request; when each has its request, it gets 503.
    std::size_t workers = 64;
    std::size_t waiting = 64;
    int fault_ms = 120000;    // how long the never-ending faults last
    // New links a client may add (a link asked for again is always
    // answered); past them it gets 429 with Retry-After.
    NewLinkLimits new_links;
};

struct ServerOptions {
    std::string listen_address = "127.0.0.1";
    // Whether listen_address may be other than a loopback address.
    bool allow_remote = false;
    // Certificates, the link database and the lock that keeps a second
    // server out. Made private to the user; a folder of its own.
    std::filesystem::path data_dir;
    // Whether the services listen at the ports the data folder keeps
    // (services::kept_ports_file) rather than at their hosts' ports. A
    // folder that keeps none is given some at this start: its services'
    // own ports when its database already holds links (handed out before
    // ports were kept, they name those ports), else free ones the system
    // hands out. Off, the folder's ports file is neither read nor written.
    bool keep_ports = false;
    int delay_ms = 0; // before every shortening answer
    // How long an idle connection is kept open for the client's next
    // request.
    int keep_alive_s = 3;
    // Whether the fault words below are obeyed; without it they are part
    // of an ordinary link.
    bool faults = false;
    // Whether a request that makes a short link must carry the token (in
    // the header services::token_header) that the server makes at every
    // start and keeps in its data folder (services::token_file), which only
    // its user can read: 401 or 403 otherwise. Following a short link needs
    // none. quenmark-server always asks for it.
    bool require_token = false;
    ServerLimits limits;
    // One line per request, and a line when the certificate authority is
    // made anew; may be empty.
    std::function<void(const std::string&)> log;
};

// With `faults` on, a long link that contains one of these words asks the
// server to misbehave on purpose (for tests and benchmarks; server/faults.h):
//   quenmark-fault=fail     the service's failure answer
//   quenmark-fault=timeout  no answer until the client gives up
//   quenmark-fault=reset    the connection dropped in the middle of the answer
//   quenmark-fault=crlf     a short link with CR LF inside it
//   quenmark-fault=garbage  a body without the service's markers, not UTF-8
//   quenmark-fault=trickle  an answer of one byte a second, never ending
//   quenmark-fault=endless  an answer that never ends, as fast as it goes
//   quenmark-fault=headers  50,000 header lines before a good answer
//   quenmark-fault=redirect a redirect to a redirect to itself, forever
//   quenmark-fault=flood    a flood limit: within 3 s of the last flood link
//                           taken, 429 with an HTML page, no Retry-After
// timeout, trickle and endless end after limits.fault_ms.
class ShortenerServer {
public:
    ShortenerServer(ServicesFile services, ServerOptions options);
    ~ShortenerServer();
    ShortenerServer(const ShortenerServer&) = delete;
    ShortenerServer& operator=(const ShortenerServer&) = delete;

    // Takes the data folder's lock, loads the certificates from it (made
    // anew when missing, unusable or expiring within 30 days), writes a new
    // token there when require_token asks for one, opens the
    // link database and listens on every service's port (keep_ports: those
    // the folder keeps, where a port another program holds leaves only its
    // service waiting: see listen_on_held_ports), answering as the
    // service's interface does. Then
    // says where in the folder's listening file (services::listening_file)
    // and holds its lock until stop(). Fails with the reason when any of it
    // fails, when the listen address is not loopback without allow_remote,
    // when a service's interface is not one the server speaks (a preset or
    // the template), or when another server holds the folder or a port;
    // nothing then keeps running.
    [[nodiscard]] Status start();

    // Tries again to listen for each service whose port another program
    // held: at the port the data folder keeps for it now, which its user
    // may have changed meanwhile. Says where it listens anew when a service
    // listens or moves. Fails when the kept ports cannot be read, a port
    // cannot be had for another reason, or the listening file cannot be
    // written. Called by the thread that starts and stops the server.
    [[nodiscard]] Status listen_on_held_ports();

    // Stops every listener, ends open connections and waiting answers, joins
    // and lets go of the data folder. Idempotent.
    void stop();

    // The certificate authority's file, to trust as SSL_CERT_FILE.
    [[nodiscard]] std::filesystem::path ca_file() const;

    // The services, each at the host where it is served once start() has
    // succeeded (the port it listens on).
    [[nodiscard]] const ServicesFile& services() const { return services_; }

private:
    // The steps of start().
    [[nodiscard]] Status check_services() const;
    [[nodiscard]] Status take_data_dir();
    [[nodiscard]] Status make_token_file();
    [[nodiscard]] Status place_services(bool& pick);
    [[nodiscard]] Status open_store();
    [[nodiscard]] Status add_listener(ServiceEndpoint& endpoint, bool pick);
    [[nodiscard]] Status say_where();
    void add_routes(httplib::SSLServer& server, const ServiceEndpoint& endpoint);

    ServicesFile services_;
    ServerOptions options_;
    FileLock data_lock_;
    FileLock listening_lock_; // held while the listening file is true
    std::array<bool, services::slot_count> held_{}; // the services whose port another program holds
    std::unique_ptr<ConnectionWatch> watch_;
    std::unique_ptr<LinkStore> store_;
    std::unique_ptr<NewLinkBudget> budget_;
    std::string token_; // empty unless require_token
    std::vector<std::unique_ptr<httplib::SSLServer>> servers_;
    std::vector<std::thread> threads_;
    StopSignal stop_signal_; // ends the answers that wait
};

} // namespace quenmark::server
