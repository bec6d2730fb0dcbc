// The batch: every non-empty entry through one service row, as records.
#pragma once

#include "shorten/catalogue.h"
#include "shorten/shorten_one.h"
#include "text/clean.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quenmark::shorten {


// "<short_link_base><value>\r\n"
[[nodiscard]] std::string result_line(const ServiceSpec& row, std::string_view value);

// "<failure_lead><number> [<entry>] <failure_tag> \r\n"
[[nodiscard]] std::string failure_line(const ServiceSpec& row, int number, std::string_view entry);

// An entry as a message or a failure line shows it: cleaned as text::clean_text cleans outside text, so that a terminal's
// escape sequences, bidirectional overrides and line breaks in a link
// never act; cut at `max_chars` characters.
[[nodiscard]] std::string shown_link(std::string_view entry, std::size_t max_chars = text::shown_chars);

enum class RecordState { unreached, succeeded, failed };

// One entry of a batch and how it ended.
struct LinkRecord {
    int number = 0;   // the entry's line in the long-link box (1-based)
    std::string link;        // as sent
    RecordState state = RecordState::unreached;
    std::string short_link;  // the short link; empty unless it succeeded
    std::string reason; // why it failed (UTF-8, no secret in it)
    ErrorKind error = ErrorKind::none; // the kind of that failure; none unless failed
    int status = 0;   // the last answer's HTTP status; 0 for none
    int attempts = 0; // requests sent for it
    std::string line;        // what the short-link box shows for it (CR LF ended); empty when unreached
    bool reused = false;     // answered from the history, without sending the link
    // The number of the earlier entry with the same link, whose outcome
    // this one shares without a request of its own; 0 for none.
    int repeat_of = 0;
    bool key_refused = false; // the service refused the row's key on it
};

// The reason of the entries a batch did not send after the service refused
// its row's key.
inline constexpr std::string_view key_refused_reason = "服务拒绝了密钥，未发送";

// The reason of an entry answered from the history without a request.
inline constexpr std::string_view reused_reason = "已在历史中";

// The reason of an entry whose link an earlier entry of the batch
// (`earlier`, its number) has: "与第 7 条相同", followed by "：" and the
// earlier entry's reason when that one failed.
[[nodiscard]] std::string repeat_reason(int earlier, std::string_view earlier_failure = {});
// The reason of an entry sent again because the short link the history
// gave for it no longer redirects to it: this lead, that short link, and
// what it answered in brackets ("HTTP 302: → /404").
inline constexpr std::string_view stale_reused_lead = "历史中的短链接已失效，已重新发送：";

// Where a batch reports, from its own threads. Calls never overlap, so an
// implementation needs no lock of its own for them.
class BatchSink {
public:
    // An entry has ended, or (after a stop or a refused key) will not be
    // sent: its state says which. Called in the order of the entries, once
    // for every entry of the batch: a record is reported only once every
    // earlier one has been, and a batch that stops, however early, reports
    // the entries it did not reach as unreached before run_batch returns.
    virtual void outcome(const LinkRecord& record) = 0;
    // `done` of `total` entries have ended.
    virtual void progress(int done, int total) = 0;
    // The service asked the batch to slow down (true) and the wait is over (false).
    virtual void rate_limited(bool waiting) = 0;
    // Something the user has to be told about the whole batch.
    virtual void problem(const std::string& message) = 0;
    // The service refused the row's key on the entry of `refused` (failed,
    // with the service's reason), so the batch sent nothing more: the
    // entries it had not sent were reported unreached, with
    // key_refused_reason. Called once, after every record was reported.
    virtual void key_refused(const LinkRecord& refused) = 0;

protected:
    ~BatchSink() = default;
};

// What a batch is given, taken by value when it starts.
struct BatchInput {
    ServiceSpec row;
    std::vector<std::string> entries;      // the entries; an entry's number is its place, 1-based
    std::vector<int> only;  // when not empty, just these entry numbers (a retry)
    bool pause = false;     // 使用延迟: a pause after each request on each connection, but the last
    // Links this row shortened before, with their short links (the
    // history's): such an entry succeeds without sending its link, once its
    // short link is found to redirect to it still (run_batch).
    std::unordered_map<std::string, std::string> known;
};

struct BatchOptions {
    // The pause after each request while BatchInput::pause is set.
    std::chrono::milliseconds pause{1000};
    // Reuse connections between requests (off for a fair comparison only).
    bool share_connections = true;
    // Each request's time-outs in seconds; 0 for the row's own.
    int timeout_s = 0;
    // How long one second of a rate limit's wait lasts (shorter in tests).
    std::chrono::milliseconds rate_limit_second{1000};
    // Requests in flight at once, at most most_jobs(row); 0 for the row's
    // max_parallel.
    int jobs = 0;
    // Made ready before the first request of a row the bundled server
    // serves; it may move the row to where that server listens, and its
    // failure's reason fails every entry.
    std::function<Status(ServiceSpec&, std::stop_token)> prepare;
};

// How many requests of `row` a batch sends at once at most: the row's
// max_parallel, since a server may race itself over parallel requests;
// 16 for a row of the bundled server, which never does.
[[nodiscard]] int most_jobs(const ServiceSpec& row);

// Shortens `link` as shorten_one does; when the service asks to slow down,
// waits (on_wait(true) before, on_wait(false) after) as long as its
// Retry-After asked, or else 1 s, then 2, 4 and 8 s, and sends the link
// again, five requests in all, after which the link fails with a reason
// that counts the waits and keeps the service's words: "rate limited (4
// waits, 15 s): Too many requests". A 503 that clashed
// (LinkOutcome::clashed) is sent again once, after 1 s. A stop request
// ends a wait at once. `attempts`, when given, counts the requests sent.
[[nodiscard]] LinkOutcome shorten_with_waits(const ServiceSpec& row, std::string_view link,
                                             http::HttpObject* object, std::stop_token stop,
                                             const BatchOptions& options,
                                             const std::function<void(bool waiting)>& on_wait = {},
                                             int* attempts = nullptr);

// Runs one batch on the calling thread (and, for a row with more than one
// job, on helper threads it joins before returning): each non-empty entry
// asked for is sent to the service of the row, up to `jobs` at once, each
// job on a connection of its own. An entry that link_to_send refuses fails
// with its reason and is not sent. Records reach `sink` in the order of
// the entries. A stop request aborts the requests in flight and ends the
// batch at once: entries not ended stay unreached (with no reason) and are
// reported so. A key the service
// refuses (LinkOutcome::key_refused) ends the batch too, but the requests
// in flight end normally; the entries not sent stay unreached with
// key_refused_reason, and `sink` hears of it once. An entry whose link is
// in BatchInput::known is first asked of its short link (check_reused, one
// request, in the job's turn and pace, no attempt counted): when that
// still redirects to it, or without asking on a row that trusts its
// history (trust_reused) or is the bundled server's, it succeeds without
// sending the link (reused, reason reused_reason, its line the short
// link's); otherwise the link is sent as any other, and a success says
// why in its reason (stale_reused_lead). A batch of known entries alone
// never prepares its row. A link that an earlier entry has, byte for
// byte, is sent once: the later entries end when the first does, with its
// short link (or its failure, in a failure line of their own number),
// repeat_of its number and repeat_reason. After the service asked to slow
// down, the batch's requests keep at least the gap between the starts of
// the last success before that and the request that then succeeded.
// Returns every record asked for, in order.
[[nodiscard]] std::vector<LinkRecord> run_batch(const BatchInput& input, BatchSink& sink,
                                                std::stop_token stop, const BatchOptions& options = {});

} // namespace quenmark::shorten
