#include "server/access.h"

#include <openssl/rand.h>

#include <algorithm>

namespace quenmark::server
{
namespace
{

// Clients remembered at most; past that, those with nothing taken from
// their budget are forgotten.
constexpr std::size_t most_clients = 1024;

constexpr double seconds_a_day = 24 * 60 * 60;

} // namespace

std::string make_token()
{
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 0x0F];
    }
    return token;
}

NewLinkBudget::Left NewLinkBudget::refilled(Left left, Clock::time_point now) const
{
    const double seconds = std::chrono::duration<double>(now - left.at).count();
    if (seconds <= 0)
        return left;
    left.burst = std::min(limits_.burst, left.burst + seconds * limits_.per_second);
    left.day = std::min(limits_.per_day, left.day + seconds * limits_.per_day / seconds_a_day);
    left.at = now;
    return left;
}

std::string NewLinkBudget::take(const std::string& client, Clock::time_point now)
{
    const std::lock_guard lock(mutex_);
    if (clients_.size() >= most_clients && !clients_.contains(client)) {
        std::erase_if(clients_, [&](const auto& entry) {
            const Left left = refilled(entry.second, now);
            return left.burst >= limits_.burst && left.day >= limits_.per_day;
        });
    }
    Left& left =
        clients_.try_emplace(client, Left{limits_.burst, limits_.per_day, now}).first->second;
    left = refilled(left, now);
    if (left.day < 1)
        return "more than " + std::to_string(static_cast<long long>(limits_.per_day)) +
               " new links in a day from this client";
    if (left.burst < 1)
        return "more than " + std::to_string(static_cast<long long>(limits_.burst)) +
               " new links at once from this client, and then more than " +
               std::to_string(static_cast<long long>(limits_.per_second)) + " a second";
    left.burst -= 1;
    left.day -= 1;
    return {};
}

} // namespace quenmark::server
