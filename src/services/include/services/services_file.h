// The services file: how each of the six radio buttons reaches its
// shortening service. One reader serves the file this build was configured
// with (six built-in rows) and the user's own file (any of the six rows, in
// one of three forms), for the program, the local server and the build.
#pragma once

#include "platform/paths.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenmark::services {

// How many rows (radio buttons) there are: rows are numbered 1 to
// slot_count. A row's number only says which button it fills.
inline constexpr int slot_count = 6;

enum class Form {
    built_in, // one of the six built-in interfaces, at `host`
    preset,   // a kind of self-hosted or public shortener
    custom,   // a request and answer template
};

enum class Preset { yourls, shlink, kutt, plain };

// A preset's name as the file writes it: "yourls", "shlink", "kutt", "plain".
[[nodiscard]] const char* preset_name(Preset preset);

// What a row speaks: everything that differs from one service to the next
// (its request, how its answer is read, the server's side of it) follows
// from this, never from the row's number.
enum class Interface {
    // The six built-in interfaces, each reached at a row's `host`.
    url_create,        // POST /multi.php?m=index&a=urlCreate: the link in JSON, slashes escaped
    data_list,         // POST /url.php: the link as the one item of "data"
    code_query,        // GET /api.php?url=: the code alone, in JSON
    to_short,          // POST /api.php (type=toShort): the link in JSON, slashes escaped
    html_page,         // POST /create.php: the link in an HTML page's input field
    code_query_spaced, // code_query, whose failure lines lead with a blank
    // The presets, one each.
    yourls,
    shlink,
    kutt,
    plain,
    // A request and answer template.
    request_template,
};

// An interface's name as the file writes it: "url_create", ... for the
// built-in ones (the optional "interface" of a built-in row), the preset's
// name for a preset, "template" for a template.
[[nodiscard]] const char* interface_name(Interface interface);

// The interface `name` names (exactly, case and all); nullopt for none.
[[nodiscard]] std::optional<Interface> interface_named(std::string_view name);

// The interface a built-in row `number` (1..slot_count) speaks unless its
// "interface" names another: the six built-in interfaces in their order.
// url_create for a number out of range.
[[nodiscard]] Interface default_interface(int number);

// Whether a built-in row of `interface` must name a target_code; false for
// the presets and the template.
[[nodiscard]] bool needs_target_code(Interface interface);

// How {url} is written into a template's URL and body.
enum class Encode {
    percent, // UTF-8, percent-encoded
    json,    // a JSON string literal, quotes included
};

// A credential: given in the file, or named there and read from the
// environment when the file is read.
struct Secret {
    std::string value; // what is sent
    std::string env;   // the variable it came from; empty for a literal

    [[nodiscard]] bool literal() const { return env.empty() && !value.empty(); }
    [[nodiscard]] bool given() const { return !value.empty() || !env.empty(); }
};

struct RequestTemplate {
    bool post = false;
    std::string url;                  // holds {url} and/or the body does
    std::vector<std::string> headers; // "Name: value" lines
    std::string body;
    Encode encode = Encode::percent;
};

struct AnswerTemplate {
    std::string json_pointer; // RFC 6901; empty when markers are used
    std::string start_marker;
    std::string end_marker;
    bool strip_backslashes = false;
    std::string failure_value;
    bool utf8 = false;
    std::string prefix; // put before the value; the value is then a code
};

// One row as the file describes it. Texts are UTF-8.
struct RowDescription {
    int number = 0; // 1..slot_count
    std::string caption;
    std::string failure_tag;
    std::optional<std::string> tooltip;
    Form form = Form::built_in;
    Interface interface = Interface::url_create; // agrees with `form` and `preset`

    // Form::built_in
    std::string host; // host[:port]
    std::string target_code; // when needs_target_code(interface)
    std::vector<std::string> tooltip_domains; // the build's url_create row: its two domains
    bool bundled_server = false;              // served by the bundled local server

    // Form::preset
    Preset preset = Preset::plain;
    std::string base_url;     // yourls, shlink, kutt; no final "/"
    std::string url_template; // plain: holds {url}
    Secret signature;         // yourls
    std::string username;     // yourls
    Secret password;          // yourls
    Secret api_key;           // shlink, kutt
    std::string extra_fields; // a JSON object's text; empty for none

    // Form::custom
    RequestTemplate request;
    AnswerTemplate answer;

    // Any form.
    std::string ca_file; // absolute path; empty for none
    int timeout_s = 0;   // 0: the default
    int max_parallel = 1;
    // A link this row has shortened before is answered from the history
    // ("reuse": false asks the service every time).
    bool reuse = true;
    // "reuse": "trust": such a link is taken without first asking the short
    // link whether it still redirects to it.
    bool trust_reused = false;

    std::string source; // the row as written, as JSON text

    // The port of `host`: the number after its last ":", 443 without one,
    // 0 when that is no port number.
    [[nodiscard]] int port() const;
    // Every secret value of the row, to keep out of anything shown: the
    // signature, password and API key, a username:password pair, and the
    // value of every template header that is not a plain one such as
    // Accept or Content-Type (secret_header_value).
    [[nodiscard]] std::vector<std::string> secrets() const;
};

// The value of a "Name: value" header line when it may hold a credential:
// any header but the few that only describe the request (Accept, Accept-
// Language, Accept-Encoding, Content-Type, User-Agent, Referer, Origin,
// Cache-Control, Pragma); nullopt for those and for an empty value.
[[nodiscard]] std::optional<std::string> secret_header_value(std::string_view line);

struct ParseError {
    std::string file;
    int row = 0; // the row's number; 0 for the file as a whole
    std::string problem;    // in English: the command line's and the server's words
    std::string problem_zh; // the same in Chinese, for the window

    // "<file>: row <n>: <problem>", or "<file>: <problem>".
    [[nodiscard]] std::string message() const;
    // "<file>：第 <n> 行：<problem_zh>", or "<file>：<problem_zh>". Field names
    // and values from the file stay as written, quoted 「so」.
    [[nodiscard]] std::string message_zh() const;
};

enum class FileKind {
    build_time, // exactly the six rows, each in the built-in form
    user,       // any of the six rows, in any form
};

// The ground floor's environment lookup, under the names this layer had.
using quenmark::Environment;
using quenmark::process_environment;

struct ParseResult {
    std::vector<RowDescription> rows; // in the file's order, numbers unique
    std::optional<ParseError> error;  // set: `rows` is empty and nothing may be used

    [[nodiscard]] bool ok() const { return !error.has_value(); }
};

// Reads and checks a services file's `content`. `file` names it in errors
// and anchors relative `ca_file` paths. Every unknown field, wrong type,
// missing field or bad value is an error naming the row and the problem;
// secrets named by {"env": NAME} are read through `environment`, and an
// unset one is an error. No message ever holds a secret's value. A built-in
// row speaks the built-in interface its optional "interface" names, else
// default_interface(number); any other name there is an error.
[[nodiscard]] ParseResult parse_services(std::string_view content, std::string_view file,
                                         FileKind kind,
                                         const Environment& environment = process_environment());

// Reads the file at `path` (a regular file of at most 1 MiB) and parses it.
// A user file that holds a literal secret while its group or others may
// read it is refused whole, with a message that says how to fix it.
[[nodiscard]] ParseResult read_services_file(const std::string& path, FileKind kind,
                                             const Environment& environment = process_environment());

// Where the user's file lives: services.json in config_folder()
// ($XDG_CONFIG_HOME/quenmark, else ~/.config/quenmark); empty without a
// config folder (no HOME).
[[nodiscard]] std::string user_services_path(const Environment& environment = process_environment());

// The folder where the bundled local server keeps its data by default:
// bundled_server_folder() ($XDG_DATA_HOME/quenmark-server, else
// ~/.local/share/quenmark-server); empty without one (no HOME).
[[nodiscard]] std::string bundled_server_data_dir(const Environment& environment = process_environment());


} // namespace quenmark::services
