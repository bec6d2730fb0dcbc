// The window's remembered choices: the file they are kept in, what a
// damaged file gives, and the move from the old quenmark.conf.
#include "platform/files.h"
#include "settings/remembered.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quenmark::settings {
namespace {

namespace fs = std::filesystem;

// A config home of its own for each test.
class RememberedChoicesTest : public testing::Test {
protected:
    RememberedChoicesTest()
    {
        std::string name = (fs::temp_directory_path() / "quenmark-settings-XXXXXX").string();
        if (::mkdtemp(name.data()) != nullptr)
            home_ = name;
    }
    ~RememberedChoicesTest() override { fs::remove_all(home_); }

    [[nodiscard]] Environment environment() const
    {
        return [home = home_.string()](std::string_view name) -> std::optional<std::string> {
            if (name == "XDG_CONFIG_HOME")
                return home;
            return std::nullopt;
        };
    }
    [[nodiscard]] fs::path file(const char* name) const { return home_ / "quenmark" / name; }
    void put(const char* name, const std::string& text) const
    {
        fs::create_directories(home_ / "quenmark");
        std::ofstream(file(name), std::ios::binary) << text;
    }
    [[nodiscard]] std::string contents(const char* name) const
    {
        std::ifstream in(file(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path home_;
};

const RememberedChoices defaults;

TEST_F(RememberedChoicesTest, KeptPrivatelyAndReadBack)
{
    EXPECT_EQ(read_choices(environment()), defaults); // no file yet
    const RememberedChoices mine{.service = 6,
                                 .delay = true,
                                 .filter = true,
                                 .import_folder = "/home/u/链接, \"a\"",
                                 .main_window = {-20, 40, 900, 700},
                                 .services_window = {0, 0, 800, 400},
                                 .pairing_window = {0, 0, 640, 480},
                                 .history_window = {0, 0, 700, 500},
                                 .history = false,
                                 .history_keep_days = 30,
                                 .local_links_told = true};
    const Status saved = save_choices(mine, environment());
    ASSERT_TRUE(saved.ok()) << saved.error().reason;
    EXPECT_EQ(read_choices(environment()), mine);
    EXPECT_EQ(load_choices(environment()), mine);
    struct stat info {};
    ASSERT_EQ(::stat(file("settings.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file("settings.json").parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // No home: nothing is read, and saving says which variable to set.
    const Environment no_home = [](std::string_view) { return std::optional<std::string>(); };
    EXPECT_EQ(read_choices(no_home), defaults);
    const Status refused = save_choices(mine, no_home);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().reason.rfind("HOME is not set", 0), 0u) << refused.error().reason;
}

// A config folder another user owns or can change is not the user's: the
// choices are neither written there (not through a link planted in it
// either) nor read from it, and the folder is named with the reason.
TEST_F(RememberedChoicesTest, OnlyAConfigFolderOfTheUsersOwn)
{
    put("settings.json", render_choices({.service = 6}));
    const fs::path folder = file("settings.json").parent_path();
    std::ofstream(home_ / "victim") << "mine";
    fs::remove(file("settings.json"));
    fs::create_symlink(home_ / "victim", file("settings.json"));
    struct Case {
        unsigned mode;
        unsigned owner; // 0: the user's (given away as root only)
        std::string reason;
    };
    const Case cases[] = {
        {0777, 0,
         " can be changed by other users; make it private with: chmod go-w " + folder.string()},
        {0755, 65534, " belongs to another user (uid 65534)"},
    };
    for (const Case& c : cases) {
        if (c.owner != 0 && ::geteuid() != 0)
            continue;
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.owner != 0 ? c.owner : ::geteuid(), ::getegid()), 0);
        const Status refused = save_choices({.service = 1}, environment());
        ASSERT_FALSE(refused.ok()) << c.reason;
        EXPECT_EQ(refused.error().kind, ErrorKind::unsafe);
        EXPECT_EQ(refused.error().reason.rfind(
                      file("settings.json").string() +
                          ": its folder cannot be used: " + folder.string() + c.reason,
                      0),
                  0u)
            << refused.error().reason;
        EXPECT_EQ(read_file((home_ / "victim").string(), 100).value_or(""), "mine");
        EXPECT_TRUE(fs::is_symlink(file("settings.json")));
        // What it holds is not taken for the user's choices.
        std::ofstream(home_ / "victim") << render_choices({.service = 6});
        EXPECT_EQ(read_choices(environment()), defaults);
        std::ofstream(home_ / "victim") << "mine";
    }
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    EXPECT_TRUE(save_choices({.service = 1}, environment()).ok()); // through the user's own link
    EXPECT_EQ(read_choices(environment()).service, 1);
}

TEST(RememberedChoices, EachValueThatDoesNotReadGivesItsDefault)
{
    struct Case {
        std::string text;
        RememberedChoices expected;
    };
    const std::vector<Case> cases = {
        {"", defaults},
        {"not json", defaults},
        {"[1, 2]", defaults},
        {std::string(100, '[') + std::string(100, ']'), defaults},
        {R"({"service": 5, "delay": true, "filter": true, "import_folder": "/m", "later": 1})",
         {.service = 5, .delay = true, .filter = true, .import_folder = "/m"}},
        {R"({"service": 0, "delay": true})", {.delay = true}},
        {R"({"service": 7, "filter": "yes"})", defaults},
        {R"({"service": "2", "delay": 1, "import_folder": 5})", defaults},
        {R"({"service": 2.0, "import_folder": null})", defaults},
        {R"({"service": 18446744073709551614})", defaults},
        {R"({"windows": {"main": [1, 2, 300, 400], "pairing": [5, 6], "history": [7, 8]}})",
         {.main_window = {1, 2, 300, 400}, .pairing_window = {0, 0, 5, 6}, .history_window = {0, 0, 7, 8}}},
        {R"({"windows": {"main": [1, 2, 0, 400], "services": [1e9, 5], "pairing": [5], "history": [0, 9]}})", defaults},
        {R"({"windows": [1, 2, 3, 4]})", defaults},
        {R"({"history": false, "history_keep_days": 0})", {.history = false, .history_keep_days = 0}},
        {R"({"history": 0, "history_keep_days": -1})", defaults},
        {R"({"history_keep_days": 36501})", defaults},
        {R"({"history_keep_days": "30"})", defaults},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_choices(c.text), c.expected) << c.text;
}

// As the old QSettings file held them: its [General] section, its quoting,
// escapes and comments.
TEST(RememberedChoices, TheOldFileAsItWasWritten)
{
    struct Case {
        std::string text;
        RememberedChoices expected;
    };
    const std::vector<Case> cases = {
        // Byte for byte as the window wrote it, for a folder that needs quoting.
        {"[General]\ndelay=true\nfilter=false\nimport_folder=\"/home/u/\xE9\x93\xBE\xE6\x8E\xA5, \\\"a\\\";b=c\\\\x "
         "\\\\ end \"\nservice=5\n",
         {.service = 5, .delay = true, .import_folder = "/home/u/链接, \"a\";b=c\\x \\ end "}},
        {"[General]\r\ndelay=true\r\nimport_folder=@@home/ tab\\tx\r\nservice=2\r\n",
         {.service = 2, .delay = true, .import_folder = "@home/ tab\tx"}},
        {"\xEF\xBB\xBF; a comment\n[general]\n  filter = 1  \nimport_folder = /a/b  ; the rest is a comment\n",
         {.filter = true, .import_folder = "/a/b"}},
        {"[General]\nimport_folder=/caf\\xe9\nservice=6\n[Other]\nservice=4\nimport_folder=/x\n",
         {.service = 6, .import_folder = "/caf\xC3\xA9"}},
        {"[General]\nimport_folder=/a,/b\ndelay=false\nfilter=FALSE\n", defaults}, // a list is no folder
        {"[General]\nimport_folder=\"/a\n/b\"\ndelay=no\n", {.delay = true, .import_folder = "/a\n/b"}},
        {"service=4\ndelay=true\n", defaults}, // not in [General]
        {"[General]\nservice=9\n", defaults},
        {"[General]\nservice=x\n", defaults},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_old_choices(c.text), c.expected) << c.text;
}

TEST_F(RememberedChoicesTest, TheOldFileIsTakenOverOnceAndLeftAlone)
{
    const std::string old = "[General]\ndelay=false\nfilter=true\nimport_folder=/home/u/in\nservice=4\n";
    put("quenmark.conf", old);
    const RememberedChoices moved{.service = 4, .filter = true, .import_folder = "/home/u/in"};

    // quenmark-cli only reads.
    EXPECT_EQ(read_choices(environment()), moved);
    EXPECT_FALSE(path_exists(file("settings.json").string()));

    // The window's first load writes the new file.
    EXPECT_EQ(load_choices(environment()), moved);
    ASSERT_TRUE(path_exists(file("settings.json").string()));
    EXPECT_EQ(parse_choices(contents("settings.json")), moved);
    EXPECT_EQ(contents("quenmark.conf"), old);

    // From then on the new file alone counts.
    ASSERT_TRUE(save_choices({.service = 1}, environment()).ok());
    EXPECT_EQ(load_choices(environment()), RememberedChoices{.service = 1});
    EXPECT_EQ(read_choices(environment()), RememberedChoices{.service = 1});
    EXPECT_EQ(contents("quenmark.conf"), old);
}

} // namespace
} // namespace quenmark::settings
