// How the history tells rows apart: by everything that shapes what the
// service makes of a link, never by a secret in clear; how it names a row;
// and whether a row reuses short links at all.
#include "shorten/catalogue.h"

#include <gtest/gtest.h>

#include <map>

namespace quenmark::shorten {
namespace {

const services::Environment environment = [](std::string_view name) -> std::optional<std::string> {
    static const std::map<std::string, std::string, std::less<>> variables = {{"KEY", "env-key-77"}};
    const auto found = variables.find(name);
    return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
};

ServiceSpec row_of(const std::string& row)
{
    const services::ParseResult parsed = services::parse_services(R"({"services": [)" + row + "]}",
                                                                  "/cfg/services.json", services::FileKind::user,
                                                                  environment);
    EXPECT_TRUE(parsed.ok()) << (parsed.error ? parsed.error->message() : "") << row;
    return parsed.ok() ? make_service_row(parsed.rows.front()) : ServiceSpec{};
}

TEST(RowDescription, NamesTheServiceAndNoSecret)
{
    struct Case {
        std::string row;
        std::string description;
        std::vector<std::string> secrets; // none may appear
    };
    const std::string head = R"("number": 3, "caption": "c", "failure_tag": "t", )";
    const std::vector<Case> cases = {
        {head + R"("host": "s.example:8443")", "builtin:3@s.example:8443"},
        {head + R"("host": "s.example", "interface": "to_short", "target_code": "x")", "builtin:3@s.example to_short"},
        {head + R"("preset": "yourls", "base_url": "https://y.example/yourls-api.php", "signature": "sig-123")",
         "yourls https://y.example/yourls-api.php", {"sig-123"}},
        {head + R"("preset": "yourls", "base_url": "https://y.example/api.php", "username": "me", "password": "pw-9")",
         "yourls https://y.example/api.php", {"pw-9", "me:pw-9"}},
        {head + R"("preset": "shlink", "base_url": "https://sh.example", "api_key": {"env": "KEY"})",
         "shlink https://sh.example", {"env-key-77"}},
        {head + R"("preset": "plain", "url": "https://p.example/api?key=k-555&url={url}#x")",
         "plain https://p.example/api", {"k-555"}},
        {head + R"("preset": "plain", "url": "https://user:pw-1@p.example/new?u={url}")", "plain https://p.example/new",
         {"pw-1"}},
        // A credential in the path is the row's secret too: it stays out.
        {head + R"("request": {"url": "https://t.example/tok-42/new?u={url}", "headers": ["X-Key: tok-42"]},
                   "answer": {"json_pointer": "/link"})",
         "template GET https://t.example/*/new", {"tok-42"}},
        {head + R"("request": {"method": "POST", "url": "https://t.example/new", "body": "{url}"},
                   "answer": {"json_pointer": "/link"})",
         "template POST https://t.example/new"},
    };
    for (const Case& c : cases) {
        const ServiceSpec row = row_of("{" + c.row + "}");
        EXPECT_EQ(row.description, c.description) << c.row;
        for (const std::string& secret : c.secrets) {
            EXPECT_EQ(row.description.find(secret), std::string::npos) << secret;
            EXPECT_EQ(row.identity.find(secret), std::string::npos) << secret;
        }
    }
    // A bundled server's row is its number alone: each user's port differs.
    const Catalogue built_in = built_in_catalogue(services::BundledPorts{9001, 9002, 9003, 9004, 9005, 9006});
    ASSERT_TRUE(built_in[1].bundled_server);
    EXPECT_EQ(built_in[1].description, "bundled:2");
}

// Two rows share their short links only when they ask and read alike:
// whatever else differs (the query, the body, a header's value, the
// answer's rule, an extra field, a target code) keeps them apart, secrets
// included, though none stands in the key in clear.
TEST(RowIdentity, EverythingThatShapesTheAnswerTellsRowsApart)
{
    const std::string head = R"({"number": 3, "caption": "c", "failure_tag": "t", )";
    const auto row = [&head](const std::string& rest) { return row_of(head + rest + "}"); };
    const std::string answer = R"("answer": {"json_pointer": "/link"})";
    const auto post = [&](const std::string& url, const std::string& more) {
        return row(R"("request": {"method": "POST", "url": ")" + url + R"(", "body": "u={url}")" +
                   more + "}, " + answer);
    };
    struct Pair {
        const char* what;
        ServiceSpec one;
        ServiceSpec other;
    };
    const std::vector<Pair> apart = {
        {"query",
         row(R"("preset": "plain", "url": "https://p.example/create?domain=a.test&url={url}")"),
         row(R"("preset": "plain", "url": "https://p.example/create?domain=b.test&url={url}")")},
        {"body", post("https://t.example/new", ""),
         row(R"("request": {"method": "POST", "url": "https://t.example/new", "body": "v={url}"}, )" +
             answer)},
        {"header value", post("https://t.example/new", R"(, "headers": ["X-Key: 127.0.0.1"])"),
         post("https://t.example/new", R"(, "headers": ["X-Key: 127.0.0.2"])")},
        // Each header's secret is its own host: no scrubbing makes them one.
        {"secret that is the host",
         post("http://127.0.0.1:18080/json", R"(, "headers": ["X-Key: 127.0.0.1"])"),
         post("http://127.0.0.2:18080/json", R"(, "headers": ["X-Key: 127.0.0.2"])")},
        {"prefix",
         row(R"("request": {"url": "https://t.example/?u={url}"}, "answer": {"json_pointer": "/c", "prefix": "https://a.test/"})"),
         row(R"("request": {"url": "https://t.example/?u={url}"}, "answer": {"json_pointer": "/c", "prefix": "https://b.test/"})")},
        {"pointer",
         row(R"("request": {"url": "https://t.example/?u={url}"}, "answer": {"json_pointer": "/a"})"),
         row(R"("request": {"url": "https://t.example/?u={url}"}, "answer": {"json_pointer": "/b"})")},
        {"markers",
         row(R"("request": {"url": "https://t.example/?u={url}"}, "answer": {"start_marker": "<a>", "end_marker": "<"})"),
         row(R"("request": {"url": "https://t.example/?u={url}"}, "answer": {"start_marker": "<b>", "end_marker": "<"})")},
        {"extra fields",
         row(R"("preset": "shlink", "base_url": "https://sh.example", "api_key": "k", "extra_fields": {"domain": "a.test"})"),
         row(R"("preset": "shlink", "base_url": "https://sh.example", "api_key": "k", "extra_fields": {"domain": "b.test"})")},
        {"api key", row(R"("preset": "kutt", "base_url": "https://k.example", "api_key": "key-1")"),
         row(R"("preset": "kutt", "base_url": "https://k.example", "api_key": "key-2")")},
        {"target code", row(R"("host": "s.example", "interface": "to_short", "target_code": "x")"),
         row(R"("host": "s.example", "interface": "to_short", "target_code": "y")")},
    };
    for (const Pair& p : apart) {
        EXPECT_NE(p.one.identity, p.other.identity) << p.what;
        EXPECT_EQ(p.one.identity.size(), 64u) << p.what;
        for (const ServiceSpec& r : {p.one, p.other}) {
            for (const std::string& secret : r.secrets)
                EXPECT_EQ(r.identity.find(secret), std::string::npos) << p.what;
        }
    }
    // What shows or paces a row, but never changes its answer, does not.
    EXPECT_EQ(
        row(R"("preset": "kutt", "base_url": "https://k.example", "api_key": "k")").identity,
        row_of(
            R"({"number": 5, "caption": "other", "failure_tag": "u", "timeout_s": 9, "max_parallel": 4, )"
            R"("preset": "kutt", "base_url": "https://k.example", "api_key": "k"})")
            .identity);
    // Nor does the port of a bundled server's row: the server's own.
    EXPECT_EQ(built_in_catalogue(services::BundledPorts{9001, 9002, 9003, 9004, 9005, 9006})[2].identity,
              built_in_catalogue(services::BundledPorts{7001, 7002, 7003, 7004, 7005, 7006})[2].identity);
    EXPECT_NE(built_in_catalogue()[2].identity, built_in_catalogue()[3].identity);
}

TEST(RowIdentity, ARowMayTurnReuseOffOrTrustItsHistory)
{
    const std::string head = R"({"number": 5, "caption": "c", "failure_tag": "t", "host": "s.example")";
    EXPECT_TRUE(row_of(head + "}").reuse);
    EXPECT_TRUE(row_of(head + R"(, "reuse": true})").reuse);
    EXPECT_FALSE(row_of(head + R"(, "reuse": false})").reuse);
    // Trusting its history without asking still reuses, as the same row.
    const ServiceSpec trusting = row_of(head + R"(, "reuse": "trust"})");
    EXPECT_TRUE(trusting.reuse);
    EXPECT_TRUE(trusting.trust_reused);
    EXPECT_FALSE(row_of(head + "}").trust_reused);
    EXPECT_EQ(trusting.identity, row_of(head + "}").identity);
    const services::ParseResult wrong = services::parse_services(
        R"({"services": [)" + head + R"(, "reuse": "no"}]})", "/cfg/services.json", services::FileKind::user, environment);
    ASSERT_FALSE(wrong.ok());
    EXPECT_NE(wrong.error->message().find("'reuse' must be true, false or \"trust\""),
              std::string::npos)
        << wrong.error->message();
}

} // namespace
} // namespace quenmark::shorten
