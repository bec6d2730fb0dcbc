#include "settings/remembered.h"

#include "platform/files.h"
#include "services/services_file.h"
#include "text/clean.h"
#include "text/json_depth.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <optional>

namespace quenmark::settings {
namespace {

using ordered = nlohmann::ordered_json;

// Far more than four choices take; a larger file is not one of ours.
constexpr std::size_t max_file_bytes = 64 * 1024;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

int service_or_default(std::string_view text)
{
    int service = 0;
    const std::string_view digits = trimmed(text);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), service);
    return error == std::errc() && end == digits.data() + digits.size() && service >= 1 && service <= services::slot_count
               ? service
               : RememberedChoices{}.service;
}

// One INI value as the old settings file wrote it: surrounding blanks
// dropped unless quoted, "…" quoting, backslash escapes (\n, \", \\, \xHH,
// octal, a line continued). nullopt for a list (an unquoted comma) or a
// typed value (@…): neither is a plain text.
std::optional<std::string> ini_text(std::string_view raw)
{
    std::string out;
    bool quoted = false;
    bool was_quoted = false;
    std::size_t keep = 0; // blanks before this came from escapes or quotes and stay
    std::size_t i = 0;
    const auto skip_blanks = [&] {
        while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t'))
            ++i;
    };
    skip_blanks();
    while (i < raw.size()) {
        const char c = raw[i++];
        if (c == '\\') {
            if (i == raw.size())
                break;
            const char e = raw[i++];
            static constexpr std::string_view from = "abfnrtv\"?'\\";
            static constexpr std::string_view to = "\a\b\f\n\r\t\v\"?'\\";
            if (const std::size_t at = from.find(e); at != std::string_view::npos) {
                out += to[at];
            } else if (e == 'x' || (e >= '0' && e <= '7')) {
                const unsigned base = e == 'x' ? 16 : 8;
                unsigned code = e == 'x' ? 0 : static_cast<unsigned>(e - '0');
                std::size_t digits = e == 'x' ? 0 : 1;
                for (; i < raw.size(); ++i, ++digits) {
                    const char d = raw[i];
                    const int digit = d >= '0' && d <= '9'   ? d - '0'
                                      : d >= 'a' && d <= 'f' ? d - 'a' + 10
                                      : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                             : 99;
                    if (digit >= static_cast<int>(base))
                        break;
                    code = (code * base + static_cast<unsigned>(digit)) & 0xFFFF;
                }
                if (digits > 0) // "\x" with no digit stands for nothing
                    text::append_utf8(out, static_cast<char32_t>(code));
            } else if (e == '\n' || e == '\r') {
                if (i < raw.size() && (raw[i] == '\n' || raw[i] == '\r') && raw[i] != e)
                    ++i;
            }
            keep = out.size();
        } else if (c == '"') {
            quoted = !quoted;
            was_quoted = true;
            if (!quoted) {
                keep = out.size();
                skip_blanks();
            }
        } else if (c == ',' && !quoted) {
            return std::nullopt;
        } else {
            out += c;
        }
    }
    if (!was_quoted) {
        while (out.size() > keep && (out.back() == ' ' || out.back() == '\t'))
            out.pop_back();
    }
    if (out.starts_with("@@"))
        return out.substr(1);
    if (out.starts_with('@'))
        return std::nullopt;
    return out;
}

// The old file's flag: QVariant's reading of a text, true unless it is
// empty, "0" or "false".
bool ini_flag(const std::optional<std::string>& text)
{
    return text && !text->empty() && *text != "0" && !equal_ignoring_case(*text, "false");
}

} // namespace

Result<std::string> choices_file(const Environment& environment)
{
    Result<std::string> folder = config_folder(environment);
    return folder ? Result<std::string>(*folder + "/settings.json") : folder;
}

Result<std::string> old_choices_file(const Environment& environment)
{
    Result<std::string> folder = config_folder(environment);
    return folder ? Result<std::string>(*folder + "/quenmark.conf") : folder;
}

std::string render_choices(const RememberedChoices& choices)
{
    const ordered document = {
        {"service", choices.service},
        {"delay", choices.delay},
        {"filter", choices.filter},
        {"import_folder", choices.import_folder},
        {"windows",
         {{"main", {choices.main_window.x, choices.main_window.y, choices.main_window.width,
                    choices.main_window.height}},
          {"services", {choices.services_window.width, choices.services_window.height}},
          {"pairing", {choices.pairing_window.width, choices.pairing_window.height}},
          {"history", {choices.history_window.width, choices.history_window.height}}}},
        {"history", choices.history},
        {"history_keep_days", choices.history_keep_days},
        {"local_links_told", choices.local_links_told},
    };
    // A folder name that is not UTF-8 cannot be JSON: its bad bytes become
    // U+FFFD rather than losing every choice.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

RememberedChoices parse_choices(std::string_view text)
{
    RememberedChoices choices;
    if (!text::json_depth_within(text))
        return choices;
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object())
        return choices;
    if (const auto found = document.find("service"); found != document.end() && found->is_number_integer()) {
        const long long service = found->get<long long>();
        if (service >= 1 && service <= services::slot_count)
            choices.service = static_cast<int>(service);
    }
    if (const auto found = document.find("delay"); found != document.end() && found->is_boolean())
        choices.delay = found->get<bool>();
    if (const auto found = document.find("filter"); found != document.end() && found->is_boolean())
        choices.filter = found->get<bool>();
    if (const auto found = document.find("import_folder"); found != document.end() && found->is_string())
        choices.import_folder = found->get<std::string>();
    if (const auto found = document.find("history"); found != document.end() && found->is_boolean())
        choices.history = found->get<bool>();
    if (const auto found = document.find("local_links_told");
        found != document.end() && found->is_boolean())
        choices.local_links_told = found->get<bool>();
    if (const auto found = document.find("history_keep_days"); found != document.end() && found->is_number_integer()) {
        const long long days = found->get<long long>();
        if (days >= 0 && days <= max_keep_days)
            choices.history_keep_days = static_cast<int>(days);
    }
    if (const auto windows = document.find("windows"); windows != document.end() && windows->is_object()) {
        // Figures from the file, each within what any screen could hold.
        const auto figures = [&windows](const char* name, std::size_t count) {
            std::vector<int> out;
            const auto found = windows->find(name);
            if (found == windows->end() || !found->is_array() || found->size() != count)
                return out;
            for (const nlohmann::json& figure : *found) {
                if (!figure.is_number_integer() || figure.get<long long>() < -100000 || figure.get<long long>() > 100000)
                    return std::vector<int>();
                out.push_back(static_cast<int>(figure.get<long long>()));
            }
            return out;
        };
        if (const std::vector<int> f = figures("main", 4); !f.empty() && f[2] > 0 && f[3] > 0)
            choices.main_window = {f[0], f[1], f[2], f[3]};
        if (const std::vector<int> f = figures("services", 2); !f.empty() && f[0] > 0 && f[1] > 0)
            choices.services_window = {0, 0, f[0], f[1]};
        if (const std::vector<int> f = figures("pairing", 2); !f.empty() && f[0] > 0 && f[1] > 0)
            choices.pairing_window = {0, 0, f[0], f[1]};
        if (const std::vector<int> f = figures("history", 2); !f.empty() && f[0] > 0 && f[1] > 0)
            choices.history_window = {0, 0, f[0], f[1]};
    }
    return choices;
}

RememberedChoices parse_old_choices(std::string_view text)
{
    RememberedChoices choices;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    bool general = false;
    std::size_t at = 0;
    while (at < text.size()) {
        // One entry: up to a line end or a ';' outside quotes. A quoted
        // value and an escaped line end go on over the next line.
        while (at < text.size() && is_blank(text[at]))
            ++at;
        const std::size_t start = at;
        std::size_t equals = std::string_view::npos;
        bool quoted = false;
        for (; at < text.size(); ++at) {
            const char c = text[at];
            if (c == '\\') {
                ++at;
                if (at + 1 < text.size() && (text[at] == '\n' || text[at] == '\r')
                    && (text[at + 1] == '\n' || text[at + 1] == '\r') && text[at + 1] != text[at])
                    ++at;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ';' && at == start) {
                at = text.find_first_of("\r\n", at); // a comment line
                if (at == std::string_view::npos)
                    at = text.size();
                break;
            } else if (!quoted && (c == '\n' || c == '\r' || c == ';')) {
                break;
            } else if (c == '=' && !quoted && equals == std::string_view::npos) {
                equals = at;
            }
        }
        const std::string_view line = text.substr(start, std::min(at, text.size()) - start);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            general = close != std::string_view::npos && equal_ignoring_case(trimmed(line.substr(1, close - 1)), "general");
            continue;
        }
        if (!general || equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, equals - start));
        const std::optional<std::string> value = ini_text(line.substr(equals - start + 1));
        if (key == "service")
            choices.service = value ? service_or_default(*value) : RememberedChoices{}.service;
        else if (key == "delay")
            choices.delay = ini_flag(value);
        else if (key == "filter")
            choices.filter = ini_flag(value);
        else if (key == "import_folder")
            choices.import_folder = value.value_or("");
    }
    return choices;
}

RememberedChoices read_choices(const Environment& environment)
{
    const Result<std::string> file = choices_file(environment);
    // Choices from a folder another user can change are not the user's.
    if (!file || !check_own_folder(*config_folder(environment)))
        return {};
    if (path_exists(*file)) {
        const Result<std::string> text = read_file(*file, max_file_bytes);
        return text ? parse_choices(*text) : RememberedChoices{};
    }
    const Result<std::string> old_file = old_choices_file(environment);
    if (old_file && path_exists(*old_file)) {
        const Result<std::string> text = read_file(*old_file, max_file_bytes);
        return text ? parse_old_choices(*text) : RememberedChoices{};
    }
    return {};
}

RememberedChoices load_choices(const Environment& environment)
{
    const Result<std::string> file = choices_file(environment);
    const Result<std::string> old_file = old_choices_file(environment);
    if (!file || path_exists(*file) || !old_file || !path_exists(*old_file))
        return read_choices(environment);
    const Result<std::string> text = read_file(*old_file, max_file_bytes);
    if (!text)
        return {};
    const RememberedChoices choices = parse_old_choices(*text);
    (void)save_choices(choices, environment);
    return choices;
}

Status save_choices(const RememberedChoices& choices, const Environment& environment)
{
    const Result<std::string> file = choices_file(environment);
    if (!file)
        return file.error();
    return write_file(*file, render_choices(choices),
                      {.mode = 0600, .make_folders = true, .own_folder = true});
}

} // namespace quenmark::settings
