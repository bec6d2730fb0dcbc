// The connections of the local server's listeners: which thread serves
// each, and the time by which each request has to have arrived whole.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace quenmark::server {

class ConnectionWatch {
public:
    // A request (TLS handshake, headers and body) has `request_time` to
    // arrive, counted from the start of its connection or from the answer
    // before it. A connection that is only to be refused gets `refusal_time`.
    ConnectionWatch(std::chrono::milliseconds request_time, std::chrono::milliseconds refusal_time);
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    // Learns the socket of every connection of `context` when its TLS
    // handshake starts, so that it can be ended from outside.
    void watch(SSL_CTX* context);

    // A task queue for one listener (it owns what it returns): up to
    // `workers` + `waiting` connections at once, each on a thread of its
    // own, of which `workers` are answered at once. A new connection past
    // that takes the place of the one that has waited longest for its
    // request (a silent or slow client, or an idle kept-alive connection),
    // which is ended. Only when every connection has its request is a new
    // one refused: a few are served by refusal (refusing() is true for
    // them) and the rest are closed at once.
    [[nodiscard]] httplib::TaskQueue* make_queue(std::size_t workers, std::size_t waiting);

    // Called on the thread of a connection. The request has arrived whole:
    // no deadline while it is answered. Waits for one of the places to
    // answer in.
    void request_arrived();
    // The answer has been sent: the next request's time starts now, or, with
    // `end` (or on a refused connection), the connection ends.
    void answer_sent(bool end);
    // Whether the calling thread's connection is only to be refused.
    [[nodiscard]] bool refusing() const;

    // Ends every connection now, and every one that starts from now on.
    void close_all();

private:
    enum class Mode { serve, refuse, drop };
    struct Slot;
    class Lane;
    class Queue;

    static void on_info(const SSL* ssl, int where, int);
    void attach(Slot& slot, int fd);
    // Runs `task` as a connection of `lane` (none for a dropped one);
    // true when it was ended to make room for another.
    bool serve(std::function<void()>& task, Mode mode, Lane* lane);
    // Ends the connection of `lane` that has waited longest for its
    // request; false when none waits for one.
    bool make_room(const Lane* lane);
    void enforce_deadlines();

    const std::chrono::milliseconds request_time_;
    const std::chrono::milliseconds refusal_time_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::unordered_set<Slot*> slots_;
    bool closing_ = false;
    bool stopping_ = false;
    std::thread watchdog_;
};

} // namespace quenmark::server
