#include "services/services_file.h"

#include "platform/files.h"
#include "text/clean.h"
#include "text/json_depth.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace quenmark::services {
namespace {

using nlohmann::json;

constexpr std::size_t max_file_bytes = 1u << 20;

// A check that failed: the problem, for the row being read, in English
// (the command line's and the server's words) and in Chinese (the
// window's). Every problem is given in both.
struct Problem {
    Problem(std::string english, std::string chinese) : text(std::move(english)), zh(std::move(chinese)) {}

    std::string text;
    std::string zh;
};

// A field's name or a value from the file, as a Chinese text quotes it.
std::string zh_quoted(std::string_view name)
{
    return "「" + std::string(name) + "」";
}

bool is_tag(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    });
}

bool is_code(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == '.';
    });
}

bool is_host(std::string_view s)
{
    if (s.empty())
        return false;
    if (s.front() == '[') {
        const std::size_t close = s.find(']');
        if (close == std::string_view::npos || close < 2)
            return false;
        const std::string_view inner = s.substr(1, close - 1);
        const std::string_view rest = s.substr(close + 1);
        return std::all_of(inner.begin(), inner.end(), [](char c) {
                   return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
               })
               && (rest.empty() || (rest.size() > 1 && rest.front() == ':'));
    }
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '_' || c == '-';
    });
}

bool has_control(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// An http or https URL with a host and no blank or control character.
bool is_web_url(std::string_view s)
{
    std::string_view rest;
    if (s.substr(0, 7) == "http://")
        rest = s.substr(7);
    else if (s.substr(0, 8) == "https://")
        rest = s.substr(8);
    else
        return false;
    return !rest.empty() && rest.front() != '/' && rest.front() != '?' && !has_control(s)
           && s.find(' ') == std::string_view::npos;
}

} // namespace

const char* preset_name(Preset preset)
{
    switch (preset) {
    case Preset::yourls:
        return "yourls";
    case Preset::shlink:
        return "shlink";
    case Preset::kutt:
        return "kutt";
    case Preset::plain:
        return "plain";
    }
    return "";
}

namespace {

// Every interface a row may speak, and what its row must give. The six
// built-in ones come first, in the order of the rows they fill by default.
struct InterfaceTraits {
    Interface interface;
    const char* name;
    Form form;
    bool target_code = false; // a built-in row names the code its service wants
    bool domains = false;     // the build's row names the two domains its links are on
};

constexpr std::array<InterfaceTraits, 11> interface_table = {{
    {Interface::url_create, "url_create", Form::built_in, true, true},
    {Interface::data_list, "data_list", Form::built_in, true},
    {Interface::code_query, "code_query", Form::built_in},
    {Interface::to_short, "to_short", Form::built_in, true},
    {Interface::html_page, "html_page", Form::built_in},
    {Interface::code_query_spaced, "code_query_spaced", Form::built_in},
    {Interface::yourls, "yourls", Form::preset},
    {Interface::shlink, "shlink", Form::preset},
    {Interface::kutt, "kutt", Form::preset},
    {Interface::plain, "plain", Form::preset},
    {Interface::request_template, "template", Form::custom},
}};

const InterfaceTraits& traits(Interface interface)
{
    for (const InterfaceTraits& entry : interface_table) {
        if (entry.interface == interface)
            return entry;
    }
    return interface_table.front(); // every enumerator is in the table
}

// "url_create, data_list, ..." for a message; "「url_create」、「data_list」…"
// for a Chinese one.
std::string built_in_names(bool chinese = false)
{
    std::string names;
    for (const InterfaceTraits& entry : interface_table) {
        if (entry.form != Form::built_in)
            continue;
        if (chinese)
            names += (names.empty() ? "" : "、") + zh_quoted(entry.name);
        else
            names += (names.empty() ? "" : ", ") + std::string(entry.name);
    }
    return names;
}

} // namespace

const char* interface_name(Interface interface)
{
    return traits(interface).name;
}

std::optional<Interface> interface_named(std::string_view name)
{
    for (const InterfaceTraits& entry : interface_table) {
        if (name == entry.name)
            return entry.interface;
    }
    return std::nullopt;
}

Interface default_interface(int number)
{
    int seen = 0;
    for (const InterfaceTraits& entry : interface_table) {
        if (entry.form == Form::built_in && ++seen == number)
            return entry.interface;
    }
    return Interface::url_create;
}

bool needs_target_code(Interface interface)
{
    return traits(interface).target_code;
}

namespace {

// Reads the members of one JSON object, remembering which were used so
// that any other member is reported as unknown.
class Fields {
public:
    explicit Fields(const json& object) : object_(object) {}

    [[nodiscard]] bool has(const char* name) const { return object_.contains(name); }

    [[nodiscard]] const json* get(const char* name)
    {
        used_.insert(name);
        const auto found = object_.find(name);
        return found == object_.end() ? nullptr : &*found;
    }

    // A string member; nullopt when absent.
    std::optional<std::string> text(const char* name, bool required = false)
    {
        const json* value = get(name);
        if (value == nullptr) {
            if (required)
                throw Problem{std::string("missing field '") + name + "'", "缺少字段" + zh_quoted(name)};
            return std::nullopt;
        }
        if (!value->is_string())
            throw Problem{std::string("'") + name + "' must be a string", zh_quoted(name) + "须为字符串"};
        return value->get<std::string>();
    }

    std::string nonempty_text(const char* name)
    {
        std::string value = *text(name, true);
        if (value.empty())
            throw Problem{std::string("'") + name + "' must not be empty", zh_quoted(name) + "不能为空"};
        return value;
    }

    bool flag(const char* name)
    {
        const json* value = get(name);
        if (value == nullptr)
            return false;
        if (!value->is_boolean())
            throw Problem{std::string("'") + name + "' must be true or false", zh_quoted(name) + "须为「true」或「false」"};
        return value->get<bool>();
    }

    int whole(const char* name, int low, int high, int fallback)
    {
        const json* value = get(name);
        if (value == nullptr)
            return fallback;
        if (!value->is_number_integer() || value->get<long long>() < low || value->get<long long>() > high)
            throw Problem{std::string("'") + name + "' must be a whole number from " + std::to_string(low)
                              + " to " + std::to_string(high),
                          zh_quoted(name) + "须为 " + std::to_string(low) + " 到 " + std::to_string(high) + " 的整数"};
        return static_cast<int>(value->get<long long>());
    }

    // Every member not read so far is unknown.
    void check_all_known() const
    {
        for (const auto& [name, value] : object_.items()) {
            if (!used_.contains(name))
                throw Problem{"unknown field '" + name + "'", "未知字段" + zh_quoted(name)};
        }
    }

private:
    const json& object_;
    std::set<std::string, std::less<>> used_;
};

Secret read_secret(Fields& fields, const char* name, const Environment& environment)
{
    const json* value = fields.get(name);
    if (value == nullptr)
        return {};
    if (value->is_string()) {
        if (value->get<std::string>().find_first_not_of(" \t") == std::string::npos)
            throw Problem{std::string("'") + name + "' must not be empty", zh_quoted(name) + "不能为空"};
        if (has_control(value->get<std::string>()))
            throw Problem{std::string("'") + name + "' holds a line break or another control character",
                          zh_quoted(name) + "含有换行等控制字符"};
        return {.value = value->get<std::string>()};
    }
    if (value->is_object() && value->size() == 1 && value->contains("env") && (*value)["env"].is_string()
        && !(*value)["env"].get<std::string>().empty()) {
        Secret secret{.env = (*value)["env"].get<std::string>()};
        const std::optional<std::string> found = environment(secret.env);
        if (!found || found->find_first_not_of(" \t") == std::string::npos)
            throw Problem{"'" + std::string(name) + "' names the environment variable " + secret.env
                              + ", which is not set",
                          zh_quoted(name) + "所取的环境变量" + zh_quoted(secret.env) + "未设置"};
        if (has_control(*found))
            throw Problem{"the environment variable " + secret.env + " holds a line break or another control character",
                          "环境变量" + zh_quoted(secret.env) + "含有换行等控制字符"};
        secret.value = *found;
        return secret;
    }
    throw Problem{std::string("'") + name + "' must be a string or {\"env\": \"NAME\"}",
                  zh_quoted(name) + "须为字符串或「{\"env\": \"NAME\"}」"};
}

std::string resolve_path(std::string path, std::string_view file, const Environment& environment)
{
    if (path.rfind("~/", 0) == 0) {
        if (const auto home = environment("HOME"))
            return *home + path.substr(1);
    }
    if (path.front() == '/')
        return path;
    const std::size_t slash = file.rfind('/');
    return slash == std::string_view::npos ? path : std::string(file.substr(0, slash + 1)) + path;
}

std::string base_url(Fields& fields)
{
    std::string url = fields.nonempty_text("base_url");
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    if (!is_web_url(url) || url.find_first_of("?#") != std::string::npos)
        throw Problem{"'base_url' must be an http:// or https:// address without a query, such as https://s.example.com",
                      "「base_url」须为 http:// 或 https:// 开头、不含查询的地址，如 https://s.example.com"};
    return url;
}

// The fields each preset sends itself, which extra_fields may not set.
std::vector<std::string_view> own_fields(Preset preset)
{
    switch (preset) {
    case Preset::yourls:
        return {"action", "format", "url", "signature", "username", "password"};
    case Preset::shlink:
        return {"longUrl", "findIfExists"};
    case Preset::kutt:
        return {"target", "reuse"};
    case Preset::plain:
        return {};
    }
    return {};
}

void read_preset(Fields& fields, RowDescription& row, const Environment& environment)
{
    const std::string name = *fields.text("preset");
    const std::array<Preset, 4> presets{Preset::yourls, Preset::shlink, Preset::kutt, Preset::plain};
    const auto found = std::find_if(presets.begin(), presets.end(),
                                    [&](Preset p) { return name == preset_name(p); });
    if (found == presets.end())
        throw Problem{"preset '" + name + "' is not one of yourls, shlink, kutt, plain",
                      "「preset」不能是" + zh_quoted(name) + "，须为「yourls」、「shlink」、「kutt」或「plain」"};
    row.preset = *found;
    row.interface = *interface_named(name);
    switch (row.preset) {
    case Preset::yourls: {
        row.base_url = base_url(fields);
        row.signature = read_secret(fields, "signature", environment);
        const std::optional<std::string> user = fields.text("username");
        row.password = read_secret(fields, "password", environment);
        row.username = user.value_or("");
        const bool pair = !row.username.empty() || row.password.given();
        if (row.signature.given() == pair || (pair && (row.username.empty() || !row.password.given())))
            throw Problem{"preset yourls needs either 'signature' or both 'username' and 'password'",
                          "预设「yourls」须给出「signature」，或同时给出「username」与「password」"};
        break;
    }
    case Preset::shlink:
    case Preset::kutt:
        row.base_url = base_url(fields);
        row.api_key = read_secret(fields, "api_key", environment);
        if (!row.api_key.given())
            throw Problem{"missing field 'api_key'", "缺少字段「api_key」"};
        break;
    case Preset::plain:
        row.url_template = fields.nonempty_text("url");
        if (!is_web_url(row.url_template) || row.url_template.find("{url}") == std::string::npos)
            throw Problem{"'url' must be an http:// or https:// address holding {url}",
                          "「url」须为 http:// 或 https:// 开头、含「{url}」的地址"};
        break;
    }
    if (const json* extra = fields.get("extra_fields")) {
        if (row.preset == Preset::plain)
            throw Problem{"'extra_fields' does not apply to preset plain, which sends no body",
                          "预设「plain」不发送请求体，不能用「extra_fields」"};
        if (!extra->is_object())
            throw Problem{"'extra_fields' must be an object", "「extra_fields」须为对象"};
        const std::vector<std::string_view> own = own_fields(row.preset);
        for (const auto& [key, value] : extra->items()) {
            if (std::find(own.begin(), own.end(), key) != own.end())
                throw Problem{"'extra_fields' may not set '" + key + "', which the preset sends itself",
                              "「extra_fields」不能设置" + zh_quoted(key) + "，预设自己会发送它"};
            if (row.preset == Preset::yourls && !value.is_string() && !value.is_number() && !value.is_boolean())
                throw Problem{"'extra_fields' of preset yourls must be strings, numbers or true/false",
                              "预设「yourls」的「extra_fields」只能是字符串、数字或「true」/「false」"};
        }
        row.extra_fields = extra->dump();
    }
}

// A template's "request" object.
void read_request(Fields req, RequestTemplate& request)
{
    try {
        const std::string method = req.text("method").value_or("GET");
        if (method != "GET" && method != "POST")
            throw Problem{"method '" + method + "' is not GET or POST",
                          "「method」不能是" + zh_quoted(method) + "，须为「GET」或「POST」"};
        request.post = method == "POST";
        request.url = req.nonempty_text("url");
        if (!is_web_url(request.url))
            throw Problem{"'url' must be an http:// or https:// address", "「url」须为 http:// 或 https:// 开头的地址"};
        if (const json* headers = req.get("headers")) {
            if (!headers->is_array())
                throw Problem{"'headers' must be a list of \"Name: value\" lines", "「headers」须为一组「Name: value」形式的行"};
            for (const json& line : *headers) {
                if (!line.is_string() || line.get<std::string>().find(':') == std::string::npos
                    || line.get<std::string>().front() == ':' || has_control(line.get<std::string>()))
                    throw Problem{"'headers' must be a list of \"Name: value\" lines", "「headers」须为一组「Name: value」形式的行"};
                request.headers.push_back(line.get<std::string>());
            }
        }
        request.body = req.text("body").value_or("");
        if (!request.post && !request.body.empty())
            throw Problem{"a GET request has no 'body'", "「GET」请求不能有「body」"};
        const std::string encode = req.text("encode").value_or("percent");
        if (encode != "percent" && encode != "json")
            throw Problem{"encode '" + encode + "' is not percent or json",
                          "「encode」不能是" + zh_quoted(encode) + "，须为「percent」或「json」"};
        request.encode = encode == "json" ? Encode::json : Encode::percent;
        if (request.url.find("{url}") == std::string::npos
            && request.body.find("{url}") == std::string::npos)
            throw Problem{"neither 'url' nor 'body' holds {url}", "「url」和「body」都不含「{url}」"};
        req.check_all_known();
    } catch (const Problem& problem) {
        throw Problem{"request: " + problem.text, "「request」中" + problem.zh};
    }
}

// A template's "answer" object.
void read_answer(Fields ans, AnswerTemplate& answer)
{
    try {
        answer.json_pointer = ans.text("json_pointer").value_or("");
        const std::optional<std::string> start = ans.text("start_marker");
        const std::optional<std::string> end = ans.text("end_marker");
        if (ans.has("json_pointer") == (start.has_value() || end.has_value()))
            throw Problem{"give either 'json_pointer' or 'start_marker' and 'end_marker'",
                          "须给出「json_pointer」，或「start_marker」与「end_marker」，二者择一"};
        if (ans.has("json_pointer")) {
            try {
                (void)json::json_pointer(answer.json_pointer);
            } catch (const json::exception&) {
                throw Problem{"'json_pointer' '" + answer.json_pointer + "' is not a JSON pointer such as /data/link",
                              "「json_pointer」的" + zh_quoted(answer.json_pointer)
                                  + "不是 JSON 指针，应形如「/data/link」"};
            }
        } else {
            if (!start || !end || start->empty() || end->empty())
                throw Problem{"'start_marker' and 'end_marker' must both be given and not empty",
                              "「start_marker」与「end_marker」须都给出且不为空"};
            answer.start_marker = *start;
            answer.end_marker = *end;
        }
        answer.strip_backslashes = ans.flag("strip_backslashes");
        answer.failure_value = ans.text("failure_value").value_or("");
        answer.utf8 = ans.flag("utf8");
        answer.prefix = ans.text("prefix").value_or("");
        if (!answer.prefix.empty() && !is_web_url(answer.prefix))
            throw Problem{"'prefix' must be an http:// or https:// address", "「prefix」须为 http:// 或 https:// 开头的地址"};
        ans.check_all_known();
    } catch (const Problem& problem) {
        throw Problem{"answer: " + problem.text, "「answer」中" + problem.zh};
    }
}

void read_template(Fields& fields, RowDescription& row)
{
    const json* request = fields.get("request");
    const json* answer = fields.get("answer");
    if (request == nullptr || answer == nullptr)
        throw Problem{std::string("missing field '") + (request == nullptr ? "request" : "answer") + "'",
                      "缺少字段" + zh_quoted(request == nullptr ? "request" : "answer")};
    if (!request->is_object() || !answer->is_object())
        throw Problem{"'request' and 'answer' must be objects", "「request」与「answer」须为对象"};
    read_request(Fields(*request), row.request);
    read_answer(Fields(*answer), row.answer);
}

// The interface a built-in row speaks: the one its "interface" names, else
// its number's. Only a built-in interface may be named.
Interface built_in_interface(Fields& fields, int number)
{
    const std::optional<std::string> name = fields.text("interface");
    if (!name)
        return default_interface(number);
    const std::optional<Interface> named = interface_named(*name);
    if (!named || traits(*named).form != Form::built_in)
        throw Problem{"interface '" + *name + "' is not one of " + built_in_names(),
                      "「interface」不能是" + zh_quoted(*name) + "，须为" + built_in_names(true) + "之一"};
    return *named;
}

void read_built_in(Fields& fields, RowDescription& row, FileKind kind)
{
    row.form = Form::built_in;
    row.host = fields.nonempty_text("host");
    if (!is_host(row.host) || row.port() == 0)
        throw Problem{"'host' must be host[:port], such as s.example.com or 127.0.0.1:8443",
                      "「host」须为 主机[:端口] 的形式，如「s.example.com」或「127.0.0.1:8443」"};
    row.interface = built_in_interface(fields, row.number);
    if (needs_target_code(row.interface)) {
        row.target_code = fields.nonempty_text("target_code");
        if (!is_code(row.target_code))
            throw Problem{"'target_code' must be letters, digits, '_', '-' or '.'",
                          "「target_code」只能含字母、数字、「_」、「-」或「.」"};
    }
    if (kind != FileKind::build_time)
        return;
    if (const json* domains = fields.get("tooltip_domains")) {
        if (!domains->is_array()
            || !std::all_of(domains->begin(), domains->end(), [](const json& d) { return d.is_string(); }))
            throw Problem{"'tooltip_domains' must be a list of strings", "「tooltip_domains」须为字符串列表"};
        for (const json& domain : *domains)
            row.tooltip_domains.push_back(domain.get<std::string>());
    }
    if (traits(row.interface).domains && row.tooltip_domains.size() != 2)
        throw Problem{std::string("interface ") + interface_name(row.interface) + " needs two 'tooltip_domains'",
                      "接口" + zh_quoted(interface_name(row.interface)) + "须有两个「tooltip_domains」"};
    row.bundled_server = fields.flag("bundled_server");
}

void read_row(const json& value, RowDescription& row, std::string_view file, FileKind kind,
              const Environment& environment)
{
    Fields fields(value);
    (void)fields.get("number"); // read by the caller
    row.caption = fields.nonempty_text("caption");
    row.failure_tag = *fields.text("failure_tag", true);
    if (!is_tag(row.failure_tag))
        throw Problem{"'failure_tag' must be letters and underscores", "「failure_tag」只能含字母和下划线"};
    row.tooltip = fields.text("tooltip");

    const bool built_in = fields.has("host");
    const bool preset = fields.has("preset");
    const bool custom = fields.has("request") || fields.has("answer");
    if (int(built_in) + int(preset) + int(custom) != 1) {
        if (kind == FileKind::build_time)
            throw Problem{"missing field 'host'", "缺少字段「host」"};
        throw Problem{"give exactly one of 'host' (a built-in interface), 'preset', or 'request' and 'answer'",
                      "「host」（内置接口）、「preset」、「request」与「answer」三者须给出且只给出一种"};
    }
    if (kind == FileKind::build_time && !built_in)
        throw Problem{"the build's services file takes built-in rows only ('host')",
                      "程序自带的服务文件只收内置接口的行（「host」）"};

    if (built_in) {
        read_built_in(fields, row, kind);
    } else if (preset) {
        row.form = Form::preset;
        read_preset(fields, row, environment);
    } else {
        row.form = Form::custom;
        row.interface = Interface::request_template;
        read_template(fields, row);
    }
    if (!built_in && fields.has("interface"))
        throw Problem{"'interface' goes with 'host': a preset or template row speaks its own",
                      "「interface」只配「host」使用：预设行与模板行自有其接口"};

    if (const std::optional<std::string> ca = fields.text("ca_file")) {
        if (ca->empty() || has_control(*ca))
            throw Problem{"'ca_file' must be a file's path", "「ca_file」须为文件路径"};
        row.ca_file = resolve_path(*ca, file, environment);
    }
    row.timeout_s = fields.whole("timeout_s", 1, 600, 0);
    row.max_parallel = fields.whole("max_parallel", 1, 16, 1);
    // "trust" reuses too, without asking the short link first.
    if (const json* reuse = fields.get("reuse"); reuse != nullptr && reuse->is_string()) {
        if (*reuse != "trust")
            throw Problem{"'reuse' must be true, false or \"trust\"",
                          "「reuse」须为「true」「false」或「\"trust\"」"};
        row.trust_reused = true;
    } else {
        row.reuse = reuse == nullptr || fields.flag("reuse");
    }
    fields.check_all_known();
    row.source = value.dump();
}

// Where a JSON syntax error is. The library's own message also quotes
// what it last read, which could be part of a secret, so it stays out.
Problem syntax_problem(const json::parse_error& error)
{
    const std::string what = error.what();
    const std::size_t at = what.find("at line ");
    const std::size_t end = at == std::string::npos ? at : what.find(':', at);
    std::string english = "malformed JSON: parse error "
                          + (at == std::string::npos ? "at byte " + std::to_string(error.byte) : what.substr(at, end - at));
    int line = 0;
    int column = 0;
    const bool placed = at != std::string::npos && std::sscanf(what.c_str() + at, "at line %d, column %d", &line, &column) == 2;
    return {std::move(english), "JSON 格式有误："
                                    + (placed ? "第 " + std::to_string(line) + " 行第 " + std::to_string(column) + " 列"
                                              : "第 " + std::to_string(error.byte) + " 个字节")
                                    + "处出错"};
}

// Whether the file's text gives a secret literally: a signature, password
// or API key written as a string, or a template header that may carry a
// credential. Read from the JSON when it parses, else from the text alone,
// so that a malformed file is judged too.
bool holds_literal_secret(std::string_view content)
{
    static constexpr std::array<std::string_view, 3> names = {"signature", "password", "api_key"};
    if (text::json_depth_within(content)) {
        const json document = json::parse(content, nullptr, false);
        if (!document.is_discarded()) {
            if (!document.is_object() || !document.contains("services") || !document["services"].is_array())
                return false;
            for (const json& row : document["services"]) {
                if (!row.is_object())
                    continue;
                for (const std::string_view name : names) {
                    const auto found = row.find(std::string(name));
                    if (found != row.end() && found->is_string() && !found->get<std::string>().empty())
                        return true;
                }
                const auto request = row.find("request");
                if (request == row.end() || !request->is_object() || !request->contains("headers")
                    || !(*request)["headers"].is_array())
                    continue;
                for (const json& line : (*request)["headers"]) {
                    if (line.is_string() && secret_header_value(line.get<std::string>()))
                        return true;
                }
            }
            return false;
        }
    }
    // Unreadable as JSON: any of the names followed by a string, or any
    // header list, counts.
    for (const std::string_view name : names) {
        std::string quoted(1, '"');
        quoted.append(name).push_back('"');
        for (std::size_t at = content.find(quoted); at != std::string_view::npos; at = content.find(quoted, at + 1)) {
            const std::size_t colon = content.find_first_not_of(" \t\r\n", at + quoted.size());
            if (colon == std::string_view::npos || content[colon] != ':')
                continue;
            const std::size_t value = content.find_first_not_of(" \t\r\n", colon + 1);
            if (value != std::string_view::npos && content[value] == '"')
                return true;
        }
    }
    return content.find("\"headers\"") != std::string_view::npos;
}

// Why the user's services file (opened and read: `info`, `content`) may not
// be trusted, with the command that fixes it; nullopt when it may. The file
// must belong to the user or root and be writable by nobody else, and so
// must its folder, unless the folder is sticky (such as /tmp) and the file
// is the user's own. A file that gives a secret literally must be private,
// which is checked first.
std::optional<Problem> ownership_problem(const std::string& path, const FileFacts& info, std::string_view content)
{
    constexpr unsigned read_by_others = 0044;
    constexpr unsigned written_by_others = 0022;
    constexpr unsigned sticky = 01000;
    if ((info.mode & read_by_others) != 0 && holds_literal_secret(content))
        return Problem{"holds a secret but can be read by other users; make it private with: chmod 600 " + path
                           + " (or take the secret from the environment with {\"env\": \"NAME\"})",
                       "含有密钥，却可被其他用户读取；请用" + zh_quoted("chmod 600 " + path)
                           + "设为仅自己可读写（或用「{\"env\": \"NAME\"}」从环境变量取密钥）"};
    const unsigned user = current_user();
    if (info.owner != user && info.owner != 0)
        return Problem{"belongs to another user (uid " + std::to_string(info.owner)
                           + "), who could change which services get your links; make it yours with: chown "
                           + std::to_string(user) + " " + path,
                       "属于另一用户（用户编号 " + std::to_string(info.owner)
                           + "），此人可改动你的链接交给哪些服务；请用"
                           + zh_quoted("chown " + std::to_string(user) + " " + path) + "归为自己所有"};
    if ((info.mode & written_by_others) != 0)
        return Problem{"can be changed by other users; make it private with: chmod 600 " + path,
                       "可被其他用户修改；请用" + zh_quoted("chmod 600 " + path) + "设为仅自己可读写"};
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const Result<FileFacts> folder_info = file_facts(folder);
    if (!folder_info)
        return Problem{"its folder " + folder + " cannot be read", "所在文件夹" + zh_quoted(folder) + "无法读取"};
    const bool sticky_and_mine = (folder_info->mode & sticky) != 0 && info.owner == user;
    if (!sticky_and_mine) {
        if (folder_info->owner != user && folder_info->owner != 0)
            return Problem{"lies in the folder " + folder + " of another user (uid "
                               + std::to_string(folder_info->owner)
                               + "), who could replace it; make the folder yours with: chown " + std::to_string(user)
                               + " " + folder,
                           "位于另一用户（用户编号 " + std::to_string(folder_info->owner) + "）的文件夹"
                               + zh_quoted(folder) + "中，此人可替换它；请用"
                               + zh_quoted("chown " + std::to_string(user) + " " + folder) + "将文件夹归为自己所有"};
        if ((folder_info->mode & written_by_others) != 0)
            return Problem{"lies in the folder " + folder
                               + ", where other users could replace it; make the folder private with: chmod go-w "
                               + folder,
                           "所在文件夹" + zh_quoted(folder) + "可被其他用户写入，文件可能被替换；请用"
                               + zh_quoted("chmod go-w " + folder) + "禁止他人写入"};
    }
    return std::nullopt;
}

} // namespace

int RowDescription::port() const
{
    const std::size_t close = host.rfind(']');
    const std::size_t colon = host.rfind(':');
    if (colon == std::string::npos || (close != std::string::npos && colon < close))
        return 443;
    const std::string digits = host.substr(colon + 1);
    if (digits.empty() || digits.size() > 5
        || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const int port = std::stoi(digits);
    return port >= 1 && port <= 65535 ? port : 0;
}

std::vector<std::string> RowDescription::secrets() const
{
    std::vector<std::string> out;
    for (const Secret* secret : {&signature, &password, &api_key}) {
        if (!secret->value.empty())
            out.push_back(secret->value);
    }
    // As a Basic Authorization header would carry the pair.
    if (!username.empty() && !password.value.empty())
        out.push_back(username + ":" + password.value);
    for (const std::string& line : request.headers) {
        if (const std::optional<std::string> value = secret_header_value(line)) {
            out.push_back(*value);
            // The credential after a scheme word ("Bearer …", "Token …").
            const std::size_t blank = value->find_last_of(" \t");
            if (blank != std::string::npos && blank + 1 < value->size())
                out.push_back(value->substr(blank + 1));
        }
    }
    return out;
}

std::optional<std::string> secret_header_value(std::string_view line)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    static constexpr std::array<std::string_view, 9> plain_names = {
        "accept", "accept-language", "accept-encoding", "content-type", "user-agent",
        "referer", "origin",          "cache-control",   "pragma"};
    std::string lower(name);
    for (char& c : lower)
        c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    if (value.empty() || std::find(plain_names.begin(), plain_names.end(), lower) != plain_names.end())
        return std::nullopt;
    return std::string(value);
}

std::string ParseError::message() const
{
    // Both parts may quote the file or the command line: shown cleaned.
    return text::clean_text(file, {}, 4096) + ": " + (row > 0 ? "row " + std::to_string(row) + ": " : std::string())
           + text::clean_text(problem, {}, 1000);
}

std::string ParseError::message_zh() const
{
    return text::clean_text(file, {}, 4096) + "：" + (row > 0 ? "第 " + std::to_string(row) + " 个服务：" : std::string())
           + text::clean_text(problem_zh, {}, 1000);
}

ParseResult parse_services(std::string_view content, std::string_view file, FileKind kind,
                           const Environment& environment)
{
    const auto fail = [&](int row, Problem problem) {
        return ParseResult{.error = ParseError{std::string(file), row, std::move(problem.text), std::move(problem.zh)}};
    };
    const Problem not_a_list{"not a JSON object with a \"services\" list", "不是含「services」列表的 JSON 对象"};
    if (!text::json_depth_within(content))
        return fail(0, {"malformed JSON: nested deeper than " + std::to_string(text::json_depth_limit) + " levels",
                        "JSON 格式有误：嵌套超过 " + std::to_string(text::json_depth_limit) + " 层"});
    json document;
    try {
        document = json::parse(content);
    } catch (const json::parse_error& error) {
        return fail(0, syntax_problem(error));
    } catch (const json::exception&) {
        return fail(0, {"malformed JSON: a number out of range", "JSON 格式有误：有数字超出范围"});
    }
    if (!document.is_object())
        return fail(0, not_a_list);
    for (const auto& [name, value] : document.items()) {
        if (name != "services")
            return fail(0, {"unknown field '" + name + "'", "未知字段" + zh_quoted(name)});
    }
    if (!document.contains("services") || !document["services"].is_array())
        return fail(0, not_a_list);

    ParseResult result;
    std::array<bool, slot_count> seen{};
    int entry = 0;
    for (const json& value : document["services"]) {
        ++entry;
        const std::string where = "entry " + std::to_string(entry);
        const std::string where_zh = "「services」的第 " + std::to_string(entry) + " 项";
        if (!value.is_object())
            return fail(0, {where + " is not an object", where_zh + "不是对象"});
        const auto number = value.find("number");
        if (number == value.end() || !number->is_number_integer() || number->get<long long>() < 1
            || number->get<long long>() > slot_count)
            return fail(0, {where + " needs a \"number\" from 1 to " + std::to_string(slot_count),
                            where_zh + "须有 1 到 " + std::to_string(slot_count) + " 的「number」"});
        const int n = number->get<int>();
        if (seen[static_cast<std::size_t>(n - 1)])
            return fail(n, {"listed twice", "重复列出"});
        seen[static_cast<std::size_t>(n - 1)] = true;
        RowDescription row;
        row.number = n;
        try {
            read_row(value, row, file, kind, environment);
        } catch (const Problem& problem) {
            return fail(n, problem);
        } catch (const json::exception& error) {
            return fail(n, {error.what(), "有值无法读取"});
        }
        result.rows.push_back(std::move(row));
    }
    if (kind == FileKind::build_time && !std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }))
        return fail(0, {"all six rows 1 to " + std::to_string(slot_count) + " must be listed",
                        "须列出全部 " + std::to_string(slot_count) + " 个服务（1 到 " + std::to_string(slot_count) + "）"});
    return result;
}

ParseResult read_services_file(const std::string& path, FileKind kind, const Environment& environment)
{
    const auto fail = [&](Problem problem) {
        return ParseResult{.error = ParseError{path, 0, std::move(problem.text), std::move(problem.zh)}};
    };
    const Result<FileRead> read = read_file_and_facts(path, max_file_bytes);
    if (!read) {
        switch (read.error().kind) {
        case ErrorKind::invalid:
            return fail({"is not a regular file", "不是普通文件"});
        case ErrorKind::too_large:
            return fail({"is larger than 1 MiB", "超过 1 MiB"});
        default:
            return fail({"cannot be read", "无法读取"});
        }
    }
    if (kind == FileKind::user) {
        // Who may read or change the file is settled before its content:
        // a secret in a readable file is refused even when the rest is wrong.
        if (std::optional<Problem> problem = ownership_problem(path, read->facts, read->content))
            return fail(std::move(*problem));
    }
    return parse_services(read->content, path, kind, environment);
}

std::string user_services_path(const Environment& environment)
{
    const Result<std::string> folder = config_folder(environment);
    return folder ? *folder + "/services.json" : std::string();
}

std::string bundled_server_data_dir(const Environment& environment)
{
    return bundled_server_folder(environment).value_or(std::string());
}


} // namespace quenmark::services
