#include "cli/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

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

struct OptionName {
    std::string_view name; // the long form
    char letter = 0;       // the short form; 0 for none
    bool takes_value = false;
    // Takes a value as --opt=VALUE, or as the next argument when that is a
    // whole number; none otherwise.
    bool number_optional = false;
};

bool is_whole_number(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// YYYY-MM-DD as the UTC seconds its day starts at; nullopt for any other
// text or a day that does not exist.
std::optional<std::int64_t> day_start(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    const std::optional<int> year = whole_number(text.substr(0, 4), 1970, 9999);
    const std::optional<int> month = whole_number(text.substr(5, 2), 1, 12);
    const std::optional<int> day = whole_number(text.substr(8, 2), 1, 31);
    if (!year || !month || !day)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_seconds(std::chrono::sys_days(date)).time_since_epoch().count();
}

constexpr std::array<OptionName, 17> option_names = {{
    {"--service", 's', true},
    {"--services", 0, true},
    {"--jobs", 'j', true},
    {"--format", 'f', true},
    {"--output", 'o', true},
    {"--retry", 0, true},
    {"--service-change", 0, false},
    {"--delay", 0, false, true},
    {"--filter", 0, false},
    {"--bom", 0, false},
    {"--no-reuse", 0, false},
    {"--no-history", 0, false},
    {"--history", 0, false},
    {"--since", 0, true},
    {"--quiet", 'q', false},
    {"--version", 'V', false},
    {"--help", 'h', false},
}};

const OptionName* option_named(std::string_view name)
{
    for (const OptionName& option : option_names) {
        const bool letter = option.letter != 0 && name.size() == 2 && name[0] == '-' && name[1] == option.letter;
        if (name == option.name || letter)
            return &option;
    }
    return nullptr;
}

// Sets what `option` (written as `written`) says, with `value` for one
// that takes a value. A usage error when the value does not fit.
std::optional<std::string> apply(Options& o, const OptionName& option, std::string_view written, std::string_view value)
{
    const std::string name(written);
    const std::string_view long_name = option.name;
    if (long_name == "--delay") {
        o.delay = true;
        if (value.empty())
            return std::nullopt;
        const std::optional<int> ms = whole_number(value, 0, 600000);
        if (!ms)
            return name + " takes milliseconds from 0 to 600000, not '" + std::string(value) + "'";
        o.delay_ms = *ms;
    } else if (!option.takes_value) {
        bool& flag = long_name == "--filter"           ? o.filter
                     : long_name == "--bom"            ? o.bom
                     : long_name == "--quiet"          ? o.quiet
                     : long_name == "--no-reuse"       ? o.no_reuse
                     : long_name == "--no-history"     ? o.no_history
                     : long_name == "--history"        ? o.history
                     : long_name == "--service-change" ? o.service_change
                     : long_name == "--help"           ? o.help
                                                       : o.version;
        flag = true;
    } else if (long_name == "--service") {
        o.service = whole_number(value, 1, 6);
        if (!o.service)
            return name + " takes a number from 1 to 6, not '" + std::string(value) + "'";
    } else if (long_name == "--jobs") {
        const std::optional<int> jobs = whole_number(value, 1, 16);
        if (!jobs)
            return name + " takes a number from 1 to 16, not '" + std::string(value) + "'";
        o.jobs = *jobs;
    } else if (long_name == "--since") {
        const std::optional<std::int64_t> since = day_start(value);
        if (!since)
            return name + " takes a day as YYYY-MM-DD, not '" + std::string(value) + "'";
        o.since = *since;
    } else if (long_name == "--format") {
        o.format = format_named(value);
        if (!o.format)
            return name + " takes lines, tsv, csv or jsonl, not '" + std::string(value) + "'";
    } else {
        if (value.empty())
            return name + " needs a file name";
        (long_name == "--services" ? o.services_file : long_name == "--output" ? o.output : o.retry) = value;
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
        if (argument.starts_with("--")) {
            const std::size_t equals = argument.find('=');
            const std::string_view name = argument.substr(0, equals);
            const OptionName* option = option_named(name);
            if (option == nullptr)
                return fail("unknown option " + std::string(name));
            std::string_view value;
            if (equals != std::string_view::npos) {
                if (!option->takes_value && !option->number_optional)
                    return fail(std::string(name) + " takes no value");
                value = argument.substr(equals + 1);
                if (value.empty() && option->number_optional)
                    return fail(std::string(name) + " needs a value after =");
            } else if (option->takes_value) {
                if (i + 1 == arguments.size())
                    return fail(std::string(name) + " needs a value");
                value = arguments[++i];
            } else if (option->number_optional && i + 1 < arguments.size() &&
                       is_whole_number(arguments[i + 1])) {
                value = arguments[++i];
            }
            if (std::optional<std::string> problem = apply(o, *option, name, value))
                return fail(std::move(*problem));
            continue;
        }
        // Short options: switches together, the last one may take a value
        // (the rest of the word, else the next argument).
        for (std::size_t at = 1; at < argument.size(); ++at) {
            const std::string name = std::string("-") + argument[at];
            const OptionName* option = option_named(name);
            if (option == nullptr)
                return fail("unknown option " + name);
            std::string_view value;
            if (option->takes_value) {
                if (at + 1 < argument.size())
                    value = argument.substr(at + 1);
                else if (i + 1 < arguments.size())
                    value = arguments[++i];
                else
                    return fail(name + " needs a value");
                at = argument.size();
            }
            if (std::optional<std::string> problem = apply(o, *option, name, value))
                return fail(std::move(*problem));
        }
    }
    if (!o.retry.empty() && !o.files.empty())
        return fail("--retry takes its links from the earlier result, not from link files");
    if (!o.retry.empty() && o.filter)
        return fail("--filter does not go with --retry");
    if (o.service_change && (o.retry.empty() || !o.service))
        return fail("--service-change goes with --retry and --service");
    if (o.since != 0 && !o.history)
        return fail("--since goes with --history");
    if (o.history) {
        if (!o.retry.empty() || o.filter || o.delay || o.service || o.jobs != 0 || !o.services_file.empty()
            || o.no_reuse || o.no_history)
            return fail("--history prints the history and sends nothing: it takes --since, --format, --output,"
                        " --bom and one pattern");
        if (o.files.size() > 1)
            return fail("--history takes one pattern, not " + std::to_string(o.files.size()));
    }
    return parsed;
}

std::string usage_text()
{
    return R"(Usage: quenmark-cli [OPTIONS] [FILE...]
       quenmark-cli --history [--since DATE] [-f F] [-o FILE] [PATTERN]
Shortens the long links in each FILE (one a line), or in standard input when
there is no FILE or FILE is -, through one of the six services. Every record
goes to the history (~/.local/share/quenmark/history.sqlite), unless
settings.json's "history" is false or --no-history is given.

Options (a value as --opt VALUE, --opt=VALUE, -o VALUE or -oVALUE):
  -s, --service N      the service row, 1 to 6 (default: the window's last,
                       else 3)
      --services FILE  the services file (default: the user's, else the
                       built-in rows)
      --delay[=MS]     pause MS milliseconds (default 1000) between requests;
                       --delay MS works too
  -j, --jobs K         send up to K requests at once, 1 to 16, but no more
                       than the row's max_parallel (its default)
      --filter         skip blank lines and lines already read, as the
                       window's import does; the others keep their line
                       numbers
  -f, --format F       lines (default: the short links and the failure
                       lines), tsv, csv or jsonl; with --retry, its file's
      --bom            start CSV with a UTF-8 byte-order mark (a file has
                       one anyway)
  -o, --output FILE    write the result to FILE, replaced whole at the end
                       (a link is followed; a device or a FIFO is written
                       as it is; - is standard output)
      --retry FILE     run again what failed or was not reached in an
                       earlier csv, tsv or jsonl result, through the row
                       that made it, and write the merged result; -s, if
                       given, must name a row that reaches the same service
      --service-change with --retry and -s: send them through that row
                       even though another service made the file
      --no-reuse       send every link, even one this row has shortened
                       before (by default its short link comes from the
                       history, without a request)
      --no-history     neither write this run to the history nor reuse
                       short links from it
      --history        print the history (nothing is sent): the records
                       whose long or short link holds PATTERN (ASCII case
                       ignored), oldest first; lines (default: time,
                       service, short link or status, long link), tsv, csv
                       or jsonl
      --since DATE     with --history: records from DATE (YYYY-MM-DD,
                       UTC) on
  -q, --quiet          no progress line
  -V, --version        print the version
  -h, --help           print this text

Exit status: 0 all shortened, 1 some failed, 2 usage or file error,
130 interrupted (Ctrl-C), 143 terminated (SIGTERM), 141 standard output
closed (as by | head).

Examples:
  quenmark-cli -s 3 -f csv -o short.csv links.txt
  quenmark-cli --retry short.csv -o short.csv
  quenmark-cli --history --since 2026-12-01 example.org
)";
}

} // namespace quenmark::cli
