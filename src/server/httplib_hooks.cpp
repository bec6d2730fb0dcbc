#include "server/httplib_hooks.h"

#include <string_view>
#include <sys/socket.h>
#include <type_traits>

namespace quenmark::server {

// Written for this version; a new one needs each check below looked at,
// and the patches deps/cpp-httplib/README.md lists carried over or dropped.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "a new cpp-httplib: check the hooks in this file, then the version here");

// The queue's interface (server/connections.cpp implements it).
static_assert(std::is_same_v<decltype(httplib::Server::new_task_queue),
                             std::function<httplib::TaskQueue*()>>);
static_assert(std::has_virtual_destructor_v<httplib::TaskQueue>);
static_assert(std::is_same_v<decltype(&httplib::TaskQueue::enqueue),
                             void (httplib::TaskQueue::*)(std::function<void()>)>);
static_assert(
    std::is_same_v<decltype(&httplib::TaskQueue::shutdown), void (httplib::TaskQueue::*)()>);
// ConnectionWatch::watch() takes the context of each listener.
static_assert(std::is_same_v<decltype(&httplib::SSLServer::ssl_context),
                             SSL_CTX* (httplib::SSLServer::*)() const>);

bool Listener::widen_backlog()
{
    static_assert(std::is_same_v<decltype(svr_sock_), std::atomic<::socket_t>>);
    return ::listen(svr_sock_, SOMAXCONN) == 0;
}

void use_task_queue(httplib::Server& server, std::function<httplib::TaskQueue*()> make)
{
    server.new_task_queue = std::move(make);
}

} // namespace quenmark::server
