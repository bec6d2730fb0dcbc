// The process as a command-line program sees it: its standard descriptors,
// whether they are terminals or files, and the signals that interrupt it.
// The operating system's calls stay behind these functions.
#pragma once

#include "platform/result.h"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quenmark {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so
// that no file or pipe the program opens later is taken for standard
// input, output or error; a closed standard input then reads as empty.
// False when /dev/null cannot be opened. To be called first thing.
[[nodiscard]] bool open_closed_standard_descriptors();

// Whether the open descriptor `fd` is a terminal.
[[nodiscard]] bool is_terminal(int fd);

// Whether the open descriptor `fd` is a regular file (a redirect to one).
[[nodiscard]] bool is_regular_file(int fd);

// The path of the regular file open on `fd`, as the system knows it (an
// absolute path); nullopt for a pipe, a terminal, a socket, a device, or a
// file removed since it was opened.
[[nodiscard]] std::optional<std::string> regular_file_path(int fd);

// The absolute path of the running program; empty when it cannot be told.
[[nodiscard]] std::string program_path();

// How a shell in the current folder starts this program again, for a
// command line the user pastes: `name` when a search of PATH for it finds
// this very program; else `invoked` (argv[0]) when it holds a slash (it
// is a path from here, as typed); else program_path(); `name` when even
// that cannot be told.
[[nodiscard]] std::string command_to_run_again(std::string_view invoked, const std::string& name);

// From now on a write to a pipe nobody reads fails with EPIPE (write_all's
// kind aborted) instead of ending the process. The programs it starts get
// the default back, as with any handler.
void report_broken_pipes();

// Starts watching SIGINT and SIGTERM, once per process. The first one
// requests a stop of `stop`, from a thread of the watch's own; a second
// one ends the process at once with the status a shell shows for it (128
// plus its number), after writing `last_words` to standard error. Fails
// (kind io) when the watch cannot be set up.
[[nodiscard]] Status watch_interrupts(std::stop_source stop, std::string_view last_words = {});

// Ends the watch started by watch_interrupts: its thread is joined. A
// signal after this still counts for interrupt_status and still ends the
// process at its second coming, but stops nothing.
void end_interrupt_watch();

// The exit status a shell shows for a program that the first interrupt
// ended: 130 for SIGINT, 143 for SIGTERM; 0 while none came.
[[nodiscard]] int interrupt_status();

} // namespace quenmark
