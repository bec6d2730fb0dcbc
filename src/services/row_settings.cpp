#include "services/row_settings.h"

#include "platform/files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace quenmark::services {
namespace {

// Members keep the order they are set in, so that a row reads number,
// caption, failure tag, then what it is.
using ordered = nlohmann::ordered_json;

constexpr std::array<Preset, 4> all_presets{Preset::yourls, Preset::shlink, Preset::kutt, Preset::plain};


std::string text_member(const ordered& object, const char* name)
{
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

ordered secret_value(const Secret& secret)
{
    if (!secret.env.empty())
        return ordered{{"env", secret.env}};
    return secret.value;
}

// A tag the program made up for another preset names the wrong service once
// the preset changes; any other tag is the user's and stays.
std::string failure_tag_for(const RowSettings& row, const std::string& old_tag)
{
    const bool made_up_elsewhere = std::any_of(all_presets.begin(), all_presets.end(), [&](Preset p) {
        return p != row.preset && old_tag == std::string(preset_name(p));
    });
    return old_tag.empty() || made_up_elsewhere ? std::string(preset_name(row.preset)) : old_tag;
}

// A base URL as the reader keeps it, without a final "/".
std::string without_final_slash(std::string url)
{
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

ordered preset_row(const RowSettings& row)
{
    ordered old = row.source.empty() ? ordered::object() : ordered::parse(row.source, nullptr, false);
    if (!old.is_object())
        old = ordered::object();
    const bool same_preset = text_member(old, "preset") == std::string(preset_name(row.preset));

    ordered out = ordered::object();
    out["number"] = row.number;
    out["caption"] = row.caption;
    out["failure_tag"] = failure_tag_for(row, text_member(old, "failure_tag"));
    out["preset"] = std::string(preset_name(row.preset));
    switch (row.preset) {
    case Preset::plain:
        out["url"] = row.address;
        break;
    case Preset::yourls:
        out["base_url"] = without_final_slash(row.address);
        if (same_preset && old.contains("username")) {
            out["username"] = old["username"];
            if (row.secret.given())
                out["password"] = secret_value(row.secret);
        } else if (row.secret.given()) {
            out["signature"] = secret_value(row.secret);
        }
        break;
    case Preset::shlink:
    case Preset::kutt:
        out["base_url"] = without_final_slash(row.address);
        if (row.secret.given())
            out["api_key"] = secret_value(row.secret);
        break;
    }
    if (same_preset && old.contains("extra_fields"))
        out["extra_fields"] = old["extra_fields"];
    for (const char* name : {"tooltip", "ca_file", "timeout_s"}) {
        if (old.contains(name))
            out[name] = old[name];
    }
    if (!row.reuse)
        out["reuse"] = false;
    else if (old.contains("reuse") && old["reuse"] == "trust")
        out["reuse"] = "trust"; // on, as it was: still without the check
    if (row.max_parallel != 1 || old.contains("max_parallel"))
        out["max_parallel"] = row.max_parallel;
    return out;
}

bool mentions(std::string_view problem, std::initializer_list<std::string_view> words)
{
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return problem.find(word) != std::string_view::npos; });
}

// Which field a problem of a preset row is about, by the member it names.
Field field_of(const RowSettings& row, std::string_view problem)
{
    if (row.kind != RowKind::preset)
        return Field::other; // its fields are not the ones shown
    if (mentions(problem, {"'caption'"}))
        return Field::caption;
    if (mentions(problem, {"'base_url'", "'url'"}))
        return Field::address;
    if (mentions(problem, {"'api_key'", "'signature'", "'password'", "'username'", "preset yourls needs",
                           "environment variable"}))
        return Field::secret;
    if (mentions(problem, {"'max_parallel'"}))
        return Field::max_parallel;
    return Field::other;
}

} // namespace

RowSettings settings_of(const RowDescription& row)
{
    RowSettings settings{
        .number = row.number,
        .kind = row.form == Form::preset ? RowKind::preset : RowKind::kept,
        .preset = row.preset,
        .caption = row.caption,
        .max_parallel = row.max_parallel,
        .reuse = row.reuse,
        .source = row.source,
    };
    switch (row.form) {
    case Form::built_in:
        settings.address = row.host;
        break;
    case Form::custom:
        settings.address = row.request.url;
        break;
    case Form::preset:
        settings.address = row.preset == Preset::plain ? row.url_template : row.base_url;
        if (row.preset == Preset::yourls)
            settings.secret = row.username.empty() ? row.signature : row.password;
        else if (row.preset != Preset::plain)
            settings.secret = row.api_key;
        break;
    }
    return settings;
}

std::string render_services(const std::vector<RowSettings>& rows)
{
    std::vector<const RowSettings*> sorted;
    for (const RowSettings& row : rows) {
        if (row.kind != RowKind::built_in)
            sorted.push_back(&row);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RowSettings* a, const RowSettings* b) { return a->number < b->number; });
    ordered list = ordered::array();
    for (const RowSettings* row : sorted) {
        if (row->kind == RowKind::kept) {
            // A source that no longer reads is written as a string, so that
            // the check refuses it rather than dropping it.
            ordered kept = ordered::parse(row->source, nullptr, false);
            if (kept.is_object()) {
                if (!row->reuse)
                    kept["reuse"] = false;
                else if (!kept.contains("reuse") || kept["reuse"] != "trust")
                    kept.erase("reuse"); // a trusting row stays so
            }
            list.push_back(kept.is_discarded() ? ordered(row->source) : kept);
        } else {
            list.push_back(preset_row(*row));
        }
    }
    return ordered{{"services", list}}.dump(2) + "\n";
}

namespace {

// Good values for a field found wrong, to read the rest of its row.
constexpr std::string_view stand_in_template = "https://a.example/?u={url}";
constexpr std::string_view stand_in_address = "https://a.example";

} // namespace

RowCheck check_row(const RowSettings& row, std::string_view file, const Environment& environment)
{
    if (row.kind == RowKind::built_in)
        return {};
    ParseResult parsed = parse_services(render_services({row}), file, FileKind::user, environment);
    if (parsed.ok())
        return {.row = std::move(parsed.rows.front())};
    RowCheck check;
    RowSettings fixed = row;
    // The reader stops at a row's first problem: stand a good value in for
    // each field found wrong and read again, once a field at the most.
    for (int round = 0; round < 4 && !parsed.ok(); ++round) {
        const RowProblem problem{row.number, field_of(row, parsed.error->problem), parsed.error->problem,
                                 parsed.error->problem_zh};
        const bool again = std::any_of(check.problems.begin(), check.problems.end(),
                                       [&problem](const RowProblem& p) { return p.field == problem.field; });
        if (again)
            break; // the stand-in did not help: the first word on it stands
        check.problems.push_back(problem);
        switch (problem.field) {
        case Field::caption:
            fixed.caption.assign(1, 'x');
            break;
        case Field::address:
            fixed.address = std::string(fixed.preset == Preset::plain ? stand_in_template : stand_in_address);
            break;
        case Field::secret:
            fixed.secret = {.value = std::string(1, 'x'), .env = {}};
            break;
        case Field::max_parallel:
            fixed.max_parallel = 1;
            break;
        case Field::other:
            round = 4; // nothing to stand in for
            continue;
        }
        parsed = parse_services(render_services({fixed}), file, FileKind::user, environment);
    }
    check.problem = check.problems.front();
    return check;
}

SaveResult save_services(const std::vector<RowSettings>& rows, const std::string& path,
                         const Environment& environment)
{
    SaveResult result;
    for (const RowSettings& row : rows) {
        RowCheck check = check_row(row, path, environment);
        for (RowProblem& problem : check.problems)
            result.problems.push_back(std::move(problem));
    }
    std::sort(result.problems.begin(), result.problems.end(),
              [](const RowProblem& a, const RowProblem& b) { return a.number < b.number; });
    if (!result.problems.empty())
        return result;

    if (path.empty()) {
        // The one folder rule says which variable is missing.
        const Result<std::string> folder = config_folder(environment);
        result.error = folder ? "no file was named to write" : folder.error().reason;
        return result;
    }
    const std::string content = render_services(rows);
    ParseResult whole = parse_services(content, path, FileKind::user, environment);
    if (!whole.ok()) {
        // Each row read alone, so what is left concerns the list (a number twice).
        result.problems.push_back({whole.error->row, Field::other, whole.error->problem, whole.error->problem_zh});
        return result;
    }
    // The user's own file only into the user's own config folder; a file
    // named elsewhere is the user's choice of folder.
    const bool own_folder = path == user_services_path(environment);
    if (const Status written = write_file(
            path, content, {.mode = 0600, .make_folders = true, .own_folder = own_folder});
        !written)
        result.error = written.error().reason;
    else
        result.rows = std::move(whole.rows);
    return result;
}

} // namespace quenmark::services
