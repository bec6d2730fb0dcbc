// A key the service refuses ends quenmark-cli's batch: the requests in
// flight end, nothing more is sent, and the run says so once.
#include "cli/run.h"
#include "records/records.h"
#include "support/local_https_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quenmark::cli {
namespace {

using shorten::RecordState;

const server::TlsIdentity& identity()
{
    static const server::TlsIdentity made = server::make_tls_identity("Quenmark refused key test CA");
    return made;
}

TEST(RefusedKey, TheBatchStopsAfterTheRequestsInFlight)
{
    const std::string key = "k3y-0f-the-row";
    // Link 2 is refused at once; the others are held until some time after
    // that, so that the refusal comes while they are still in flight.
    std::atomic<bool> refused = false;
    test_support::LocalHttpsServer server(identity(), [&key, &refused](httplib::Server& s) {
        s.Get("/make", [&key, &refused](const httplib::Request& request, httplib::Response& response) {
            const std::string link = request.get_param_value("u");
            const std::string code = link.substr(link.rfind('/') + 1);
            if (code == "2") {
                response.status = 401;
                response.set_content(R"({"message":"no such key: )" + key + "\"}", "application/json");
                refused = true;
                return;
            }
            for (int waited = 0; !refused && waited < 5000; waited += 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            response.set_content(R"({"short":"https://s.example/)" + code + "\"}", "application/json");
        });
    });
    ASSERT_TRUE(server.valid());
    const test_support::TempDir dir;
    const std::string file = R"({"services": [{"number": 2, "caption": "mine", "failure_tag": "mine", "max_parallel": 4, "ca_file": ")"
                             + dir.write("ca.pem", identity().ca_certificate).string() + R"(", "request": {"url": ")"
                             + server.url("/make?u={url}") + R"(", "headers": ["Authorization: Bearer )" + key
                             + R"("]}, "answer": {"json_pointer": "/short"}}]})";
    const services::ParseResult parsed = services::parse_services(file, "t.json", services::FileKind::user);
    ASSERT_TRUE(parsed.ok()) << parsed.error->message();

    std::string input;
    for (int i = 1; i <= 50; ++i)
        input += "http://a.example/" + std::to_string(i) + "\n";
    const std::filesystem::path in = dir.write("links.txt", input);
    const ParsedOptions options = parse_options({"--service", "2", "--jobs", "4", "--format", "jsonl", in.c_str()});
    ASSERT_FALSE(options.error) << *options.error;
    RunContext context;
    context.catalogue = shorten::with_rows(shorten::built_in_catalogue(), parsed.rows);
    std::string out;
    std::string err;
    context.streams.output = [&out](std::string_view piece) -> Status {
        out += piece;
        return {};
    };
    context.streams.error = [&err](std::string_view piece) { err += piece; };

    EXPECT_EQ(run(options.options, context), exit_some_failed);

    EXPECT_LE(server.requests().size(), 5u);
    const Result<records::RecordsRead> read = records::read_records(out);
    ASSERT_TRUE(read.ok()) << read.error().reason;
    ASSERT_EQ(read->records.size(), 50u);
    EXPECT_EQ(read->records[1].state, RecordState::failed);
    EXPECT_EQ(read->records[1].reason, "HTTP 401: no such key: ***");
    int unreached = 0;
    for (const shorten::LinkRecord& record : read->records) {
        if (record.state != RecordState::unreached)
            continue;
        ++unreached;
        EXPECT_GE(record.number, 5);
        EXPECT_EQ(record.reason, "服务拒绝了密钥，未发送") << record.number;
    }
    EXPECT_GE(unreached, 45);
    // One line for the whole batch, the refused link's reason in it.
    EXPECT_EQ(err, "quenmark-cli: service 2 refused its key (HTTP 401: no such key: ***); no more links were sent\n");
    EXPECT_EQ(out.find(key), std::string::npos);
}

} // namespace
} // namespace quenmark::cli
