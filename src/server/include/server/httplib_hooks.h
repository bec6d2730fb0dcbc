// Where the local server reaches past cpp-httplib's documented interface
// (deps/cpp-httplib: 0.11.4 and the patches its README lists). Each hook is
// checked when this file is built and exercised by tests/server/
// httplib_test.cpp: a new version of the library has to pass both.
#pragma once

#include <httplib.h>

#include <functional>

namespace quenmark::server {

// A listener whose listening socket, a protected member of the library's
// server, is within reach.
class Listener : public httplib::SSLServer {
public:
    using SSLServer::SSLServer;

    // Listens again with the system's largest backlog: the library's own 5
    // makes a burst of connections wait a second for the kernel's retry.
    // False when the listener is not bound yet.
    [[nodiscard]] bool widen_backlog();
};

// Hands each connection `server` accepts to a queue made by `make` (the
// server owns and shuts it down): the connection's whole life, its TLS
// handshake included, runs as one task of that queue, on the queue's
// thread. The library's TaskQueue is the queue's interface.
void use_task_queue(httplib::Server& server, std::function<httplib::TaskQueue*()> make);

} // namespace quenmark::server
