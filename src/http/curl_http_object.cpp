// The HTTP object on libcurl: each object has its own easy handle and runs
// its transfer on a multi handle (its own, or the ConnectionCache's that
// keeps a thread's connections), so that another thread can wake it at once
// to abort; TLS sessions and DNS answers are shared process-wide through a
// share handle.
#include "http/abort_signal.h"
#include "http/http_object.h"
#include "platform/files.h"

#include <curl/curl.h>


#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quenmark::http {
namespace {

constexpr std::size_t max_body_bytes = 16u << 20;
constexpr std::size_t max_header_bytes = 1u << 20;
constexpr int max_redirects = 10;
constexpr int max_same_origin_redirects = 5;

std::atomic<long> opened_connections = 0;

// libcurl's process-wide state: initialised once, before the first handle.
class CurlRuntime {
public:
    static CurlRuntime& get()
    {
        static CurlRuntime runtime;
        return runtime;
    }

    CURLSH* share() const { return share_; }

    CurlRuntime(const CurlRuntime&) = delete;
    CurlRuntime& operator=(const CurlRuntime&) = delete;

private:
    CurlRuntime()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        if (share_ == nullptr)
            return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlRuntime::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlRuntime::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }

    ~CurlRuntime()
    {
        if (share_ != nullptr)
            curl_share_cleanup(share_);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
    {
        static_cast<CurlRuntime*>(self)->mutexes_[index(data)].lock();
    }

    static void unlock(CURL*, curl_lock_data data, void* self)
    {
        static_cast<CurlRuntime*>(self)->mutexes_[index(data)].unlock();
    }

    static std::size_t index(curl_lock_data data)
    {
        return std::min(static_cast<std::size_t>(data), std::size_t{CURL_LOCK_DATA_LAST});
    }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> mutexes_;
};

// A header name or value that would break the request's framing.
bool unsafe_in_header(std::string_view s)
{
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool same_name(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a URL leads: its scheme, host and port, as libcurl reads them.
struct Origin {
    std::string scheme; // lower case
    std::string host;   // lower case
    std::string port;   // the scheme's default when the URL has none
    bool port_given = false;

    bool operator==(const Origin& other) const
    {
        return scheme == other.scheme && host == other.host && port == other.port;
    }

    // host, with :port when the URL wrote one.
    [[nodiscard]] std::string authority() const { return port_given ? host + ":" + port : host; }
};

std::optional<Origin> origin_of(const std::string& url)
{
    CURLU* parsed = curl_url();
    if (parsed == nullptr)
        return std::nullopt;
    std::optional<Origin> origin;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        const auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
            char* value = nullptr;
            if (curl_url_get(parsed, which, &value, flags) != CURLUE_OK || value == nullptr)
                return false;
            out = value;
            curl_free(value);
            return true;
        };
        Origin o;
        std::string explicit_port;
        if (part(CURLUPART_SCHEME, 0, o.scheme) && part(CURLUPART_HOST, 0, o.host)
            && part(CURLUPART_PORT, CURLU_DEFAULT_PORT, o.port)) {
            o.port_given = part(CURLUPART_PORT, 0, explicit_port);
            const auto lower = [](std::string& s) {
                for (char& c : s)
                    c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
            };
            lower(o.scheme);
            lower(o.host);
            origin = std::move(o);
        }
    }
    curl_url_cleanup(parsed);
    return origin;
}

// `referer` without the user name and password a URL may carry, so that a
// request's credentials never travel in a header that names the page; any
// other text as it is.
std::string without_userinfo(const std::string& referer)
{
    CURLU* parsed = curl_url();
    if (parsed == nullptr)
        return {};
    std::string out = referer;
    char* user = nullptr;
    char* password = nullptr;
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME;
    if (curl_url_set(parsed, CURLUPART_URL, referer.c_str(), flags) == CURLUE_OK) {
        const bool has_user = curl_url_get(parsed, CURLUPART_USER, &user, 0) == CURLUE_OK;
        const bool has_password =
            curl_url_get(parsed, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
        char* rebuilt = nullptr;
        if ((has_user || has_password) &&
            curl_url_set(parsed, CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
            curl_url_set(parsed, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
            curl_url_set(parsed, CURLUPART_OPTIONS, nullptr, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_URL, &rebuilt, 0) == CURLUE_OK && rebuilt != nullptr)
            out = rebuilt;
        else if (has_user || has_password)
            out.clear(); // cannot be rebuilt without them: none is sent
        curl_free(rebuilt);
    } else if (referer.find('@') != std::string::npos) {
        out.clear(); // not a URL, yet it may hide credentials
    }
    curl_free(user);
    curl_free(password);
    curl_url_cleanup(parsed);
    return out;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown != nullptr) {
        (void)list.release();
        list.reset(grown);
    }
}

// The certificates a request trusts when it names a CA file: the usual
// store's file (SSL_CERT_FILE, else libcurl's default) followed by that
// file, or the file alone, as one PEM blob. Blobs are made once per file
// and kind and kept, so that connections with the same trust can be shared
// and those with another trust never are (libcurl compares blobs, not
// callbacks).
class TrustBlobs {
public:
    static TrustBlobs& get()
    {
        static TrustBlobs blobs;
        return blobs;
    }

    // The blob for `extra`, alone or after the usual store, or null with
    // `reason` set when a file cannot be read.
    const std::string* blob(const std::string& extra, bool alone, std::string& reason)
    {
        const std::lock_guard lock(mutex_);
        if (auto found = blobs_.find({extra, alone}); found != blobs_.end())
            return &found->second;
        const std::string extra_pem = pem_of(extra);
        if (extra_pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            reason = "cannot read the CA file " + extra;
            return nullptr;
        }
        if (alone)
            return &blobs_.emplace(std::pair(extra, alone), extra_pem).first->second;
        // No usual store: the extra file alone.
        const std::string base_file = base_store_file();
        std::string base = base_file.empty() ? std::string() : pem_of(base_file);
        if (!base.empty() && base.back() != '\n')
            base += '\n';
        return &blobs_.emplace(std::pair(extra, alone), base + extra_pem).first->second;
    }

private:
    static std::string base_store_file()
    {
        if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0')
            return file;
        std::string found;
        if (CURL* probe = curl_easy_init()) {
            char* path = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr)
                found = path;
            curl_easy_cleanup(probe);
        }
        return found;
    }

    // A PEM file of a sane size (8 MiB at most); empty when it cannot be read.
    static std::string pem_of(const std::string& path)
    {
        return read_file(path, std::size_t{8} << 20).value_or(std::string());
    }

    std::mutex mutex_;
    std::map<std::pair<std::string, bool>, std::string> blobs_; // by file and `alone`
};

// The error for a transfer that ended with `code`; `detail` is libcurl's
// own message for it when it wrote one.
Error error_for(CURLcode code, const char* detail, bool too_large)
{
    const std::string message = detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(code);
    switch (code) {
    case CURLE_OK:
        return {};
    case CURLE_OPERATION_TIMEDOUT:
        return {ErrorKind::timeout, "timed out"};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return {ErrorKind::connect, "could not connect: " + message};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return {ErrorKind::tls, "TLS refused: " + message};
    case CURLE_FILESIZE_EXCEEDED:
        return {ErrorKind::too_large, "answer too large"};
    case CURLE_WRITE_ERROR:
        if (too_large)
            return {ErrorKind::too_large, "answer too large"};
        break;
    case CURLE_ABORTED_BY_CALLBACK:
        return {ErrorKind::aborted, "aborted"};
    default:
        break;
    }
    return {ErrorKind::protocol, message};
}

class MultiWaiter final : public AbortSignal::Waiter {
public:
    explicit MultiWaiter(CURLM* multi) : multi_(multi) {}
    void wake() override { curl_multi_wakeup(multi_); }

private:
    CURLM* multi_;
};

class CurlHttpObject final : public HttpObject {
public:
    CurlHttpObject(CURL* easy, const HttpObjectOptions& options)
        : easy_(easy), options_(options)
    {
    }

    ~CurlHttpObject() override { curl_easy_cleanup(easy_); }

    void set_timeouts(int resolve_ms, int connect_ms, int send_ms, int receive_ms) override
    {
        const auto positive = [](int ms) { return static_cast<long>(std::max(ms, 0)); };
        connect_ms_ = positive(resolve_ms) + positive(connect_ms);
        silence_ms_ = positive(receive_ms);
        total_ms_ = connect_ms_ + positive(send_ms) + silence_ms_;
    }

    void open(std::string_view verb, std::string_view url) override
    {
        verb_ = verb;
        url_ = url;
        usable_ = true;
        redirects_ = Redirects::any_host;
        headers_.clear();
        extra_ca_file_.clear();
        ca_file_alone_ = false;
        clear_response();
    }

    void set_redirects(Redirects redirects) override { redirects_ = redirects; }

    void set_ca_file(std::string_view path, bool alone) override
    {
        extra_ca_file_ = path;
        ca_file_alone_ = alone;
    }

    void set_request_header(std::string_view name, std::string_view value) override
    {
        if (name.empty() || unsafe_in_header(name) || unsafe_in_header(value)
            || name.find(':') != std::string_view::npos)
            return;
        headers_.emplace_back(name, value);
    }

    void send(const ByteArray& body) override
    {
        clear_response();
        if (options_.abort != nullptr && options_.abort->aborted()) {
            error_ = {ErrorKind::aborted, "aborted"};
            return;
        }
        if (!usable_ || url_.empty()) {
            error_ = {ErrorKind::protocol, "no request to send"};
            return;
        }
        // Redirects are followed here rather than by libcurl, so that each
        // target is judged before anything of the request goes to it.
        Hop hop{.url = url_, .verb = verb_, .body = body};
        for (int followed = 0;; ++followed) {
            if (!transfer(hop))
                break;
            std::optional<Hop> next = next_hop(hop, followed);
            if (!next)
                break;
            hop = std::move(*next);
            clear_response();
        }
        // Nothing the transfer pointed at may outlive this call.
        curl_easy_reset(easy_);
    }

    ByteArray response_body() override { return body_; }
    std::string all_response_headers() override { return response_headers_; }
    int status() override { return status_; }
    Error error() override { return error_; }

private:
    // One request of an exchange: the first, or one a redirect asked for.
    struct Hop {
        std::string url;
        std::string verb;
        ByteArray body;
    };

    // Sends `hop`; false with error_ set when it failed.
    bool transfer(const Hop& hop)
    {
        Slist server_headers;
        curl_easy_reset(easy_);
        if (!configure(hop, server_headers))
            return false;
        char detail[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, detail);
        const CURLcode result = perform();
        long connects = 0;
        if (curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK)
            opened_connections.fetch_add(connects, std::memory_order_relaxed);
        if (result == CURLE_OK) {
            long code = 0;
            curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
            status_ = static_cast<int>(code);
            return true;
        }
        const bool aborted = options_.abort != nullptr && options_.abort->aborted();
        fail(aborted ? Error{ErrorKind::aborted, "aborted"} : error_for(result, detail, too_large_));
        return false;
    }

    void fail(Error error)
    {
        clear_response();
        error_ = std::move(error);
    }

    // The request a redirect answer asks for, judged by the rules of
    // create_http_object; nullopt when the answer stands (no redirect, or
    // not following) or the redirect is refused (error_ set).
    std::optional<Hop> next_hop(const Hop& hop, int followed)
    {
        if (redirects_ == Redirects::none || !is_redirect(status_))
            return std::nullopt;
        char* location = nullptr;
        if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr
            || *location == '\0')
            return std::nullopt; // a redirect status without a target: the answer stands
        // Each hop is judged against the one before it (https to http at any
        // point is refused), and a keyed request against where it began.
        const std::optional<Origin> from = origin_of(hop.url);
        const std::optional<Origin> first = origin_of(url_);
        const std::optional<Origin> to = origin_of(location);
        if (!from || !first || !to || (to->scheme != "http" && to->scheme != "https")) {
            fail({ErrorKind::redirect, "服务把请求转到了不支持的地址，未跟随"});
            return std::nullopt;
        }
        if (from->scheme == "https" && to->scheme == "http") {
            fail({ErrorKind::redirect, "服务把请求从 https 转到了 http，未跟随"});
            return std::nullopt;
        }
        if (redirects_ == Redirects::same_origin && !(*first == *to)) {
            fail({ErrorKind::redirect, "服务把请求转到了另一台主机 (" + to->authority() + ")，未跟随"});
            return std::nullopt;
        }
        const int most = redirects_ == Redirects::same_origin ? max_same_origin_redirects : max_redirects;
        if (followed >= most) {
            fail({ErrorKind::redirect, "服务转了超过 " + std::to_string(most) + " 次，未再跟随"});
            return std::nullopt;
        }
        Hop next{.url = location, .verb = hop.verb, .body = hop.body};
        // As browsers do: 303 asks for a GET; 301 and 302 turn a POST into
        // one; 307 and 308 repeat the request as it was.
        if ((status_ == 303 && hop.verb != "HEAD") || ((status_ == 301 || status_ == 302) && hop.verb == "POST")) {
            next.verb = "GET";
            next.body.clear();
        }
        return next;
    }

    void clear_response()
    {
        bytes_received_ = 0;
        bytes_sent_ = 0;
        body_.clear();
        response_headers_.clear();
        header_bytes_ = 0;
        status_ = 0;
        too_large_ = false;
        error_ = {};
    }

    // False with error_ set when the request cannot be made as asked.
    bool configure(const Hop& hop, Slist& server_headers)
    {
        CURL* e = easy_;
        curl_easy_setopt(e, CURLOPT_URL, hop.url.c_str());
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        if (!configure_trust())
            return false;
        if (options_.share_connections && CurlRuntime::get().share() != nullptr)
            curl_easy_setopt(e, CURLOPT_SHARE, CurlRuntime::get().share());

        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connect_ms_);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, total_ms_);
        // Silence is watched in run(): libcurl's low-speed check averages
        // over seconds, so bytes just sent would hide a silent server.
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &CurlHttpObject::on_progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);

        configure_verb(hop.verb, hop.body);
        configure_headers(hop, server_headers);

        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlHttpObject::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlHttpObject::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        return true;
    }

    // Certificates are always verified, against the usual store and the
    // request's CA file, or that file alone; false with error_ set when
    // that file fails.
    bool configure_trust()
    {
        CURL* e = easy_;
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        // libcurl does not read the variables OpenSSL-based tools honour.
        if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0')
            curl_easy_setopt(e, CURLOPT_CAINFO, file);
        if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0')
            curl_easy_setopt(e, CURLOPT_CAPATH, dir);
        if (extra_ca_file_.empty())
            return true;
        std::string reason;
        const std::string* pem = TrustBlobs::get().blob(extra_ca_file_, ca_file_alone_, reason);
        if (pem == nullptr) {
            error_ = {ErrorKind::tls, reason};
            return false;
        }
        curl_blob blob{const_cast<char*>(pem->data()), pem->size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob); // in place of CURLOPT_CAINFO
        // Alone, not even the store's folder (SSL_CERT_DIR, or the one
        // libcurl was built with) is looked in.
        if (ca_file_alone_)
            curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
        return true;
    }

    void configure_verb(const std::string& verb, const ByteArray& body)
    {
        CURL* e = easy_;
        const bool has_body = !body.empty();
        if (verb == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (verb == "GET" && !has_body) {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else {
            if (has_body || verb == "POST") {
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
                curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
            }
            if (verb != "POST")
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
        }
    }

    // The request carries the headers it was given and nothing of
    // libcurl's own beyond what HTTP needs (Host, Content-Length). The
    // Referer names the page the request came from: it never carries a user
    // name or password, and goes only to the origin the request began at,
    // not to a host a redirect leads to.
    void configure_headers(const Hop& hop, Slist& server_headers)
    {
        const std::optional<Origin> first = origin_of(url_);
        const std::optional<Origin> here = origin_of(hop.url);
        const bool at_first_origin = first && here && *first == *here;
        bool has_accept = false;
        bool has_content_type = false;
        for (const auto& [name, value] : headers_) {
            std::string sent = value;
            if (same_name(name, "Referer")) {
                if (!at_first_origin)
                    continue;
                sent = without_userinfo(value);
                if (sent.empty() && !value.empty())
                    continue;
            }
            has_accept = has_accept || same_name(name, "Accept");
            has_content_type = has_content_type || same_name(name, "Content-Type");
            // "Name;" is libcurl's way to send a header with an empty value.
            append(server_headers, sent.empty() ? name + ";" : name + ": " + sent);
        }
        if (!has_accept)
            append(server_headers, "Accept:");
        if (!has_content_type)
            append(server_headers, "Content-Type:");
        append(server_headers, "Expect:");
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, server_headers.get());
    }

    // Runs the transfer on a private multi handle so that an abort from
    // another thread wakes the wait at once.
    CURLcode perform()
    {
        const bool own_multi = options_.connections == nullptr || !options_.share_connections;
        CURLM* multi = own_multi ? curl_multi_init() : static_cast<CURLM*>(options_.connections->handle());
        if (multi == nullptr)
            return CURLE_OUT_OF_MEMORY;
        CURLcode result = CURLE_FAILED_INIT;
        if (curl_multi_add_handle(multi, easy_) == CURLM_OK) {
            MultiWaiter waiter(multi);
            if (options_.abort != nullptr)
                options_.abort->attach(waiter);
            result = run(multi);
            if (options_.abort != nullptr)
                options_.abort->detach(waiter);
            curl_multi_remove_handle(multi, easy_);
        }
        if (own_multi)
            curl_multi_cleanup(multi);
        return result;
    }

    CURLcode run(CURLM* multi)
    {
        using Clock = std::chrono::steady_clock;
        const std::chrono::milliseconds silence(silence_ms_);
        bool connected = false;
        int running = 1;
        while (running != 0) {
            if (options_.abort != nullptr && options_.abort->aborted())
                return CURLE_ABORTED_BY_CALLBACK;
            if (curl_multi_perform(multi, &running) != CURLM_OK)
                return CURLE_FAILED_INIT;
            if (running == 0)
                break;
            // The receive time-out counts from the moment the exchange
            // proper begins; connecting has its own.
            if (!connected) {
                curl_off_t begun = 0;
                curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &begun);
                if (begun > 0) {
                    connected = true;
                    last_activity_ = Clock::now();
                }
            }
            int wait_ms = 1000;
            if (connected && silence_ms_ > 0) {
                const auto quiet = Clock::now() - last_activity_;
                if (quiet >= silence)
                    return CURLE_OPERATION_TIMEDOUT;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(silence - quiet);
                wait_ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 1000));
            }
            if (curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK)
                return CURLE_FAILED_INIT;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE)
                return message->data.result;
        }
        return CURLE_FAILED_INIT;
    }

    // Any byte moving either way is a sign of life.
    static int on_progress(void* self_ptr, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
    {
        auto* self = static_cast<CurlHttpObject*>(self_ptr);
        if (received != self->bytes_received_ || sent != self->bytes_sent_) {
            self->bytes_received_ = received;
            self->bytes_sent_ = sent;
            self->last_activity_ = std::chrono::steady_clock::now();
        }
        return 0;
    }

    static std::size_t on_body(char* data, std::size_t unit, std::size_t count, void* self_ptr)
    {
        auto* self = static_cast<CurlHttpObject*>(self_ptr);
        const std::size_t size = unit * count;
        self->last_activity_ = std::chrono::steady_clock::now();
        if (self->body_.size() + size > max_body_bytes) {
            self->too_large_ = true;
            return 0; // ends the transfer as a failure
        }
        self->body_.insert(self->body_.end(), data, data + size);
        return size;
    }

    static std::size_t on_header(char* data, std::size_t unit, std::size_t count, void* self_ptr)
    {
        auto* self = static_cast<CurlHttpObject*>(self_ptr);
        const std::size_t size = unit * count;
        self->last_activity_ = std::chrono::steady_clock::now();
        self->header_bytes_ += size;
        if (self->header_bytes_ > max_header_bytes) {
            self->too_large_ = true;
            return 0;
        }
        std::string_view line(data, size);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.substr(0, 5) == "HTTP/") {
            // A new response (after a redirect or an interim 1xx) starts.
            self->response_headers_.clear();
            return size;
        }
        if (line.empty())
            return size;
        std::string clean;
        clean.reserve(line.size());
        for (char c : line) {
            if (c != '\0')
                clean += c;
        }
        const std::size_t colon = clean.find(':');
        if (colon == std::string::npos) {
            self->response_headers_ += clean;
        } else {
            const std::size_t value = clean.find_first_not_of(" \t", colon + 1);
            self->response_headers_ += clean.substr(0, colon);
            self->response_headers_ += ": ";
            if (value != std::string::npos)
                self->response_headers_ += clean.substr(value);
        }
        self->response_headers_ += "\r\n";
        return size;
    }

    CURL* easy_;
    HttpObjectOptions options_;

    long connect_ms_ = 60000;
    long silence_ms_ = 30000;
    long total_ms_ = 120000;

    std::string verb_ = "GET";
    std::string url_;
    bool usable_ = false;
    Redirects redirects_ = Redirects::any_host;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string extra_ca_file_;
    bool ca_file_alone_ = false;

    ByteArray body_;
    std::string response_headers_;
    std::size_t header_bytes_ = 0;
    int status_ = 0;
    bool too_large_ = false;
    Error error_;

    std::chrono::steady_clock::time_point last_activity_;
    curl_off_t bytes_received_ = 0;
    curl_off_t bytes_sent_ = 0;
};

} // namespace

ConnectionCache::ConnectionCache()
{
    CurlRuntime::get();
    handle_ = curl_multi_init();
}

ConnectionCache::~ConnectionCache()
{
    if (handle_ != nullptr)
        curl_multi_cleanup(static_cast<CURLM*>(handle_));
}

long connections_opened()
{
    return opened_connections.load(std::memory_order_relaxed);
}

std::unique_ptr<HttpObject> create_http_object(const HttpObjectOptions& options)
{
    CurlRuntime::get();
    CURL* easy = curl_easy_init();
    if (easy == nullptr)
        return nullptr;
    return std::make_unique<CurlHttpObject>(easy, options);
}

} // namespace quenmark::http
