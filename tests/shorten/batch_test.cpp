// The batch against the local shortening server.
#include "shorten/batch.h"
#include "shorten/command.h"
#include "support/local_shortener.h"
#include "support/raw_http_server.h"
#include "support/recording_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quenmark::shorten {
namespace {

using quenmark::test_support::LocalShortener;
using quenmark::test_support::RecordingSink;

const std::string lead = "转换失败 #编号";

class Batch : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(local.valid()); }

    std::vector<std::string> run(int service, const std::vector<std::string>& entries, BatchOptions options = {}, bool pause = false)
    {
        (void)run_batch({.row = local.row(service), .entries = entries, .pause = pause}, sink, {}, options);
        return sink.lines();
    }

    LocalShortener local;
    RecordingSink sink;
};

TEST_F(Batch, EveryServiceGivesAResultLinePerLink)
{
    for (int n = 1; n <= 6; ++n) {
        RecordingSink fresh;
        const std::vector<LinkRecord> records =
            run_batch({.row = local.row(n), .entries = {"http://a.example/one", "http://a.example/two"}}, fresh, {});
        const auto lines = fresh.lines();
        ASSERT_EQ(lines.size(), 2u) << "service " << n;
        const std::string origin = "https://" + local.services().services[static_cast<std::size_t>(n - 1)].host + "/";
        for (const std::string& line : lines) {
            // Escaped slashes come out plain; services 3 and 6 answer with
            // the code alone, which follows the base.
            EXPECT_EQ(line.rfind(origin, 0), 0u) << line;
            EXPECT_EQ(line.size(), origin.size() + 8 + 2) << line; // eight-character codes
            EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
            EXPECT_EQ(line.find('\\'), std::string::npos) << line;
        }
        EXPECT_NE(lines[0], lines[1]);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].number, 2);
        EXPECT_EQ(records[1].state, RecordState::succeeded);
        EXPECT_EQ(records[1].short_link + "\r\n", lines[1]);
        EXPECT_EQ(records[1].attempts, 1);
        EXPECT_EQ(fresh.progress(), (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
    }
}

TEST_F(Batch, FailureLinesCarryTheEntrysNumberAndTheServicesLead)
{
    const std::vector<std::string> entries = {"", "http://a.example/?quenmark-fault=fail", "", "ftp://x",
                               "http://a.example/ok"};
    struct Case {
        int service;
        std::string lead;
    };
    for (const Case& c : {Case{1, lead}, Case{2, lead}, Case{3, lead}, Case{4, lead + " "},
                          Case{5, lead + " "}, Case{6, lead + " "}}) {
        RecordingSink fresh;
        const ServiceSpec& row = local.row(c.service);
        (void)run_batch({.row = row, .entries = entries}, fresh, {});
        const auto lines = fresh.lines();
        ASSERT_EQ(lines.size(), 3u) << "service " << c.service; // empty entries give no line
        EXPECT_EQ(lines[0], c.lead + "2 [http://a.example/?quenmark-fault=fail] " + row.failure_tag + " \r\n");
        EXPECT_EQ(lines[1], c.lead + "4 [ftp://x] " + row.failure_tag + " \r\n");
        EXPECT_EQ(lines[2].rfind("https://", 0), 0u) << lines[2];
    }
}

TEST_F(Batch, AnswersThatCannotBeShortLinksAreFailures)
{
    // A short link with CR LF inside, an answer without markers, a dropped
    // connection.
    const std::vector<std::string> entries = {"http://a.example/?quenmark-fault=crlf",
                               "http://a.example/?quenmark-fault=garbage",
                               "http://a.example/?quenmark-fault=reset"};
    for (const int n : {1, 2, 3, 5}) {
        RecordingSink fresh;
        (void)run_batch({.row = local.row(n), .entries = entries}, fresh, {});
        const auto lines = fresh.lines();
        ASSERT_EQ(lines.size(), entries.size()) << "service " << n;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind(local.row(n).failure_lead + std::to_string(i + 1) + " [", 0), 0u)
                << "service " << n << ": " << lines[i];
        }
    }
}

TEST_F(Batch, AnAnswerThatNeverComesIsAFailureAfterTheTimeOut)
{
    const auto started = std::chrono::steady_clock::now();
    const auto lines = run(2, {"http://a.example/?quenmark-fault=timeout", "http://a.example/ok"},
                           {.timeout_s = 1});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], lead + "1 [http://a.example/?quenmark-fault=timeout] service_b \r\n");
    EXPECT_EQ(lines[1].rfind("https://", 0), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(Batch, PausesBetweenRequestsWhileTheBoxIsCheckedButNotAfterTheLast)
{
    const auto started = std::chrono::steady_clock::now();
    const auto lines = run(3, {"http://a.example/1", "", "http://a.example/2", "http://a.example/3"},
                           {.pause = std::chrono::milliseconds(300)}, true);
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));

    // After the last request there is nothing to wait for (the sink holds
    // the three lines before and one more).
    const auto alone = std::chrono::steady_clock::now();
    EXPECT_EQ(run(3, {"", "http://a.example/1", ""}, {.pause = std::chrono::seconds(30)}, true).size(), 4u);
    EXPECT_LT(std::chrono::steady_clock::now() - alone, std::chrono::seconds(20));
}

TEST_F(Batch, AStopAbortsTheRequestInProgressAndEndsTheBatch)
{
    std::stop_source stop;
    std::vector<LinkRecord> records;
    std::thread worker([&] {
        records = run_batch({.row = local.row(3),
                             .entries = {"http://a.example/ok", "http://a.example/?quenmark-fault=timeout",
                                         "http://a.example/next"}},
                            sink, stop.get_token());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    // The line shown stays; the link in flight and the one not reached get
    // none, but are reported unreached, in order, so that they are kept.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].state, RecordState::succeeded);
    EXPECT_EQ(records[1].state, RecordState::unreached);
    EXPECT_EQ(records[2].state, RecordState::unreached);
    EXPECT_TRUE(records[2].line.empty());
    const std::vector<LinkRecord> reported = sink.records();
    ASSERT_EQ(reported.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reported[i].number, static_cast<int>(i + 1));
        EXPECT_EQ(reported[i].state, records[i].state);
    }
    EXPECT_EQ(reported[2].link, "http://a.example/next");
    EXPECT_EQ(reported[2].reason, "");
}

// A batch stopped before it sends anything, also while its row's server is
// still starting, reports every entry unreached, from the first, and
// sends nothing and tells of no failure.
TEST_F(Batch, AStopBeforeTheFirstResultReportsEveryEntryUnreached)
{
    for (const bool starting : {false, true}) {
        RecordingSink fresh;
        std::stop_source stop;
        BatchInput input{.row = local.row(3),
                         .entries = {"http://a.example/1", "", "http://a.example/3"}};
        BatchOptions options;
        if (starting) {
            input.row.bundled_server = true;
            options.prepare = [&stop](ServiceSpec&, std::stop_token) -> Status {
                stop.request_stop();
                return fail(ErrorKind::aborted, "stopped");
            };
        } else {
            stop.request_stop();
        }
        const std::vector<LinkRecord> records = run_batch(input, fresh, stop.get_token(), options);
        const std::vector<LinkRecord> reported = fresh.records();
        ASSERT_EQ(reported.size(), 2u) << starting;
        EXPECT_EQ(reported[0].number, 1);
        EXPECT_EQ(reported[1].number, 3);
        for (const LinkRecord& record : reported)
            EXPECT_EQ(record.state, RecordState::unreached);
        EXPECT_EQ(records.size(), 2u);
        EXPECT_TRUE(fresh.problems().empty());
    }
}

TEST_F(Batch, NoEntriesReportNothingButTheirCount)
{
    EXPECT_TRUE(run(1, {"", ""}).empty());
    EXPECT_EQ(sink.progress(), (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST(ShortenCommand, TheBoxsEntriesShapedForTheChosenRow)
{
    LocalShortener local;
    ASSERT_TRUE(local.valid());
    const std::string box = " https://a.example/ \r\n\r\nb.example/\r\n";
    // No service chosen: shaped as the default row would, nothing to send.
    const BatchInput none = batch_for(local.catalogue(), 0, box, false);
    EXPECT_EQ(none.entries, (std::vector<std::string>{"https://a.example/", "", "http://b.example/"}));
    EXPECT_EQ(none.row.number, 0);
    // Service 4 takes the links as split, trimmed only.
    const BatchInput four = batch_for(local.catalogue(), 4, box, true);
    EXPECT_EQ(four.entries, (std::vector<std::string>{"https://a.example/", "", "b.example/"}));
    EXPECT_EQ(four.row.number, 4);
    EXPECT_TRUE(four.pause);
}

TEST_F(Batch, ARetryRunsOnlyTheEntriesAskedFor)
{
    const std::vector<std::string> entries = {"http://a.example/1", "", "http://a.example/3", "http://a.example/4"};
    const std::vector<LinkRecord> records = run_batch({.row = local.row(3), .entries = entries, .only = {1, 4}}, sink, {});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].number, 1);
    EXPECT_EQ(records[1].number, 4);
    EXPECT_EQ(records[1].link, "http://a.example/4");
}

TEST_F(Batch, AServerThatCannotStartFailsEveryEntryWithItsReason)
{
    ServiceSpec row = local.row(2);
    row.bundled_server = true;
    BatchOptions options;
    options.prepare = [](const ServiceSpec&, std::stop_token) -> Status {
        return fail(ErrorKind::io, "the local shortening server did not answer; see /x/server.log");
    };
    const std::vector<LinkRecord> records =
        run_batch({.row = row, .entries = {"http://a.example/1", "", "http://a.example/3"}}, sink, {}, options);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(sink.lines(), (std::vector<std::string>{failure_line(row, 1, "http://a.example/1"),
                                               failure_line(row, 3, "http://a.example/3")}));
    EXPECT_EQ(records[1].reason, "the local shortening server did not answer; see /x/server.log");
    EXPECT_EQ(sink.problems().size(), 1u);
    EXPECT_TRUE(local.valid()); // nothing was sent
}

// A row whose service is nowhere: any request it sent would fail.
ServiceSpec unreachable_row()
{
    return make_service_row(services::Interface::code_query, 3, "127.0.0.1:" + std::to_string(test_support::free_port()),
                            "", "nowhere");
}

TEST_F(Batch, KnownLinksAreAnsweredWithoutARequest)
{
    ServiceSpec row = unreachable_row();
    row.trust_reused = true; // the short links are not asked either
    const std::vector<LinkRecord> records =
        run_batch({.row = row,
                   .entries = {"http://a.example/1", "", "http://a.example/3", "http://a.example/1"},
                   .known = {{"http://a.example/1", "https://s.example/abc"}, {"http://other.example/", "x"}}},
                  sink, {});
    ASSERT_EQ(records.size(), 3u);
    for (const std::size_t i : {0u, 2u}) {
        EXPECT_EQ(records[i].state, RecordState::succeeded);
        EXPECT_TRUE(records[i].reused);
        EXPECT_EQ(records[i].short_link, "https://s.example/abc");
        EXPECT_EQ(records[i].line, "https://s.example/abc\r\n");
        EXPECT_EQ(records[i].reason, reused_reason);
        EXPECT_EQ(records[i].attempts, 0);
    }
    EXPECT_EQ(records[1].state, RecordState::failed); // sent, to nowhere
    EXPECT_FALSE(records[1].reused);
    EXPECT_EQ(sink.lines(), (std::vector<std::string>{"https://s.example/abc\r\n", failure_line(row, 3, "http://a.example/3"),
                                                      "https://s.example/abc\r\n"}));
    EXPECT_EQ(sink.progress().back(), (std::pair<int, int>{3, 3}));
}

TEST_F(Batch, ALinkThatComesAgainIsSentOnce)
{
    const std::vector<std::string> entries = {"http://a.example/1", "http://a.example/2", "", "http://a.example/1",
                                              "ftp://x", "HTTP://a.example/1", "ftp://x", "http://a.example/2"};
    for (const int jobs : {1, 3}) {
        RecordingSink fresh;
        const ServiceSpec& row = local.row(3);
        const std::vector<LinkRecord> records = run_batch({.row = row, .entries = entries}, fresh, {}, {.jobs = jobs});
        ASSERT_EQ(records.size(), 7u);
        int attempts = 0;
        for (const LinkRecord& record : records)
            attempts += record.attempts;
        EXPECT_EQ(attempts, 3) << jobs << " jobs"; // 1, 2 and HTTP://a.example/1
        struct Repeat {
            std::size_t place;
            std::size_t first;
            int number;
            std::string reason;
        };
        for (const Repeat& r : {Repeat{2, 0, 4, "与第 1 条相同"}, Repeat{5, 3, 7, "与第 5 条相同：" + std::string(web_links_only)},
                                Repeat{6, 1, 8, "与第 2 条相同"}}) {
            const LinkRecord& repeat = records[r.place];
            const LinkRecord& first = records[r.first];
            EXPECT_EQ(repeat.number, r.number);
            EXPECT_EQ(repeat.repeat_of, first.number);
            EXPECT_EQ(repeat.state, first.state);
            EXPECT_EQ(repeat.short_link, first.short_link);
            EXPECT_EQ(repeat.reason, r.reason);
            EXPECT_EQ(repeat.attempts, 0);
            EXPECT_EQ(repeat.line, first.state == RecordState::succeeded ? first.line
                                                                        : failure_line(row, r.number, repeat.link));
        }
        EXPECT_NE(records[4].short_link, records[0].short_link); // another link, byte for byte
        EXPECT_EQ(records[4].repeat_of, 0);
        EXPECT_EQ(fresh.records().size(), 7u);
        EXPECT_EQ(fresh.progress().back(), (std::pair<int, int>{7, 7}));
    }
}

TEST_F(Batch, ABundledRowPreparesOnlyForALinkItMustSend)
{
    ServiceSpec row = unreachable_row();
    row.bundled_server = true;
    struct Case {
        std::vector<std::string> entries;
        bool prepared;
    };
    for (const Case& c : {Case{{"http://a.example/1"}, false}, Case{{"http://a.example/1", "http://a.example/2"}, true}}) {
        bool prepared = false;
        BatchOptions options;
        options.prepare = [&prepared](const ServiceSpec&, std::stop_token) -> Status {
            prepared = true;
            return fail(ErrorKind::io, "the server did not start");
        };
        RecordingSink fresh;
        const std::vector<LinkRecord> records =
            run_batch({.row = row, .entries = c.entries, .known = {{"http://a.example/1", "https://s.example/k"}}}, fresh,
                      {}, options);
        EXPECT_EQ(prepared, c.prepared);
        ASSERT_EQ(records.size(), c.entries.size());
        // The server's failure fails only what it would have had to send.
        EXPECT_TRUE(records[0].reused);
        EXPECT_EQ(records[0].state, RecordState::succeeded);
        if (c.prepared) {
            EXPECT_EQ(records[1].state, RecordState::failed);
            EXPECT_EQ(records[1].reason, "the server did not start");
        }
    }
}

TEST_F(Batch, AKnownLinkIsTakenOnlyWhileItsShortLinkStillRedirectsToIt)
{
    const ServiceSpec& row = local.row(1);
    const std::vector<LinkRecord> first =
        run_batch({.row = row, .entries = {"http://a.example/kept"}}, sink, {});
    ASSERT_EQ(first.at(0).state, RecordState::succeeded);
    const std::string kept = first[0].short_link;
    const std::string origin = kept.substr(0, kept.rfind('/') + 1);

    RecordingSink again;
    const std::vector<LinkRecord> records = run_batch(
        {.row = row,
         .entries = {"http://a.example/kept", "http://a.example/gone", "http://a.example/moved"},
         .known = {{"http://a.example/kept", kept},
                   {"http://a.example/gone", origin + "nosuchcode"}, // the service forgot it
                   {"http://a.example/moved", kept}}},               // it leads elsewhere
        again, {}, {.jobs = 2});
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0].reused);
    EXPECT_EQ(records[0].short_link, kept);
    EXPECT_EQ(records[0].attempts, 0);
    for (const std::size_t i : {1u, 2u}) {
        EXPECT_EQ(records[i].state, RecordState::succeeded) << i;
        EXPECT_FALSE(records[i].reused) << i;
        EXPECT_EQ(records[i].attempts, 1) << i;
        EXPECT_NE(records[i].short_link, kept) << i;
        EXPECT_EQ(records[i].reason.rfind(stale_reused_lead, 0), 0u) << records[i].reason;
    }
    EXPECT_NE(records[1].reason.find("HTTP 404"), std::string::npos) << records[1].reason;
    EXPECT_NE(records[2].reason.find("HTTP 302: → http://a.example/kept"), std::string::npos)
        << records[2].reason;

    // A row that trusts its history takes even the forgotten one.
    ServiceSpec trusting = row;
    trusting.trust_reused = true;
    RecordingSink trusted;
    const std::vector<LinkRecord> taken =
        run_batch({.row = trusting,
                   .entries = {"http://a.example/gone"},
                   .known = {{"http://a.example/gone", origin + "nosuchcode"}}},
                  trusted, {});
    EXPECT_TRUE(taken.at(0).reused);
}

TEST(ReuseCheck, ARelativeLocationCountsFromTheShortLink)
{
    struct Case {
        std::string_view location, base, resolved;
    };
    for (const Case& c :
         {Case{"https://b.example/x", "http://s.example/k", "https://b.example/x"},
          Case{"//b.example/x", "https://s.example/k", "https://b.example/x"},
          Case{"/404", "https://s.example:3443/rvGBEt?x=/y", "https://s.example:3443/404"},
          Case{"/404", "https://s.example", "https://s.example/404"},
          Case{"other", "https://s.example/a/k?q=/z", "https://s.example/a/other"},
          Case{"other", "https://s.example?q", "https://s.example/other"}})
        EXPECT_EQ(resolved_location(c.location, c.base), c.resolved)
            << c.location << " from " << c.base;

    test_support::RawHttpServer server(test_support::RawHttpServer::answer(
        "HTTP/1.1 302 Found\r\nLocation: /404\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_TRUE(server.valid());
    const ServiceSpec row = unreachable_row();
    EXPECT_TRUE(check_reused(row, server.url("/k"), server.url("/404")).still_redirects);
    const ReuseCheck gone = check_reused(row, server.url("/k"), "http://a.example/");
    EXPECT_FALSE(gone.still_redirects);
    EXPECT_EQ(gone.answer, "HTTP 302: → /404");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].rfind("HEAD /k ", 0), 0u) << server.requests()[0];
}

} // namespace
} // namespace quenmark::shorten
