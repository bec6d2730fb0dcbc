// The services-file reader on arbitrary text: it never crashes, a refused
// file names its problem and keeps no row, an accepted one gives rows that
// make service rows, and no message ever shows a secret.
#include "check.h"
#include "services/services_file.h"
#include "shorten/catalogue.h"

#include <cstdint>
#include <string>

using namespace quenmark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string content(reinterpret_cast<const char*>(data), size);
    const services::Environment environment = [](std::string_view name) -> std::optional<std::string> {
        if (name == "K")
            return std::string("s3cr3t-from-env");
        return std::nullopt;
    };
    for (const services::FileKind kind : {services::FileKind::user, services::FileKind::build_time}) {
        const services::ParseResult parsed = services::parse_services(content, "f.json", kind, environment);
        if (!parsed.ok()) {
            check(parsed.rows.empty() && !parsed.error->problem.empty());
            // (Unless the file itself holds those words.)
            check(content.find("s3cr3t") != std::string::npos
                  || parsed.error->message().find("s3cr3t-from-env") == std::string::npos);
            continue;
        }
        check(kind == services::FileKind::user || parsed.rows.size() == 6);
        for (const services::RowDescription& row : parsed.rows) {
            check(row.number >= 1 && row.number <= 6);
            check(row.max_parallel >= 1 && row.max_parallel <= 16);
            const shorten::ServiceSpec service_row = shorten::make_service_row(row);
            check(service_row.number == row.number && !service_row.url_pieces.empty());
        }
    }
    return 0;
}
