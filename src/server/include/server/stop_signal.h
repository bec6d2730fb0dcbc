// Waits that end early once the local server stops.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quenmark::server {

// Safe from any thread.
class StopSignal {
public:
    // Waits `ms` milliseconds, or less when stop() comes first.
    void wait(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, until, [this] { return stopping_.load(); });
    }

    // Ends every wait, now and from now on.
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
    }

    [[nodiscard]] bool stopping() const { return stopping_; }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stopping_ = false;
};

} // namespace quenmark::server
