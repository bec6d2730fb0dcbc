#include "settings/kept_boxes.h"

#include "platform/files.h"
#include "text/json_depth.h"

#include <nlohmann/json.hpp>

namespace quenmark::settings {
namespace {

// Far more than the boxes hold after the largest imports; a larger file is
// not one of ours.
constexpr std::size_t max_file_bytes = std::size_t{1} << 30;

std::string member(const nlohmann::json& document, const char* name)
{
    const auto found = document.find(name);
    return found != document.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

Result<std::string> kept_boxes_file(const Environment& environment)
{
    Result<std::string> folder = data_folder(environment);
    return folder ? Result<std::string>(*folder + "/boxes.json") : folder;
}

Status keep_boxes(const KeptBoxes& boxes, bool keep, const Environment& environment)
{
    const Result<std::string> file = kept_boxes_file(environment);
    if (!file)
        return file.error();
    const bool empty = !keep || (boxes.long_links.empty() && boxes.short_links.empty());
    if (empty && !path_exists(*file))
        return {};
    std::string content;
    if (keep) {
        const nlohmann::json document = {{"long_links", boxes.long_links}, {"short_links", boxes.short_links}};
        // Text that is not UTF-8 loses its bad bytes, not the boxes.
        content = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }
    return write_file(*file, content, {.mode = 0600, .make_folders = true, .own_folder = true});
}

KeptBoxes read_kept_boxes(const Environment& environment)
{
    const Result<std::string> file = kept_boxes_file(environment);
    // Text planted in a folder someone else can change is not the user's.
    if (!file || !check_own_folder(*data_folder(environment)))
        return {};
    const Result<std::string> text = read_file(*file, max_file_bytes);
    if (!text || !text::json_depth_within(*text))
        return {};
    const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
    if (!document.is_object())
        return {};
    return {.long_links = member(document, "long_links"), .short_links = member(document, "short_links")};
}

} // namespace quenmark::settings
