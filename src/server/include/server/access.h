// Who may make short links on the local server, and how many: only the
// user's own programs, which know the token of its data folder
// (needs_token), and no client more new links than a real batch ever asks
// for. Following a short link needs neither.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quenmark::server
{

// A new token: 64 hexadecimal digits from 32 random bytes (OpenSSL's
// generator); empty when it fails.
[[nodiscard]] std::string make_token();

// How many new links (a link the server did not hold yet) one client may
// add: bursts of up to `burst`, then `per_second`; and at most `per_day` in
// any 24 hours. A link asked for again adds nothing and is always answered.
struct NewLinkLimits {
    double burst = 10000;
    double per_second = 1000;
    double per_day = 100000;
};

// What each client has left of its new links, by its address. Safe from
// any thread.
class NewLinkBudget
{
  public:
    using Clock = std::chrono::steady_clock;

    explicit NewLinkBudget(NewLinkLimits limits) : limits_(limits) {}

    // Takes one new link from the budget of `client` at `now`: empty when
    // it may add it, else why not (nothing is taken then). A refused client
    // may add one more within a second or so.
    [[nodiscard]] std::string take(const std::string& client, Clock::time_point now);

  private:
    // Two buckets, each refilled at its rate up to its size.
    struct Left {
        double burst;
        double day;
        Clock::time_point at;
    };
    // `left` refilled up to `now`.
    [[nodiscard]] Left refilled(Left left, Clock::time_point now) const;

    const NewLinkLimits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Left> clients_;
};

} // namespace quenmark::server
