// The command line of quenmark-cli.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenmark::cli {

enum class Format { lines, tsv, csv, jsonl };

struct Options {
    std::optional<int> service;   // --service N (1..6); unset: the window's last choice
    std::string services_file;    // --services FILE; empty: the user's file or the built-in rows
    bool delay = false;           // --delay
    int delay_ms = 1000;          // --delay MS (0..600000): the pause after each request
    int jobs = 0;                 // --jobs K (1..16); 0: the row's max_parallel
    bool filter = false;          // --filter
    std::optional<Format> format; // --format F; unset: lines, or the --retry file's own
    bool bom = false;             // --bom
    std::string output;           // --output FILE; empty or "-": standard output
    std::string retry;            // --retry FILE; empty: no retry
    bool service_change =
        false; // --service-change: a retry sends through --service's row, whatever made FILE
    bool quiet = false;           // --quiet
    bool no_reuse = false;        // --no-reuse: every link is sent, none answered from the history
    bool no_history = false;      // --no-history: nothing written to the history, nothing reused
    bool history = false;         // --history: print the history instead of shortening
    std::int64_t since = 0;       // --since DATE: with --history, records from that day on (UTC seconds)
    bool help = false;            // --help: print the usage text, nothing else
    bool version = false;         // --version: print the version, nothing else
    std::vector<std::string> files; // in order; "-" is standard input; none: standard input; --history: its pattern
};

struct ParsedOptions {
    Options options;
    std::optional<std::string> error; // set: a usage error, one line naming the problem
};

// The options in `arguments` (without the program's name). An option that
// takes a value takes it as `--opt value` or `--opt=value`, and in its short
// form as `-o value` or `-ovalue`; short switches go together (`-qV`).
// `--` ends the options; `-` is a file (standard input), or the value of
// the option before it. Unknown options, missing or unwanted values and
// values out of range are usage errors that name the option as written.
[[nodiscard]] ParsedOptions parse_options(const std::vector<std::string_view>& arguments);

// The text --help prints: no line over 80 columns.
[[nodiscard]] std::string usage_text();

} // namespace quenmark::cli
