// A run of quenmark-cli: links in, a batch through one service row,
// the result out. The program's main() only wires it to the process.
#pragma once

#include "cli/options.h"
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
inline constexpr int exit_interrupted = 130;
// Standard output's reader went away (128 + SIGPIPE, as a shell shows a
// program that signal ended).
inline constexpr int exit_output_closed = 141;

// How a piece of standard output went.
enum class Written {
    ok,
    failed,
    closed, // nothing reads standard output any more (EPIPE)
};

// What a run reads and writes besides the files it is given.
struct Streams {
    int input = 0; // read for "-", and when no file is named
    // Standard output, in pieces as the result grows.
    std::function<Written(std::string_view)> output;
    // Standard error: one whole line (or a progress update) a call.
    std::function<void(std::string_view)> error;
    bool error_is_terminal = false; // progress is shown only then
    bool output_is_file = false;    // standard output is a regular file (CSV starts with a BOM)
};

struct RunContext {
    shorten::Catalogue catalogue;
    int default_service = 3;     // used without --service
    shorten::BatchOptions batch; // jobs is set from --jobs; prepare starts the bundled server
    std::stop_token interrupt;   // set on SIGINT or SIGTERM
    Streams streams;
};

// Runs `options` (neither --help nor --version) with the rows of
// `context`: reads the links (or the --retry file), runs the batch, and
// writes the result to standard output as it comes, or to --output at the
// end, atomically. After an interrupt every ended entry is written and the
// others are marked unreached. Messages are one line each on standard
// error, with no secret in them. When standard output's reader goes away
// the batch stops at once and the run ends without a message. Returns the
// exit status: 0 every entry shortened, 1 at least one not, 2 a file that
// cannot be read or written, 130 interrupted, 141 standard output closed.
[[nodiscard]] int run(const Options& options, const RunContext& context);

// The service row the window last used, as settings::read_choices reads
// it (settings.json in the config folder, else the old quenmark.conf),
// without writing anything; 3 when there is none or it is out of range.
[[nodiscard]] int remembered_service(const services::Environment& environment = services::process_environment());

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so
// that no file or pipe the program opens later is taken for standard
// input, output or error; a closed standard input then reads as empty.
// False when /dev/null cannot be opened. To be called first thing.
[[nodiscard]] bool open_closed_standard_descriptors();

} // namespace quenmark::cli
