#include "services/bundled_ports.h"

#include "platform/files.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quenmark::services {
namespace {

// A ports file is a line of text; anything much larger is not one.
constexpr std::size_t max_ports_bytes = 4096;

} // namespace

std::string kept_ports_file(const std::string& data_dir)
{
    return data_dir + "/ports.json";
}

std::string folder_lock_file(const std::string& data_dir)
{
    return data_dir + "/server.lock";
}

std::string clients_lock_file(const std::string& data_dir)
{
    return data_dir + "/clients.lock";
}

std::string listening_file(const std::string& data_dir)
{
    return data_dir + "/listening.json";
}

std::string token_file(const std::string& data_dir)
{
    return data_dir + "/token";
}

std::string link_database_file(const std::string& data_dir)
{
    return data_dir + "/links.sqlite3";
}

std::string render_ports(const BundledPorts& ports)
{
    return nlohmann::json{{"ports", ports}}.dump() + "\n";
}

Result<BundledPorts> parse_ports(std::string_view content, const std::string& file)
{
    const nlohmann::json parsed = nlohmann::json::parse(content, nullptr, false);
    const nlohmann::json* list = nullptr;
    if (parsed.is_object() && parsed.size() == 1 && parsed.contains("ports"))
        list = &parsed["ports"];
    const auto is_port = [](const nlohmann::json& value) {
        return value.is_number_integer() && value.get<long long>() >= 1 && value.get<long long>() <= 65535;
    };
    if (list == nullptr || !list->is_array() || list->size() != slot_count
        || !std::all_of(list->begin(), list->end(), is_port))
        return fail(ErrorKind::invalid,
                    file + ": is not {\"ports\": [...]} with " + std::to_string(slot_count) + " ports from 1 to 65535");
    BundledPorts ports{};
    for (std::size_t i = 0; i < ports.size(); ++i)
        ports[i] = (*list)[i].get<int>();
    BundledPorts sorted = ports;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return fail(ErrorKind::invalid, file + ": names a port twice");
    return ports;
}

Result<std::optional<BundledPorts>> read_ports_file(const std::string& path)
{
    if (!path_exists(path))
        return std::optional<BundledPorts>();
    const Result<std::string> content = read_file(path, max_ports_bytes);
    if (!content)
        return content.error();
    Result<BundledPorts> ports = parse_ports(*content, path);
    if (!ports)
        return ports.error();
    return std::optional<BundledPorts>(*ports);
}

Status write_ports_file(const std::string& path, const BundledPorts& ports)
{
    return write_file(path, render_ports(ports), {.mode = 0600});
}

std::string with_port(std::string_view host, int port)
{
    std::string_view name = host;
    const std::size_t close = host.rfind(']');
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close))
        name = host.substr(0, colon);
    return std::string(name) + ":" + std::to_string(port);
}

} // namespace quenmark::services
