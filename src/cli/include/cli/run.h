// A run of quenmark-cli: links in, a batch through one service row,
// the result out. The program's main() only wires it to the process.
#pragma once

#include "cli/options.h"
#include "history/batch_history.h"
#include "platform/result.h"
#include "services/services_file.h"
#include "shorten/batch.h"

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quenmark::cli {

inline constexpr int exit_all_shortened = 0;
inline constexpr int exit_some_failed = 1;
inline constexpr int exit_usage = 2; // a usage, file or services-file error
// Interrupted: run() gives this status; the program exits with the one a
// shell shows for the signal (130 for SIGINT, 143 for SIGTERM).
inline constexpr int exit_interrupted = 130;
inline constexpr int exit_terminated = 143;
// Standard output's reader went away (128 + SIGPIPE, as a shell shows a
// program that signal ended).
inline constexpr int exit_output_closed = 141;

// What a run reads and writes besides the files it is given.
struct Streams {
    int input = 0; // read for "-", and when no file is named
    // Standard output, in pieces as the result grows. Fails with kind
    // aborted when nothing reads it any more (a closed pipe), else with
    // the system's words ("No space left on device").
    std::function<Status(std::string_view)> output;
    // Standard error: one whole line (or a progress update) a call.
    std::function<void(std::string_view)> error;
    bool input_is_terminal = false;  // links typed in: a hint says how to end them
    bool error_is_terminal = false;  // progress is shown only then
    bool output_is_terminal = false; // standard output is a terminal too: the progress line makes way,
                                     // and csv and tsv show hidden characters escaped
    bool output_is_file = false;     // standard output is a regular file (CSV starts with a BOM)
    std::string output_file;         // that file's path when known, for the --retry command
};

struct RunContext {
    shorten::Catalogue catalogue;
    int default_service = 3;     // used without --service
    // How a shell here starts this program, for the command that finishes
    // an interrupted job (command_to_run_again).
    std::string command = "quenmark-cli";
    shorten::BatchOptions batch; // jobs is set from --jobs; prepare starts the bundled server
    std::stop_token interrupt;   // set on SIGINT or SIGTERM
    Streams streams;
    // The history the batch writes and reuses, and --history prints; off
    // unless the program turns it on (settings.json's history).
    history::Use history;
};

// Runs `options` (neither --help nor --version) with the rows of
// `context`. Settles the output first: the temporary file beside an
// --output file is made, or the device, FIFO or socket it names opened,
// before anything is read or sent. Then reads the links (or the --retry
// file), runs the batch, and writes the result as it comes, to standard
// output or to that output (a replaced file takes its place at the end).
// After an interrupt every ended entry is written, the others are marked
// unreached, and one line tells how many ended, how many stay unreached
// and the --retry command that finishes the job. Messages are one line
// each on standard error, with no secret in them; on a terminal the
// progress line makes way for every other line. When standard output's
// reader goes away the batch stops at once and the run ends without a
// message. Returns the exit status: 0 every entry shortened, 1 at least
// one not, 2 a file that cannot be read or written (nothing sent when it
// is known before the batch), 130 interrupted, 141 standard output closed.
//
// With context.history on (and no --no-history) every record that ends is
// written to the history, and, unless --no-reuse or the row says
// otherwise, a link the row shortened before is answered from it without
// a request. A history that cannot be used costs the run nothing but one
// line on standard error.
//
// With --history, prints the records of the history instead, oldest first,
// those after --since and holding the pattern: lines (time UTC, service,
// short link or status, long link, two blanks between), or csv, tsv and
// jsonl as a batch writes them, numbered by the record's id (jsonl adds
// time, service and row). Nothing is sent; 0, or 2 when the history
// cannot be read.
[[nodiscard]] int run(const Options& options, const RunContext& context);

// The service row the window last used, as settings::read_choices reads
// it (settings.json in the config folder, else the old quenmark.conf),
// without writing anything; 3 when there is none or it is out of range.
[[nodiscard]] int remembered_service(const services::Environment& environment = services::process_environment());

} // namespace quenmark::cli
