#include "shorten/catalogue.h"

#include "platform/files.h"
#include "services/built_in.h"
#include "text/encoding.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>


namespace quenmark::shorten {
namespace {

constexpr std::string_view failure_word = "转换失败";
constexpr std::string_view lead = "转换失败 #编号";

constexpr std::string_view form_headers = "content-type: application/x-www-form-urlencoded; charset=UTF-8";
constexpr std::string_view html_headers = "content-type: text/html; charset=UTF-8";
constexpr std::string_view preset_headers = "Accept: application/json\r\nUser-Agent: Quenmark";

// `text` cut at every "{url}".
std::vector<std::string> pieces_of(std::string_view text)
{
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (std::size_t at = text.find("{url}"); at != std::string_view::npos; at = text.find("{url}", from)) {
        pieces.emplace_back(text.substr(from, at - from));
        from = at + 5;
    }
    pieces.emplace_back(text.substr(from));
    return pieces;
}

std::string percent(std::string_view utf8)
{
    return text::url_encode(utf8, true);
}

// The members of a JSON object's text, each as ,"name":value.
std::string json_members(const std::string& object_text)
{
    std::string members;
    if (object_text.empty())
        return members;
    const nlohmann::json object = nlohmann::json::parse(object_text);
    for (const auto& [name, value] : object.items())
        members += "," + nlohmann::json(name).dump() + ":" + value.dump();
    return members;
}

// The members of a JSON object's text, each as &name=value (percent-encoded).
std::string form_members(const std::string& object_text)
{
    std::string members;
    if (object_text.empty())
        return members;
    const nlohmann::json object = nlohmann::json::parse(object_text);
    for (const auto& [name, value] : object.items())
        members += "&" + percent(name) + "=" + percent(value.is_string() ? value.get<std::string>() : value.dump());
    return members;
}

using services::Interface;
using services::RowDescription;

std::string origin_of(const RowDescription& d)
{
    return "https://" + std::string(d.host);
}

// The six built-in interfaces, at the row's host.

void build_url_create(ServiceSpec& row, const RowDescription& d)
{
    row.method = http::Method::post;
    row.url_pieces = {origin_of(d) + "/multi.php?m=index&a=urlCreate"};
    row.body_pieces = {"url=", "&type=" + std::string(d.target_code) + "&random=9999999999999999999999&token="};
    row.headers = std::string(form_headers);
    row.utf8_response = true;
    row.start_marker = "url\":\"";
    row.end_marker = "\",\"";
    row.strip_backslashes = true;
}

void build_data_list(ServiceSpec& row, const RowDescription& d)
{
    row.method = http::Method::post;
    row.url_pieces = {origin_of(d) + "/url.php?"};
    row.body_pieces = {"url=", "&type=" + std::string(d.target_code)};
    row.headers = std::string(form_headers);
    row.utf8_response = true;
    row.start_marker = "data\":[\"";
    row.end_marker = "\"]}";
    row.failure_value = std::string(failure_word);
}

void build_code_query(ServiceSpec& row, const RowDescription& d)
{
    const std::string origin = origin_of(d);
    row.url_pieces = {origin + "/api.php?url=", ""};
    row.headers = std::string(html_headers);
    row.start_marker = "code\":\"";
    row.end_marker = "\",\"msg";
    row.short_link_base = origin + "/";
    row.value_is_code = true;
}

void build_to_short(ServiceSpec& row, const RowDescription& d)
{
    row.method = http::Method::post;
    row.url_pieces = {origin_of(d) + "/api.php"};
    row.body_pieces = {"type=toShort&kind=" + std::string(d.target_code) + "&url=", ""};
    row.headers = std::string(form_headers);
    row.start_marker = "url\":\"";
    row.end_marker = "\",\"";
    row.strip_backslashes = true;
}

void build_html_page(ServiceSpec& row, const RowDescription& d)
{
    row.method = http::Method::post;
    row.url_pieces = {origin_of(d) + "/create.php"};
    row.body_pieces = {"url=", "&shorturl=&opt=0"};
    row.headers = "content-type: application/x-www-form-urlencoded";
    row.utf8_response = true;
    row.start_marker = "\"short_url\" value=\"";
    row.end_marker = "\" onclick=";
}

// The presets, at the row's base_url (or its URL template).

void build_yourls(ServiceSpec& row, const RowDescription& d)
{
    row.answer = AnswerKind::yourls;
    row.utf8_response = true;
    row.method = http::Method::post;
    row.url_pieces = {d.base_url + "/yourls-api.php"};
    row.headers = std::string(form_headers) + "\r\n" + std::string(preset_headers);
    const std::string credentials = d.signature.given()
                                 ? "&signature=" + percent(d.signature.value)
                                 : "&username=" + percent(d.username) + "&password=" + percent(d.password.value);
    row.body_pieces = {"action=shorturl&format=json&url=", credentials + form_members(d.extra_fields)};
}

void build_shlink(ServiceSpec& row, const RowDescription& d)
{
    row.answer = AnswerKind::shlink;
    row.utf8_response = true;
    row.method = http::Method::post;
    row.url_pieces = {d.base_url + "/rest/v3/short-urls"};
    row.headers = "Content-Type: application/json\r\nX-Api-Key: " + d.api_key.value
                  + "\r\nAccept: application/json, application/problem+json\r\nUser-Agent: Quenmark";
    row.encode = services::Encode::json;
    row.body_pieces = {"{\"longUrl\":", ",\"findIfExists\":true" + json_members(d.extra_fields) + "}"};
}

void build_kutt(ServiceSpec& row, const RowDescription& d)
{
    row.answer = AnswerKind::kutt;
    row.utf8_response = true;
    row.method = http::Method::post;
    row.url_pieces = {d.base_url + "/api/v2/links"};
    row.headers = "Content-Type: application/json\r\nX-API-KEY: " + d.api_key.value + "\r\n" + std::string(preset_headers);
    row.encode = services::Encode::json;
    row.body_pieces = {"{\"target\":", ",\"reuse\":true" + json_members(d.extra_fields) + "}"};
}

void build_plain(ServiceSpec& row, const RowDescription& d)
{
    row.answer = AnswerKind::plain;
    row.utf8_response = true;
    row.url_pieces = pieces_of(d.url_template);
    row.headers = "Accept: text/plain\r\nUser-Agent: Quenmark";
}

void build_template(ServiceSpec& row, const RowDescription& d)
{
    row.method = d.request.post ? http::Method::post : http::Method::get;
    row.url_pieces = pieces_of(d.request.url);
    if (d.request.post)
        row.body_pieces = pieces_of(d.request.body);
    for (const std::string& line : d.request.headers)
        row.headers += (row.headers.empty() ? "" : "\r\n") + line;
    row.encode = d.request.encode;
    const services::AnswerTemplate& a = d.answer;
    row.answer = a.json_pointer.empty() ? AnswerKind::markers : AnswerKind::json_pointer;
    row.json_pointer = a.json_pointer;
    row.start_marker = a.start_marker;
    row.end_marker = a.end_marker;
    row.strip_backslashes = a.strip_backslashes;
    row.utf8_response = a.utf8 || !a.json_pointer.empty();
    // Texts hold no zero character, which a JSON string could carry.
    row.start_marker = text::utf8_prefix(a.start_marker);
    row.end_marker = text::utf8_prefix(a.end_marker);
    row.failure_value = text::utf8_prefix(a.failure_value);
    row.short_link_base = a.prefix;
    row.value_is_code = !a.prefix.empty();
}

// Whether a row's failure lines lead with a blank after 转换失败 #编号: those
// of the built-in to_short, html_page and code_query_spaced services always
// have; a user's own row looks like the others of the button it fills
// (buttons 4 to 6 have the blank), as it always has.
enum class Lead { plain, spaced, as_its_button };

// What a row of each interface sends and how it reads the answer (`build`),
// the form its links are sent in, and how its failure lines lead.
struct Shape {
    Interface interface;
    void (*build)(ServiceSpec& row, const RowDescription& d);
    LinkForm link_form;
    Lead lead = Lead::plain;
};

constexpr Shape shapes[] = {
    {Interface::url_create, build_url_create, LinkForm::scheme_added},
    {Interface::data_list, build_data_list, LinkForm::scheme_added},
    {Interface::code_query, build_code_query, LinkForm::scheme_added},
    {Interface::to_short, build_to_short, LinkForm::as_written, Lead::spaced},
    {Interface::html_page, build_html_page, LinkForm::as_written, Lead::spaced},
    {Interface::code_query_spaced, build_code_query, LinkForm::scheme_added, Lead::spaced},
    {Interface::yourls, build_yourls, LinkForm::scheme_added, Lead::as_its_button},
    {Interface::shlink, build_shlink, LinkForm::scheme_added, Lead::as_its_button},
    {Interface::kutt, build_kutt, LinkForm::scheme_added, Lead::as_its_button},
    {Interface::plain, build_plain, LinkForm::scheme_added, Lead::as_its_button},
    {Interface::request_template, build_template, LinkForm::scheme_added, Lead::as_its_button},
};

const Shape& shape_of(Interface interface)
{
    for (const Shape& shape : shapes) {
        if (shape.interface == interface)
            return shape;
    }
    return shapes[0]; // every interface has its shape
}

// The row `d` describes as far as its request and its answer go.
ServiceSpec shaped_row(const RowDescription& d)
{
    const Shape& shape = shape_of(d.interface);
    ServiceSpec row;
    row.number = d.number;
    row.interface = d.interface;
    shape.build(row, d);
    row.link_form = shape.link_form;
    row.bundled_server = d.bundled_server;
    return row;
}

// Adds `text` to `out` so that no two lists of texts add up alike: its
// length, a colon, then itself.
void add_field(std::string& out, std::string_view text)
{
    out.append(std::to_string(text.size())).append(":").append(text);
}

void add_fields(std::string& out, const std::vector<std::string>& texts)
{
    add_field(out, std::to_string(texts.size()));
    for (const std::string& text : texts)
        add_field(out, text);
}

// The build's rows, those of the bundled server at `ports` when given.
Catalogue read_built_in(const std::optional<services::BundledPorts>& ports)
{
    const services::ParseResult parsed = services::parse_services(
        services::built_in_services_file(), "built-in services", services::FileKind::build_time,
        [](std::string_view) { return std::optional<std::string>(); });
    // The build checked this very file, so it always parses.
    Catalogue rows;
    // Without a data folder (no home) there is no authority to name: such a
    // row trusts what the system trusts rather than a file at "/ca.pem".
    const std::string data_dir = services::bundled_server_data_dir();
    const std::string authority = data_dir.empty() ? "" : data_dir + "/ca.pem";
    for (services::RowDescription description : parsed.rows) {
        const std::size_t index = static_cast<std::size_t>(description.number - 1);
        if (description.bundled_server && ports)
            description.host = services::with_port(description.host, (*ports)[index]);
        ServiceSpec row = make_service_row(description);
        if (row.bundled_server && row.ca_file.empty())
            row.ca_file = authority;
        rows[index] = std::move(row);
    }
    return rows;
}

// The ports the default data folder keeps. One it cannot read is the
// server's to report when it starts; until then the hosts' own ports.
std::optional<services::BundledPorts> kept_ports()
{
    const std::string data_dir = services::bundled_server_data_dir();
    if (data_dir.empty())
        return std::nullopt;
    return services::read_ports_file(services::kept_ports_file(data_dir)).value_or(std::nullopt);
}

} // namespace

std::string row_identity(const ServiceSpec& row)
{
    std::string shape = "quenmark row 2"; // a new way of telling rows apart starts afresh
    add_field(shape, row.method == http::Method::post ? "POST" : "GET");
    add_fields(shape, row.url_pieces);
    add_fields(shape, row.body_pieces);
    add_field(shape, row.headers);
    add_field(shape, row.encode == services::Encode::json ? "json" : "percent");
    add_field(shape, std::to_string(static_cast<int>(row.link_form)));
    add_field(shape, std::to_string(static_cast<int>(row.answer)));
    add_fields(shape, {row.start_marker, row.end_marker, row.json_pointer, row.short_link_base,
                       row.failure_value});
    add_field(shape, std::string{row.utf8_response ? 'u' : '-', row.strip_backslashes ? 's' : '-',
                                 row.value_is_code ? 'c' : '-'});
    if (row.bundled_server)
        add_field(shape, "bundled " + std::to_string(row.number));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(shape.data(), shape.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return {}; // no key: nothing is reused
    static constexpr char hex[] = "0123456789abcdef";
    std::string key;
    for (unsigned int i = 0; i < size; ++i)
        key.append({hex[digest[i] >> 4], hex[digest[i] & 0xF]});
    return key;
}

std::string row_description(const RowDescription& d)
{
    // The address as far as its path: a user, a query or a fragment may
    // carry a credential.
    const auto append_address = [](std::string& out, std::string_view url) {
        url = url.substr(0, url.find_first_of("?#"));
        const std::size_t authority = url.find("://");
        if (authority != std::string_view::npos) {
            const std::size_t start = authority + 3;
            const std::size_t end = std::min(url.find('/', start), url.size());
            const std::size_t at = url.substr(start, end - start).rfind('@');
            if (at != std::string_view::npos) {
                out.append(url.substr(0, start));
                url.remove_prefix(start + at + 1);
            }
        }
        out.append(url);
    };
    std::string identity;
    switch (d.form) {
    case services::Form::built_in:
        identity.append(d.bundled_server ? "bundled:" : "builtin:").append(std::to_string(d.number));
        if (d.bundled_server)
            return identity;
        identity.append("@").append(d.host);
        if (d.interface != services::default_interface(d.number))
            identity.append(" ").append(services::interface_name(d.interface));
        break;
    case services::Form::preset:
        identity.append(services::preset_name(d.preset)).append(" ");
        append_address(identity, d.preset == services::Preset::plain ? d.url_template : d.base_url);
        break;
    case services::Form::custom:
        identity.append("template ").append(d.request.post ? "POST " : "GET ");
        append_address(identity, d.request.url);
        break;
    }
    for (const std::string& secret : d.secrets()) {
        if (secret.empty())
            continue;
        std::string scrubbed;
        for (std::size_t at = 0; at < identity.size();) {
            if (identity.compare(at, secret.size(), secret) == 0) {
                scrubbed += '*';
                at += secret.size();
            } else {
                scrubbed += identity[at++];
            }
        }
        identity = std::move(scrubbed);
    }
    return identity;
}

ServiceSpec make_service_row(services::Interface interface, int number, std::string_view host,
                             std::string_view target_code, std::string_view failure_tag)
{
    RowDescription d;
    d.number = number;
    d.interface = interface;
    d.host = std::string(host);
    d.caption = d.host;
    d.target_code = std::string(target_code);
    d.failure_tag = std::string(failure_tag);
    return make_service_row(d);
}

ServiceSpec make_service_row(const RowDescription& d)
{
    const Shape& shape = shape_of(d.interface);
    ServiceSpec row = shaped_row(d);
    const bool spaced = shape.lead == Lead::spaced || (shape.lead == Lead::as_its_button && d.number >= 4);
    row.failure_lead = std::string(lead) + (spaced ? " " : "");
    row.failure_tag = d.failure_tag;
    row.host = d.host;
    row.caption = d.caption;
    if (d.tooltip)
        row.tooltip = *d.tooltip;
    else if (d.tooltip_domains.size() == 2)
        row.tooltip = d.tooltip_domains[0] + " \xE6\x88\x96\xE8\x80\x85 " + d.tooltip_domains[1]; // 或者
    row.ca_file = d.ca_file;
    row.timeout_s = d.timeout_s;
    row.max_parallel = d.max_parallel;
    row.secrets = d.secrets();
    if (d.bundled_server) {
        // Wherever its server listens: the port is left out.
        RowDescription at_any_port = d;
        at_any_port.host = services::with_port(d.host, 0);
        row.identity = row_identity(shaped_row(at_any_port));
    } else {
        row.identity = row_identity(row);
    }
    row.description = row_description(d);
    row.reuse = d.reuse;
    row.trust_reused = d.trust_reused;
    return row;
}

const Catalogue& built_in_catalogue()
{
    static const Catalogue rows = read_built_in(kept_ports());
    return rows;
}

Catalogue built_in_catalogue(const services::BundledPorts& ports)
{
    return read_built_in(ports);
}

Catalogue with_rows(Catalogue base, const std::vector<services::RowDescription>& rows)
{
    for (const services::RowDescription& description : rows) {
        ServiceSpec& slot = base[static_cast<std::size_t>(description.number - 1)];
        const std::string kept_tooltip = slot.tooltip;
        const bool same_interface = slot.interface == description.interface;
        slot = make_service_row(description);
        // A built-in row written again for the same interface keeps the
        // tooltip that names its service's domains, which only the build's
        // file gives.
        if (!description.tooltip && description.form == services::Form::built_in && same_interface)
            slot.tooltip = kept_tooltip;
    }
    return base;
}

CatalogueLoad load_catalogue(const std::string& path, const services::Environment& environment)
{
    CatalogueLoad load{.catalogue = built_in_catalogue()};
    load.file = path.empty() ? services::user_services_path(environment) : path;
    if (load.file.empty())
        return load;
    if (path.empty() && !path_exists(load.file)) {
        load.file.clear(); // no file of the user's: the built-in rows
        return load;
    }
    const services::ParseResult parsed =
        services::read_services_file(load.file, services::FileKind::user, environment);
    if (!parsed.ok()) {
        load.error = parsed.error->message();
        load.error_zh = parsed.error->message_zh();
        load.error_row = parsed.error->row;
        return load;
    }
    load.catalogue = with_rows(std::move(load.catalogue), parsed.rows);
    return load;
}

} // namespace quenmark::shorten
