// The boxes' text kept between runs: what goes in comes back, private to
// the user, nothing kept while the history is off, and a damaged file
// costs nothing but its text.
#include "platform/files.h"
#include "settings/kept_boxes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quenmark::settings {
namespace {

namespace fs = std::filesystem;

class KeptBoxesTest : public testing::Test {
protected:
    KeptBoxesTest()
    {
        std::string name = (fs::temp_directory_path() / "quenmark-boxes-XXXXXX").string();
        if (::mkdtemp(name.data()) != nullptr)
            home_ = name;
    }
    ~KeptBoxesTest() override { fs::remove_all(home_); }

    [[nodiscard]] Environment environment() const
    {
        return [home = home_.string()](std::string_view name) -> std::optional<std::string> {
            if (name == "XDG_DATA_HOME")
                return home;
            return std::nullopt;
        };
    }
    [[nodiscard]] fs::path file() const { return home_ / "quenmark" / "boxes.json"; }

    fs::path home_;
};

TEST_F(KeptBoxesTest, KeptPrivatelyAndReadBackWhole)
{
    EXPECT_EQ(read_kept_boxes(environment()), KeptBoxes{}); // nothing kept yet
    EXPECT_TRUE(keep_boxes({}, true, environment()));
    EXPECT_FALSE(fs::exists(file())); // two empty boxes make no file

    const KeptBoxes boxes{.long_links = "https://a.example/1\r\n\"中文\"\\x\n\nb.example/2",
                          .short_links = "https://s.example/1\n转换失败 #编号2 [http://b.example/2] tag \n"};
    ASSERT_TRUE(keep_boxes(boxes, true, environment()));
    struct stat facts {};
    ASSERT_EQ(::stat(file().c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
    EXPECT_EQ(read_kept_boxes(environment()), boxes);

    // Emptied boxes are kept empty, not left as they were.
    ASSERT_TRUE(keep_boxes({}, true, environment()));
    EXPECT_EQ(read_kept_boxes(environment()), KeptBoxes{});
}

TEST_F(KeptBoxesTest, NothingIsKeptWhileTheHistoryIsOff)
{
    const KeptBoxes boxes{.long_links = "https://a.example/1\n", .short_links = "https://s.example/1\n"};
    ASSERT_TRUE(keep_boxes(boxes, false, environment()));
    EXPECT_FALSE(fs::exists(file()));
    // What was kept before is emptied.
    ASSERT_TRUE(keep_boxes(boxes, true, environment()));
    ASSERT_TRUE(keep_boxes(boxes, false, environment()));
    EXPECT_EQ(fs::file_size(file()), 0u);
    EXPECT_EQ(read_kept_boxes(environment()), KeptBoxes{});
}

TEST_F(KeptBoxesTest, ADamagedFileGivesEmptyBoxes)
{
    fs::create_directories(file().parent_path());
    for (const std::string text :
         {"{\"long_links\": \"a\"", "[\"a\", \"b\"]", "{\"long_links\": 7, \"short_links\": \"s\"}"}) {
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
        const KeptBoxes read = read_kept_boxes(environment());
        EXPECT_EQ(read.long_links, "") << text;
        EXPECT_EQ(read.short_links, text.find("\"s\"") != std::string::npos ? "s" : "") << text;
    }
    // Without a data folder nothing is kept, and the failure says why.
    const Environment nowhere = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_FALSE(keep_boxes({.long_links = "a"}, true, nowhere));
    EXPECT_EQ(read_kept_boxes(nowhere), KeptBoxes{});
}

} // namespace
} // namespace quenmark::settings
