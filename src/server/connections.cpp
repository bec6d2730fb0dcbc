#include "server/connections.h"

#include <deque>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace quenmark::server {

using Clock = std::chrono::steady_clock;

// One connection being served. Its socket is a duplicate of the server's:
// it stays the same socket even after the server has closed its own number
// and the number went to a new connection.
struct ConnectionWatch::Slot {
    ConnectionWatch* owner;
    Mode mode;
    Lane* lane;
    Clock::time_point deadline; // max while its request is answered
    int fd = -1;
    bool ended = false;
    bool made_room = false; // ended for a newer connection
    bool answering = false; // holds one of its lane's places to answer in (its own thread's alone)
};

namespace {

// The connection served on this thread, if any.
thread_local void* current_slot = nullptr;

} // namespace

// A thread for each connection, up to a limit, started as connections come
// and kept for the next ones; a bounded queue beyond them; and a bound on
// how many connections are answered at once.
class ConnectionWatch::Lane {
public:
    Lane(ConnectionWatch& watch, Mode mode, std::size_t threads, std::size_t waiting, std::size_t answering)
        : watch_(watch), mode_(mode), max_threads_(threads), max_waiting_(waiting), max_answering_(answering)
    {
    }

    // Takes `task` (moving it) when there is room for it, making room when
    // a connection of this lane waits for its request.
    bool offer(std::function<void()>& task)
    {
        std::lock_guard lock(mutex_);
        if (shut_)
            return false;
        // Threads free now, not started yet, or soon free: their
        // connections were ended for newer ones.
        const std::size_t free = idle_ + (max_threads_ - threads_.size()) + making_room_;
        if (tasks_.size() >= free + max_waiting_) {
            if (mode_ != Mode::serve || !watch_.make_room(this))
                return false;
            ++making_room_;
        }
        tasks_.push_back(std::move(task));
        if (tasks_.size() > idle_ && threads_.size() < max_threads_)
            threads_.emplace_back([this] { work(); });
        wake_.notify_one();
        return true;
    }

    // Waits for a place to answer in; at once once shut down.
    void begin_answer()
    {
        std::unique_lock lock(mutex_);
        answer_wake_.wait(lock, [this] { return shut_ || answering_ < max_answering_; });
        ++answering_;
    }

    void end_answer()
    {
        {
            std::lock_guard lock(mutex_);
            --answering_;
        }
        answer_wake_.notify_one();
    }

    // Serves what is queued, then joins.
    void shutdown()
    {
        {
            std::lock_guard lock(mutex_);
            shut_ = true;
        }
        wake_.notify_all();
        answer_wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

private:
    void work()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            wake_.wait(lock, [this] { return shut_ || !tasks_.empty(); });
            --idle_;
            if (tasks_.empty())
                return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            const bool made_room = watch_.serve(task, mode_, this);
            lock.lock();
            if (made_room)
                --making_room_;
        }
    }

    ConnectionWatch& watch_;
    const Mode mode_;
    const std::size_t max_threads_;
    const std::size_t max_waiting_;
    const std::size_t max_answering_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable answer_wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::size_t making_room_ = 0; // connections ended for newer ones whose threads have not come free yet
    std::size_t answering_ = 0;
    bool shut_ = false;
};

class ConnectionWatch::Queue : public httplib::TaskQueue {
public:
    Queue(ConnectionWatch& watch, std::size_t workers, std::size_t waiting)
        : watch_(watch), main_(watch, Mode::serve, workers + waiting, 0, workers),
          refusals_(watch, Mode::refuse, 2, 16, 2)
    {
    }

    void enqueue(std::function<void()> task) override
    {
        if (main_.offer(task) || refusals_.offer(task))
            return;
        // On the accepting thread, but quick: the socket is shut down as
        // soon as the handshake starts.
        watch_.serve(task, Mode::drop, nullptr);
    }

    void shutdown() override
    {
        main_.shutdown();
        refusals_.shutdown();
    }

private:
    ConnectionWatch& watch_;
    Lane main_;
    Lane refusals_;
};

ConnectionWatch::ConnectionWatch(std::chrono::milliseconds request_time, std::chrono::milliseconds refusal_time)
    : request_time_(request_time), refusal_time_(refusal_time), watchdog_([this] { enforce_deadlines(); })
{
}

ConnectionWatch::~ConnectionWatch()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    watchdog_.join();
}

void ConnectionWatch::watch(SSL_CTX* context)
{
    SSL_CTX_set_info_callback(context, &ConnectionWatch::on_info);
}

httplib::TaskQueue* ConnectionWatch::make_queue(std::size_t workers, std::size_t waiting)
{
    return new Queue(*this, workers, waiting);
}

void ConnectionWatch::on_info(const SSL* ssl, int where, int)
{
    auto* slot = static_cast<Slot*>(current_slot);
    if ((where & SSL_CB_HANDSHAKE_START) != 0 && slot != nullptr && slot->fd < 0)
        slot->owner->attach(*slot, SSL_get_fd(ssl));
}

void ConnectionWatch::attach(Slot& slot, int fd)
{
    if (fd < 0)
        return;
    std::lock_guard lock(mutex_);
    slot.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (slot.fd >= 0 && (closing_ || slot.mode == Mode::drop)) {
        ::shutdown(slot.fd, SHUT_RDWR);
        slot.ended = true;
    }
}

bool ConnectionWatch::serve(std::function<void()>& task, Mode mode, Lane* lane)
{
    Slot slot{this, mode, lane, Clock::now() + (mode == Mode::refuse ? refusal_time_ : request_time_)};
    {
        std::lock_guard lock(mutex_);
        slots_.insert(&slot);
    }
    current_slot = &slot;
    task();
    current_slot = nullptr;
    if (slot.answering)
        lane->end_answer();
    std::lock_guard lock(mutex_);
    slots_.erase(&slot);
    if (slot.fd >= 0)
        close(slot.fd);
    return slot.made_room;
}

bool ConnectionWatch::make_room(const Lane* lane)
{
    std::lock_guard lock(mutex_);
    Slot* oldest = nullptr;
    for (Slot* slot : slots_) {
        // Each of a lane's connections has the same time for its request:
        // the earliest deadline is the longest wait.
        const bool waits = slot->lane == lane && slot->fd >= 0 && !slot->ended
                           && slot->deadline != Clock::time_point::max();
        if (waits && (oldest == nullptr || slot->deadline < oldest->deadline))
            oldest = slot;
    }
    if (oldest == nullptr)
        return false;
    ::shutdown(oldest->fd, SHUT_RDWR);
    oldest->ended = true;
    oldest->made_room = true;
    return true;
}

void ConnectionWatch::request_arrived()
{
    auto* slot = static_cast<Slot*>(current_slot);
    if (slot == nullptr)
        return;
    {
        std::lock_guard lock(mutex_);
        slot->deadline = Clock::time_point::max();
    }
    if (slot->lane != nullptr && !slot->answering) {
        slot->lane->begin_answer();
        slot->answering = true;
    }
}

void ConnectionWatch::answer_sent(bool end)
{
    auto* slot = static_cast<Slot*>(current_slot);
    if (slot == nullptr)
        return;
    if (slot->answering) {
        slot->lane->end_answer();
        slot->answering = false;
    }
    std::lock_guard lock(mutex_);
    if (end || slot->mode != Mode::serve) {
        if (slot->fd >= 0 && !slot->ended)
            ::shutdown(slot->fd, SHUT_RDWR);
        slot->ended = true;
        return;
    }
    slot->deadline = Clock::now() + request_time_;
}

bool ConnectionWatch::refusing() const
{
    const auto* slot = static_cast<const Slot*>(current_slot);
    return slot != nullptr && slot->mode == Mode::refuse;
}

void ConnectionWatch::close_all()
{
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (Slot* slot : slots_) {
        if (slot->fd >= 0 && !slot->ended)
            ::shutdown(slot->fd, SHUT_RDWR);
        slot->ended = true;
    }
}

void ConnectionWatch::enforce_deadlines()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, std::chrono::milliseconds(100));
        const auto now = Clock::now();
        for (Slot* slot : slots_) {
            if (slot->fd >= 0 && !slot->ended && now >= slot->deadline) {
                ::shutdown(slot->fd, SHUT_RDWR);
                slot->ended = true;
            }
        }
    }
}

} // namespace quenmark::server
