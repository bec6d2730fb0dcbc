// The shlink preset against the published REST API contract of that
// service (shared/peers/shlink-openapi), not against a fake of our own: a
// validating mock server (prism, installed by scripts/peers.sh) serves the
// contract on loopback and answers only requests that keep it with the
// contract's example; any other request gets a 4xx answer.
#include "services/services_file.h"
#include "shorten/catalogue.h"
#include "shorten/shorten_one.h"
#include "support/local_shortener.h"
#include "text/encoding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#ifndef QUENMARK_PRISM
#define QUENMARK_PRISM ""
#endif
#ifndef QUENMARK_SHLINK_CONTRACT
#define QUENMARK_SHLINK_CONTRACT ""
#endif

namespace quenmark::shorten {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string setting(const char* variable, const char* built_in)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : built_in;
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::size_t count(const std::string& text, std::string_view what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// prism serving the contract on 127.0.0.1 over plain http, in a process
// group of its own that is killed with this object, or with this process
// should it die first.
class MockServer {
public:
    // Empty `error()`: listening at base_url().
    MockServer(const std::string& prism, const std::string& contract)
    {
        if (access(prism.c_str(), X_OK) != 0) {
            error_ = "prism is not installed at " + prism
                     + " (scripts/test.sh installs it through scripts/peers.sh; the environment"
                       " variable QUENMARK_PRISM or the CMake variable of that name can point elsewhere)";
            return;
        }
        if (!std::filesystem::is_regular_file(contract)) {
            error_ = "the contract is not at " + contract
                     + " (shared/ beside the repository; QUENMARK_SHLINK_CONTRACT can point elsewhere)";
            return;
        }
        log_ = (std::filesystem::temp_directory_path() / ("quenmark-prism-" + std::to_string(getpid()) + ".log"))
                   .string();
        // A port taken between free_port() and prism's bind: try another.
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = test_support::free_port();
            if (start(prism, contract) || count(log(), "EADDRINUSE") == 0)
                return;
        }
    }

    ~MockServer()
    {
        stop();
        if (!log_.empty())
            std::filesystem::remove(log_);
    }

    MockServer(const MockServer&) = delete;
    MockServer& operator=(const MockServer&) = delete;

    const std::string& error() const { return error_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string log() const { return file_text(log_); }

private:
    bool start(const std::string& prism, const std::string& contract)
    {
        error_.clear();
        const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) {
            error_ = "cannot write " + log_;
            return false;
        }
        const std::string port = std::to_string(port_);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            execl(prism.c_str(), prism.c_str(), "mock", contract.c_str(), "-h", "127.0.0.1", "-p", port.c_str(),
                  "--errors", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out);
        if (pid_ < 0) {
            error_ = "cannot start prism";
            return false;
        }
        // Node starts in a few seconds; a loaded machine gets a minute.
        const std::string ready = "Prism is listening on " + base_url();
        for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            if (count(log(), ready) > 0)
                return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "prism stopped before it listened:\n" + log();
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        stop();
        error_ = "prism did not listen within 60 s:\n" + log();
        return false;
    }

    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(-pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string log_;
    std::string error_;
    int port_ = 0;
    pid_t pid_ = -1;
};

std::string contract_path()
{
    return setting("QUENMARK_SHLINK_CONTRACT", QUENMARK_SHLINK_CONTRACT);
}

// Why the tests cannot run here, when the contract is not beside the
// repository: a clone elsewhere has no shared/peers folder. Nothing when
// it is there.
std::optional<std::string> missing_contract()
{
    const std::string contract = contract_path();
    if (std::filesystem::is_regular_file(contract))
        return std::nullopt;
    return "the shlink REST API contract is not at " + contract
           + " (it comes with shared/peers beside the repository; QUENMARK_SHLINK_CONTRACT can point elsewhere)";
}

class ShlinkContract : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (missing_contract())
            return;
        server_ = std::make_unique<MockServer>(setting("QUENMARK_PRISM", QUENMARK_PRISM), contract_path());
    }

    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override
    {
        if (const std::optional<std::string> missing = missing_contract())
            GTEST_SKIP() << *missing;
        ASSERT_EQ(server_->error(), "") << "the contract's mock server is not running";
    }

    // The row one services file entry describes, with `$BASE` in its texts
    // standing for the mock server's base URL.
    static ServiceSpec row(const std::string& entry)
    {
        std::string text = entry;
        for (std::size_t at = text.find("$BASE"); at != std::string::npos; at = text.find("$BASE", at))
            text.replace(at, 5, server_->base_url());
        const std::string file = R"({"services": [)" + text + "]}";
        const services::ParseResult parsed = services::parse_services(
            file, "contract-test.json", services::FileKind::user, [](std::string_view name) {
                return name == "QM_SHLINK_KEY" ? std::optional<std::string>("key-from-env") : std::nullopt;
            });
        EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error->message());
        return parsed.ok() ? make_service_row(parsed.rows.front()) : ServiceSpec{};
    }

    static std::unique_ptr<MockServer> server_;
};

std::unique_ptr<MockServer> ShlinkContract::server_;

// What every row names besides how it reaches the service.
constexpr std::string_view common = R"("number": 4, "caption": "s.test", "failure_tag": "shlink_test")";

std::string preset(const std::string& fields, const std::string& base_url = "$BASE")
{
    return "{" + std::string(common) + R"(, "preset": "shlink", "base_url": ")" + base_url + "\"" + fields + "}";
}

// A request and answer template that posts `body` to `path` with `headers`
// and reads the short link where the contract's answer holds it.
std::string custom(const std::string& method, const std::string& path, const std::string& headers,
                   const std::string& body)
{
    json request = {{"method", method}, {"url", "$BASE" + path}, {"headers", json::parse(headers)}};
    if (!body.empty()) {
        request["body"] = body;
        request["encode"] = "json";
    }
    return "{" + std::string(common) + R"(, "request": )" + request.dump() + R"(, "answer": {"json_pointer": "/shortUrl"}})";
}

TEST_F(ShlinkContract, RequestsThatKeepItGetTheShortLinkOfItsAnswer)
{
    struct Case {
        std::string entry;
        std::string link;
    };
    const std::string good_headers = R"(["X-Api-Key: key-1", "Content-Type: application/json"])";
    const Case cases[] = {
        {preset(R"(, "api_key": "key-1")"), "https://example.com/a?b=1&c=2#top"},
        // Quotes, backslashes and controls must stay inside one JSON string.
        {preset(R"(, "api_key": "key-1")"), "http://example.com/say \"hi\"\\now\t{x}"},
        // Chinese host and path.
        {preset(R"(, "api_key": "key-1")"), "https://例.test/中文?q=\u3000"},
        // Bytes that are no UTF-8 text still make a JSON body.
        {preset(R"(, "api_key": "key-1")"), "https://example.com/\x80\xFF\x81"},
        {preset(R"(, "api_key": {"env": "QM_SHLINK_KEY"})"), "https://example.com/" + std::string(1500, 'x')},
        // A final "/" on the base URL adds none to the path.
        {preset(R"(, "api_key": "key-1")", "$BASE/"), "https://example.com/b"},
        {preset(R"(, "api_key": "key-1", "extra_fields": {"tags": ["quenmark"], "shortCodeLength": 6,)"
                R"( "crawlable": false, "title": null, "domain": "s.test"})"),
         "https://example.com/tagged"},
        // The same request written as a template.
        {custom("POST", "/rest/v3/short-urls", good_headers, R"({"longUrl": {url}, "findIfExists": true})"),
         "https://example.com/templated"},
    };
    const std::size_t log_from = server_->log().size();
    const auto verdicts = [&] { return server_->log().substr(log_from); };
    for (const Case& c : cases) {
        const ServiceSpec service = row(c.entry);
        const LinkOutcome out = shorten_one(service, c.link);
        EXPECT_TRUE(out.ok) << c.entry << "\n" << out.reason;
        EXPECT_EQ(out.status, 200) << c.entry;
        EXPECT_EQ(out.reason, "") << c.entry;
        // Whatever link the contract's example gives: a usable whole link.
        EXPECT_TRUE(usable_value(out.value, false)) << c.entry << "\n" << out.value;
    }
    // The validator's own word, one line a request: prism also passes
    // requests with violations it only warns about.
    for (const auto until = std::chrono::steady_clock::now() + 5s;
         count(verdicts(), "passed the validation rules") < std::size(cases) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    const std::string log = verdicts();
    EXPECT_EQ(count(log, "passed the validation rules"), std::size(cases)) << log;
    EXPECT_EQ(count(log, "did not pass"), 0u) << log;
}

TEST_F(ShlinkContract, RequestsThatBreakItFailWithAReadableReason)
{
    struct Case {
        std::string what;
        std::string entry;
        int status; // what the contract's server answers
        std::string reason_has;
    };
    const std::string key = R"("X-Api-Key: key-1")";
    const std::string json_type = R"("Content-Type: application/json")";
    const std::string body = R"({"longUrl": {url}, "findIfExists": true})";
    const Case cases[] = {
        {"an empty API key", custom("POST", "/rest/v3/short-urls", R"(["X-Api-Key: ",)" + json_type + "]", body), 401,
         "HTTP 401"},
        {"a base URL below the API's root", preset(R"(, "api_key": "key-1")", "$BASE/shlink"), 404,
         "HTTP 404: Route not resolved, no path matched"},
        {"extra fields of the wrong type", preset(R"(, "api_key": "key-1", "extra_fields": {"tags": "quenmark"})"),
         400, "HTTP 400: Invalid data: Provided data is not valid"},
        {"a path that is not the API's", custom("POST", "/rest/v3/short-url", "[" + key + "," + json_type + "]", body),
         404, "HTTP 404: "},
        {"an API version the contract lacks",
         custom("POST", "/rest/v4/short-urls", "[" + key + "," + json_type + "]", body), 400, "HTTP 400: "},
        {"no X-Api-Key header", custom("POST", "/rest/v3/short-urls", "[" + json_type + "]", body), 401, "HTTP 401: "},
        {"a form's content type", custom("POST", "/rest/v3/short-urls", "[" + key + "]", body), 400, "HTTP 400: "},
        {"the link in the wrong field",
         custom("POST", "/rest/v3/short-urls", "[" + key + "," + json_type + "]", R"({"url": {url}})"), 400,
         "HTTP 400: "},
        {"a body that is no JSON",
         custom("POST", "/rest/v3/short-urls", "[" + key + "," + json_type + "]", R"({"longUrl": {url}x})"), 400,
         "HTTP 400: "},
        // The list of short URLs answers: its shape holds no shortUrl at the top.
        {"a GET where the contract wants a POST",
         custom("GET", "/rest/v3/short-urls?searchTerm={url}", "[" + key + "]", ""), 200,
         "HTTP 200: no text at /shortUrl in the answer"},
    };
    for (const Case& c : cases) {
        const ServiceSpec service = row(c.entry);
        const LinkOutcome out = shorten_one(service, "https://example.com/a");
        EXPECT_FALSE(out.ok) << c.what;
        EXPECT_EQ(out.value, "") << c.what;
        EXPECT_EQ(out.status, c.status) << c.what << "\n" << out.reason;
        EXPECT_EQ(out.reason.rfind(c.reason_has, 0), 0u) << c.what << "\n" << out.reason;
        // One line of text a person can read.
        EXPECT_TRUE(text::is_valid_utf8(out.reason)) << c.what;
        EXPECT_EQ(out.reason.find_first_of("\r\n"), std::string::npos) << c.what << "\n" << out.reason;
        EXPECT_GT(out.reason.size(), std::string_view("HTTP 400: ").size()) << c.what << ": says more than the status";
    }
}

} // namespace
} // namespace quenmark::shorten

// Without the contract every test is skipped, saying why, and the program
// exits with the status that ctest counts as skipped (SKIP_RETURN_CODE in
// tests/shorten/CMakeLists.txt), so that the run says "Skipped", not
// "Passed".
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    constexpr int exit_skipped = 77;
    return status == 0 && quenmark::shorten::missing_contract() ? exit_skipped : status;
}
