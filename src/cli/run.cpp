#include "cli/run.h"

#include "intake/duplicate_filter.h"
#include "intake/link_file.h"
#include "platform/files.h"
#include "platform/process.h"
#include "records/records.h"
#include "settings/remembered.h"
#include "shorten/command.h"
#include "text/clean.h"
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

// A named file as the import reads it; a pipe (such as <(command)) too,
// whose wait for a writer an interrupt ends.
Input read_named(const std::string& path, std::stop_token interrupt)
{
    intake::LinkFile file = intake::read_link_file(path);
    switch (file.status) {
    case intake::FileStatus::ok:
        return {.bytes = std::move(file.bytes)};
    case intake::FileStatus::too_large:
        return {.error = path + ": over 64 MiB"};
    case intake::FileStatus::not_regular:
        return input_of(read_fifo(path, max_input_bytes, interrupt), path);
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

// `record` as a terminal may show it in a table (csv, tsv): its texts with
// every character a terminal would act on, or that would read other than
// it is, escaped. Files and pipes get the records as they are.
LinkRecord for_terminal(LinkRecord record)
{
    for (std::string* field : {&record.link, &record.short_link, &record.reason})
        *field = text::escape_hidden(*field);
    return record;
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
    // nobody would see the rest. `on_terminal`: the output is a terminal.
    ResultText(Format format, bool bom, Output output, shorten::ServiceSpec row, std::stop_source stop,
               bool on_terminal)
        : format_(format), bom_(bom), output_(output), row_(std::move(row)), stop_(std::move(stop)),
          on_terminal_(on_terminal)
    {
    }

    // Called before a piece goes out (the progress line makes way).
    void before_writing(std::function<void()> call) { before_writing_ = std::move(call); }

    // The records before the batch: `ready` ones may be written at once.
    // Each is written with the identity of the row that made it (or will),
    // `made_by`, so that a retry sends it through that row.
    void set(std::vector<LinkRecord> records, std::vector<bool> ready,
             std::vector<std::string> made_by)
    {
        records_ = std::move(records);
        ready_ = std::move(ready);
        made_by_ = std::move(made_by);
        if (format_ == Format::csv)
            emit(records::csv_header(bom_, "\r\n", true));
        else if (format_ == Format::tsv)
            emit(records::tsv_header(true));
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
            const std::string& made_by = made_by_[written_];
            switch (format_) {
            case Format::lines:
                emit(box_line(row_, record));
                break;
            case Format::tsv:
                emit(records::to_tsv_row(on_terminal_ ? for_terminal(record) : record, made_by));
                break;
            case Format::csv:
                emit(records::to_csv_row(on_terminal_ ? for_terminal(record) : record, "\r\n", made_by));
                break;
            case Format::jsonl:
                emit(records::to_jsonl_line(record, {{"row", made_by}}));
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
    bool on_terminal_;
    std::function<void()> before_writing_;
    std::vector<LinkRecord> records_;
    std::vector<bool> ready_;
    std::vector<std::string> made_by_;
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
    Sink(const Options& options, const RunContext& context, int service, ResultText& result,
         std::vector<int> numbers, bool output_on_terminal, history::BatchHistory& history)
        : context_(context), result_(result), history_(history), numbers_(std::move(numbers)),
          service_(service), show_progress_(context.streams.error_is_terminal && !options.quiet),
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
        record.number = own_number(record.number);
        // So does the entry a repeat names, in its reason too.
        if (record.repeat_of > 0) {
            const std::string packed = shorten::repeat_reason(record.repeat_of);
            record.repeat_of = own_number(record.repeat_of);
            if (record.reason.starts_with(packed))
                record.reason =
                    shorten::repeat_reason(record.repeat_of) + record.reason.substr(packed.size());
        }
        if (const std::optional<std::string> failed = history_.record(record))
            error_line("history is off for the rest of this run: " + *failed);
        // An entry an interrupt kept from being sent is the history's alone:
        // the result keeps what it held for it (a retry's earlier failure).
        if (record.state == RecordState::unreached && record.reason.empty())
            return;
        if (record.state == RecordState::succeeded) {
            ++succeeded_;
            // Sent again although the history had it: the short link it
            // gave had stopped leading there.
            if (!record.reused && !record.reason.empty())
                error_line("link " + std::to_string(record.number) + " [" +
                           shorten::shown_link(record.link) + "]: " + record.reason);
        } else if (record.state == RecordState::failed) {
            ++failed_;
            // A refused key gets one line for the whole batch (key_refused).
            if (!record.key_refused)
                error_line("link " + std::to_string(record.number) + " [" +
                           shorten::shown_link(record.link) + "]: " + record.reason);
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
    // The number of the entry at `place` (1-based) in the batch.
    [[nodiscard]] int own_number(int place) const
    {
        if (numbers_.empty() || place < 1 || place > static_cast<int>(numbers_.size()))
            return place;
        return numbers_[static_cast<std::size_t>(place - 1)];
    }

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
    int service = 0; // the row the batch sends through
    shorten::BatchInput input;
    std::vector<LinkRecord> records; // every record of the result, by number
    std::vector<bool> ready;         // which of them the batch leaves alone
    // By place in records: the identity of the row that made each one.
    std::vector<std::string> made_by;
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
    prepared.service = service;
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
        Input in = file == "-"
                       ? read_stream(context.streams.input, "standard input", context.interrupt)
                       : read_named(file, context.interrupt);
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
    prepared.made_by.assign(prepared.records.size(), prepared.input.row.identity);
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

// "row 2", "rows 2 and 5", "rows 1, 2 and 5".
std::string rows_text(const std::vector<int>& numbers)
{
    std::string text = numbers.size() == 1 ? "row " : "rows ";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0)
            text += i + 1 == numbers.size() ? " and " : ", ";
        text += std::to_string(numbers[i]);
    }
    return text;
}

// How a message names the row of `identity` (a digest): the description
// of a row that has it now; else the identity as the file gave it.
std::string row_shown(const shorten::Catalogue& rows, const std::string& identity)
{
    for (const shorten::ServiceSpec& row : rows) {
        if (row.identity == identity)
            return shorten::shown_link(row.description);
    }
    return shorten::shown_link(identity);
}

// The row a retry sends through: the one that made the entries it sends
// again (`made_by`, their rows' identities as the file gives them), found
// by that identity among the rows. -s must name a row that reaches the
// same service, unless --service-change sends them through it anyway. The
// entries of one retry go through one row: those made through different
// services need -s and --service-change, and a file that does not say
// which row made them needs -s. A reason naming the file when no row fits.
Result<int> retry_row(const Options& options, const RunContext& context,
                      const std::vector<std::string>& made_by)
{
    if (options.service && options.service_change)
        return *options.service;
    const std::string& file = options.retry;
    std::vector<std::string> services;
    bool unnamed = false;
    for (const std::string& identity : made_by) {
        if (identity.empty())
            unnamed = true;
        else if (std::find(services.begin(), services.end(), identity) == services.end())
            services.push_back(identity);
    }
    if (services.size() > 1) {
        std::string named;
        for (const std::string& identity : services)
            named += (named.empty() ? "" : "; ") + row_shown(context.catalogue, identity);
        return fail(ErrorKind::invalid,
                    file + ": its entries were made through different services (" + named +
                        "); give -s N --service-change to send them all through row N");
    }
    if (unnamed && !options.service)
        return fail(ErrorKind::invalid,
                    file + ": it does not say which service row made it; give -s N, the row"
                           " to send its entries through");
    // Nothing named: the row -s names (or none is needed: nothing is sent).
    if (services.empty())
        return options.service.value_or(context.default_service);
    std::vector<int> reaching;
    for (const shorten::ServiceSpec& row : context.catalogue) {
        if (row.identity == services.front())
            reaching.push_back(row.number);
    }
    const std::string made =
        file + ": made through " + row_shown(context.catalogue, services.front());
    if (options.service) {
        const int chosen = *options.service;
        const shorten::ServiceSpec& row = context.catalogue[static_cast<std::size_t>(chosen - 1)];
        if (row.identity == services.front())
            return chosen;
        std::string problem = made + ", not through row " + std::to_string(chosen) + " (" +
                              shorten::shown_link(row.description) + "); ";
        if (!reaching.empty())
            problem += "leave out -s to send through " + rows_text(reaching) + ", or ";
        return fail(ErrorKind::invalid, problem + "add --service-change to send through row " +
                                            std::to_string(chosen) + " anyway");
    }
    if (reaching.size() == 1)
        return reaching.front();
    if (reaching.empty())
        return fail(ErrorKind::invalid,
                    made + ", which no row reaches now; give -s N --service-change to send"
                           " its entries through row N");
    return fail(ErrorKind::invalid,
                made + ", which " + rows_text(reaching) + " all reach; give -s with one of them");
}

// The entries of an earlier result that did not succeed (or whose short
// link is none), packed, to be put back in their places, and the row they
// go through (retry_row). Written as the earlier result was unless
// --format says otherwise.
Prepared from_retry_file(const Options& options, const RunContext& context)
{
    Prepared prepared;
    Input in = read_named(options.retry, context.interrupt);
    if (in.error) {
        prepared.error = *in.error;
        prepared.interrupted = in.interrupted;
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
    std::vector<std::string> again_made_by;
    for (std::size_t i = 0; i < read->records.size(); ++i) {
        LinkRecord& record = read->records[i];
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
            again_made_by.push_back(read->made_by[i]);
        }
    }
    const Result<int> service = retry_row(options, context, again_made_by);
    if (!service) {
        prepared.error = service.error().reason;
        return prepared;
    }
    prepared.service = *service;
    prepared.input.row = context.catalogue[static_cast<std::size_t>(*service - 1)];
    prepared.input.pause = options.delay;
    // An entry sent again is made by this row now; one kept keeps its own,
    // or, where the file did not say, the row -s named for it.
    const bool named_by_s = options.service && !options.service_change;
    for (std::size_t i = 0; i < read->records.size(); ++i) {
        const bool kept = prepared.ready[i];
        std::string& made_by = read->made_by[i];
        prepared.made_by.push_back(!kept || (made_by.empty() && named_by_s)
                                       ? prepared.input.row.identity
                                       : std::move(made_by));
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
std::string interrupted_line(const Options& options, const std::string& command, int service,
                             Format format, const std::string& saved,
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
    // Every option that changes how the rest is sent or kept; the file
    // keeps the format, and names the row that made it.
    line += "to finish: " + shell_word(command) + " --retry " + shell_word(saved) + " -o " +
            shell_word(saved) + " -s " + std::to_string(service);
    if (!options.services_file.empty())
        line += " --services " + shell_word(options.services_file);
    if (options.jobs > 0)
        line += " -j " + std::to_string(options.jobs);
    if (options.delay)
        line += options.delay_ms == Options{}.delay_ms
                    ? " --delay"
                    : " --delay=" + std::to_string(options.delay_ms);
    for (const auto& [on, word] :
         {std::pair{options.no_reuse, " --no-reuse"},
          std::pair{options.no_history, " --no-history"}, std::pair{options.quiet, " -q"}}) {
        if (on)
            line += word;
    }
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

// One record of the history as --history writes it in `format`, to a
// terminal when `on_terminal`.
std::string history_piece(Format format, const history::Entry& entry, bool on_terminal)
{
    LinkRecord record = on_terminal && (format == Format::tsv || format == Format::csv) ? for_terminal(entry.record)
                                                                                        : entry.record;
    record.number = static_cast<int>(entry.id);
    switch (format) {
    case Format::lines: {
        const std::string& what =
            record.state == RecordState::succeeded ? record.short_link : records::status_name(record.state);
        return utc_text(entry.time) + "  " + shorten::shown_link(entry.caption) + "  "
               + shorten::shown_link(what, SIZE_MAX) + "  " + shorten::shown_link(record.link, SIZE_MAX) + "\n";
    }
    case Format::tsv:
        return records::to_tsv_row(record, entry.row_key);
    case Format::csv:
        return records::to_csv_row(record, "\r\n", entry.row_key);
    case Format::jsonl:
        break;
    }
    return records::to_jsonl_line(record, {{"time", utc_text(entry.time, true)},
                                           {"service", entry.caption},
                                           {"row", entry.row_key}});
}

// What of the run's own the file --output names would replace, by the
// file's identity rather than its name (a link, a hard link, ./x and x):
// a file of links or standard input read from it, the services file, the
// history's database (one not made yet too) or a file SQLite keeps beside
// it. nullopt for none.
// The --retry file is no such file: the result replaces it on purpose.
std::optional<std::string> output_replaces(const Options& options, const RunContext& context)
{
    const auto is_output = [&options](const std::string& path) {
        return same_file(options.output, path);
    };
    if (!options.history) { // there the "file" is a pattern
        for (const std::string& file : options.files) {
            if (file != "-" && is_output(file))
                return "the file of links " + file;
        }
        const bool reads_input =
            options.retry.empty() &&
            (options.files.empty() ||
             std::find(options.files.begin(), options.files.end(), "-") != options.files.end());
        const std::optional<FileId> output = regular_file_id(options.output);
        if (reads_input && output && regular_file_id(context.streams.input) == output)
            return std::string("the file on standard input");
    }
    if (!options.services_file.empty() && is_output(options.services_file))
        return "the services file " + options.services_file;
    const std::string& history = context.history.file;
    if (!history.empty()) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            if (is_output(history + suffix))
                return "the history's database " + history + suffix;
        }
    }
    return std::nullopt;
}

// The file --output names, begun before anything is read or sent, so that
// a path that cannot be written costs nothing; nullopt for standard output.
// One that would replace what the run reads is refused (kind invalid).
Result<std::optional<PendingFile>> begin_output(const Options& options, const RunContext& context)
{
    if (options.output.empty() || options.output == "-")
        return std::optional<PendingFile>();
    if (const std::optional<std::string> replaced = output_replaces(options, context))
        return fail(ErrorKind::invalid,
                    options.output + ": is " + *replaced +
                        ", which the result would replace; name another file with -o");
    Result<PendingFile> begun = begin_file(options.output, document_options, context.interrupt);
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
    const bool on_terminal = file ? is_terminal(file->fd) : context.streams.output_is_terminal;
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
        (void)emit(records::csv_header(bom, "\r\n", true));
    else if (format == Format::tsv)
        (void)emit(records::tsv_header(true));
    // A history never written is an empty one: reading makes no file, and
    // changes none (one that is read-only will do).
    if (path_exists(use.file)) {
        Result<history::Store> store = history::Store::open(use.file, history::Access::read);
        Status read = store ? store->each({.text = options.files.empty() ? std::string() : options.files.front(),
                                           .since = options.since},
                                          [&](const history::Entry& entry) { return emit(history_piece(format, entry, on_terminal)); })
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
    // The output first: a path that cannot be written costs no request.
    Result<std::optional<PendingFile>> begun = begin_output(options, context);
    if (!begun) {
        error_line(begun.error().reason);
        return begun.error().kind == ErrorKind::aborted ? exit_interrupted : exit_usage;
    }
    std::optional<PendingFile> file = std::move(begun.value());
    Prepared prepared =
        options.retry.empty()
            ? from_link_files(options, context, options.service.value_or(context.default_service))
            : from_retry_file(options, context);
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
    const bool output_on_terminal = file ? is_terminal(file->fd) : context.streams.output_is_terminal;
    ResultText result(prepared.format, bom, {.file = file ? &*file : nullptr, .streams = &context.streams},
                      prepared.input.row, stop, output_on_terminal);
    Sink sink(options, context, prepared.service, result, std::move(prepared.numbers), output_on_terminal, kept);
    result.set(std::move(prepared.records), std::move(prepared.ready), std::move(prepared.made_by));
    shorten::BatchOptions batch = context.batch;
    if (options.delay)
        batch.pause = std::chrono::milliseconds(options.delay_ms);
    if (options.jobs > 0)
        batch.jobs = options.jobs;
    if (const int most = shorten::most_jobs(prepared.input.row); options.jobs > most)
        error_line(
            "-j " + std::to_string(options.jobs) + ": row " + std::to_string(prepared.service) +
            " sends " + std::to_string(most) + (most == 1 ? " request" : " requests") +
            " at a time (its max_parallel); raise max_parallel in the services file if its server"
            " takes more");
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
        error_line(interrupted_line(options, context.command, prepared.service, prepared.format,
                                    saved, records));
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
