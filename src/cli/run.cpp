#include "cli/run.h"

#include "intake/duplicate_filter.h"
#include "intake/link_file.h"
#include "platform/files.h"
#include "records/records.h"
#include "settings/remembered.h"
#include "shorten/command.h"
#include "text/encoding.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenmark::cli {
namespace {

using shorten::LinkRecord;
using shorten::RecordState;
using Clock = std::chrono::steady_clock;

// The same limit as the window's import: such a line is no link.
constexpr std::size_t max_line_bytes = std::size_t{1} << 20;

struct Input {
    std::string bytes;
    std::optional<std::string> error; // "<name>: <problem>"
};

constexpr auto max_input_bytes = static_cast<std::size_t>(intake::max_link_file_bytes);

Input input_of(Result<std::string> read, const std::string& name)
{
    if (read)
        return {.bytes = std::move(read.value())};
    if (read.error().kind == ErrorKind::too_large)
        return {.error = name + ": over 64 MiB"};
    return {.error = read.error().reason.rfind(name, 0) == 0 ? read.error().reason : name + ": " + read.error().reason};
}

// Everything `fd` gives until its end, within the import's size limit.
Input read_stream(int fd, const std::string& name)
{
    return input_of(read_all(fd, max_input_bytes), name);
}

// A named file as the import reads it; a pipe (such as <(command)) too.
Input read_named(const std::string& path)
{
    intake::LinkFile file = intake::read_link_file(path);
    switch (file.status) {
    case intake::FileStatus::ok:
        return {.bytes = std::move(file.bytes)};
    case intake::FileStatus::too_large:
        return {.error = path + ": over 64 MiB"};
    case intake::FileStatus::not_regular:
        return input_of(read_fifo(path, max_input_bytes), path);
    case intake::FileStatus::unreadable:
        break;
    }
    if (!path_exists(path))
        return {.error = path + ": " + std::strerror(ENOENT)};
    return {.error = path + ": cannot be read"};
}

// What the short-link box shows for a record, UTF-8 and LF-ended; empty
// for an unreached one.
std::string box_line(const shorten::ServiceSpec& row, const LinkRecord& record)
{
    switch (record.state) {
    case RecordState::succeeded:
        return record.short_link + "\n";
    case RecordState::failed: {
        std::string line = shorten::failure_line(row, record.number, record.link);
        line.resize(line.size() - 2); // its CR LF
        return line + "\n";
    }
    case RecordState::unreached:
        break;
    }
    return {};
}

// The result as it grows: the records in the order of their numbers, each
// written once every earlier one has ended (or, at the end, been marked).
class Result {
public:
    // `stop` is the batch's: it is stopped when standard output closes.
    Result(const Options& options, const RunContext& context, shorten::ServiceSpec row, std::stop_source stop)
        : options_(options), context_(context), row_(std::move(row)), stop_(std::move(stop)),
          bom_(options.bom || !options.output.empty() || context.streams.output_is_file)
    {
    }

    // The records before the batch: `ready` ones may be written at once.
    void set(std::vector<LinkRecord> records, std::vector<bool> ready)
    {
        records_ = std::move(records);
        ready_ = std::move(ready);
        if (options_.format == Format::csv)
            emit(records::to_csv({}, bom_));
        else if (options_.format == Format::tsv)
            emit(records::to_tsv({}));
        flush();
    }

    // An entry has ended; its place is found by its number.
    void ended(const LinkRecord& record)
    {
        const auto place = std::lower_bound(records_.begin(), records_.end(), record.number,
                                            [](const LinkRecord& r, int number) { return r.number < number; });
        if (place == records_.end() || place->number != record.number)
            return;
        *place = record;
        ready_[static_cast<std::size_t>(place - records_.begin())] = true;
        flush();
    }

    // Writes whatever is left; the records as they ended up.
    const std::vector<LinkRecord>& finish()
    {
        ready_.assign(ready_.size(), true);
        flush();
        return records_;
    }

    [[nodiscard]] const std::string& kept() const { return kept_; }
    [[nodiscard]] bool output_failed() const { return output_failed_; }
    [[nodiscard]] bool output_closed() const { return output_closed_; }

private:
    void flush()
    {
        for (; written_ < records_.size() && ready_[written_]; ++written_) {
            const LinkRecord& record = records_[written_];
            switch (options_.format) {
            case Format::lines:
                emit(box_line(row_, record));
                break;
            case Format::tsv:
                emit(records::to_tsv_row(record));
                break;
            case Format::csv:
                emit(records::to_csv_row(record));
                break;
            case Format::jsonl:
                emit(records::to_jsonl_line(record));
                break;
            }
        }
    }

    void emit(const std::string& piece)
    {
        if (piece.empty())
            return;
        if (!options_.output.empty())
            kept_ += piece;
        else if (!output_failed_ && context_.streams.output) {
            const Written written = context_.streams.output(piece);
            output_failed_ = written != Written::ok;
            // Nobody will see the rest: the requests still to come are wasted.
            if (written == Written::closed) {
                output_closed_ = true;
                stop_.request_stop();
            }
        }
    }

    const Options& options_;
    const RunContext& context_;
    shorten::ServiceSpec row_;
    std::stop_source stop_;
    bool bom_;
    std::vector<LinkRecord> records_;
    std::vector<bool> ready_;
    std::size_t written_ = 0;
    std::string kept_; // the whole result, for --output
    bool output_failed_ = false;
    bool output_closed_ = false;
};

std::string duration_text(double seconds)
{
    const long whole = std::lround(seconds);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ldh%02ldm", whole / 3600, whole / 60 % 60);
    else if (whole >= 60)
        std::snprintf(text, sizeof text, "%ldm%02lds", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lds", whole);
    return text;
}

// The batch's reports: records into the result, failures and problems on
// standard error, and a progress line on a terminal.
class Sink final : public shorten::BatchSink {
public:
    Sink(const Options& options, const RunContext& context, Result& result, std::vector<int> numbers)
        : context_(context), result_(result), numbers_(std::move(numbers)),
          service_(options.service.value_or(context.default_service)),
          show_progress_(context.streams.error_is_terminal && !options.quiet)
    {
    }

    void outcome(const LinkRecord& ended) override
    {
        LinkRecord record = ended;
        // A retry runs its entries packed; each goes back to its own number.
        if (!numbers_.empty() && record.number >= 1 && record.number <= static_cast<int>(numbers_.size()))
            record.number = numbers_[static_cast<std::size_t>(record.number - 1)];
        if (record.state == RecordState::succeeded) {
            ++succeeded_;
        } else if (record.state == RecordState::failed) {
            ++failed_;
            error_line("link " + std::to_string(record.number) + " [" + shorten::shown_link(record.link)
                       + "]: " + record.reason);
        }
        result_.ended(record);
    }

    void progress(int done, int total) override
    {
        done_ = done;
        total_ = total;
        draw(false);
    }

    void rate_limited(bool waiting) override
    {
        waiting_ = waiting;
        draw(true);
    }

    void problem(const std::string& message) override { error_line(message); }

    void key_refused(const LinkRecord& refused) override
    {
        error_line("service " + std::to_string(service_) + " refused its key (" + refused.reason
                   + "); no more links were sent");
    }

    // Clears the progress line.
    void clear()
    {
        if (drawn_)
            context_.streams.error("\r\033[K");
        drawn_ = false;
    }

private:
    void error_line(const std::string& message)
    {
        clear();
        context_.streams.error("quenmark-cli: " + message + "\n");
    }

    void draw(bool now)
    {
        if (!show_progress_)
            return;
        const Clock::time_point at = Clock::now();
        if (!now && drawn_ && at - last_draw_ < std::chrono::milliseconds(100))
            return;
        last_draw_ = at;
        const double seconds = std::chrono::duration<double>(at - start_).count();
        const double rate = seconds > 0 ? done_ / seconds : 0.0;
        char line[160];
        std::snprintf(line, sizeof line, "\r\033[K%d/%d  %d ok  %d failed  %.1f links/s", done_, total_, succeeded_,
                      failed_, rate);
        std::string text = line;
        if (waiting_)
            text += "  waiting: the service asked to slow down";
        else if (rate > 0 && done_ < total_)
            text += "  " + duration_text((total_ - done_) / rate) + " left";
        context_.streams.error(text);
        drawn_ = true;
    }

    const RunContext& context_;
    Result& result_;
    std::vector<int> numbers_; // a retry's numbers by packed place; empty: as they are
    int service_;
    bool show_progress_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_draw_{};
    bool drawn_ = false;
    bool waiting_ = false;
    int done_ = 0;
    int total_ = 0;
    int succeeded_ = 0;
    int failed_ = 0;
};

struct Prepared {
    shorten::BatchInput input;
    std::vector<LinkRecord> records; // every record of the result, by number
    std::vector<bool> ready;         // which of them the batch leaves alone
    std::vector<int> numbers;        // a retry's numbers by packed place
    std::optional<std::string> error;
};

// The links of the files (standard input for none or "-") as the window's
// box would hold them after importing each in turn.
Prepared from_link_files(const Options& options, const RunContext& context, int service)
{
    Prepared prepared;
    std::vector<std::string> files = options.files;
    if (files.empty())
        files.emplace_back("-");
    std::string box;
    for (const std::string& file : files) {
        Input in = file == "-" ? read_stream(context.streams.input, "standard input") : read_named(file);
        if (in.error) {
            prepared.error = *in.error;
            return prepared;
        }
        const std::string text = intake::decode_link_file(in.bytes);
        in.bytes = {};
        if (!intake::for_each_link_line(text, [](std::string_view line) { return line.size() <= max_line_bytes; })) {
            prepared.error = (file == "-" ? std::string("standard input") : file) + ": a line is over 1 MiB";
            return prepared;
        }
        std::vector<bool> skip;
        if (options.filter)
            skip = intake::find_duplicates(box, text, context.interrupt);
        std::size_t i = 0;
        (void)intake::for_each_link_line(text, [&](std::string_view line) {
            if (skip.empty() || !skip[i])
                box.append(line).append("\r\n");
            ++i;
            return true;
        });
    }
    prepared.input = shorten::batch_for(context.catalogue, service, box, options.delay);
    for (std::size_t i = 0; i < prepared.input.entries.size(); ++i) {
        if (!prepared.input.entries[i].empty())
            prepared.records.push_back({.number = static_cast<int>(i + 1), .link = prepared.input.entries[i]});
    }
    prepared.ready.assign(prepared.records.size(), false);
    return prepared;
}

// Whether `link` is a web link: http:// or https:// (ASCII case ignored),
// something after it, and no control character anywhere.
bool is_web_link(std::string_view link)
{
    const auto starts = [link](std::string_view scheme) {
        return link.size() > scheme.size()
               && std::equal(scheme.begin(), scheme.end(), link.begin(),
                             [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    };
    return (starts("http://") || starts("https://"))
           && std::none_of(link.begin(), link.end(), [](char c) {
                  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
              });
}

// The entries of an earlier result that did not succeed (or whose short
// link is none), packed, to be put back in their places.
Prepared from_retry_file(const Options& options, const RunContext& context, int service)
{
    Prepared prepared;
    Input in = read_named(options.retry);
    if (in.error) {
        prepared.error = *in.error;
        return prepared;
    }
    records::RecordsRead read = records::read_records(in.bytes);
    if (read.error) {
        prepared.error = options.retry + ": " + *read.error;
        return prepared;
    }
    prepared.input.row = context.catalogue[static_cast<std::size_t>(service - 1)];
    prepared.input.pause = options.delay;
    for (LinkRecord& record : read.records) {
        // Whatever wrote such a "short link", this program did not.
        if (record.state == RecordState::succeeded && !is_web_link(record.short_link)) {
            record.state = RecordState::failed;
            record.short_link.clear();
            record.reason = "the earlier short link is not an http or https link";
        }
        const bool again = record.state != RecordState::succeeded;
        prepared.ready.push_back(!again);
        if (again) {
            // The links are sent again as they were sent before.
            prepared.input.entries.push_back(record.link);
            prepared.numbers.push_back(record.number);
        }
    }
    prepared.records = std::move(read.records);
    return prepared;
}

} // namespace

int run(const Options& options, const RunContext& context)
{
    const auto error_line = [&context](const std::string& message) {
        context.streams.error("quenmark-cli: " + message + "\n");
    };
    const int service = options.service.value_or(context.default_service);
    Prepared prepared = options.retry.empty() ? from_link_files(options, context, service)
                                              : from_retry_file(options, context, service);
    if (prepared.error) {
        error_line(*prepared.error);
        return exit_usage;
    }

    // The batch stops on an interrupt, and when standard output closes.
    std::stop_source stop;
    const std::stop_callback interrupted(context.interrupt, [&stop] { stop.request_stop(); });
    Result result(options, context, prepared.input.row, stop);
    result.set(std::move(prepared.records), std::move(prepared.ready));
    Sink sink(options, context, result, std::move(prepared.numbers));
    shorten::BatchOptions batch = context.batch;
    if (options.jobs > 0)
        batch.jobs = options.jobs;
    (void)shorten::run_batch(prepared.input, sink, stop.get_token(), batch);
    sink.clear();
    const std::vector<LinkRecord>& records = result.finish();

    // As quiet as a program that SIGPIPE ends: the reader left on purpose.
    if (result.output_closed())
        return exit_output_closed;
    if (!options.output.empty()) {
        if (const Status written = write_file(options.output, result.kept(), {.mode = 0644}); !written) {
            error_line(written.error().reason);
            return exit_usage;
        }
    } else if (result.output_failed()) {
        error_line("cannot write standard output");
        return exit_usage;
    }
    if (context.interrupt.stop_requested())
        return exit_interrupted;
    const bool all = std::all_of(records.begin(), records.end(),
                                 [](const LinkRecord& r) { return r.state == RecordState::succeeded; });
    return all ? exit_all_shortened : exit_some_failed;
}

int remembered_service(const services::Environment& environment)
{
    return settings::read_choices(environment).service;
}

bool open_closed_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower ones are open by now, so this is the descriptor it takes.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null < 0)
            return false;
        if (null != fd) {
            const bool moved = ::dup2(null, fd) == fd;
            ::close(null);
            if (!moved)
                return false;
        }
    }
    return true;
}

} // namespace quenmark::cli
