#include "services/bundled_ports.h"

#include "platform/files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace quenmark::services {
namespace {

// A ports file is a line of text; anything much larger is not one.
constexpr std::size_t max_ports_bytes = 4096;

// The six ports of `list`, a ports file's "ports"; fails naming `file`.
Result<BundledPorts> ports_in(const nlohmann::json* list, const std::string& file)
{
    const auto is_port = [](const nlohmann::json& value) {
        return value.is_number_integer() && value.get<long long>() >= 1 &&
               value.get<long long>() <= 65535;
    };
    if (list == nullptr || !list->is_array() || list->size() != slot_count ||
        !std::all_of(list->begin(), list->end(), is_port))
        return fail(ErrorKind::invalid, file + ": is not {\"ports\": [...]} with " +
                                            std::to_string(slot_count) + " ports from 1 to 65535");
    BundledPorts ports{};
    for (std::size_t i = 0; i < ports.size(); ++i)
        ports[i] = (*list)[i].get<int>();
    BundledPorts sorted = ports;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return fail(ErrorKind::invalid, file + ": names a port twice");
    return ports;
}

// The content of the ports or listening file at `path`; nullopt when
// there is none.
Result<std::optional<std::string>> read_small_file(const std::string& path)
{
    if (!path_exists(path))
        return std::optional<std::string>();
    Result<std::string> content = read_file(path, max_ports_bytes);
    if (!content)
        return content.error();
    return std::optional<std::string>(std::move(content.value()));
}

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
    return ports_in(list, file);
}

std::string render_listening(const Listening& listening)
{
    nlohmann::json out{{"ports", listening.ports}};
    std::vector<int> held;
    for (std::size_t i = 0; i < listening.held.size(); ++i) {
        if (listening.held[i])
            held.push_back(static_cast<int>(i) + 1);
    }
    if (!held.empty())
        out["held"] = held;
    return out.dump() + "\n";
}

Result<Listening> parse_listening(std::string_view content, const std::string& file)
{
    const nlohmann::json parsed = nlohmann::json::parse(content, nullptr, false);
    const bool has_held = parsed.is_object() && parsed.contains("held");
    const nlohmann::json* list = nullptr;
    if (parsed.is_object() && parsed.size() == (has_held ? 2u : 1u) && parsed.contains("ports"))
        list = &parsed["ports"];
    Result<BundledPorts> ports = ports_in(list, file);
    if (!ports)
        return ports.error();
    Listening listening{.ports = *ports};
    if (!has_held)
        return listening;
    const nlohmann::json& held = parsed["held"];
    const Error wrong{ErrorKind::invalid,
                      file + ": \"held\" is not a list of different row numbers"};
    if (!held.is_array())
        return wrong;
    for (const nlohmann::json& number : held) {
        if (!number.is_number_integer() || number.get<long long>() < 1 ||
            number.get<long long>() > slot_count)
            return wrong;
        bool& row = listening.held[static_cast<std::size_t>(number.get<int>() - 1)];
        if (row)
            return wrong;
        row = true;
    }
    return listening;
}

Result<std::optional<BundledPorts>> read_ports_file(const std::string& path)
{
    const Result<std::optional<std::string>> content = read_small_file(path);
    if (!content)
        return content.error();
    if (!content->has_value())
        return std::optional<BundledPorts>();
    Result<BundledPorts> ports = parse_ports(**content, path);
    if (!ports)
        return ports.error();
    return std::optional<BundledPorts>(*ports);
}

Result<std::optional<Listening>> read_listening_file(const std::string& path)
{
    const Result<std::optional<std::string>> content = read_small_file(path);
    if (!content)
        return content.error();
    if (!content->has_value())
        return std::optional<Listening>();
    Result<Listening> listening = parse_listening(**content, path);
    if (!listening)
        return listening.error();
    return std::optional<Listening>(*listening);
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
