#include "cli/run.h"

#include "intake/duplicate_filter.h"
#include "intake/link_file.h"
#include "platform/files.h"
#include "platform/process.h"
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
#include <ctime>
#include <optional>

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
    bool interrupted = false;         // the error is an interrupt's
};

constexpr auto max_input_bytes = static_cast<std::size_t>(intake::max_link_file_bytes);

Input input_of(Result<std::string> read, const std::string& name)
{
    if (read)
        return {.bytes = std::move(read.value())};
    if (read.error().kind == ErrorKind::aborted)
        return {.error = name + ": interrupted while reading", .interrupted = true};
    if (read.error().kind == ErrorKind::too_large)
        return {.error = name + ": over 64 MiB"};
    return {.error = read.error().reason.rfind(name, 0) == 0 ? read.error().reason : name + ": " + read.error().reason};
}

// Everything `fd` gives until its end, within the import's size limit;
// an interrupt ends the wait.
Input read_stream(int fd, const std::string& name, std::stop_token interrupt)
{
    return input_of(read_all(fd, max_input_bytes, interrupt), name);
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

// Where the result goes: a file of --output (written in place or through
// its temporary file), else standard output.
struct Output {
    PendingFile* file = nullptr; // null: standard output
    const Streams* streams = nullptr;

    [[nodiscard]] Status write(std::string_view piece) const
    {
        if (file != nullptr)
            return write_part(*file, piece);
        if (Status written = streams->output(piece); !written)
            return fail(written.error().kind, "standard output: " + written.error().reason);
        return {};
    }
};

// The result as it grows: the records in the order of their numbers, each
// written once every earlier one has ended (or, at the end, been marked).
class ResultText {
public:
    // `stop` is the batch's: it is stopped when the output fails, since
    // nobody would see the rest.
    ResultText(Format format, bool bom, Output output, shorten::ServiceSpec row, std::stop_source stop)
        : format_(format), bom_(bom), output_(output), row_(std::move(row)), stop_(std::move(stop))
    {
    }

    // Called before a piece goes out (the progress line makes way).
    void before_writing(std::function<void()> call) { before_writing_ = std::move(call); }

    // The records before the batch: `ready` ones may be written at once.
    void set(std::vector<LinkRecord> records, std::vector<bool> ready)
    {
        records_ = std::move(records);
        ready_ = std::move(ready);
        if (format_ == Format::csv)
            emit(records::to_csv({}, bom_));
        else if (format_ == Format::tsv)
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

    // Why the output failed; kind none while it did not.
    [[nodiscard]] const Error& failure() const { return failure_; }

private:
    void flush()
    {
        for (; written_ < records_.size() && ready_[written_]; ++written_) {
            const LinkRecord& record = records_[written_];
            switch (format_) {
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
        if (piece.empty() || failure_.failed())
            return;
        if (before_writing_)
            before_writing_();
        if (Status written = output_.write(piece); !written) {
            failure_ = written.error();
            stop_.request_stop();
        }
    }

    Format format_;
    bool bom_;
    Output output_;
    shorten::ServiceSpec row_;
    std::stop_source stop_;
    std::function<void()> before_writing_;
    std::vector<LinkRecord> records_;
    std::vector<bool> ready_;
    std::size_t written_ = 0;
    Error failure_;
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
    // `output_on_terminal`: the result goes to the terminal of the
    // progress line too.
    Sink(const Options& options, const RunContext& context, ResultText& result, std::vector<int> numbers,
         bool output_on_terminal, history::BatchHistory& history)
        : context_(context), result_(result), history_(history), numbers_(std::move(numbers)),
          service_(options.service.value_or(context.default_service)),
          show_progress_(context.streams.error_is_terminal && !options.quiet),
          output_on_terminal_(output_on_terminal)
    {
        result_.before_writing([this] {
            if (output_on_terminal_)
                clear();
        });
    }

    void outcome(const LinkRecord& ended) override
    {
        LinkRecord record = ended;
        // A retry runs its entries packed, a filtered input without the
        // lines it skipped; each goes back to its own number.
        if (!numbers_.empty() && record.number >= 1 && record.number <= static_cast<int>(numbers_.size()))
            record.number = numbers_[static_cast<std::size_t>(record.number - 1)];
        if (const std::optional<std::string> failed = history_.record(record))
            error_line("history is off for the rest of this run: " + *failed);
        if (record.state == RecordState::succeeded) {
            ++succeeded_;
        } else if (record.state == RecordState::failed) {
            ++failed_;
            error_line("link " + std::to_string(record.number) + " [" + shorten::shown_link(record.link)
                       + "]: " + record.reason);
        }
        const bool shown = drawn_;
        result_.ended(record);
        if (shown && !drawn_)
            draw(true);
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
    // A line of its own, the progress line drawn again under it.
    void error_line(const std::string& message)
    {
        const bool shown = drawn_;
        clear();
        context_.streams.error("quenmark-cli: " + message + "\n");
        if (shown)
            draw(true);
    }

    void draw(bool now)
    {
        if (!show_progress_)
            return;
        const Clock::time_point at = Clock::now();
        // At most ten a second, but the last state always.
        if (!now && drawn_ && done_ < total_ && at - last_draw_ < std::chrono::milliseconds(100))
            return;
        last_draw_ = at;
        const double seconds = std::chrono::duration<double>(at - start_).count();
        const double rate = seconds > 0 ? done_ / seconds : 0.0;
        char line[160];
        // Drawn again between an outcome and its progress report: count it.
        const int done = std::max(done_, succeeded_ + failed_);
        std::snprintf(line, sizeof line, "\r\033[K%d/%d  %d ok  %d failed  %.1f links/s", done, total_, succeeded_,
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
    ResultText& result_;
    history::BatchHistory& history_;
    std::vector<int> numbers_; // the entries' own numbers by place in the batch; empty: their places
    int service_;
    bool show_progress_;
    bool output_on_terminal_;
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
    std::vector<int> numbers;        // the entries' own numbers by place; empty: their places
    Format format = Format::lines;   // what the result is written as
    std::optional<std::string> error;
    bool interrupted = false;        // the error is an interrupt's: nothing was sent
};

// The links of the files (standard input for none or "-") as the window's
// box would hold them after importing each in turn. With the filter, a
// line skipped leaves its number unused: every entry keeps the number of
// its line in the input, as blank lines do.
Prepared from_link_files(const Options& options, const RunContext& context, int service)
{
    Prepared prepared;
    prepared.format = options.format.value_or(Format::lines);
    std::vector<std::string> files = options.files;
    if (files.empty())
        files.emplace_back("-");
    if (context.streams.input_is_terminal && std::find(files.begin(), files.end(), "-") != files.end())
        context.streams.error("quenmark-cli: reading links from the terminal, one a line; "
                              "end with Ctrl-D at the start of a line\n");
    std::string box;
    std::vector<int> numbers; // with the filter: the input line of each line of the box
    int line_number = 0;
    for (const std::string& file : files) {
        Input in = file == "-" ? read_stream(context.streams.input, "standard input", context.interrupt)
                               : read_named(file);
        if (in.error) {
            prepared.error = *in.error;
            prepared.interrupted = in.interrupted;
            return prepared;
        }
        const std::string text = intake::decode_link_file(in.bytes);
        in.bytes = {};
        if (!intake::for_each_link_line(text, [](std::string_view line) { return line.size() <= max_line_bytes; })) {
            prepared.error = (file == "-" ? std::string("standard input") : file) + ": a line is over 1 MiB";
            return prepared;
        }
        std::vector<intake::LineFate> fates;
        if (options.filter)
            fates = intake::find_duplicates(box, text, context.interrupt);
        std::size_t i = 0;
        (void)intake::for_each_link_line(text, [&](std::string_view line) {
            ++line_number;
            if (fates.empty() || fates[i] == intake::LineFate::kept) {
                box.append(line).append("\r\n");
                if (options.filter)
                    numbers.push_back(line_number);
            }
            ++i;
            return true;
        });
    }
    prepared.input = shorten::batch_for(context.catalogue, service, box, options.delay);
    for (std::size_t i = 0; i < prepared.input.entries.size(); ++i) {
        if (!prepared.input.entries[i].empty()) {
            const int number = numbers.empty() ? static_cast<int>(i + 1) : numbers[i];
            prepared.records.push_back({.number = number, .link = prepared.input.entries[i]});
        }
    }
    prepared.ready.assign(prepared.records.size(), false);
    prepared.numbers = std::move(numbers);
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

// Whether `content` looks like a result written as lines: it starts with
// a short link or with a failure line of one of the rows.
bool looks_like_lines(std::string_view content, const shorten::Catalogue& catalogue)
{
    if (content.starts_with("\xEF\xBB\xBF"))
        content.remove_prefix(3);
    const std::size_t first = content.find_first_not_of("\r\n");
    if (first == std::string_view::npos)
        return false;
    const std::string_view line = content.substr(first, content.find_first_of("\r\n", first) - first);
    if (is_web_link(line))
        return true;
    return std::any_of(catalogue.begin(), catalogue.end(), [line](const shorten::ServiceSpec& row) {
        const std::string& lead = row.failure_lead;
        const std::string_view word = std::string_view(lead).substr(0, lead.find(' '));
        return !word.empty() && line.starts_with(word);
    });
}

Format format_of(records::RecordsFormat format)
{
    switch (format) {
    case records::RecordsFormat::tsv:
        return Format::tsv;
    case records::RecordsFormat::jsonl:
        return Format::jsonl;
    case records::RecordsFormat::csv:
        break;
    }
    return Format::csv;
}

// The entries of an earlier result that did not succeed (or whose short
// link is none), packed, to be put back in their places. Written as the
// earlier result was unless --format says otherwise.
Prepared from_retry_file(const Options& options, const RunContext& context, int service)
{
    Prepared prepared;
    Input in = read_named(options.retry);
    if (in.error) {
        prepared.error = *in.error;
        return prepared;
    }
    Result<records::RecordsRead> read = records::read_records(in.bytes);
    if (!read) {
        prepared.error = looks_like_lines(in.bytes, context.catalogue)
                             ? options.retry + ": a lines result cannot be retried: it keeps no long links;"
                                               " --retry reads a csv, tsv or jsonl result (-f csv, tsv or jsonl)"
                             : options.retry + ": " + read.error().reason;
        return prepared;
    }
    prepared.format = options.format.value_or(format_of(read->format));
    prepared.input.row = context.catalogue[static_cast<std::size_t>(service - 1)];
    prepared.input.pause = options.delay;
    for (LinkRecord& record : read->records) {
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
    prepared.records = std::move(read->records);
    return prepared;
}

// `word` as a shell reads it back: as it is when it holds nothing the
// shell treats specially, else in single quotes.
std::string shell_word(const std::string& word)
{
    constexpr std::string_view safe = "_@%+=:,./-";
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [safe](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || safe.find(c) != std::string_view::npos;
    });
    if (plain)
        return word;
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The line an interrupted run ends with: how far it got, and how to finish
// it from the file `saved` (empty when the result went to no file that a
// retry can read).
std::string interrupted_line(const Options& options, int service, Format format, const std::string& saved,
                             const std::vector<LinkRecord>& records)
{
    const auto unreached = std::count_if(records.begin(), records.end(),
                                         [](const LinkRecord& r) { return r.state == RecordState::unreached; });
    const auto ended = static_cast<long>(records.size()) - unreached;
    std::string line = "interrupted: " + std::to_string(ended) + (ended == 1 ? " entry" : " entries") + " ended, "
                       + std::to_string(unreached) + " unreached; ";
    if (format == Format::lines)
        return line + "a lines result cannot be finished; write csv, tsv or jsonl to a file (-f, -o) to finish"
                      " a job with --retry";
    if (saved.empty())
        return line + "write the result to a file (-o) to finish a job with --retry";
    line += "to finish: quenmark-cli --retry " + shell_word(saved) + " -o " + shell_word(saved) + " -s "
            + std::to_string(service);
    if (!options.services_file.empty())
        line += " --services " + shell_word(options.services_file);
    if (options.jobs > 0)
        line += " -j " + std::to_string(options.jobs);
    if (options.delay)
        line += " --delay";
    return line;
}

// "YYYY-MM-DD HH:MM:SS" of `time` (UTC seconds), or with a T and a Z
// between and after (ISO 8601).
std::string utc_text(std::int64_t time, bool iso = false)
{
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm parts{};
    char text[32] = "";
    if (::gmtime_r(&t, &parts) != nullptr)
        std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// One record of the history as --history writes it in `format`.
std::string history_piece(Format format, const history::Entry& entry)
{
    LinkRecord record = entry.record;
    record.number = static_cast<int>(entry.id);
    switch (format) {
    case Format::lines: {
        const std::string& what =
            record.state == RecordState::succeeded ? record.short_link : records::status_name(record.state);
        return utc_text(entry.time) + "  " + shorten::shown_link(entry.caption) + "  "
               + shorten::shown_link(what, SIZE_MAX) + "  " + shorten::shown_link(record.link, SIZE_MAX) + "\n";
    }
    case Format::tsv:
        return records::to_tsv_row(record);
    case Format::csv:
        return records::to_csv_row(record);
    case Format::jsonl:
        break;
    }
    return records::to_jsonl_line(
        record, {{"time", utc_text(entry.time, true)}, {"service", entry.caption}, {"row", entry.row_key}});
}

// The file --output names, begun before anything is read or sent, so that
// a path that cannot be written costs nothing; nullopt for standard output.
Result<std::optional<PendingFile>> begin_output(const Options& options, const RunContext& context)
{
    if (options.output.empty() || options.output == "-")
        return std::optional<PendingFile>();
    Result<PendingFile> begun =
        begin_file(options.output, {.mode = 0644, .mode_rule = ModeRule::as_replaced}, context.interrupt);
    if (!begun)
        return begun.error();
    return std::optional<PendingFile>(std::move(begun.value()));
}

// quenmark-cli --history: the records of the history, oldest first.
int print_history(const Options& options, const RunContext& context)
{
    const auto error_line = [&context](const std::string& message) {
        context.streams.error("quenmark-cli: " + message + "\n");
    };
    const history::Use& use = context.history;
    if (use.file.empty()) {
        error_line("no history to read: " + (use.unavailable.empty() ? std::string("none is kept") : use.unavailable));
        return exit_usage;
    }
    Result<std::optional<PendingFile>> begun = begin_output(options, context);
    if (!begun) {
        error_line(begun.error().reason);
        return begun.error().kind == ErrorKind::aborted ? exit_interrupted : exit_usage;
    }
    std::optional<PendingFile> file = std::move(begun.value());
    const Output output{.file = file ? &*file : nullptr, .streams = &context.streams};
    const Format format = options.format.value_or(Format::lines);
    const bool bom = options.bom || (file && (!file->in_place() || is_regular_file(file->fd)))
                     || (!file && context.streams.output_is_file);
    Error failure;
    const auto emit = [&](const std::string& piece) {
        if (!failure.failed() && !piece.empty()) {
            if (Status written = output.write(piece); !written)
                failure = written.error();
        }
        return !failure.failed() && !context.interrupt.stop_requested();
    };
    if (format == Format::csv)
        (void)emit(records::to_csv({}, bom));
    else if (format == Format::tsv)
        (void)emit(records::to_tsv({}));
    // A history never written is an empty one: reading makes no file.
    if (path_exists(use.file)) {
        Result<history::Store> store = history::Store::open(use.file);
        Status read = store ? store->each({.text = options.files.empty() ? std::string() : options.files.front(),
                                           .since = options.since},
                                          [&](const history::Entry& entry) { return emit(history_piece(format, entry)); })
                            : Status(store.error());
        if (!read) {
            error_line(read.error().reason);
            return exit_usage;
        }
    }
    if (failure.failed()) {
        if (!file && failure.kind == ErrorKind::aborted)
            return exit_output_closed;
        error_line(failure.reason);
        return exit_usage;
    }
    if (context.interrupt.stop_requested())
        return exit_interrupted;
    if (file) {
        if (const Status finished = finish_file(*file); !finished) {
            error_line(finished.error().reason);
            return exit_usage;
        }
    }
    return exit_all_shortened;
}

} // namespace

int run(const Options& options, const RunContext& context)
{
    if (options.history)
        return print_history(options, context);
    const auto error_line = [&context](const std::string& message) {
        context.streams.error("quenmark-cli: " + message + "\n");
    };
    const int service = options.service.value_or(context.default_service);

    // The output first: a path that cannot be written costs no request.
    Result<std::optional<PendingFile>> begun = begin_output(options, context);
    if (!begun) {
        error_line(begun.error().reason);
        return begun.error().kind == ErrorKind::aborted ? exit_interrupted : exit_usage;
    }
    std::optional<PendingFile> file = std::move(begun.value());
    Prepared prepared = options.retry.empty() ? from_link_files(options, context, service)
                                              : from_retry_file(options, context, service);
    if (prepared.error) {
        error_line(*prepared.error);
        return prepared.interrupted ? exit_interrupted : exit_usage;
    }
    history::Use use = context.history;
    use.on = use.on && !options.no_history;
    use.reuse = use.reuse && !options.no_reuse;
    history::BatchHistory kept(use, prepared.input);
    if (!kept.problem().empty())
        error_line("history is off for this run: " + kept.problem());

    // The batch stops on an interrupt, and when the output fails.
    std::stop_source stop;
    const std::stop_callback interrupted(context.interrupt, [&stop] { stop.request_stop(); });
    const bool bom = options.bom || (file && (!file->in_place() || is_regular_file(file->fd)))
                     || (!file && context.streams.output_is_file);
    ResultText result(prepared.format, bom, {.file = file ? &*file : nullptr, .streams = &context.streams},
                  prepared.input.row, stop);
    const bool output_on_terminal = file ? is_terminal(file->fd) : context.streams.output_is_terminal;
    Sink sink(options, context, result, std::move(prepared.numbers), output_on_terminal, kept);
    result.set(std::move(prepared.records), std::move(prepared.ready));
    shorten::BatchOptions batch = context.batch;
    if (options.jobs > 0)
        batch.jobs = options.jobs;
    (void)shorten::run_batch(prepared.input, sink, stop.get_token(), batch);
    sink.clear();
    if (const std::optional<std::string> failed = kept.finish())
        error_line("history is off for the rest of this run: " + *failed);
    const std::vector<LinkRecord>& records = result.finish();

    if (const Error& failure = result.failure(); failure.failed()) {
        // As quiet as a program that SIGPIPE ends: the reader left on purpose.
        if (!file && failure.kind == ErrorKind::aborted)
            return exit_output_closed;
        error_line(failure.reason);
        return exit_usage;
    }
    std::string saved;
    if (file) {
        if (!file->in_place())
            saved = options.output;
        if (const Status finished = finish_file(*file); !finished) {
            error_line(finished.error().reason);
            return exit_usage;
        }
    } else {
        saved = context.streams.output_file;
    }
    if (context.interrupt.stop_requested()) {
        error_line(interrupted_line(options, service, prepared.format, saved, records));
        return exit_interrupted;
    }
    const bool all = std::all_of(records.begin(), records.end(),
                                 [](const LinkRecord& r) { return r.state == RecordState::succeeded; });
    return all ? exit_all_shortened : exit_some_failed;
}

int remembered_service(const services::Environment& environment)
{
    return settings::read_choices(environment).service;
}

} // namespace quenmark::cli
