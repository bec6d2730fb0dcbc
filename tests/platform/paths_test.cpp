// The folders every program derives from the environment.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <map>

namespace quenmark {
namespace {

Environment environment(std::map<std::string, std::string, std::less<>> variables)
{
    return [variables](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

TEST(Paths, TheSameRuleForEveryFolder)
{
    struct Case {
        std::map<std::string, std::string, std::less<>> variables;
        std::string config, data, server; // a folder, or the start of the failure's reason
    };
    const std::vector<Case> cases = {
        {{{"HOME", "/h"}}, "/h/.config/quenmark", "/h/.local/share/quenmark", "/h/.local/share/quenmark-server"},
        {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}, {"XDG_DATA_HOME", "/d"}},
         "/x/quenmark", "/d/quenmark", "/d/quenmark-server"},
        // Relative or empty XDG variables are ignored, as the XDG rules say.
        {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", ""}},
         "/h/.config/quenmark", "/h/.local/share/quenmark", "/h/.local/share/quenmark-server"},
        // Without HOME an absolute XDG variable is enough, and only for its own folder.
        {{{"XDG_CONFIG_HOME", "/x"}}, "/x/quenmark", "HOME is not set (nor an absolute XDG_DATA_HOME)",
         "HOME is not set (nor an absolute XDG_DATA_HOME)"},
        {{}, "HOME is not set (nor an absolute XDG_CONFIG_HOME)", "HOME is not set (nor an absolute XDG_DATA_HOME)",
         "HOME is not set (nor an absolute XDG_DATA_HOME)"},
        {{{"HOME", ""}, {"XDG_CONFIG_HOME", "rel"}}, "HOME is not set (nor an absolute XDG_CONFIG_HOME)",
         "HOME is not set", "HOME is not set"},
        // Never the current folder.
        {{{"HOME", "h"}}, "HOME is not an absolute path", "HOME is not an absolute path",
         "HOME is not an absolute path"},
    };
    for (const Case& c : cases) {
        const Environment env = environment(c.variables);
        const std::pair<Result<std::string>, std::string> checks[] = {
            {config_folder(env), c.config}, {data_folder(env), c.data}, {bundled_server_folder(env), c.server}};
        for (const auto& [got, expected] : checks) {
            SCOPED_TRACE(expected);
            if (expected.front() == '/') {
                ASSERT_TRUE(got.ok()) << got.error().reason;
                EXPECT_EQ(got.value(), expected);
            } else {
                ASSERT_FALSE(got.ok()) << got.value();
                EXPECT_EQ(got.error().kind, ErrorKind::invalid);
                EXPECT_EQ(got.error().reason.rfind(expected, 0), 0u) << got.error().reason;
                EXPECT_NE(got.error().reason.find("no folder for"), std::string::npos) << got.error().reason;
            }
        }
    }
}

} // namespace
} // namespace quenmark
