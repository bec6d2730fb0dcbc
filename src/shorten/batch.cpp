#include "shorten/batch.h"

#include "http/abort_signal.h"
#include "text/encoding.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace quenmark::shorten {
namespace {

// Requests for one link while the service asks to slow down.
constexpr int most_tries = 5;
constexpr std::chrono::seconds first_wait{1};
constexpr int most_parallel = 16;

// Sleeps for `duration` unless a stop is requested first.
void pause_for(std::chrono::milliseconds duration, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    (void)wake.wait_for(lock, stop, duration, [] { return false; });
}

// The pace of a batch's requests, shared by its jobs: a hold while a rate
// limit lasts, which each job waits out before its next request, and the
// gap between the starts of two requests that the service was seen to take
// after it asked to slow down.
class Pace {
public:
    using Clock = std::chrono::steady_clock;

    void hold(std::chrono::milliseconds duration)
    {
        const std::lock_guard lock(mutex_);
        until_ = std::max(until_, Clock::now() + duration);
    }

    // Waits while a hold lasts (telling `on_wait` when it starts and ends)
    // and until the gap since the last request's start has passed; gives
    // the time the request may start, taken as the last start.
    Clock::time_point pass(std::stop_token stop, const std::function<void(bool)>& on_wait)
    {
        std::unique_lock lock(mutex_);
        bool told = false;
        Clock::time_point now = Clock::now();
        for (; !stop.stop_requested(); now = Clock::now()) {
            const Clock::time_point at = std::max(until_, last_start_ + gap_);
            if (now >= at)
                break;
            if (!told && on_wait && until_ > now) {
                told = true;
                lock.unlock();
                on_wait(true);
                lock.lock();
                continue;
            }
            (void)wake_.wait_until(lock, stop, at, [] { return false; });
        }
        last_start_ = std::max(last_start_, now);
        lock.unlock();
        if (told)
            on_wait(false);
        return now;
    }

    // A request that started at `started` succeeded. When its link was
    // asked to slow down first (its first request started at `limited`),
    // the gap from the success before it (else from `limited`) is one the
    // service takes: later requests keep at least that gap.
    void succeeded(Clock::time_point started, std::optional<Clock::time_point> limited)
    {
        const std::lock_guard lock(mutex_);
        if (limited)
            gap_ = std::max(gap_, started - last_success_.value_or(*limited));
        if (!last_success_ || started > *last_success_)
            last_success_ = started;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    Clock::time_point until_{};
    Clock::time_point last_start_{};
    Clock::duration gap_{};
    std::optional<Clock::time_point> last_success_;
};

// "rate limited (4 waits, 15 s): <what the service said>": how often and
// how long (in the service's seconds) a link waited before it gave up.
std::string rate_limit_reason(int waits, std::chrono::seconds waited, const std::string& message)
{
    return "rate limited (" + std::to_string(waits) + (waits == 1 ? " wait, " : " waits, ")
           + std::to_string(waited.count()) + " s)" + (message.empty() ? std::string() : ": " + message);
}

LinkOutcome shorten_through(const ServiceSpec& row, std::string_view link, http::HttpObject* object,
                            std::stop_token stop, const BatchOptions& options, Pace& pace,
                            const std::function<void(bool)>& on_wait, int* attempts)
{
    LinkOutcome outcome;
    std::chrono::seconds waited{0};
    int waits = 0;
    bool clash_retried = false;
    std::optional<Pace::Clock::time_point> limited; // the start of its first request, once limited
    for (std::optional<Pace::Clock::time_point> first;;) {
        const Pace::Clock::time_point started = pace.pass(stop, on_wait);
        if (stop.stop_requested())
            return outcome;
        first = first.value_or(started);
        outcome = shorten_one(row, link, object, options.timeout_s);
        if (attempts != nullptr)
            ++*attempts;
        if (outcome.clashed && !clash_retried) {
            clash_retried = true;
            pause_for(options.rate_limit_second, stop);
            continue;
        }
        if (outcome.error != ErrorKind::rate_limited) {
            if (outcome.ok)
                pace.succeeded(started, limited);
            return outcome;
        }
        limited = first;
        if (waits + 1 == most_tries) {
            outcome.reason = rate_limit_reason(waits, waited, outcome.message);
            return outcome;
        }
        // Without a word from the service: short at first, longer each time.
        const std::chrono::seconds wait =
            outcome.retry_after.value_or(std::min(first_wait * (1 << waits), longest_wait));
        waited += wait;
        ++waits;
        pace.hold(options.rate_limit_second * wait.count());
    }
}

// The entries a batch sends, by number.
std::vector<int> numbers_to_send(const BatchInput& input)
{
    std::vector<int> numbers;
    const int count = static_cast<int>(input.entries.size());
    for (int number = 1; number <= count; ++number) {
        if (input.entries[static_cast<std::size_t>(number - 1)].empty())
            continue;
        if (!input.only.empty() && std::find(input.only.begin(), input.only.end(), number) == input.only.end())
            continue;
        numbers.push_back(number);
    }
    return numbers;
}

void fill(LinkRecord& record, const ServiceSpec& row, const LinkOutcome& outcome)
{
    record.state = outcome.ok ? RecordState::succeeded : RecordState::failed;
    record.reason = outcome.reason;
    record.error = outcome.ok ? ErrorKind::none
                   : outcome.error == ErrorKind::none ? ErrorKind::service
                                                      : outcome.error;
    record.status = outcome.status;
    record.line = outcome.ok ? result_line(row, outcome.value) : failure_line(row, record.number, record.link);
    record.short_link = outcome.ok ? record.line.substr(0, record.line.size() - 2) : std::string();
    record.key_refused = outcome.key_refused;
}

// An entry the history answers: the short link the row gave it before,
// and the line the row writes for it.
void fill_reused(LinkRecord& record, const std::string& short_link)
{
    record.state = RecordState::succeeded;
    record.reason = std::string(reused_reason);
    record.error = ErrorKind::none;
    record.status = 0;
    record.short_link = short_link;
    record.line = short_link + "\r\n"; // result_line's, short_link_base and value together
    record.reused = true;
}

// An entry whose link `first` had: its outcome, in a line of its own; one
// the history answered stays so.
void fill_repeat(LinkRecord& record, const LinkRecord& first, const ServiceSpec& row)
{
    const bool ok = first.state == RecordState::succeeded;
    record.state = first.state;
    record.reused = first.reused;
    record.reason = first.reused
                        ? first.reason
                        : repeat_reason(first.number, ok ? std::string_view() : first.reason);
    record.error = first.error;
    record.status = first.status;
    record.short_link = first.short_link;
    record.line = ok ? first.line : failure_line(row, record.number, record.link);
    record.repeat_of = first.number;
}

// The state the jobs of one batch share.
class BatchRun {
public:
    BatchRun(const BatchInput& input, BatchSink& sink, std::stop_token stop, const BatchOptions& options)
        : input_(input), row_(input.row), sink_(sink), stop_(stop), options_(options)
    {
        // By link: the places of its first and of its last entry so far.
        std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> seen;
        for (const int number : numbers_to_send(input)) {
            const std::string& link = input.entries[static_cast<std::size_t>(number - 1)];
            const std::size_t place = records_.size();
            const auto [found, added] = seen.try_emplace(link, place, place);
            if (!added)
                next_same_[found->second.second] = place;
            else
                ++distinct_;
            found->second.second = place;
            first_.push_back(found->second.first);
            next_same_.push_back(none);
            records_.push_back({.number = number, .link = link});
        }
        ended_.assign(records_.size(), false);
        taken_.assign(records_.size(), false);
    }

    std::vector<LinkRecord> run()
    {
        const int total = static_cast<int>(records_.size());
        sink_.progress(0, total);
        if (total == 0 || stop_.stop_requested())
            return report_the_rest();
        const bool any_to_send = std::any_of(records_.begin(), records_.end(), [this](const LinkRecord& r) {
            return !input_.known.contains(r.link);
        });
        if (row_.bundled_server && options_.prepare && any_to_send) {
            if (const Status ready = options_.prepare(row_, stop_); !ready) {
                // A stop while the server starts is no failure of its links.
                if (stop_.stop_requested())
                    return report_the_rest();
                fail_all(ready.error().reason);
                return records_;
            }
        }
        http::AbortSignal abort;
        const std::stop_callback abort_on_stop(stop_, [&abort] { abort.abort(); });
        abort_ = &abort;
        const int wanted =
            options_.jobs > 0 ? std::min(options_.jobs, most_jobs(row_)) : row_.max_parallel;
        const int jobs = std::clamp(std::min(wanted, distinct_), 1, most_parallel);
        {
            std::vector<std::jthread> helpers;
            for (int i = 1; i < jobs; ++i)
                helpers.emplace_back([this] { job(); });
            job();
        }
        const std::lock_guard lock(mutex_);
        // After a refused key, the entries whose link no job took were never
        // sent: they stay unreached and say why.
        for (std::size_t i = 0; refused_ && i < records_.size(); ++i) {
            if (!ended_[i] && !taken_[first_[i]])
                records_[i].reason = std::string(key_refused_reason);
        }
        report_the_rest();
        if (refused_)
            sink_.key_refused(records_[*refused_]);
        return records_;
    }

private:
    // Reports every record not reported yet, in order: after a stop or a
    // refused key, what ended behind an entry still in flight, and the
    // entries never reached, so that none of them is lost. mutex_ held, or
    // no job running.
    const std::vector<LinkRecord>& report_the_rest()
    {
        for (; next_shown_ < records_.size(); ++next_shown_)
            sink_.outcome(records_[next_shown_]);
        return records_;
    }

    void job()
    {
        const auto on_wait = [this](bool waiting) {
            const std::lock_guard lock(mutex_);
            waiting_ += waiting ? 1 : -1;
            if (waiting ? waiting_ == 1 : waiting_ == 0)
                sink_.rate_limited(waiting);
        };
        http::ConnectionCache connections; // this job's own connection
        for (;;) {
            std::size_t index = 0;
            {
                const std::lock_guard lock(mutex_);
                // A repeated link ends with its first entry.
                while (next_ < records_.size() && first_[next_] != next_)
                    ++next_;
                // A refused key would be refused again: nothing new is sent.
                if (next_ >= records_.size() || stop_.stop_requested() || refused_)
                    return;
                index = next_++;
                taken_[index] = true;
            }
            LinkRecord& record = records_[index]; // this job's alone until it ends
            std::string stale;                    // why the history's short link was not taken
            if (const auto known = input_.known.find(record.link); known != input_.known.end()) {
                if (row_.bundled_server || row_.trust_reused) {
                    const std::lock_guard lock(mutex_);
                    fill_reused(record, known->second);
                    end(index);
                    continue; // nothing was sent: no pause either
                }
                // The service may have forgotten the link since: it is
                // asked first, at the pace of the row's own requests.
                (void)pace_.pass(stop_, on_wait);
                if (stop_.stop_requested())
                    return;
                const auto object =
                    http::create_http_object({.abort = abort_,
                                              .share_connections = options_.share_connections,
                                              .connections = &connections});
                const ReuseCheck check = check_reused(row_, known->second, record.link,
                                                      object.get(), options_.timeout_s);
                if (stop_.stop_requested())
                    return; // aborted: the entry stays unreached
                if (check.still_redirects) {
                    {
                        const std::lock_guard lock(mutex_);
                        fill_reused(record, known->second);
                        end(index);
                    }
                    if (input_.pause && entries_left())
                        pause_for(options_.pause, stop_);
                    continue;
                }
                stale = std::string(stale_reused_lead) + shown_link(known->second) + " (" +
                        check.answer + ")";
                if (input_.pause)
                    pause_for(options_.pause, stop_);
            }
            int attempts = 0;
            LinkOutcome outcome;
            const Result<std::string> sent = link_to_send(record.link, LinkForm::as_written);
            if (!sent) {
                // A link the rule refuses ends without a request.
                outcome.reason = sent.error().reason;
                outcome.error = sent.error().kind;
            } else {
                const auto object = http::create_http_object(
                    {.abort = abort_, .share_connections = options_.share_connections, .connections = &connections});
                outcome = shorten_through(row_, record.link, object.get(), stop_, options_, pace_,
                                          on_wait, &attempts);
                if (stop_.stop_requested())
                    return; // aborted: the entry stays unreached
            }
            {
                const std::lock_guard lock(mutex_);
                fill(record, row_, outcome);
                if (outcome.ok && !stale.empty())
                    record.reason = stale;
                record.attempts = attempts;
                if (outcome.key_refused && !refused_)
                    refused_ = index;
                end(index);
            }
            if (input_.pause && sent && entries_left())
                pause_for(options_.pause, stop_);
        }
    }

    // Record `index` has ended, and with it the later entries of its link:
    // they and those ended behind them are reported. mutex_ held.
    void end(std::size_t index)
    {
        for (std::size_t i = index; i != none; i = next_same_[i]) {
            if (i != index)
                fill_repeat(records_[i], records_[index], row_);
            ended_[i] = true;
            ++done_;
            for (; next_shown_ < records_.size() && ended_[next_shown_]; ++next_shown_)
                sink_.outcome(records_[next_shown_]);
            sink_.progress(done_, static_cast<int>(records_.size()));
        }
    }

    // Whether an entry still waits for a job: no pause after the last one.
    bool entries_left()
    {
        const std::lock_guard lock(mutex_);
        for (std::size_t i = next_; i < records_.size(); ++i) {
            if (first_[i] == i)
                return !stop_.stop_requested();
        }
        return false;
    }

    void fail_all(const std::string& problem)
    {
        int done = 0;
        for (LinkRecord& record : records_) {
            // The service's own server did not start: no connection to it.
            if (const auto known = input_.known.find(record.link); known != input_.known.end())
                fill_reused(record, known->second);
            else
                fill(record, row_, LinkOutcome{.reason = problem, .error = ErrorKind::connect});
            sink_.outcome(record);
            sink_.progress(++done, static_cast<int>(records_.size()));
        }
        sink_.problem(problem);
    }

    const BatchInput& input_;
    ServiceSpec row_; // the row, where prepare found its server
    BatchSink& sink_;
    std::stop_token stop_;
    const BatchOptions& options_;
    http::AbortSignal* abort_ = nullptr;
    Pace pace_;

    std::mutex mutex_; // guards everything below, and the calls to sink_
    std::vector<LinkRecord> records_;
    static constexpr std::size_t none = SIZE_MAX;
    std::vector<std::size_t> first_;     // by place: the place of the first entry with its link
    std::vector<std::size_t> next_same_; // by place: the next entry with its link; none for none
    int distinct_ = 0;                   // how many links the entries hold
    std::vector<bool> ended_;
    std::vector<bool> taken_;    // the entries a job took
    std::size_t next_ = 0;       // the next record a job takes
    std::size_t next_shown_ = 0; // the next record to report
    int done_ = 0;
    int waiting_ = 0;
    std::optional<std::size_t> refused_; // the record whose key the service refused first
};

} // namespace

std::string result_line(const ServiceSpec& row, std::string_view value)
{
    return row.short_link_base + std::string(value) + "\r\n";
}

std::string failure_line(const ServiceSpec& row, int number, std::string_view entry)
{
    return row.failure_lead + text::int_to_text(number) + " [" + shown_link(entry, SIZE_MAX)
           + "] " + row.failure_tag + " \r\n";
}

std::string repeat_reason(int earlier, std::string_view earlier_failure)
{
    return "与第 " + text::int_to_text(earlier) + " 条相同" +
           (earlier_failure.empty() ? std::string() : "：" + std::string(earlier_failure));
}

int most_jobs(const ServiceSpec& row)
{
    return row.bundled_server ? most_parallel : std::clamp(row.max_parallel, 1, most_parallel);
}

std::string shown_link(std::string_view entry, std::size_t max_chars)
{
    return text::clean_text(entry, {}, max_chars);
}

LinkOutcome shorten_with_waits(const ServiceSpec& row, std::string_view link, http::HttpObject* object,
                               std::stop_token stop, const BatchOptions& options,
                               const std::function<void(bool waiting)>& on_wait, int* attempts)
{
    Pace pace;
    return shorten_through(row, link, object, stop, options, pace, on_wait, attempts);
}

std::vector<LinkRecord> run_batch(const BatchInput& input, BatchSink& sink, std::stop_token stop,
                                  const BatchOptions& options)
{
    BatchRun run(input, sink, stop, options);
    return run.run();
}

} // namespace quenmark::shorten
