// Rows set up in a window and written back to the user's services file:
// what the file holds afterwards, which field a problem belongs to, and how
// the file is replaced.
#include "platform/files.h"
#include "services/row_settings.h"
#include "support/local_https_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace quenmark::services {
namespace {

using nlohmann::json;

const Environment environment = [](std::string_view name) -> std::optional<std::string> {
    static const std::map<std::string, std::string, std::less<>> variables = {{"KEY", "k-from-env"},
                                                                              {"PASS", "p-from-env"}};
    const auto found = variables.find(name);
    return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
};

const std::string file_path = "/cfg/quenmark/services.json";

std::vector<RowDescription> parse_rows(const std::string& content)
{
    const ParseResult parsed = parse_services(content, file_path, FileKind::user, environment);
    EXPECT_TRUE(parsed.ok()) << parsed.error->message();
    return parsed.rows;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A file using every member the window does not show.
const std::string full_file = R"({"services": [
    {"number": 2, "caption": "短链", "failure_tag": "mine", "preset": "shlink", "base_url": "https://s.example",
     "api_key": {"env": "KEY"}, "extra_fields": {"tags": ["a"]}, "ca_file": "ca.pem", "tooltip": "tip",
     "timeout_s": 30, "max_parallel": 4},
    {"number": 3, "caption": "y", "failure_tag": "yourls", "preset": "yourls", "base_url": "http://y.example",
     "username": "me", "password": {"env": "PASS"}},
    {"number": 1, "caption": "b", "failure_tag": "b", "host": "b.example:8443", "target_code": "x1"},
    {"number": 5, "caption": "p", "failure_tag": "p", "preset": "plain", "url": "https://p.example/?u={url}"},
    {"number": 6, "caption": "t", "failure_tag": "t", "request": {"method": "POST", "url": "https://t.example/new",
     "body": "{\"u\":{url}}", "encode": "json"}, "answer": {"json_pointer": "/code", "prefix": "https://t.example/"}}
]})";

// A row that reuses no short links, or trusts them without asking, keeps
// saying so when the window writes it again with new fields: as a preset
// row and as a row the window keeps as written.
TEST(RowSettings, ReuseOffOrTrustedIsKeptThroughTheWindow)
{
    struct Case {
        const char* reuse;
        bool on, trusted;
    };
    for (const Case& c : {Case{"false", false, false}, Case{"\"trust\"", true, true}}) {
        for (
            const char* row :
            {R"("preset": "shlink", "base_url": "https://s.example", "api_key": "k")",
             R"("request": {"url": "https://t.example/?u={url}"}, "answer": {"json_pointer": "/c"})"}) {
            const std::vector<RowDescription> before = parse_rows(
                std::string(R"({"services": [{"number": 2, "caption": "c", "failure_tag": "t", )") +
                row + R"(, "reuse": )" + c.reuse + "}]}");
            ASSERT_EQ(before.size(), 1u) << row;
            EXPECT_EQ(before[0].reuse, c.on);
            EXPECT_EQ(before[0].trust_reused, c.trusted);
            RowSettings settings = settings_of(before[0]);
            settings.caption = "new";
            const std::vector<RowDescription> after = parse_rows(render_services({settings}));
            ASSERT_EQ(after.size(), 1u);
            EXPECT_EQ(after[0].reuse, c.on) << c.reuse << row;
            EXPECT_EQ(after[0].trust_reused, c.trusted) << c.reuse << row;
            EXPECT_EQ(after[0].caption, before[0].form == Form::preset ? "new" : "c");
        }
    }
}

TEST(RowSettings, RowsLeftAsTheyWereAreWrittenAsTheyWere)
{
    const std::vector<RowDescription> before = parse_rows(full_file);
    std::vector<RowSettings> settings;
    for (const RowDescription& row : before)
        settings.push_back(settings_of(row));
    settings.push_back({.number = 4}); // a built-in row stays out of the file

    const std::vector<RowDescription> after = parse_rows(render_services(settings));
    ASSERT_EQ(after.size(), before.size());
    for (const RowDescription& row : after) {
        const auto same = std::find_if(before.begin(), before.end(),
                                       [&](const RowDescription& b) { return b.number == row.number; });
        ASSERT_NE(same, before.end());
        // Secrets named by {"env"} stay names, relative paths stay relative.
        EXPECT_EQ(json::parse(row.source), json::parse(same->source)) << row.number;
    }
    // Written in number order.
    EXPECT_EQ(after.front().number, 1);
    EXPECT_EQ(after.back().number, 6);
}

TEST(RowSettings, ReuseIsWrittenOnlyWhenOff)
{
    // Every row the file holds, preset or kept, turned off and on again.
    for (const bool reuse : {false, true}) {
        std::vector<RowSettings> settings;
        for (const RowDescription& row : parse_rows(full_file)) {
            settings.push_back(settings_of(row));
            settings.back().reuse = reuse;
        }
        const std::string text = render_services(settings);
        const json written = json::parse(text);
        for (const json& row : written["services"]) {
            EXPECT_EQ(row.value("reuse", true), reuse) << row.dump();
            EXPECT_EQ(row.contains("reuse"), !reuse) << row.dump();
        }
        for (const RowDescription& row : parse_rows(text))
            EXPECT_EQ(row.reuse, reuse) << row.number;
    }
}

TEST(RowSettings, WhatTheFieldsShowAndKeep)
{
    const std::vector<RowDescription> rows = parse_rows(full_file);
    const RowSettings shlink = settings_of(rows[0]);
    EXPECT_EQ(shlink.kind, RowKind::preset);
    EXPECT_EQ(shlink.address, "https://s.example");
    EXPECT_EQ(shlink.secret.value, "k-from-env");
    EXPECT_EQ(shlink.secret.env, "KEY");
    EXPECT_EQ(shlink.max_parallel, 4);
    EXPECT_EQ(settings_of(rows[1]).secret.env, "PASS"); // the password beside a username
    EXPECT_EQ(settings_of(rows[2]).kind, RowKind::kept);
    EXPECT_EQ(settings_of(rows[2]).address, "b.example:8443");
    EXPECT_EQ(settings_of(rows[3]).address, "https://p.example/?u={url}");
    EXPECT_EQ(settings_of(rows[4]).kind, RowKind::kept);
}

TEST(RowSettings, ChangedRowsAreWrittenFromTheirFields)
{
    const std::vector<RowDescription> rows = parse_rows(full_file);
    const RowSettings shlink = settings_of(rows[0]);
    const RowSettings yourls = settings_of(rows[1]);

    struct Case {
        const char* what;
        RowSettings row;
        json written;
    };
    RowSettings edited = shlink;
    edited.caption = "新";
    edited.address = "https://n.example/"; // written as the reader keeps it
    edited.max_parallel = 1;
    RowSettings typed_key = shlink;
    typed_key.secret = {.value = "typed"};
    RowSettings to_kutt = shlink;
    to_kutt.preset = Preset::kutt;
    RowSettings yourls_password = yourls;
    yourls_password.secret = {.value = "pw"};
    RowSettings made_up_tag = yourls;
    made_up_tag.preset = Preset::plain;
    made_up_tag.address = "https://p.example/{url}";

    const Case cases[] = {
        {"fields replaced, the rest kept", edited,
         {{"number", 2}, {"caption", "新"}, {"failure_tag", "mine"}, {"preset", "shlink"},
          {"base_url", "https://n.example"}, {"api_key", {{"env", "KEY"}}}, {"extra_fields", {{"tags", {"a"}}}},
          {"ca_file", "ca.pem"}, {"tooltip", "tip"}, {"timeout_s", 30}, {"max_parallel", 1}}},
        {"a typed key is written as typed", typed_key,
         {{"number", 2}, {"caption", "短链"}, {"failure_tag", "mine"}, {"preset", "shlink"},
          {"base_url", "https://s.example"}, {"api_key", "typed"}, {"extra_fields", {{"tags", {"a"}}}},
          {"ca_file", "ca.pem"}, {"tooltip", "tip"}, {"timeout_s", 30}, {"max_parallel", 4}}},
        {"another preset drops the old preset's extra fields", to_kutt,
         {{"number", 2}, {"caption", "短链"}, {"failure_tag", "mine"}, {"preset", "kutt"},
          {"base_url", "https://s.example"}, {"api_key", {{"env", "KEY"}}}, {"ca_file", "ca.pem"},
          {"tooltip", "tip"}, {"timeout_s", 30}, {"max_parallel", 4}}},
        {"beside a username the secret is the password", yourls_password,
         {{"number", 3}, {"caption", "y"}, {"failure_tag", "yourls"}, {"preset", "yourls"},
          {"base_url", "http://y.example"}, {"username", "me"}, {"password", "pw"}}},
        {"a tag named after the old preset follows the new one", made_up_tag,
         {{"number", 3}, {"caption", "y"}, {"failure_tag", "plain"}, {"preset", "plain"},
          {"url", "https://p.example/{url}"}}},
        {"a built-in row made a preset", {.number = 4, .kind = RowKind::preset, .preset = Preset::yourls,
                                          .caption = "Y", .address = "https://y.example", .secret = {.value = "sig"}},
         {{"number", 4}, {"caption", "Y"}, {"failure_tag", "yourls"}, {"preset", "yourls"},
          {"base_url", "https://y.example"}, {"signature", "sig"}}},
    };
    for (const Case& c : cases) {
        const json file = json::parse(render_services({c.row}));
        ASSERT_EQ(file["services"].size(), 1u) << c.what;
        EXPECT_EQ(file["services"][0], c.written) << c.what;
        const RowCheck check = check_row(c.row, file_path, environment);
        EXPECT_TRUE(check.row.has_value()) << c.what << ": " << (check.problem ? check.problem->problem : "");
    }
}

TEST(RowSettings, AProblemNamesTheFieldItIsAbout)
{
    const RowSettings good{.number = 2, .kind = RowKind::preset, .preset = Preset::shlink, .caption = "c",
                           .address = "https://s.example", .secret = {.value = "k"}};
    struct Case {
        const char* what;
        RowSettings row;
        Field field;
    };
    std::vector<Case> cases;
    const auto with = [&](const char* what, Field field, auto change) {
        RowSettings row = good;
        change(row);
        cases.push_back({what, row, field});
    };
    with("no caption", Field::caption, [](RowSettings& r) { r.caption.clear(); });
    with("no scheme", Field::address, [](RowSettings& r) { r.address = "s.example"; });
    with("a query", Field::address, [](RowSettings& r) { r.address = "https://s.example/?a=1"; });
    with("a template without {url}", Field::address, [](RowSettings& r) {
        r.preset = Preset::plain;
        r.address = "https://p.example/";
    });
    with("no key", Field::secret, [](RowSettings& r) { r.secret = {}; });
    with("a line break in the key", Field::secret, [](RowSettings& r) { r.secret = {.value = "a\nb"}; });
    with("an unset variable", Field::secret, [](RowSettings& r) { r.secret = {.value = "x", .env = "UNSET"}; });
    with("no signature", Field::secret, [](RowSettings& r) {
        r.preset = Preset::yourls;
        r.secret = {};
    });
    with("too parallel", Field::max_parallel, [](RowSettings& r) { r.max_parallel = 17; });

    for (const Case& c : cases) {
        const RowCheck check = check_row(c.row, file_path, environment);
        ASSERT_TRUE(check.problem.has_value()) << c.what;
        EXPECT_FALSE(check.row.has_value()) << c.what;
        EXPECT_EQ(check.problem->number, 2) << c.what;
        EXPECT_EQ(check.problem->field, c.field) << c.what << ": " << check.problem->problem;
        EXPECT_EQ(check.problem->problem.find("a\nb"), std::string::npos) << c.what;
        // The window's Chinese words name the field the English names.
        const std::string& english = check.problem->problem;
        const std::size_t open = english.find('\'');
        ASSERT_NE(open, std::string::npos) << english;
        const std::string field = english.substr(open + 1, english.find('\'', open + 1) - open - 1);
        EXPECT_NE(check.problem->problem_zh.find("「" + field + "」"), std::string::npos)
            << c.what << ": " << check.problem->problem_zh;
        EXPECT_EQ(check.problem->problem_zh.find("a\nb"), std::string::npos) << c.what;
    }
    EXPECT_TRUE(check_row(good, file_path, environment).row.has_value());
    EXPECT_FALSE(check_row({.number = 1}, file_path, environment).problem.has_value()); // built in

    // Every field that is wrong gets its problem, not only the first.
    RowSettings all_wrong = good;
    all_wrong.caption.clear();
    all_wrong.address = "s.example";
    all_wrong.secret = {};
    all_wrong.max_parallel = 0;
    std::vector<Field> fields;
    for (const RowProblem& problem : check_row(all_wrong, file_path, environment).problems)
        fields.push_back(problem.field);
    std::sort(fields.begin(), fields.end());
    EXPECT_EQ(fields, (std::vector<Field>{Field::caption, Field::address, Field::secret, Field::max_parallel}));
}

TEST(RowSettings, SavingWritesAPrivateFileOnlyWhenEveryRowReads)
{
    const test_support::TempDir dir;
    const std::string path = (dir.path() / "new" / "quenmark" / "services.json").string();
    const RowSettings good{.number = 2, .kind = RowKind::preset, .preset = Preset::kutt, .caption = "k",
                           .address = "https://k.example", .secret = {.value = "literal-key"}};
    RowSettings bad = good;
    bad.number = 5;
    bad.address = "ftp://k.example";

    SaveResult refused = save_services({good, bad, {.number = 1}}, path, environment);
    ASSERT_EQ(refused.problems.size(), 1u);
    EXPECT_EQ(refused.problems[0].number, 5);
    EXPECT_EQ(refused.problems[0].field, Field::address);
    EXPECT_FALSE(std::filesystem::exists(path));

    // An existing file anyone may read is replaced by a private one.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "old";
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    refused = save_services({bad}, path, environment);
    EXPECT_EQ(read_file(path), "old");

    const SaveResult saved = save_services({good, {.number = 1}}, path, environment);
    ASSERT_TRUE(saved.ok()) << saved.error;
    ASSERT_EQ(saved.rows.size(), 1u);
    EXPECT_EQ(saved.rows[0].api_key.value, "literal-key");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const ParseResult read_back = read_services_file(path, FileKind::user, environment);
    ASSERT_TRUE(read_back.ok()) << read_back.error->message();
    EXPECT_EQ(read_back.rows.size(), 1u);
    // Nothing but the file is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "new" / "quenmark"),
                            std::filesystem::directory_iterator()),
              1);
}

// The user's own services file is saved only into a config folder of the
// user's own; one that others can change is named with the reason.
TEST(RowSettings, TheUsersFileOnlyIntoAConfigFolderOfTheirOwn)
{
    const test_support::TempDir dir;
    const Environment home = [&dir](std::string_view name) -> std::optional<std::string> {
        return name == "XDG_CONFIG_HOME" ? std::optional<std::string>(dir.path().string())
                                         : std::nullopt;
    };
    const std::string path = user_services_path(home);
    const std::string folder = (dir.path() / "quenmark").string();
    std::filesystem::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const SaveResult refused = save_services({{.number = 1}}, path, home);
    EXPECT_EQ(refused.error,
              path + ": its folder cannot be used: " + folder +
                  " can be changed by other users; make it private with: chmod go-w " + folder);
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    EXPECT_TRUE(save_services({{.number = 1}}, path, home).ok());
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(RowSettings, AFileThatCannotBeReplacedIsLeftAlone)
{
    const test_support::TempDir dir;
    const std::string blocker = dir.write("plain-file", "x").string();
    const std::string in_folder = (dir.path() / "a-folder").string();
    std::filesystem::create_directory(in_folder);

    struct Case {
        std::string path;
        std::string reason_start;
    };
    const Case cases[] = {
        {blocker + "/services.json", blocker + "/services.json: its folder cannot be made"},
        {in_folder, in_folder + ": cannot be replaced"}, // a folder is in the way
    };
    for (const Case& c : cases) {
        const std::string reason = write_file(c.path, "{}", {.mode = 0600, .make_folders = true}).error().reason;
        EXPECT_EQ(reason.substr(0, c.reason_start.size()), c.reason_start);
    }
    EXPECT_EQ(read_file(blocker), "x");
    EXPECT_TRUE(std::filesystem::is_directory(in_folder));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              2); // no temporary file left behind
}

} // namespace
} // namespace quenmark::services
