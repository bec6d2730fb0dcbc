// Who may make links on the local server, and how many: the token of its
// user's programs, and each client's budget of new links.
#include "http/web_request.h"
#include "platform/files.h"
#include "server/access.h"
#include "server/shortener_server.h"
#include "shorten/shorten_one.h"
#include "support/local_shortener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace quenmark::server
{
namespace
{

using test_support::LocalShortener;

// Another user of the machine reaches the server's ports but cannot read
// its data folder: without the token nothing is made, and the row says
// why; a short link made by the user's own program opens for anyone.
TEST(Token, OnlyTheUsersOwnProgramsMakeLinksAndEveryoneFollowsThem)
{
    const test_support::TempDir data;
    ShortenerServer server(LocalShortener().services(),
                           {.data_dir = data.path(), .require_token = true});
    const Status started = server.start();
    ASSERT_TRUE(started) << started.error().reason;
    const std::string file = services::token_file(data.path().string());
    const std::string token = read_file(file, 4096).value_or("");
    ASSERT_EQ(token.size(), 65u) << token;
    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const ServiceEndpoint& endpoint = server.services().services[2];
    shorten::ServiceSpec row = shorten::make_service_row(
        endpoint.interface, 3, endpoint.host, endpoint.target_code, endpoint.failure_tag);
    row.bundled_server = true;
    row.ca_file = server.ca_file().string();
    row.secrets = {token.substr(0, 64)}; // as the programs send it
    const std::string header = std::string(services::token_header) + ": ";
    const struct {
        std::string headers;
        int status;
        const char* says; // in the reason; empty for a link made
    } cases[] = {
        {"", 401, "the request has no X-Quenmark-Token header"},
        {header + std::string(64, '0'), 403, "does not hold this server's token"},
        {header + token.substr(0, 63), 403, "does not hold this server's token"},
        {header + token.substr(0, 64), 200, ""},
    };
    std::string short_link;
    for (const auto& c : cases) {
        row.headers = c.headers;
        const auto object = http::create_http_object({.share_connections = false});
        const shorten::LinkOutcome outcome =
            shorten::shorten_one(row, "http://a.example/mine", object.get());
        EXPECT_EQ(outcome.status, c.status) << c.headers;
        EXPECT_EQ(outcome.ok, *c.says == '\0') << c.headers << ": " << outcome.reason;
        EXPECT_NE(outcome.reason.find(c.says), std::string::npos) << outcome.reason;
        EXPECT_FALSE(outcome.key_refused) << "no key of the user's was refused";
        if (outcome.ok)
            short_link = row.short_link_base + outcome.value;
    }
    int status = 0;
    const auto object = http::create_http_object({.share_connections = false});
    (void)http::web_request({.url = short_link,
                             .status = &status,
                             .redirects = http::Redirects::none,
                             .http_object = object.get(),
                             .ca_file = row.ca_file});
    EXPECT_EQ(status, 302) << short_link;
}

// One client's budget over time: a burst, the rate after it, and the day's
// total; another client has its own.
TEST(NewLinks, EachClientHasABurstARateAndADailyTotal)
{
    NewLinkBudget budget({.burst = 3, .per_second = 1, .per_day = 5});
    const NewLinkBudget::Clock::time_point start{};
    const struct {
        double at_s;
        const char* client;
        const char* refused; // in the reason; empty when it may add the link
    } steps[] = {
        {0, "a", ""},          {0, "a", ""},
        {0, "a", ""},          {0, "a", "at once"},         // the burst is spent
        {0, "b", ""},                                       // another client is not
        {0.5, "a", "at once"},                              // half a link back
        {1, "a", ""},                                       // one a second after the burst
        {1, "a", "at once"},   {60, "a", ""},               // the burst is back, not the day
        {60, "a", "in a day"}, {60 + 86400 / 5.0, "a", ""}, // a fifth of a day gives one back
    };
    for (const auto& step : steps) {
        const auto now = start + std::chrono::duration_cast<NewLinkBudget::Clock::duration>(
                                     std::chrono::duration<double>(step.at_s));
        const std::string refused = budget.take(step.client, now);
        if (*step.refused == '\0')
            EXPECT_EQ(refused, "") << step.client << " at " << step.at_s << " s";
        else
            EXPECT_NE(refused.find(step.refused), std::string::npos)
                << step.client << " at " << step.at_s << " s: " << refused;
    }
}

// A client past its budget is told to slow down, as a service would tell
// it; a link it made before is still answered.
TEST(NewLinks, PastTheBudgetTheServerAsksToSlowDownAndStillAnswersKnownLinks)
{
    ServerLimits limits;
    limits.new_links = {.burst = 2, .per_second = 0.001, .per_day = 1000};
    const LocalShortener local(0, true, limits);
    ASSERT_TRUE(local.valid());
    const auto shorten = [&](const std::string& link) {
        const auto object = http::create_http_object({.share_connections = false});
        return shorten::shorten_one(local.row(5), link, object.get());
    };
    EXPECT_TRUE(shorten("http://a.example/1").ok);
    EXPECT_TRUE(shorten("http://a.example/2").ok);
    const shorten::LinkOutcome third = shorten("http://a.example/3");
    EXPECT_EQ(third.status, 429);
    EXPECT_EQ(third.error, ErrorKind::rate_limited);
    EXPECT_TRUE(third.retry_after.has_value());
    EXPECT_NE(third.message.find("more than 2 new links at once"), std::string::npos)
        << third.message;
    EXPECT_TRUE(shorten("http://a.example/1").ok) << "nothing new";
}

} // namespace
} // namespace quenmark::server
