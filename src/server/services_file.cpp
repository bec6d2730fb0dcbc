#include "server/services_file.h"

#include "services/services_file.h"

#include <fstream>
#include <iterator>

namespace quenmark::server {
namespace {

// The server speaks the built-in interfaces only, so its file is read as
// the build's file is: six rows, each with its host.
Result<ServicesFile> take_rows(const services::ParseResult& result)
{
    if (!result.ok())
        return fail(ErrorKind::invalid, result.error->message());
    ServicesFile out;
    for (const services::RowDescription& row : result.rows) {
        ServiceEndpoint& endpoint = out.services[static_cast<std::size_t>(row.number - 1)];
        endpoint.number = row.number;
        endpoint.interface = row.interface;
        endpoint.host = row.host;
        endpoint.target_code = row.target_code;
        endpoint.failure_tag = row.failure_tag;
        endpoint.caption = row.caption;
        endpoint.tooltip_domains = row.tooltip_domains;
    }
    return out;
}

} // namespace

int ServiceEndpoint::port() const
{
    services::RowDescription row;
    row.host = host;
    return row.port();
}

Result<ServicesFile> read_services_file(const std::string& path)
{
    return take_rows(services::read_services_file(path, services::FileKind::build_time));
}

Result<ServicesFile> parse_services(std::string_view content, const std::string& path)
{
    return take_rows(services::parse_services(content, path, services::FileKind::build_time));
}

} // namespace quenmark::server
