#include "platform/paths.h"

#include <cstdlib>

namespace quenmark {
namespace {

bool absolute(const std::optional<std::string>& value)
{
    return value && !value->empty() && value->front() == '/';
}

// The XDG base folder named by `variable`, else `fallback` under HOME;
// `what` is what the folder is for, as the reason says it.
Result<std::string> base_folder(const Environment& environment, const char* variable, const char* fallback,
                                const std::string& what)
{
    if (const std::optional<std::string> set = environment(variable); absolute(set))
        return *set;
    const std::optional<std::string> home = environment("HOME");
    if (absolute(home))
        return *home + fallback;
    // Never the current folder: files put there would be lost from sight.
    const std::string problem = home && !home->empty() ? "HOME is not an absolute path" : "HOME is not set";
    return fail(ErrorKind::invalid,
                problem + " (nor an absolute " + variable + "), so there is no folder for " + what);
}

} // namespace

Environment process_environment()
{
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr)
            return std::nullopt;
        return std::string(value);
    };
}

Result<std::string> config_folder(const Environment& environment)
{
    Result<std::string> base = base_folder(environment, "XDG_CONFIG_HOME", "/.config", "Quenmark's settings");
    return base ? Result<std::string>(*base + "/quenmark") : base;
}

Result<std::string> data_folder(const Environment& environment)
{
    Result<std::string> base = base_folder(environment, "XDG_DATA_HOME", "/.local/share", "Quenmark's data");
    return base ? Result<std::string>(*base + "/quenmark") : base;
}

Result<std::string> bundled_server_folder(const Environment& environment)
{
    Result<std::string> base =
        base_folder(environment, "XDG_DATA_HOME", "/.local/share", "the local shortening server's data");
    return base ? Result<std::string>(*base + "/quenmark-server") : base;
}

} // namespace quenmark
