#include "cli/options.h"

#include <array>
#include <charconv>

namespace quenmark::cli {
namespace {

std::optional<int> whole_number(std::string_view value, int low, int high)
{
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size() || number < low || number > high)
        return std::nullopt;
    return number;
}

std::optional<Format> format_named(std::string_view name)
{
    constexpr std::array<std::pair<std::string_view, Format>, 4> formats = {
        {{"lines", Format::lines}, {"tsv", Format::tsv}, {"csv", Format::csv}, {"jsonl", Format::jsonl}}};
    for (const auto& [word, format] : formats) {
        if (name == word)
            return format;
    }
    return std::nullopt;
}

} // namespace

ParsedOptions parse_options(const std::vector<std::string_view>& arguments)
{
    ParsedOptions parsed;
    Options& o = parsed.options;
    const auto fail = [&parsed](std::string problem) {
        parsed.error = std::move(problem);
        return parsed;
    };
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (options_ended || argument == "-" || !argument.starts_with("-")) {
            o.files.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        std::optional<std::string_view> attached;
        if (equals != std::string_view::npos)
            attached = argument.substr(equals + 1);

        // Switches.
        bool* flag = name == "--delay"     ? &o.delay
                     : name == "--filter"  ? &o.filter
                     : name == "--bom"     ? &o.bom
                     : name == "--quiet"   ? &o.quiet
                     : name == "--help" || name == "-h" ? &o.help
                     : name == "--version" ? &o.version
                                           : nullptr;
        if (flag != nullptr) {
            if (attached)
                return fail(std::string(name) + " takes no value");
            *flag = true;
            continue;
        }

        if (name != "--service" && name != "--services" && name != "--jobs" && name != "--format"
            && name != "--output" && name != "--retry")
            return fail("unknown option " + std::string(name));
        std::string_view value;
        if (attached) {
            value = *attached;
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            return fail(std::string(name) + " needs a value");
        }

        if (name == "--service") {
            o.service = whole_number(value, 1, 6);
            if (!o.service)
                return fail("--service takes a number from 1 to 6, not '" + std::string(value) + "'");
        } else if (name == "--jobs") {
            const std::optional<int> jobs = whole_number(value, 1, 16);
            if (!jobs)
                return fail("--jobs takes a number from 1 to 16, not '" + std::string(value) + "'");
            o.jobs = *jobs;
        } else if (name == "--format") {
            const std::optional<Format> format = format_named(value);
            if (!format)
                return fail("--format takes lines, tsv, csv or jsonl, not '" + std::string(value) + "'");
            o.format = *format;
        } else {
            if (value.empty())
                return fail(std::string(name) + " needs a file name");
            (name == "--services" ? o.services_file : name == "--output" ? o.output : o.retry) = value;
        }
    }
    if (!o.retry.empty() && !o.files.empty())
        return fail("--retry takes its links from the earlier result, not from link files");
    if (!o.retry.empty() && o.filter)
        return fail("--filter does not go with --retry");
    return parsed;
}

std::string usage_text()
{
    return R"(Usage: quenmark-cli [OPTIONS] [FILE...]
Shortens the long links in each FILE (one a line), or in standard input when
there is no FILE or FILE is -, through one of the six services.

Options (--opt value and --opt=value both work):
  --service N       the service row, 1 to 6 (default: the window's last, else 3)
  --services FILE   the services file (default: the user's, else the built-in rows)
  --delay           pause 1000 ms after each request
  --jobs K          send up to K requests at once, 1 to 16 (default: the row's)
  --filter          skip duplicate lines, as the window's import does
  --format F        lines (default), tsv, csv or jsonl
  --bom             start CSV with a UTF-8 byte-order mark (a file has one anyway)
  --output FILE     write the result to FILE, replaced whole at the end
  --retry FILE      run again what failed or was not reached in an earlier
                    csv, tsv or jsonl result, and write the merged result
  --quiet           no progress line
  --version         print the version
  --help            print this text

Exit status: 0 all shortened, 1 some failed, 2 usage or file error,
130 interrupted, 141 standard output closed (as by | head).

Example:
  quenmark-cli --service 3 --format csv --output short.csv links.txt
)";
}

} // namespace quenmark::cli
