// Several requests in flight at once: records and lines keep the order of
// the entries whatever order the answers come in, and one job sends
// exactly what a batch always sent, one request after another.
#include "shorten/batch.h"
#include "support/local_https_server.h"
#include "support/recording_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace quenmark::shorten {
namespace {

class Parallel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.valid());
        const std::string file = R"({"services": [{"number": 6, "caption": "c", "failure_tag": "t", "max_parallel": 8,
            "ca_file": ")" + dir.write("ca.pem", identity().ca_certificate).string()
                                 + R"(", "request": {"url": ")" + server.url("/make?u={url}")
                                 + R"("}, "answer": {"json_pointer": "/short"}}]})";
        const services::ParseResult parsed = services::parse_services(file, "t.json", services::FileKind::user);
        ASSERT_TRUE(parsed.ok()) << parsed.error->message();
        row = make_service_row(parsed.rows.front());
    }

    static const server::TlsIdentity& identity()
    {
        static const server::TlsIdentity made = server::make_tls_identity("Quenmark parallel test CA");
        return made;
    }

    // Answers after a random wait, with the link's last path part as the
    // short link's code; "bad" answers without one.
    void routes(httplib::Server& s)
    {
        s.Get("/make", [this](const httplib::Request& request, httplib::Response& response) {
            const int now = ++in_flight;
            for (int seen = most_in_flight.load(); now > seen && !most_in_flight.compare_exchange_weak(seen, now);) {
            }
            thread_local std::minstd_rand random(std::random_device{}());
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 25));
            const std::string link = request.get_param_value("u");
            const std::string code = link.substr(link.rfind('/') + 1);
            // Links past `held_after` wait until released.
            if (std::atoi(code.c_str()) > held_after) {
                while (!released)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            response.set_content(code == "bad" ? "{}" : R"({"short":"https://s.example/)" + code + "\"}",
                                 "application/json");
            --in_flight;
        });
    }

    test_support::TempDir dir;
    std::atomic<int> held_after = 1 << 30;
    std::atomic<bool> released = false;
    std::atomic<int> in_flight = 0;
    std::atomic<int> most_in_flight = 0;
    test_support::LocalHttpsServer server{identity(), [this](httplib::Server& s) { routes(s); }};
    ServiceSpec row;
    test_support::RecordingSink sink;
};

TEST_F(Parallel, LinesKeepTheOrderOfTheEntries)
{
    std::vector<std::string> entries;
    for (int i = 1; i <= 60; ++i)
        entries.push_back(i % 7 == 0 ? std::string() : i % 11 == 0 ? "http://a.example/bad" : "http://a.example/" + std::to_string(i));
    const std::vector<LinkRecord> records = run_batch({.row = row, .entries = entries}, sink, {});
    EXPECT_GT(most_in_flight.load(), 1);
    EXPECT_LE(most_in_flight.load(), 8);
    const std::vector<LinkRecord> reported = sink.records();
    ASSERT_EQ(reported.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const LinkRecord& record = records[i];
        EXPECT_EQ(reported[i].number, record.number);
        EXPECT_EQ(record.link, entries[static_cast<std::size_t>(record.number - 1)]);
        if (record.number % 11 == 0) {
            EXPECT_EQ(record.line, failure_line(row, record.number, record.link));
        } else {
            EXPECT_EQ(record.line, "https://s.example/" + std::to_string(record.number) + "\r\n");
        }
    }
    // Progress counts every entry that ended, one at a time.
    const auto progress = sink.progress();
    ASSERT_EQ(progress.size(), records.size() + 1);
    for (std::size_t i = 0; i < progress.size(); ++i)
        EXPECT_EQ(progress[i], std::make_pair(static_cast<int>(i), static_cast<int>(records.size())));
}

TEST_F(Parallel, OneJobSendsOneRequestAfterAnotherInOrder)
{
    std::vector<std::string> entries;
    for (int i = 1; i <= 12; ++i)
        entries.push_back("http://a.example/" + std::to_string(i));
    (void)run_batch({.row = row, .entries = entries}, sink, {}, {.jobs = 1});
    EXPECT_EQ(most_in_flight.load(), 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), entries.size());
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].target, "/make?u=http%3A%2F%2Fa.example%2F" + std::to_string(i + 1));
}

// -j is no more than the row allows: a server may race itself over
// parallel requests. The bundled server never does.
TEST_F(Parallel, TheRowsMaxParallelIsTheMostJobs)
{
    std::vector<std::string> entries;
    for (int i = 1; i <= 40; ++i)
        entries.push_back("http://a.example/" + std::to_string(i));
    row.max_parallel = 3;
    const std::vector<LinkRecord> records = run_batch({.row = row, .entries = entries}, sink, {}, {.jobs = 12});
    EXPECT_EQ(records.size(), entries.size());
    EXPECT_GT(most_in_flight.load(), 1);
    EXPECT_LE(most_in_flight.load(), 3);
    EXPECT_EQ(most_jobs(row), 3);
    row.bundled_server = true;
    EXPECT_EQ(most_jobs(row), 16);
}

TEST_F(Parallel, AStopKeepsWhatEndedAndReachesNothingMore)
{
    std::vector<std::string> entries;
    for (int i = 1; i <= 100; ++i)
        entries.push_back("http://a.example/" + std::to_string(i));
    held_after = 30; // the batch cannot end before the stop
    std::stop_source stop;
    std::vector<LinkRecord> records;
    std::thread batch([&] { records = run_batch({.row = row, .entries = entries}, sink, stop.get_token()); });
    while (sink.records().size() < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
    batch.join();
    released = true;
    const std::vector<LinkRecord> reported = sink.records();
    int ended = 0;
    for (const LinkRecord& record : records)
        ended += record.state != RecordState::unreached ? 1 : 0;
    EXPECT_GE(ended, 20);
    EXPECT_LE(ended, 30);
    // Every entry reported once, in order, as the batch left it.
    ASSERT_EQ(reported.size(), records.size());
    for (std::size_t i = 0; i < reported.size(); ++i) {
        EXPECT_EQ(reported[i].number, static_cast<int>(i + 1));
        EXPECT_EQ(reported[i].state, records[i].state);
    }
}

} // namespace
} // namespace quenmark::shorten
