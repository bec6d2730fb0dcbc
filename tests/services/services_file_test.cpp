#include "services/built_in.h"
#include "services/services_file.h"
#include "support/local_https_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>
#include <sys/stat.h>

namespace quenmark::services {
namespace {

const Environment fake_environment = [](std::string_view name) -> std::optional<std::string> {
    static const std::map<std::string, std::string, std::less<>> variables = {
        {"SHLINK_KEY", "k-from-env"}, {"HOME", "/home/u"}, {"EMPTY", ""}};
    const auto found = variables.find(name);
    return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
};

ParseResult parse_user(const std::string& rows)
{
    return parse_services(R"({"services": [)" + rows + "]}", "/cfg/services.json", FileKind::user, fake_environment);
}

// A table case's text: a whole file after a leading '!', else the rows of
// a user's file.
ParseResult parse_case(const std::string& rows)
{
    return rows.front() == '!'
               ? parse_services(rows.substr(1), "/cfg/services.json", FileKind::user, fake_environment)
               : parse_user(rows);
}

// The English words of a Chinese message: ASCII words outside the file it
// names, the names and values it quotes 「so」 and the addresses it gives,
// less the names of a format and a unit.
std::vector<std::string> english_words(std::string message, const std::string& file)
{
    if (message.rfind(file, 0) == 0)
        message.erase(0, file.size());
    const std::string open = "「";
    const std::string close = "」";
    for (std::size_t at = message.find(open); at != std::string::npos; at = message.find(open)) {
        const std::size_t end = message.find(close, at);
        if (end == std::string::npos)
            return {"an unclosed 「"};
        message.erase(at, end + close.size() - at);
    }
    // Runs of visible ASCII: an address (one holding "://") is left out,
    // the letters of the others are words.
    const auto visible = [](char c) { return c >= '!' && c <= '~'; };
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    std::vector<std::string> words;
    for (std::size_t at = 0; at < message.size();) {
        if (!visible(message[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < message.size() && visible(message[end]))
            ++end;
        const std::string run = message.substr(at, end - at);
        at = end;
        if (run.find("://") != std::string::npos)
            continue;
        for (std::size_t i = 0; i < run.size();) {
            std::size_t j = i;
            while (j < run.size() && letter(run[j]))
                ++j;
            if (j > i && run.substr(i, j - i) != "JSON" && run.substr(i, j - i) != "MiB")
                words.push_back(run.substr(i, j - i));
            i = j > i ? j : i + 1;
        }
    }
    return words;
}

TEST(ServicesFile, TheBuildsFileReads)
{
    const ParseResult built = parse_services(built_in_services_file(), "built-in", FileKind::build_time, fake_environment);
    ASSERT_TRUE(built.ok()) << built.error->message();
    ASSERT_EQ(built.rows.size(), 6u);
    for (const RowDescription& row : built.rows) {
        EXPECT_EQ(row.form, Form::built_in);
        EXPECT_GT(row.port(), 0);
    }
}

TEST(ServicesFile, GoodRowsInEveryForm)
{
    const ParseResult parsed = parse_user(R"(
        {"number": 2, "caption": "mine", "failure_tag": "mine", "preset": "shlink",
         "base_url": "https://s.example.com/", "api_key": {"env": "SHLINK_KEY"},
         "extra_fields": {"domain": "s.example.com", "tags": ["a"]}, "max_parallel": 8, "ca_file": "ca.pem"},
        {"number": 3, "caption": "y", "failure_tag": "y", "preset": "yourls", "base_url": "http://y.example",
         "username": "me", "password": {"env": "SHLINK_KEY"}, "timeout_s": 30, "tooltip": "my own"},
        {"number": 5, "caption": "p", "failure_tag": "p", "preset": "plain", "url": "https://p.example/api?u={url}",
         "ca_file": "~/ca.pem"},
        {"number": 6, "caption": "t", "failure_tag": "t", "request": {"method": "POST", "url": "https://t.example/new",
         "headers": ["Content-Type: application/json"], "body": "{\"u\":{url}}", "encode": "json"},
         "answer": {"json_pointer": "/data/code", "prefix": "https://t.example/"}},
        {"number": 1, "caption": "b", "failure_tag": "b", "host": "b.example:8443", "target_code": "x1"})");
    ASSERT_TRUE(parsed.ok()) << parsed.error->message();
    ASSERT_EQ(parsed.rows.size(), 5u);
    const RowDescription& shlink = parsed.rows[0];
    EXPECT_EQ(shlink.preset, Preset::shlink);
    EXPECT_EQ(shlink.base_url, "https://s.example.com"); // final "/" dropped
    EXPECT_EQ(shlink.api_key.value, "k-from-env");
    EXPECT_FALSE(shlink.api_key.literal());
    EXPECT_EQ(shlink.max_parallel, 8);
    EXPECT_EQ(shlink.ca_file, "/cfg/ca.pem"); // relative to the file
    EXPECT_EQ(parsed.rows[1].username, "me");
    EXPECT_EQ(parsed.rows[1].tooltip, "my own");
    EXPECT_EQ(parsed.rows[1].timeout_s, 30);
    EXPECT_EQ(parsed.rows[2].ca_file, "/home/u/ca.pem");
    EXPECT_EQ(parsed.rows[3].form, Form::custom);
    EXPECT_EQ(parsed.rows[3].request.encode, Encode::json);
    EXPECT_EQ(parsed.rows[4].form, Form::built_in);
    EXPECT_EQ(parsed.rows[4].port(), 8443);
    EXPECT_TRUE(parse_user("").ok()); // no rows: the built-in ones stay
}

TEST(ServicesFile, MistakesNameTheRowAndTheProblem)
{
    const std::string head = R"("caption": "c", "failure_tag": "t", )";
    struct Case {
        std::string rows; // inside the list; "!" + text for a whole file
        std::string message;
    };
    const Case cases[] = {
        {"!{\"services\": [", "/cfg/services.json: malformed JSON: parse error at line 1, column 15"},
        // A syntax error never quotes the text around it, which may be a secret.
        {"!{\"services\": [{\"api_key\": \"abc", "/cfg/services.json: malformed JSON: parse error at line 1, column 31"},
        {"!{\"services\": [1e999999]}", "/cfg/services.json: malformed JSON: a number out of range"},
        {"![]", "/cfg/services.json: not a JSON object with a \"services\" list"},
        {"!{\"services\": [], \"extra\": 1}", "/cfg/services.json: unknown field 'extra'"},
        {"1", "/cfg/services.json: entry 1 is not an object"},
        {R"({"number": 7})", "/cfg/services.json: entry 1 needs a \"number\" from 1 to 6"},
        {R"({"number": 3, )" + head + R"("preset": "shlnk"})",
         "/cfg/services.json: row 3: preset 'shlnk' is not one of yourls, shlink, kutt, plain"},
        {R"({"number": 2, )" + head + R"("preset": "plain", "url": "https://p/?u={url}"}, {"number": 2})",
         "/cfg/services.json: row 2: listed twice"},
        {R"({"number": 4, "failure_tag": "t", "preset": "plain", "url": "https://p/{url}"})",
         "/cfg/services.json: row 4: missing field 'caption'"},
        {R"({"number": 4, "caption": "c", "failure_tag": "a b", "preset": "plain", "url": "https://p/{url}"})",
         "/cfg/services.json: row 4: 'failure_tag' must be letters and underscores"},
        {R"({"number": 4, )" + head + R"("preset": "plain", "url": "https://p/{url}", "colour": "red"})",
         "/cfg/services.json: row 4: unknown field 'colour'"},
        {R"({"number": 1, )" + head + R"("preset": "plain", "url": "https://p/"})",
         "/cfg/services.json: row 1: 'url' must be an http:// or https:// address holding {url}"},
        {R"({"number": 1, )" + head + R"("preset": "shlink", "base_url": "https://s"})",
         "/cfg/services.json: row 1: missing field 'api_key'"},
        {R"({"number": 1, )" + head + R"("preset": "shlink", "base_url": "https://s", "api_key": "  "})",
         "/cfg/services.json: row 1: 'api_key' must not be empty"},
        {R"({"number": 1, )" + head + R"("preset": "shlink", "base_url": "https://s", "api_key": "a\r\nX: y"})",
         "/cfg/services.json: row 1: 'api_key' holds a line break or another control character"},
        {R"({"number": 1, )" + head + R"("preset": "shlink", "base_url": "https://s", "api_key": {"env": "NOPE"}})",
         "/cfg/services.json: row 1: 'api_key' names the environment variable NOPE, which is not set"},
        {R"({"number": 1, )" + head + R"("preset": "kutt", "base_url": "ftp://k", "api_key": "x"})",
         "/cfg/services.json: row 1: 'base_url' must be an http:// or https:// address without a query, such as https://s.example.com"},
        {R"({"number": 1, )" + head + R"("preset": "yourls", "base_url": "https://y", "signature": "s", "username": "u"})",
         "/cfg/services.json: row 1: preset yourls needs either 'signature' or both 'username' and 'password'"},
        {R"({"number": 1, )" + head + R"("preset": "kutt", "base_url": "https://k", "api_key": "x", "extra_fields": {"target": 1}})",
         "/cfg/services.json: row 1: 'extra_fields' may not set 'target', which the preset sends itself"},
        {R"({"number": 1, )" + head + R"("preset": "plain", "url": "https://p/{url}", "max_parallel": 17})",
         "/cfg/services.json: row 1: 'max_parallel' must be a whole number from 1 to 16"},
        {R"({"number": 1, )" + head + R"("host": "h:1"})", "/cfg/services.json: row 1: missing field 'target_code'"},
        {R"({"number": 3, )" + head + R"("host": "h/x"})",
         "/cfg/services.json: row 3: 'host' must be host[:port], such as s.example.com or 127.0.0.1:8443"},
        {R"({"number": 3, )" + head + R"("host": "h", "preset": "plain"})",
         "/cfg/services.json: row 3: give exactly one of 'host' (a built-in interface), 'preset', or 'request' and 'answer'"},
        {R"({"number": 3, )" + head + R"("request": {"url": "https://t/"}, "answer": {"json_pointer": "/a"}})",
         "/cfg/services.json: row 3: request: neither 'url' nor 'body' holds {url}"},
        {R"({"number": 3, )" + head + R"("request": {"method": "PUT", "url": "https://t/{url}"}, "answer": {}})",
         "/cfg/services.json: row 3: request: method 'PUT' is not GET or POST"},
        {R"({"number": 3, )" + head + R"("request": {"url": "https://t/{url}"}, "answer": {"json_pointer": "a"}})",
         "/cfg/services.json: row 3: answer: 'json_pointer' 'a' is not a JSON pointer such as /data/link"},
        {R"({"number": 3, )" + head + R"("request": {"url": "https://t/{url}"}, "answer": {"start_marker": "x"}})",
         "/cfg/services.json: row 3: answer: 'start_marker' and 'end_marker' must both be given and not empty"},
        {R"({"number": 2, )" + head + R"("host": "h", "interface": "code-query"})",
         "/cfg/services.json: row 2: interface 'code-query' is not one of url_create, data_list, code_query, "
         "to_short, html_page, code_query_spaced"},
        {R"({"number": 2, )" + head + R"("host": "h", "interface": "shlink"})",
         "/cfg/services.json: row 2: interface 'shlink' is not one of url_create, "},
        // The target code follows the interface, not the number.
        {R"({"number": 3, )" + head + R"("host": "h", "interface": "url_create"})",
         "/cfg/services.json: row 3: missing field 'target_code'"},
        {R"({"number": 3, )" + head + R"("preset": "plain", "url": "https://p/{url}", "interface": "plain"})",
         "/cfg/services.json: row 3: 'interface' goes with 'host'"},
    };
    for (const Case& c : cases) {
        const ParseResult parsed = parse_case(c.rows);
        ASSERT_FALSE(parsed.ok()) << c.rows;
        EXPECT_EQ(parsed.error->message().substr(0, c.message.size()), c.message) << c.rows;
        EXPECT_EQ(parsed.error->message().find("abc"), std::string::npos) << c.rows;
        EXPECT_TRUE(parsed.rows.empty());
        // The window's Chinese words for it: the same row, in Chinese.
        const std::string zh = parsed.error->message_zh();
        const std::string row = parsed.error->row > 0 ? "第 " + std::to_string(parsed.error->row) + " 个服务：" : "";
        EXPECT_EQ(zh.rfind("/cfg/services.json：" + row, 0), 0u) << zh;
        EXPECT_EQ(english_words(zh, "/cfg/services.json"), std::vector<std::string>{}) << zh;
        EXPECT_EQ(zh.find("abc"), std::string::npos) << c.rows;
    }
    // The build's file takes the built-in form only, all six rows.
    const ParseResult build = parse_services(R"({"services": [{"number": 1, "caption": "c", "failure_tag": "t",
        "preset": "plain", "url": "https://p/{url}"}]})", "b.json", FileKind::build_time, fake_environment);
    EXPECT_EQ(build.error->message(), "b.json: row 1: the build's services file takes built-in rows only ('host')");
}

TEST(ServicesFile, EveryInterfaceReadsBackAsItsName)
{
    struct Case {
        Interface interface;
        std::string fields; // besides number, caption and failure tag; a built-in row names its interface
    };
    const std::string host = R"("host": "h.example:8443")";
    const std::string code = R"(, "target_code": "c")";
    const Case cases[] = {
        {Interface::url_create, host + code},
        {Interface::data_list, host + code},
        {Interface::code_query, host},
        {Interface::to_short, host + code},
        {Interface::html_page, host},
        {Interface::code_query_spaced, host},
        {Interface::yourls, R"("preset": "yourls", "base_url": "https://y.example", "signature": {"env": "SHLINK_KEY"})"},
        {Interface::shlink, R"("preset": "shlink", "base_url": "https://s.example", "api_key": {"env": "SHLINK_KEY"})"},
        {Interface::kutt, R"("preset": "kutt", "base_url": "https://k.example", "api_key": {"env": "SHLINK_KEY"})"},
        {Interface::plain, R"("preset": "plain", "url": "https://p.example/?u={url}")"},
        {Interface::request_template,
         R"("request": {"url": "https://t.example/?u={url}"}, "answer": {"json_pointer": "/link"})"},
    };
    for (const Case& c : cases) {
        const std::string name = interface_name(c.interface);
        EXPECT_EQ(interface_named(name), c.interface) << name;
        const bool built_in = c.fields.starts_with(host);
        // Row 1, so that only url_create is its number's own interface.
        const ParseResult parsed = parse_user(R"({"number": 1, "caption": "c", "failure_tag": "t", )" + c.fields
                                              + (built_in ? R"(, "interface": ")" + name + "\"" : "") + "}");
        ASSERT_TRUE(parsed.ok()) << name << ": " << parsed.error->message();
        EXPECT_EQ(parsed.rows[0].interface, c.interface) << name;
    }
    EXPECT_EQ(interface_named("Url_Create"), std::nullopt);

    // Without "interface", a built-in row speaks its number's.
    const ParseResult plain_row =
        parse_user(R"({"number": 4, "caption": "c", "failure_tag": "t", )" + host + code + "}");
    ASSERT_TRUE(plain_row.ok()) << plain_row.error->message();
    EXPECT_EQ(plain_row.rows[0].interface, Interface::to_short);

    // In the build's file, the two domains go with url_create wherever it stands.
    const auto build_file = [](const std::string& domains) {
        return R"({"services": [
            {"number": 1, "caption": "c", "failure_tag": "t", "host": "h", "interface": "code_query"},
            {"number": 2, "caption": "c", "failure_tag": "t", "host": "h", "target_code": "c"},
            {"number": 3, "caption": "c", "failure_tag": "t", "host": "h", "interface": "url_create",
             "target_code": "c")" + domains + R"(},
            {"number": 4, "caption": "c", "failure_tag": "t", "host": "h", "target_code": "c"},
            {"number": 5, "caption": "c", "failure_tag": "t", "host": "h"},
            {"number": 6, "caption": "c", "failure_tag": "t", "host": "h"}]})";
    };
    const ParseResult build = parse_services(build_file(R"(, "tooltip_domains": ["a", "b"])"), "b.json",
                                             FileKind::build_time, fake_environment);
    ASSERT_TRUE(build.ok()) << build.error->message();
    EXPECT_EQ(build.rows[2].tooltip_domains, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parse_services(build_file(""), "b.json", FileKind::build_time, fake_environment).error->message(),
              "b.json: row 3: interface url_create needs two 'tooltip_domains'");
}

TEST(ServicesFile, TheWindowGetsEveryProblemInChinese)
{
    const std::string head = R"("caption": "c", "failure_tag": "t", )";
    struct Case {
        std::string rows; // inside the list; "!" + text for a whole file
        std::string english;
        std::string chinese;
    };
    const Case cases[] = {
        {"!{\"services\": [", "/cfg/services.json: malformed JSON: parse error at line 1, column 15",
         "/cfg/services.json：JSON 格式有误：第 1 行第 15 列处出错"},
        {R"({"number": 7})", "/cfg/services.json: entry 1 needs a \"number\" from 1 to 6",
         "/cfg/services.json：「services」的第 1 项须有 1 到 6 的「number」"},
        {R"({"number": 4, "failure_tag": "t", "preset": "plain", "url": "https://p/{url}"})",
         "/cfg/services.json: row 4: missing field 'caption'", "/cfg/services.json：第 4 个服务：缺少字段「caption」"},
        {R"({"number": 1, )" + head + R"("preset": "kutt", "base_url": "ftp://k", "api_key": "x"})",
         "/cfg/services.json: row 1: 'base_url' must be an http:// or https:// address without a query, such as "
         "https://s.example.com",
         "/cfg/services.json：第 1 个服务：「base_url」须为 http:// 或 https:// 开头、不含查询的地址，如 https://s.example.com"},
        {R"({"number": 1, )" + head + R"("preset": "shlink", "base_url": "https://s", "api_key": {"env": "NOPE"}})",
         "/cfg/services.json: row 1: 'api_key' names the environment variable NOPE, which is not set",
         "/cfg/services.json：第 1 个服务：「api_key」所取的环境变量「NOPE」未设置"},
        // A value from the file is quoted as the English quotes it: cleaned.
        {R"({"number": 3, )" + head + R"("preset": "sh\nlink"})",
         "/cfg/services.json: row 3: preset 'sh link' is not one of yourls, shlink, kutt, plain",
         "/cfg/services.json：第 3 个服务：「preset」不能是「sh link」，须为「yourls」、「shlink」、「kutt」或「plain」"},
        {R"({"number": 3, )" + head + R"("request": {"method": "PUT", "url": "https://t/{url}"}, "answer": {}})",
         "/cfg/services.json: row 3: request: method 'PUT' is not GET or POST",
         "/cfg/services.json：第 3 个服务：「request」中「method」不能是「PUT」，须为「GET」或「POST」"},
        {R"({"number": 2, )" + head + R"("host": "h", "interface": "x"})",
         "/cfg/services.json: row 2: interface 'x' is not one of url_create, data_list, code_query, to_short, "
         "html_page, code_query_spaced",
         "/cfg/services.json：第 2 个服务：「interface」不能是「x」，须为「url_create」、「data_list」、「code_query」、"
         "「to_short」、「html_page」、「code_query_spaced」之一"},
    };
    for (const Case& c : cases) {
        const ParseResult parsed = parse_case(c.rows);
        ASSERT_FALSE(parsed.ok()) << c.rows;
        EXPECT_EQ(parsed.error->message(), c.english);
        EXPECT_EQ(parsed.error->message_zh(), c.chinese);
    }
}

TEST(ServicesFile, ALiteralSecretNeedsAPrivateFile)
{
    const test_support::TempDir dir;
    const std::string literal = R"({"services": [{"number": 1, "caption": "c", "failure_tag": "t", "preset": "kutt",
        "base_url": "https://k.example", "api_key": "secret-key-123"}]})";
    const std::string from_env = R"({"services": [{"number": 1, "caption": "c", "failure_tag": "t", "preset": "kutt",
        "base_url": "https://k.example", "api_key": {"env": "SHLINK_KEY"}}]})";
    struct Case {
        std::string content;
        mode_t mode;
        bool ok;
    };
    const Case cases[] = {
        {literal, 0600, true}, {literal, 0644, false}, {literal, 0640, false}, {from_env, 0644, true},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("services.json", c.content);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        const ParseResult parsed = read_services_file(path, FileKind::user, fake_environment);
        EXPECT_EQ(parsed.ok(), c.ok) << std::oct << c.mode;
        if (!parsed.ok()) {
            EXPECT_NE(parsed.error->message().find("chmod 600 " + path), std::string::npos);
            EXPECT_EQ(parsed.error->message().find("secret-key-123"), std::string::npos);
            EXPECT_NE(parsed.error->message_zh().find("「chmod 600 " + path + "」"), std::string::npos);
            EXPECT_EQ(parsed.error->message_zh().find("secret-key-123"), std::string::npos);
        }
    }
    const ParseResult absent = read_services_file((dir.path() / "absent.json").string(), FileKind::user, fake_environment);
    EXPECT_EQ(absent.error->message(), (dir.path() / "absent.json").string() + ": cannot be read");
    EXPECT_EQ(absent.error->message_zh(), (dir.path() / "absent.json").string() + "：无法读取");
}

TEST(ServicesFile, DeepNestingIsRefusedLikeAnyMalformedFile)
{
    const test_support::TempDir dir;
    const int levels = 100000;
    const std::string deep = R"({"services": [{"number": 2, "caption": "c", "failure_tag": "t", "preset": "kutt",
        "base_url": "https://k.example", "api_key": {"env": "SHLINK_KEY"}, "extra_fields": {"a": )"
                             + std::string(levels, '[') + std::string(levels, ']') + "}}]}";
    const std::string path = dir.write("services.json", deep);
    const ParseResult parsed = read_services_file(path, FileKind::user, fake_environment);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error->message(), path + ": malformed JSON: nested deeper than 64 levels");
}

TEST(ServicesFile, WhoMayChangeTheFileIsCheckedFirst)
{
    const test_support::TempDir dir;
    const std::string keyed = R"({"services": [{"number": 1, "caption": "c", "failure_tag": "t", "preset": "kutt",
        "base_url": "https://k.example", "api_key": "secret-key-123"}]})";
    const std::string headed = R"({"services": [{"number": 1, "caption": "c", "failure_tag": "t",
        "request": {"url": "https://t.example/?u={url}", "headers": ["Accept: text/plain", "Authorization: Bearer tok-456"]},
        "answer": {"json_pointer": "/link"}}]})";
    const std::string plain_headers = R"({"services": [{"number": 1, "caption": "c", "failure_tag": "t",
        "request": {"url": "https://t.example/?u={url}", "headers": ["Accept: text/plain"]},
        "answer": {"json_pointer": "/link"}}]})";
    struct Case {
        const char* what;
        std::string content;
        mode_t file_mode;
        mode_t folder_mode;
        std::string problem; // empty: accepted
    };
    const Case cases[] = {
        {"a private file", keyed, 0600, 0700, ""},
        {"a header's credential is a secret", headed, 0644, 0700, "chmod 600 "},
        {"plain headers are not", plain_headers, 0644, 0755, ""},
        // The secret is judged before the syntax: a broken file gets the same advice.
        {"a broken file that gives a key", keyed.substr(0, keyed.size() - 3), 0644, 0700, "chmod 600 "},
        {"a file others may change", plain_headers, 0620, 0700, "chmod 600 "},
        {"a folder others may change", plain_headers, 0600, 0777, "chmod go-w "},
        {"a sticky folder others may change", plain_headers, 0600, 01777, ""},
    };
    for (const Case& c : cases) {
        const std::filesystem::path folder = dir.path() / "cfg";
        std::filesystem::create_directory(folder);
        const std::string path = (folder / "services.json").string();
        {
            std::ofstream(path, std::ios::trunc) << c.content;
        }
        ASSERT_EQ(chmod(path.c_str(), c.file_mode), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
        const ParseResult parsed = read_services_file(path, FileKind::user, fake_environment);
        ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
        if (c.problem.empty()) {
            EXPECT_TRUE(parsed.ok()) << c.what << ": " << parsed.error->message();
            continue;
        }
        ASSERT_FALSE(parsed.ok()) << c.what;
        EXPECT_NE(parsed.error->message().find(c.problem), std::string::npos) << c.what << ": " << parsed.error->message();
        EXPECT_EQ(parsed.error->message().find("secret-key-123"), std::string::npos);
        EXPECT_EQ(parsed.error->message().find("tok-456"), std::string::npos);
        // In Chinese the command to run is quoted whole, the folder's or the file's path in it.
        const std::string zh = parsed.error->message_zh();
        EXPECT_NE(zh.find("「" + c.problem), std::string::npos) << c.what << ": " << zh;
        EXPECT_EQ(english_words(zh, path), std::vector<std::string>{}) << c.what << ": " << zh;
        EXPECT_EQ(zh.find("secret-key-123"), std::string::npos);
        EXPECT_EQ(zh.find("tok-456"), std::string::npos);
    }

    // Another user's file, or one in another user's folder (root may hand them over).
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";
    const std::string path = dir.write("theirs.json", plain_headers).string();
    ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
    ParseResult parsed = read_services_file(path, FileKind::user, fake_environment);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error->message().find("chown "), std::string::npos) << parsed.error->message();
    EXPECT_NE(parsed.error->message_zh().find("「chown "), std::string::npos) << parsed.error->message_zh();
    EXPECT_EQ(english_words(parsed.error->message_zh(), path), std::vector<std::string>{}) << parsed.error->message_zh();

    const std::filesystem::path theirs = dir.path() / "theirs";
    std::filesystem::create_directory(theirs);
    const std::string inside = (theirs / "services.json").string();
    std::ofstream(inside) << plain_headers;
    ASSERT_EQ(chmod(inside.c_str(), 0600), 0);
    ASSERT_EQ(chown(theirs.c_str(), 4242, 4242), 0);
    parsed = read_services_file(inside, FileKind::user, fake_environment);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error->message().find("chown "), std::string::npos) << parsed.error->message();
    EXPECT_NE(parsed.error->message_zh().find("「chown "), std::string::npos) << parsed.error->message_zh();
    EXPECT_EQ(english_words(parsed.error->message_zh(), inside), std::vector<std::string>{})
        << parsed.error->message_zh();
}

TEST(ServicesFile, HeaderCredentialsAreSecrets)
{
    const ParseResult parsed = parse_user(R"({"number": 3, "caption": "c", "failure_tag": "t",
        "request": {"url": "https://t.example/?u={url}",
                    "headers": ["Content-Type: text/plain", "Authorization: Bearer tok-456", "X-Key: k9"]},
        "answer": {"json_pointer": "/link"}})");
    ASSERT_TRUE(parsed.ok()) << parsed.error->message();
    EXPECT_EQ(parsed.rows[0].secrets(), (std::vector<std::string>{"Bearer tok-456", "tok-456", "k9"}));
}

TEST(ServicesFile, WhereTheFilesLive)
{
    const auto environment = [](std::map<std::string, std::string> variables) {
        return [variables](std::string_view name) -> std::optional<std::string> {
            const auto found = variables.find(std::string(name));
            return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
    };
    EXPECT_EQ(user_services_path(environment({{"HOME", "/h"}})), "/h/.config/quenmark/services.json");
    EXPECT_EQ(user_services_path(environment({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}})), "/x/quenmark/services.json");
    EXPECT_EQ(user_services_path(environment({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel"}})),
              "/h/.config/quenmark/services.json");
    EXPECT_EQ(bundled_server_data_dir(environment({{"HOME", "/h"}})), "/h/.local/share/quenmark-server");
    EXPECT_EQ(bundled_server_data_dir(environment({{"XDG_DATA_HOME", "/d"}})), "/d/quenmark-server");
}

} // namespace
} // namespace quenmark::services
