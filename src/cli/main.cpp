// quenmark-cli: the batch from a terminal, a script or a scheduled job.
#include "cli/options.h"
#include "cli/run.h"
#include "local/bundled_server.h"
#include "platform/files.h"
#include "platform/process.h"
#include "quenmark_version.h"
#include "settings/remembered.h"
#include "shorten/catalogue.h"

#include <cstdio>
#include <string>

namespace {

using namespace quenmark;

constexpr int standard_input = 0;
constexpr int standard_output = 1;
constexpr int standard_error = 2;

Status write_out(std::string_view bytes)
{
    return write_all(standard_output, bytes);
}

// The exit status of a program whose only output is `bytes`.
int print(std::string_view bytes)
{
    const Status written = write_out(bytes);
    if (written)
        return 0;
    if (written.error().kind == ErrorKind::aborted)
        return cli::exit_output_closed;
    std::fprintf(stderr, "quenmark-cli: standard output: %s\n", written.error().reason.c_str());
    return cli::exit_usage;
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything opens a descriptor: a closed standard input would
    // otherwise be the first pipe opened, and the run would read it.
    if (!open_closed_standard_descriptors())
        return cli::exit_usage;
    report_broken_pipes();

    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const cli::ParsedOptions parsed = cli::parse_options(arguments);
    if (parsed.error) {
        std::fprintf(stderr, "quenmark-cli: %s (see quenmark-cli --help)\n", parsed.error->c_str());
        return cli::exit_usage;
    }
    if (parsed.options.help)
        return print(cli::usage_text());
    if (parsed.options.version)
        return print(std::string("quenmark-cli ") + QUENMARK_VERSION + "\n");

    const shorten::CatalogueLoad services = shorten::load_catalogue(parsed.options.services_file);
    if (services.error) {
        std::fprintf(stderr, "quenmark-cli: %s\n", services.error->c_str());
        return cli::exit_usage;
    }

    const bool error_is_terminal = is_terminal(standard_error);
    std::stop_source interrupt;
    // A second signal ends the program at once, the progress line cleared.
    if (const Status watched = watch_interrupts(interrupt, error_is_terminal ? "\r\033[K" : ""); !watched) {
        std::fprintf(stderr, "quenmark-cli: %s\n", watched.error().reason.c_str());
        return cli::exit_usage;
    }

    local::BundledServer bundled(local::find_server_program(program_path()), services::bundled_server_data_dir());
    // Member by member: GCC 12 takes a skipped std::function member of a
    // designated initializer for an uninitialised one.
    cli::RunContext context;
    context.catalogue = services.catalogue;
    context.default_service = cli::remembered_service();
    context.command = command_to_run_again(argc > 0 ? argv[0] : "", "quenmark-cli");
    context.interrupt = interrupt.get_token();
    context.streams.input = standard_input;
    context.streams.output = write_out;
    context.streams.error = [](std::string_view bytes) { (void)write_all(standard_error, bytes); };
    context.streams.input_is_terminal = is_terminal(standard_input);
    context.streams.error_is_terminal = error_is_terminal;
    context.streams.output_is_terminal = is_terminal(standard_output);
    context.streams.output_is_file = is_regular_file(standard_output);
    context.streams.output_file = regular_file_path(standard_output).value_or("");
    context.batch.prepare = local::batch_preparation(bundled);
    const settings::RememberedChoices choices = settings::read_choices();
    const Result<std::string> history_file = history::history_file();
    context.history.on = choices.history;
    context.history.keep_days = choices.history_keep_days;
    context.history.file = history_file.value_or("");
    context.history.unavailable = history_file ? std::string() : history_file.error().reason;
    context.history.source = history::Source::cli;
    context.history.confirm = local::reuse_confirmation(services::bundled_server_data_dir());
    int status = cli::run(parsed.options, context);
    end_interrupt_watch();
    // The status a shell shows for the signal that stopped the run.
    if (status == cli::exit_interrupted && interrupt_status() != 0)
        status = interrupt_status();
    return status;
}
