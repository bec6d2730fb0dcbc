// Hostile answers through a real batch: each link gives one failure line
// within its time-out, and the batch goes on to the next link.
#include "shorten/batch.h"
#include "support/recording_sink.h"
#include "support/local_shortener.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quenmark::shorten {
namespace {

using quenmark::test_support::RecordingSink;
using quenmark::test_support::LocalShortener;
using Clock = std::chrono::steady_clock;

TEST(HostileAnswers, EachGivesAFailureLineWithinItsTimeOut)
{
    LocalShortener local;
    ASSERT_TRUE(local.valid());
    const char* faults[] = {"timeout", "trickle", "endless", "reset", "garbage", "crlf", "headers", "redirect"};
    for (const char* fault : faults) {
        for (const int n : {1, 3}) {
            RecordingSink sink;
            const std::string link = std::string("http://a.example/?quenmark-fault=") + fault;
            const auto started = Clock::now();
            (void)run_batch({.row = local.row(n), .entries = {link, "http://a.example/fine"}}, sink, {},
                            {.timeout_s = 1});
            const auto took = Clock::now() - started;
            const auto lines = sink.lines();
            ASSERT_EQ(lines.size(), 2u) << fault;
            EXPECT_EQ(lines[0], failure_line(local.row(n), 1, link)) << fault << " through service " << n;
            EXPECT_EQ(lines[1].rfind("https://", 0), 0u) << fault << ": the next link still works";
            // Four one-second time-outs at most, and a little to spare.
            EXPECT_LT(took, std::chrono::seconds(6)) << fault;
        }
    }
}

TEST(HostileAnswers, AnUntrustedCertificateIsAFailure)
{
    LocalShortener local;
    ASSERT_TRUE(local.valid());
    const server::TlsIdentity stranger = server::make_tls_identity("Someone else");
    quenmark::test_support::TrustedAuthority trust(stranger.ca_certificate);
    RecordingSink sink;
    (void)run_batch({.row = local.row(3), .entries = {"http://a.example/"}}, sink, {});
    EXPECT_EQ(sink.lines(), (std::vector<std::string>{failure_line(local.row(3), 1, "http://a.example/")}));
}

// A link is echoed in failure lines and messages, which may reach a
// terminal: nothing in it may act there or turn the line around.
TEST(HostileLinks, AreEchoedWithoutWhatWouldAct)
{
    struct Case {
        const char* what;
        std::string link;
        std::string shown;
    };
    const Case cases[] = {
        {"a clear screen", "http://a.example/\x1B[2J\x1B[H", "http://a.example/[2J[H"},
        {"a terminal hyperlink", "http://a\x1B]8;;http://evil.example\x07.example/\x1B]8;;\x07",
         "http://a]8;;http://evil.example.example/]8;;"},
        {"a bidi override", "http://a.example/\u202Egpj.exe", "http://a.example/gpj.exe"},
        {"a line break", "http://a.example/\u2028x", "http://a.example/ x"},
    };
    const ServiceSpec row = make_service_row(services::Interface::code_query, 3, "s.example", "", "tag");
    for (const Case& c : cases) {
        EXPECT_EQ(shown_link(c.link), c.shown) << c.what;
        const std::string line = failure_line(row, 7, c.link);
        EXPECT_NE(line.find("[" + c.shown + "]"), std::string::npos) << c.what;
        EXPECT_EQ(line.find('\x1B'), std::string::npos) << c.what;
    }
    // A failure line keeps a long link whole; a message cuts it.
    const std::string long_link = "http://a.example/" + std::string(500, 'x');
    EXPECT_NE(failure_line(row, 1, long_link).find(long_link), std::string::npos);
    EXPECT_LE(shown_link(long_link).size(), 203u);
}

} // namespace
} // namespace quenmark::shorten
