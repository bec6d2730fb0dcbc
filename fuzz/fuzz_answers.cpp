// Every service's answer reader on arbitrary bodies: a link it accepts is
// never empty, never the failure value, and can never add a line.
#include "check.h"
#include "shorten/batch.h"
#include "shorten/shorten_one.h"
#include "text/encoding.h"

#include <cstdint>

using namespace quenmark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const http::Exchange exchange{.status = 200, .body = text::ByteArray(data, data + size)};
    for (int n = 1; n <= 6; ++n) {
        const shorten::ServiceSpec row = shorten::make_service_row(services::default_interface(n), n, "s.example", "code", "tag");
        const shorten::LinkOutcome outcome = shorten::read_answer(row, exchange);
        check(outcome.response.find('\0') == std::string::npos);
        if (!outcome.ok)
            continue;
        check(!outcome.value.empty() && outcome.value != row.failure_value);
        const std::string line = shorten::result_line(row, outcome.value);
        check(line.find('\n') == line.size() - 1 && line.find('\r') == line.size() - 2);
        if (row.strip_backslashes)
            check(text::find_text(outcome.value, "\\") == -1);
    }
    // The presets read service-written JSON: whatever it says, the reason
    // is one clean line without the row's key.
    for (const services::Preset preset : {services::Preset::yourls, services::Preset::shlink,
                                          services::Preset::kutt, services::Preset::plain}) {
        services::RowDescription description{.number = 2, .caption = "c", .failure_tag = "t",
                                             .form = services::Form::preset};
        description.preset = preset;
        description.base_url = "https://s.example";
        description.url_template = "https://s.example/?u={url}";
        description.signature.value = "s3cr3t-key";
        description.api_key.value = "s3cr3t-key";
        const shorten::ServiceSpec row = shorten::make_service_row(description);
        for (const int status : {200, 400, 401}) {
            http::Exchange answer = exchange;
            answer.status = status;
            const shorten::LinkOutcome outcome = shorten::read_answer(row, answer);
            check(text::is_valid_utf8(outcome.reason));
            for (const char c : outcome.reason)
                check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
            check(outcome.reason.find("s3cr3t-key") == std::string::npos);
        }
    }
    return 0;
}
