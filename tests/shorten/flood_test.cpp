// A batch against a flood limit that says nothing of how long to wait:
// the waits start short, and the batch keeps the pace that worked.
#include "services/services_file.h"
#include "shorten/batch.h"
#include "support/local_https_server.h"
#include "support/recording_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>

namespace quenmark::shorten {
namespace {

using Clock = std::chrono::steady_clock;

const server::TlsIdentity& identity()
{
    static const server::TlsIdentity made = server::make_tls_identity("Quenmark flood test CA");
    return made;
}

// A YOURLS-like server that takes a new link only `window` after the last
// one it took, and otherwise answers 429 with its flood page, without
// Retry-After.
class FloodServer {
public:
    explicit FloodServer(std::chrono::milliseconds window)
        : window_(window), server_(identity(), [this](httplib::Server& s) {
              s.Post("/yourls-api.php", [this](const httplib::Request& request, httplib::Response& response) {
                  const std::lock_guard lock(mutex_);
                  const Clock::time_point now = Clock::now();
                  if (last_ && now - *last_ < window_) {
                      ++refused_;
                      response.status = 429;
                      response.set_content("<!DOCTYPE html><html><head><title>Links</title></head><body>"
                                           "<p>Too many URLs added too fast. Slow down please.</p></body></html>",
                                           "text/html");
                      return;
                  }
                  last_ = now;
                  const std::string link = request.get_param_value("url");
                  response.set_content(R"({"status":"success","shorturl":"https://s.example/)"
                                           + link.substr(link.rfind('/') + 1) + "\"}",
                                       "application/json");
              });
          })
    {
    }

    [[nodiscard]] ServiceSpec row() const
    {
        const std::string file = R"({"services": [{"number": 1, "caption": "y", "failure_tag": "y", "ca_file": ")"
                                 + dir_.write("ca.pem", identity().ca_certificate).string()
                                 + R"(", "preset": "yourls", "signature": "s1gn", "base_url": ")" + server_.url("")
                                 + "\"}]}";
        const services::ParseResult parsed = services::parse_services(file, "t.json", services::FileKind::user);
        EXPECT_TRUE(parsed.ok()) << parsed.error->message();
        return parsed.ok() ? make_service_row(parsed.rows.front()) : ServiceSpec{};
    }

    [[nodiscard]] bool valid() const { return server_.valid(); }
    [[nodiscard]] int refused() const
    {
        const std::lock_guard lock(mutex_);
        return refused_;
    }

private:
    std::chrono::milliseconds window_;
    test_support::TempDir dir_;
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> last_;
    int refused_ = 0;
    test_support::LocalHttpsServer server_;
};

TEST(Flood, TheBatchKeepsThePaceThatWorked)
{
    // 300 ms between links, waits of 100 ms a "second": the second link
    // waits 100 then 200 ms and goes through; the others keep that gap.
    FloodServer server(std::chrono::milliseconds(300));
    ASSERT_TRUE(server.valid());
    std::vector<std::string> entries;
    for (int i = 1; i <= 8; ++i)
        entries.push_back("http://a.example/" + std::to_string(i));
    test_support::RecordingSink sink;
    const std::vector<LinkRecord> records =
        run_batch({.row = server.row(), .entries = entries}, sink, {},
                  {.rate_limit_second = std::chrono::milliseconds(100), .jobs = 1});
    ASSERT_EQ(records.size(), 8u);
    for (const LinkRecord& record : records)
        EXPECT_EQ(record.state, RecordState::succeeded) << record.number << ": " << record.reason;
    // Fixed waits would meet the limit once for every link after the first.
    EXPECT_LE(server.refused(), 4);
    EXPECT_EQ(records[1].attempts, 3);
}

} // namespace
} // namespace quenmark::shorten
