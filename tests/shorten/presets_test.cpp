// Rows from a user's services file against loopback servers that answer
// as those services document: the requests each preset sends, how each
// answer is read, and rate limits.
#include "services/services_file.h"
#include "shorten/batch.h"
#include "shorten/shorten_one.h"
#include "support/local_https_server.h"
#include "support/recording_sink.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

namespace quenmark::shorten {
namespace {

using test_support::LocalHttpsServer;
using test_support::RecordedRequest;
using test_support::TempDir;

const server::TlsIdentity& identity()
{
    static const server::TlsIdentity made = server::make_tls_identity("Quenmark preset test CA");
    return made;
}

struct Answer {
    int status = 200;
    std::string type = "application/json";
    std::string body;
    std::multimap<std::string, std::string> headers;
};

// Answers every request with the next queued answer (the last one again
// once the queue is down to one).
class ScriptedServer {
public:
    ScriptedServer()
        : server_(identity(), [this](httplib::Server& s) {
              const auto answer = [this](const httplib::Request&, httplib::Response& response) {
                  const std::lock_guard lock(mutex_);
                  const Answer next = answers_.empty() ? Answer{404} : answers_.front();
                  if (answers_.size() > 1)
                      answers_.pop_front();
                  response.status = next.status;
                  for (const auto& [name, value] : next.headers)
                      response.set_header(name, value);
                  response.set_content(next.body, next.type);
              };
              s.Get(".*", answer);
              s.Post(".*", answer);
          })
    {
        ca_file_ = trust_dir_.write("ca.pem", identity().ca_certificate);
    }

    void queue(std::vector<Answer> answers)
    {
        const std::lock_guard lock(mutex_);
        answers_.assign(answers.begin(), answers.end());
    }

    [[nodiscard]] bool valid() const { return server_.valid(); }
    [[nodiscard]] std::string base() const { return server_.url(""); }
    [[nodiscard]] std::vector<RecordedRequest> requests() const { return server_.requests(); }
    [[nodiscard]] const std::string& ca_file() const { return ca_file_; }

private:
    TempDir trust_dir_;
    std::string ca_file_;
    std::mutex mutex_;
    std::deque<Answer> answers_;
    LocalHttpsServer server_;
};

const services::Environment environment = [](std::string_view name) -> std::optional<std::string> {
    if (name == "KEY")
        return std::string("k3y-from-env");
    return std::nullopt;
};

// The row a services file with `row` (a JSON object's members) describes,
// trusting the scripted server.
ServiceSpec row_of(const std::string& row, const ScriptedServer& server)
{
    const std::string file = R"({"services": [{"number": 2, "caption": "c", "failure_tag": "mine", "ca_file": ")"
                             + server.ca_file() + "\", " + row + "}]}";
    const services::ParseResult parsed = services::parse_services(file, "test.json", services::FileKind::user, environment);
    EXPECT_TRUE(parsed.ok()) << parsed.error->message();
    return parsed.ok() ? make_service_row(parsed.rows.front()) : ServiceSpec{};
}

std::string header(const RecordedRequest& request, const std::string& name)
{
    for (const auto& [key, value] : request.headers) {
        if (key == name)
            return value;
    }
    return "(none)";
}

class Presets : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.valid()); }

    ScriptedServer server;
    std::string yourls = R"("preset": "yourls", "signature": {"env": "KEY"}, "extra_fields": {"keyword": "x y"}, "base_url": ")";
    std::string shlink = R"("preset": "shlink", "api_key": {"env": "KEY"}, "extra_fields": {"tags": ["t"]}, "base_url": ")";
    std::string kutt = R"("preset": "kutt", "api_key": {"env": "KEY"}, "base_url": ")";
};

TEST_F(Presets, EachSendsItsServicesRequest)
{
    struct Case {
        std::string row;
        std::string target;
        std::string body;
        std::string key_header;
    };
    const Case cases[] = {
        {yourls + server.base() + "/\"", "/yourls-api.php",
         "action=shorturl&format=json&url=http%3A%2F%2Fa.example%2F%E4%B8%AD%3Fq%3D1&signature=k3y-from-env&keyword=x+y", ""},
        {shlink + server.base() + "\"", "/rest/v3/short-urls",
         R"({"longUrl":"http://a.example/中?q=1","findIfExists":true,"tags":["t"]})", "X-Api-Key"},
        {kutt + server.base() + "\"", "/api/v2/links", R"({"target":"http://a.example/中?q=1","reuse":true})", "X-API-KEY"},
        {R"("preset": "plain", "url": ")" + server.base() + "/make?u={url}&f=text\"",
         "/make?u=http%3A%2F%2Fa.example%2F%E4%B8%AD%3Fq%3D1&f=text", "", ""},
    };
    for (const Case& c : cases) {
        server.queue({{200, "text/plain", "https://s.example/ab"}});
        const ServiceSpec row = row_of(c.row, server);
        const std::vector<std::string> entries = batch_entries(" a.example/中?q=1 \r\n", row.link_form);
        (void)shorten_one(row, entries.front());
        const std::vector<RecordedRequest> requests = server.requests();
        ASSERT_FALSE(requests.empty());
        const RecordedRequest& sent = requests.back();
        EXPECT_EQ(sent.target, c.target) << c.row;
        EXPECT_EQ(sent.body, c.body) << c.row;
        EXPECT_EQ(sent.method, c.body.empty() ? "GET" : "POST") << c.row;
        if (!c.key_header.empty()) {
            EXPECT_EQ(header(sent, c.key_header), "k3y-from-env") << c.row;
        }
    }
}

TEST_F(Presets, AnswersAsTheServicesDocumentThem)
{
    struct Case {
        const char* what;
        std::string* preset;
        Answer answer;
        std::string link;   // expected short link; empty for a failure
        std::string reason; // expected reason of a failure
    };
    std::string plain = R"("preset": "plain", "url": ")" + server.base() + "/?u={url}\"";
    std::string plain_end; // plain's row is complete as it stands
    const Case cases[] = {
        {"yourls: stored", &yourls, {200, "application/json", R"({"status":"success","shorturl":"https:\/\/y.example\/a1"})"},
         "https://y.example/a1", ""},
        {"yourls: stored before", &yourls,
         {400, "application/json", R"({"status":"fail","code":"error:url","message":"already exists","shorturl":"https://y.example/a0"})"},
         "https://y.example/a0", ""},
        {"yourls: a wrong signature", &yourls,
         {403, "application/json", R"({"errorCode":403,"message":"Please log in k3y-from-env"})"}, "",
         "HTTP 403: Please log in ***"},
        {"yourls: no shorturl with success", &yourls, {200, "application/json", R"({"status":"success"})"}, "", "HTTP 200: "},
        {"shlink: made", &shlink, {200, "application/json", R"({"shortUrl":"https://s.example/Ab3","shortCode":"Ab3"})"},
         "https://s.example/Ab3", ""},
        {"shlink: a bad key", &shlink,
         {401, "application/problem+json",
          R"({"type":"https://shlink.io/api/error/invalid-api-key","title":"Invalid API key","detail":"Provided API key does not exist or is invalid.","status":401})"},
         "", "HTTP 401: Invalid API key: Provided API key does not exist or is invalid."},
        {"shlink: a short link with a line break", &shlink,
         {200, "application/json", R"({"shortUrl":"https://s.example/A\u2028B"})"}, "",
         "HTTP 200: the answer's short link is not usable"},
        {"kutt: made", &kutt, {201, "application/json", R"({"id":"1","link":"https://k.example/x"})"}, "https://k.example/x", ""},
        {"kutt: refused", &kutt, {400, "application/json", R"({"error":"Target is invalid."})"}, "", "HTTP 400: Target is invalid."},
        {"plain: one link", &plain, {200, "text/plain", "  https://p.example/q\r\n"}, "https://p.example/q", ""},
        {"plain: an error page", &plain, {500, "text/html", "<html>\n<b>Oops</b>\n</html>"}, "",
         "HTTP 500: Oops"},
        {"plain: two words", &plain, {200, "text/plain", "https://p.example/q extra"}, "",
         "HTTP 200: https://p.example/q extra"},
        {"plain: not a link", &plain, {200, "text/plain", "javascript:x"}, "", "HTTP 200: javascript:x"},
    };
    for (const Case& c : cases) {
        server.queue({c.answer});
        const std::string row = *c.preset + (c.preset == &plain ? plain_end : server.base() + "\"");
        const LinkOutcome outcome = shorten_one(row_of(row, server), "http://a.example/");
        EXPECT_EQ(outcome.ok, !c.link.empty()) << c.what << ": " << outcome.reason;
        EXPECT_EQ(outcome.status, c.answer.status) << c.what;
        if (c.link.empty()) {
            EXPECT_EQ(outcome.reason.substr(0, c.reason.size()), c.reason) << c.what;
        } else {
            EXPECT_EQ(result_line(row_of(row, server), outcome.value), c.link + "\r\n") << c.what;
        }
    }
}

// A hostile or misconfigured service: its redirects never take the key
// elsewhere, and what it says reaches people one clean line long.
TEST_F(Presets, AKeyStaysWithItsHostAndWordsComeBackClean)
{
    const std::string port = server.base().substr(server.base().rfind(':') + 1);
    const std::string elsewhere = "https://localhost:" + port + "/collect";
    for (const std::string* preset : {&yourls, &shlink, &kutt}) {
        for (const int status : {301, 302, 307, 308}) {
            server.queue({{status, "text/plain", "", {{"Location", elsewhere}}}});
            const std::size_t before = server.requests().size();
            const LinkOutcome outcome = shorten_one(row_of(*preset + server.base() + "\"", server), "http://a.example/");
            EXPECT_FALSE(outcome.ok) << status;
            EXPECT_EQ(outcome.error, ErrorKind::redirect) << status;
            EXPECT_EQ(outcome.reason, "服务把请求转到了另一台主机 (localhost:" + port + ")，未跟随") << status;
            EXPECT_EQ(server.requests().size(), before + 1) << status; // nothing went to /collect
        }
    }
    // A redirect on the same host is followed, key and all.
    server.queue({{308, "text/plain", "", {{"Location", server.base() + "/api/v2/moved"}}},
                  {201, "application/json", R"({"link":"https://k.example/x"})"}});
    const LinkOutcome moved = shorten_one(row_of(kutt + server.base() + "\"", server), "http://a.example/");
    EXPECT_TRUE(moved.ok) << moved.reason;
    EXPECT_EQ(server.requests().back().target, "/api/v2/moved");
    EXPECT_EQ(header(server.requests().back(), "X-API-KEY"), "k3y-from-env");

    struct Case {
        std::string* preset;
        std::string body;
        std::string reason;
    };
    const Case cases[] = {
        {&shlink, R"({"title":"Bad\r\nX-Injected: 1","detail":"\u001b[2J\u0007gone\u202eexe.txt k3y%2Dfrom%2Denv"})",
         "HTTP 400: Bad X-Injected: 1: [2Jgoneexe.txt ***"},
        {&yourls, R"({"message":"line\u2028two\tk3y-from-env"})", "HTTP 400: line two ***"},
        {&kutt, R"({"error":")" + std::string(300, 'e') + R"("})", "HTTP 400: " + std::string(189, 'e') + "\xE2\x80\xA6"},
    };
    for (const Case& c : cases) {
        server.queue({{400, "application/json", c.body}});
        const LinkOutcome outcome = shorten_one(row_of(*c.preset + server.base() + "\"", server), "http://a.example/");
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_EQ(outcome.error, ErrorKind::service);
    }
}

TEST_F(Presets, RateLimitsAreWaitedOutThenGivenUp)
{
    const ServiceSpec row = row_of(shlink + server.base() + "\"", server);
    const Answer made{200, "application/json", R"({"shortUrl":"https://s.example/ok"})"};
    const Answer limited{429, "application/json", R"({"title":"Too many"})", {{"Retry-After", "2"}}};
    const Answer busy{503, "text/plain", "busy", {{"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}}};
    // The shape of a flood page: the site's name in the title and the
    // banner, the sentence in a paragraph, a footer.
    const Answer flood{429, "text/html",
                       "<!DOCTYPE html>\n<html><head><title>Shortener &raquo; Your Own Links</title>"
                       "<style>body{color:red}</style><script>var x = '<p>not this</p>';</script></head>"
                       "<body><header role=\"banner\"><h1><a href=\"/\"><span>Shortener</span>: Your Own Links</a>"
                       "</h1></header><h2>Too Many Requests</h2>\n<p>Too many URLs added too fast. Slow down please.</p>"
                       "<footer><p>Powered by the shortener</p></footer></body></html>"};
    const BatchOptions options{.rate_limit_second = std::chrono::milliseconds(1)};
    struct Case {
        const char* what;
        std::vector<Answer> answers;
        bool ok;
        std::size_t requests;
        std::vector<bool> waits;
        std::string reason;
    };
    // A database's answer to two requests that took the same next key.
    const Answer clash{503, "text/html",
                       "<html><body><p>Could not insert into the database: SQLSTATE[23000]: Integrity constraint"
                       " violation: 1062 Duplicate entry '53' for key 'PRIMARY'</p></body></html>"};
    const std::vector<bool> four_waits = {true, false, true, false, true, false, true, false};
    const Case cases[] = {
        {"429 with Retry-After, then success", {limited, made}, true, 2, {true, false}, ""},
        {"503 with a date gone by, then success at once", {busy, made}, true, 2, {}, ""},
        // Without Retry-After the waits start at 1 s and double; with it,
        // they are as long as asked. Either way five requests at most, and
        // the service's own words: an HTML page's message, the error field
        // of a JSON answer.
        {"an HTML flood page, for good", {flood}, false, 5, four_waits,
         "rate limited (4 waits, 15 s): Too many URLs added too fast. Slow down please."},
        {"a problem answer with Retry-After, for good", {limited}, false, 5, four_waits,
         "rate limited (4 waits, 8 s): Too many"},
        {"a 401 is never sent again", {{401, "application/json", "{}"}, made}, false, 1, {}, "HTTP 401: {}"},
        // A duplicate key is sent once more, without counting as a wait.
        {"a duplicate key, then success", {clash, made}, true, 2, {}, ""},
        {"a duplicate key twice", {clash}, false, 2, {},
         "HTTP 503: Could not insert into the database: SQLSTATE[23000]: Integrity constraint violation: 1062"
         " Duplicate entry '53' for key 'PRIMARY'"},
        {"another 503 is not sent again", {{503, "text/plain", "down"}, made}, false, 1, {}, "HTTP 503: down"},
    };
    for (const Case& c : cases) {
        const std::size_t before = server.requests().size();
        server.queue(c.answers);
        std::vector<bool> waits;
        const LinkOutcome outcome = shorten_with_waits(row, "http://a.example/", nullptr, {}, options,
                                                       [&waits](bool waiting) { waits.push_back(waiting); });
        EXPECT_EQ(outcome.ok, c.ok) << c.what;
        EXPECT_EQ(server.requests().size() - before, c.requests) << c.what;
        EXPECT_EQ(waits, c.waits) << c.what;
        EXPECT_EQ(outcome.reason, c.reason) << c.what;
    }
}

// What a service says when it asks to slow down, read from each row's own
// error shape.
TEST_F(Presets, RateLimitsKeepTheServicesWords)
{
    std::string plain = R"("preset": "plain", "url": ")" + server.base() + "/?u={url}\"";
    std::string keyed = R"("request": {"url": ")" + server.base()
                        + R"(/t?u={url}", "headers": ["Authorization: Bearer k3y-from-env"]}, "answer": {"json_pointer": "/s"})";
    for (std::string* preset : {&yourls, &shlink, &kutt})
        *preset += server.base() + "\"";
    const std::string long_words(300, 'w');
    struct Case {
        const char* what;
        const std::string* row;
        std::string body;
        std::string said;
    };
    const Case cases[] = {
        {"yourls: too fast", &yourls,
         R"({"status":"fail","message":"Too many URLs added too fast. Slow down please.","errorCode":"429"})",
         "Too many URLs added too fast. Slow down please."},
        {"shlink: a problem answer", &shlink, R"({"title":"Too many requests","detail":"Try later"})",
         "Too many requests: Try later"},
        {"kutt: a text answer", &kutt, "\r\n  Too many requests, please try again later.\nSee /docs\n",
         "Too many requests, please try again later."},
        {"a template: its error member, with no key in it", &keyed, R"({"error":"quota of k3y-from-env used up"})",
         "quota of *** used up"},
        {"a template: message before error", &keyed, R"({"error":"e","message":"m"})", "m"},
        {"plain: nothing to say", &plain, "", ""},
        {"cut at 200 characters", &kutt, R"({"error":")" + long_words + R"("})", long_words.substr(0, 199) + "\xE2\x80\xA6"},
    };
    for (const Case& c : cases) {
        const LinkOutcome outcome = read_answer(row_of(*c.row, server), {.status = 429, .body = text::text_to_bytes(c.body)});
        EXPECT_EQ(outcome.error, ErrorKind::rate_limited) << c.what;
        EXPECT_EQ(outcome.message, c.said) << c.what;
    }
}

// Which refusals are of the key itself, read from each row's own error
// shape, and the service's words each ends with.
TEST_F(Presets, ARefusedKeyIsToldFromOtherRefusals)
{
    std::string plain = R"("preset": "plain", "url": ")" + server.base() + "/?u={url}\"";
    std::string keyed = R"("request": {"url": ")" + server.base()
                        + R"(/t?u={url}", "headers": ["Authorization: Bearer k3y-from-env"]}, "answer": {"json_pointer": "/s"})";
    std::string keyless = R"("request": {"url": ")" + server.base()
                          + R"(/t?u={url}"}, "answer": {"start_marker": "<", "end_marker": ">"})";
    for (std::string* preset : {&yourls, &shlink, &kutt})
        *preset += server.base() + "\"";
    struct Case {
        const char* what;
        const std::string* row;
        int status;
        std::string body;
        bool key_refused;
        std::string reason;
    };
    const Case cases[] = {
        {"yourls: a signature it does not know", &yourls, 403, R"({"errorCode":403,"message":"Please log in"})", true,
         "HTTP 403: Please log in"},
        {"yourls: errorCode as text", &yourls, 403, R"({"errorCode":"403","message":"Please log in"})", true,
         "HTTP 403: Please log in"},
        {"yourls: a 403 of something else", &yourls, 403, "<html>Forbidden</html>", false,
         "HTTP 403: Forbidden"},
        {"shlink: an invalid key", &shlink, 401,
         R"({"type":"https://shlink.io/api/error/invalid-api-key","title":"Invalid API key","detail":"Provided API key does not exist or is invalid.","status":401})",
         true, "HTTP 401: Invalid API key: Provided API key does not exist or is invalid."},
        {"shlink: an operation the key may not do", &shlink, 403,
         R"({"type":"https://shlink.io/api/error/forbidden-tag-operation","title":"Forbidden tag operation","status":403})",
         false, "HTTP 403: Forbidden tag operation"},
        {"kutt: a wrong key", &kutt, 401, R"({"error":"API key is not correct."})", true,
         "HTTP 401: API key is not correct."},
        {"kutt: a 403", &kutt, 403, R"({"error":"Not allowed."})", false, "HTTP 403: Not allowed."},
        {"a template with a key: its message", &keyed, 401, R"({"message":"bad token"})", true, "HTTP 401: bad token"},
        {"a template with a key: a text answer", &keyed, 401, "\nUnauthorized\nk3y-from-env\n", true,
         "HTTP 401: Unauthorized"},
        {"a template without a key", &keyless, 401, "Unauthorized", false, "HTTP 401: no short link in the answer"},
        {"plain, which sends no key", &plain, 401, "Unauthorized", false, "HTTP 401: Unauthorized"},
    };
    for (const Case& c : cases) {
        const LinkOutcome outcome =
            read_answer(row_of(*c.row, server), {.status = c.status, .body = text::text_to_bytes(c.body)});
        EXPECT_FALSE(outcome.ok) << c.what;
        EXPECT_EQ(outcome.key_refused, c.key_refused) << c.what;
        EXPECT_EQ(outcome.reason, c.reason) << c.what;
        EXPECT_EQ(outcome.error, ErrorKind::service) << c.what;
    }
}

TEST_F(Presets, ALinkThatIsNotForTheWebIsNeverSent)
{
    const ServiceSpec row = row_of(kutt + server.base() + "\"", server);
    server.queue({{201, "application/json", R"({"link":"https://k.example/x"})"}});
    const BatchInput input{.row = row, .entries = batch_entries("javascript:alert(1)\r\na.example/\r\nMAILTO:a@b.example", row.link_form)};
    test_support::RecordingSink sink;
    const std::vector<LinkRecord> records = run_batch(input, sink, {});
    ASSERT_EQ(records.size(), 3u);
    for (const std::size_t i : {0u, 2u}) {
        EXPECT_EQ(records[i].state, RecordState::failed);
        EXPECT_EQ(records[i].reason, web_links_only);
        EXPECT_EQ(records[i].error, ErrorKind::invalid);
        EXPECT_EQ(records[i].attempts, 0);
        EXPECT_EQ(records[i].line, failure_line(row, records[i].number, input.entries[i]));
    }
    EXPECT_EQ(records[1].state, RecordState::succeeded);
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"target":"http://a.example/","reuse":true})");
    EXPECT_EQ(sink.records().size(), 3u);
}

TEST(RetryAfter, SecondsOrADate)
{
    const auto now = std::chrono::system_clock::from_time_t(784111777); // Sun, 06 Nov 1994 08:49:37 GMT
    EXPECT_EQ(retry_after_value("5", now), std::chrono::seconds(5));
    EXPECT_EQ(retry_after_value("Sun, 06 Nov 1994 08:50:37 GMT", now), std::chrono::seconds(60));
    EXPECT_EQ(retry_after_value("Sun, 06 Nov 1994 08:40:00 GMT", now), std::chrono::seconds(0));
    EXPECT_EQ(retry_after_value("soon", now), std::nullopt);
    EXPECT_EQ(retry_after_value("-1", now), std::nullopt);
}

TEST(Templates, ATemplateRowSendsExactlyWhatABuiltInRowSends)
{
    struct Case {
        int number;
        std::string row;
    };
    const Case cases[] = {
        {1, R"("request": {"method": "POST", "url": "https://h.example/multi.php?m=index&a=urlCreate",
             "headers": ["content-type: application/x-www-form-urlencoded; charset=UTF-8"],
             "body": "url={url}&type=c1&random=9999999999999999999999&token="},
             "answer": {"start_marker": "url\":\"", "end_marker": "\",\"", "strip_backslashes": true, "utf8": true})"},
        {3, R"("request": {"url": "https://h.example/api.php?url={url}", "headers": ["content-type: text/html; charset=UTF-8"]},
             "answer": {"start_marker": "code\":\"", "end_marker": "\",\"msg", "prefix": "https://h.example/"})"},
    };
    for (const Case& c : cases) {
        const std::string file = R"({"services": [{"number": )" + std::to_string(c.number)
                                 + R"(, "caption": "c", "failure_tag": "t", )" + c.row + "}]}";
        const services::ParseResult parsed = services::parse_services(file, "t.json", services::FileKind::user);
        ASSERT_TRUE(parsed.ok()) << parsed.error->message();
        const ServiceSpec custom = make_service_row(parsed.rows.front());
        const ServiceSpec built_in = make_service_row(services::default_interface(c.number), c.number, "h.example", "c1", "t");
        const std::string link = "http://a.example/中?x=1 2";
        const http::WebRequest a = request_for(custom, link);
        const http::WebRequest b = request_for(built_in, link);
        EXPECT_EQ(a.url, b.url) << c.number;
        EXPECT_EQ(a.method, b.method) << c.number;
        EXPECT_EQ(a.headers, b.headers) << c.number;
        EXPECT_EQ(a.body, b.body) << c.number;
        const http::Exchange answer{.status = 200,
                                    .body = text::text_to_bytes(R"({"code":"Zx9","msg":"ok","url":"https:\/\/h.example\/Q","x":1})")};
        EXPECT_EQ(result_line(custom, read_answer(custom, answer).value),
                  result_line(built_in, read_answer(built_in, answer).value)) << c.number;
    }
}

} // namespace
} // namespace quenmark::shorten
