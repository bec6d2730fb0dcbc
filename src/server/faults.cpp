#include "server/faults.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace quenmark::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view fault_word = "quenmark-fault=";

// How long the flood fault takes no other new link after one.
constexpr std::chrono::seconds flood_gap{3};

// When the flood fault last took a link, shared by one service's requests.
struct FloodClock {
    std::mutex mutex;
    std::optional<Clock::time_point> last;
};

// What a fault works with.
struct Scene {
    const Shortening& shortening;
    StopSignal& stop;
    int fault_ms;
    Clock::time_point end; // when the never-ending faults end
    FloodClock& flood;
};

using Fault = void (*)(const Scene& scene, const httplib::Request& request, httplib::Response& response);

// The shape's failure answer, unless the request is wrong anyway.
void fail(const Scene& scene, const httplib::Request& request, httplib::Response& response)
{
    std::string link;
    std::string reason = scene.shortening.check(request, link);
    if (reason.empty())
        reason = "refused on request";
    scene.shortening.answer(response, "", reason);
}

// A short link with CR LF and a second link inside, written unescaped.
void crlf(const Scene& scene, const httplib::Request& request, httplib::Response& response)
{
    const Shortening& shortening = scene.shortening;
    std::string link;
    if (const std::string lacking = shortening.check(request, link); !lacking.empty())
        return shortening.answer(response, "", lacking);
    const Result<std::string> short_link = shortening.store(link, request.remote_addr);
    if (!short_link)
        return shortening.refuse(response, short_link.error());
    const std::string value = shortening.value_of(*short_link + "\r\nhttps://injected.invalid/x");
    const Shape& shape = shortening.shape();
    // Appends: GCC 12 at -O3 takes "\"" + value for an overlapping copy (-Wrestrict).
    const std::string raw =
        shape.value_form == ValueForm::html_attribute ? value : std::string(1, '"').append(value).append(1, '"');
    response.set_content(shape.success(raw), shape.content_type);
}

// No answer until the client gives up (or fault_ms passes).
void time_out(const Scene& scene, const httplib::Request&, httplib::Response& response)
{
    scene.stop.wait(scene.fault_ms);
    response.status = 503;
}

// One byte a second, for as long as the client listens.
void trickle(const Scene& scene, const httplib::Request&, httplib::Response& response)
{
    const auto next = [&stop = scene.stop, end = scene.end](std::size_t, httplib::DataSink& sink) {
        if (Clock::now() >= end) {
            sink.done();
            return true;
        }
        stop.wait(1000);
        return !stop.stopping() && sink.write("{", 1);
    };
    response.set_chunked_content_provider(scene.shortening.shape().content_type, next);
}

// A body that never ends, as fast as it goes.
void endless(const Scene& scene, const httplib::Request&, httplib::Response& response)
{
    const auto next = [&stop = scene.stop, end = scene.end, block = std::string(65536, ' ')](
                          std::size_t, httplib::DataSink& sink) {
        if (Clock::now() >= end) {
            sink.done();
            return true;
        }
        return !stop.stopping() && sink.write(block.data(), block.size());
    };
    response.set_chunked_content_provider(scene.shortening.shape().content_type, next);
}

// Far more header lines than any client should take in, before a good answer.
void many_headers(const Scene& scene, const httplib::Request&, httplib::Response& response)
{
    for (int i = 0; i < 50000; ++i)
        response.set_header("X-Filler-" + std::to_string(i), "0123456789012345678901234567890");
    scene.shortening.answer(response, scene.shortening.base() + "headers", "");
}

// To /loop, which redirects to itself, forever.
void loop(const httplib::Request&, httplib::Response& response)
{
    response.set_redirect("/loop", 302);
}

void redirect(const Scene&, const httplib::Request& request, httplib::Response& response)
{
    loop(request, response);
}

// A body without the shape's markers, and not UTF-8.
void garbage(const Scene&, const httplib::Request&, httplib::Response& response)
{
    response.set_content(std::string("\xFF\xFE<not an answer>\x80\x81", 20), "application/octet-stream");
}

// A good answer, with the connection dropped half-way through it.
void reset(const Scene& scene, const httplib::Request&, httplib::Response& response)
{
    const std::string body = scene.shortening.body(scene.shortening.base() + "reset", "");
    response.set_content_provider(body.size(), scene.shortening.shape().content_type,
                                  [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      sink.write(body.data(), body.size() / 2);
                                      return false; // drops the connection
                                  });
}

// A flood limit as a self-hosted shortener keeps one: a new link within
// flood_gap of the last one taken is refused with 429 and an HTML page,
// without Retry-After; one after it is shortened as ever.
void flood(const Scene& scene, const httplib::Request& request, httplib::Response& response)
{
    {
        const std::lock_guard lock(scene.flood.mutex);
        const Clock::time_point now = Clock::now();
        if (scene.flood.last && now - *scene.flood.last < flood_gap) {
            response.status = 429;
            response.set_content("<!DOCTYPE html>\n<html><head><title>Too Many Requests</title></head><body>"
                                 "<h2>Too Many Requests</h2>\n<p>Too many URLs added too fast. Slow down please."
                                 "</p></body></html>\n",
                                 "text/html; charset=utf-8");
            return;
        }
        scene.flood.last = now;
    }
    scene.shortening(request, response);
}

struct NamedFault {
    std::string_view name;
    Fault fault;
};

constexpr NamedFault faults[] = {
    {"fail", fail},
    {"crlf", crlf},
    {"timeout", time_out},
    {"trickle", trickle},
    {"endless", endless},
    {"headers", many_headers},
    {"redirect", redirect},
    {"garbage", garbage},
    {"reset", reset},
    {"flood", flood},
};

// The fault `link` asks for; nullptr for none.
Fault fault_in(const std::string& link)
{
    const std::size_t at = link.find(fault_word);
    if (at == std::string::npos)
        return nullptr;
    const std::size_t from = at + fault_word.size();
    const std::string_view name = std::string_view(link).substr(from, link.find_first_of("&#", at) - from);
    for (const NamedFault& entry : faults) {
        if (entry.name == name)
            return entry.fault;
    }
    return nullptr;
}

} // namespace

Handler obey_faults(Shortening shortening, StopSignal& stop, int fault_ms)
{
    return [shortening = std::move(shortening), &stop, fault_ms, flood = std::make_shared<FloodClock>()](
               const httplib::Request& request, httplib::Response& response) {
        const Fault fault = fault_in(request.get_param_value("url"));
        if (fault == nullptr) {
            shortening(request, response);
            return;
        }
        const Scene scene{shortening, stop, fault_ms, Clock::now() + std::chrono::milliseconds(fault_ms), *flood};
        fault(scene, request, response);
    };
}

Route fault_loop_route()
{
    return {"GET", "/loop", loop};
}

} // namespace quenmark::server
