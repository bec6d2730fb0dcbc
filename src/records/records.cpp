#include "records/records.h"

#include "text/clean.h"
#include "text/encoding.h"
#include "text/json_depth.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

namespace quenmark::records {
namespace {

// The five fields of a record, and the identity of its row after them
// when `row` is given.
std::vector<std::string> fields(const LinkRecord& record, const std::string* row = nullptr)
{
    std::vector<std::string> values = {std::to_string(record.number), record.link,
                                       record.short_link, status_name(record.state), record.reason};
    if (row != nullptr)
        values.push_back(*row);
    return values;
}

// The header's names, with the row's column after the five when asked.
const std::vector<std::string>& header_names(bool with_row)
{
    static const std::vector<std::string> with = [] {
        std::vector<std::string> names = column_names();
        names.emplace_back(row_column);
        return names;
    }();
    return with_row ? with : column_names();
}

// The longest line taken back, as for the links a batch reads: a longer
// line is refused before it is parsed, which would take seconds and the
// better part of a gigabyte for a 64 MiB one.
constexpr std::size_t max_line_bytes = std::size_t{1} << 20;

// A spreadsheet takes a cell that starts with one of these as a formula
// (TAB and CR it skips on the way to one).
bool formula_start(char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// Whether a field is written with a quote in front: it starts with a
// formula character, possibly after quotes. Counting the quotes is what
// lets a field that really starts with "'=" come back as it was: it is
// written "''=" and loses just the one quote when read.
bool needs_guard(std::string_view field)
{
    const std::size_t first = field.find_first_not_of('\'');
    return first != std::string_view::npos && formula_start(field[first]);
}

std::string guarded(const std::string& field)
{
    return needs_guard(field) ? "'" + field : field;
}

// The field as it was before guarded().
void unguard(std::string& field)
{
    if (!field.empty() && field.front() == '\'' && needs_guard(field))
        field.erase(0, 1);
}

std::string csv_field(const std::string& plain)
{
    const std::string field = guarded(plain);
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// A TAB, CR or LF would end the field or its line: each is written as a
// backslash and a letter, and a backslash as two, so that every field
// comes back byte for byte.
std::string tsv_field(const std::string& plain)
{
    std::string field;
    for (const char c : guarded(plain)) {
        switch (c) {
        case '\\':
            field += "\\\\";
            break;
        case '\t':
            field += "\\t";
            break;
        case '\r':
            field += "\\r";
            break;
        case '\n':
            field += "\\n";
            break;
        default:
            field += c;
        }
    }
    return field;
}

// A field as it was before tsv_field; a backslash before any other
// character stands for itself, as files written before the escapes have
// it.
std::string tsv_unescaped(std::string_view field)
{
    std::string plain;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char next = i + 1 < field.size() ? field[i + 1] : '\0';
        if (field[i] != '\\' || (next != '\\' && next != 't' && next != 'r' && next != 'n')) {
            plain += field[i];
            continue;
        }
        plain += next == 't' ? '\t' : next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
        ++i;
    }
    return plain;
}

std::string joined(const std::vector<std::string>& values, std::string (*field)(const std::string&), char separator,
                   std::string_view eol)
{
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += separator;
        out += field(values[i]);
    }
    out += eol;
    return out;
}

std::string rows(const std::vector<LinkRecord>& records, std::string (*field)(const std::string&), char separator,
                 std::string_view eol)
{
    std::string out = joined(column_names(), field, separator, eol);
    for (const LinkRecord& record : records)
        out += joined(fields(record), field, separator, eol);
    return out;
}

const char* json_status(shorten::RecordState state)
{
    return state == shorten::RecordState::succeeded ? "ok"
           : state == shorten::RecordState::failed  ? "failed"
                                                    : "unreached";
}

// `json` with every hidden character the writer left as it is (DEL, C1
// controls, bidirectional overrides, line separators: it escapes the C0
// controls only) escaped as \uXXXX, so that no line of JSON acts on a
// terminal or reads other than it is. A reader gets the same strings back.
std::string json_visible(const std::string& json)
{
    std::string out;
    out.reserve(json.size());
    const auto unit = [&out](char32_t value) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += "0123456789abcdef"[(value >> shift) & 0xF];
    };
    for (std::size_t i = 0; i < json.size();) {
        const std::size_t from = i;
        const char32_t cp = text::next_code_point(json, i);
        if (cp < 0x7F || !text::is_hidden_character(cp)) {
            out.append(json, from, i - from);
        } else if (cp <= 0xFFFF) {
            unit(cp);
        } else {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// Reading records back.

using Row = std::vector<std::string>;

struct NumberedRow {
    int line = 0; // where the row starts, 1-based
    Row fields;
};

std::string at_line(int line, const std::string& problem)
{
    return "line " + std::to_string(line) + ": " + problem;
}

// A decimal number from 1 to 999,999,999: nothing else in the field.
std::optional<int> entry_number(std::string_view field)
{
    if (field.empty() || field.size() > 9 || field[0] == '0')
        return std::nullopt;
    int value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<shorten::RecordState> table_state(std::string_view name)
{
    for (const auto state :
         {shorten::RecordState::succeeded, shorten::RecordState::failed, shorten::RecordState::unreached}) {
        if (name == status_name(state))
            return state;
    }
    return std::nullopt;
}

// The checks every format shares; the texts are UTF-8 here.
std::optional<std::string> make_record(int line, int number, const std::string& link, const std::string& short_link,
                                       shorten::RecordState state, const std::string& reason, LinkRecord& record)
{
    for (const std::string* field : {&link, &short_link, &reason}) {
        if (!text::is_valid_utf8(*field) || field->find('\0') != std::string::npos)
            return at_line(line, "a field is not UTF-8 text");
    }
    if (link.empty())
        return at_line(line, "the link is empty");
    // A CR may end a line the box split at a lone LF; an LF never stays in one.
    if (link.find('\n') != std::string::npos || short_link.find('\n') != std::string::npos)
        return at_line(line, "a link holds a line break");
    if (state == shorten::RecordState::succeeded && short_link.empty())
        return at_line(line, "a link that succeeded has no short link");
    record.number = number;
    record.link = link;
    record.state = state;
    record.short_link = state == shorten::RecordState::succeeded ? short_link : std::string();
    record.reason = reason;
    return std::nullopt;
}

// The identity of the row that made a record, as a file gives it.
std::optional<std::string> row_problem(int line, const std::string& row)
{
    if (!text::is_valid_utf8(row) || row.find('\0') != std::string::npos)
        return at_line(line, "a field is not UTF-8 text");
    return std::nullopt;
}

std::optional<std::string> table_records(std::vector<NumberedRow>& rows, RecordsRead& read)
{
    const bool with_row = !rows.empty() && rows.front().fields == header_names(true);
    if (rows.empty() || (!with_row && rows.front().fields != column_names()))
        return at_line(1, "not the header row " + joined(column_names(), &tsv_field, ',', ""));
    const std::size_t columns = header_names(with_row).size();
    for (std::size_t i = 1; i < rows.size(); ++i) {
        NumberedRow& row = rows[i];
        for (std::string& field : row.fields)
            unguard(field);
        if (row.fields.size() != columns)
            return at_line(row.line, std::to_string(row.fields.size()) + " fields instead of " +
                                         std::to_string(columns));
        const std::optional<int> number = entry_number(row.fields[0]);
        if (!number)
            return at_line(row.line, "the number is not a whole number above 0");
        const std::optional<shorten::RecordState> state = table_state(row.fields[3]);
        if (!state)
            return at_line(row.line, "an unknown status");
        LinkRecord record;
        if (auto problem = make_record(row.line, *number, row.fields[1], row.fields[2], *state, row.fields[4], record))
            return problem;
        std::string made_by = with_row ? std::move(row.fields[5]) : std::string();
        if (auto problem = row_problem(row.line, made_by))
            return problem;
        read.records.push_back(std::move(record));
        read.made_by.push_back(std::move(made_by));
    }
    return std::nullopt;
}

// RFC 4180 with CR LF or LF line ends; a final line end adds no row.
std::optional<std::string> csv_rows(std::string_view text, std::vector<NumberedRow>& rows)
{
    int line = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        NumberedRow row{.line = line};
        for (;;) {
            std::string field;
            if (i < text.size() && text[i] == '"') {
                for (++i;; ++i) {
                    if (i >= text.size())
                        return at_line(row.line, "a quoted field is not closed");
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            ++i;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    line += text[i] == '\n' ? 1 : 0;
                    field += text[i];
                }
            } else {
                const std::size_t end = std::min(text.find_first_of(",\r\n\"", i), text.size());
                if (end < text.size() && text[end] == '"')
                    return at_line(line, "a quote inside a field that is not quoted");
                field.assign(text.substr(i, end - i));
                i = end;
            }
            row.fields.push_back(std::move(field));
            if (i >= text.size())
                break;
            if (text[i] == ',') {
                ++i;
                continue;
            }
            if (text.substr(i, 2) == "\r\n")
                i += 2;
            else if (text[i] == '\n')
                ++i;
            else
                return at_line(line, "a stray character after a quoted field or a CR alone");
            ++line;
            break;
        }
        rows.push_back(std::move(row));
    }
    return std::nullopt;
}

void tsv_rows(std::string_view text, std::vector<NumberedRow>& rows)
{
    int line = 0;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view content = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!content.empty() && content.back() == '\r')
            content.remove_suffix(1);
        NumberedRow row{.line = ++line};
        for (;;) {
            const std::size_t tab = content.find('\t');
            row.fields.push_back(tsv_unescaped(content.substr(0, tab)));
            if (tab == std::string_view::npos)
                break;
            content.remove_prefix(tab + 1);
        }
        rows.push_back(std::move(row));
    }
}

// An integer member from `low` to `high`; `fallback` when absent.
std::optional<long long> json_integer(const nlohmann::json& object, const char* name, long long low, long long high,
                                      std::optional<long long> fallback)
{
    const auto found = object.find(name);
    if (found == object.end())
        return fallback;
    long long value = 0;
    if (found->is_number_unsigned()) {
        const auto u = found->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(high))
            return std::nullopt;
        value = static_cast<long long>(u);
    } else if (found->is_number_integer()) {
        value = found->get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<std::string> json_string(const nlohmann::json& object, const char* name, bool required)
{
    const auto found = object.find(name);
    if (found == object.end())
        return required ? std::nullopt : std::optional<std::string>(std::string());
    if (!found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> jsonl_records(std::string_view text, RecordsRead& read)
{
    int line = 0;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view content = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        ++line;
        if (!content.empty() && content.back() == '\r')
            content.remove_suffix(1);
        if (content.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        if (!text::json_depth_within(content))
            return at_line(line, "nested deeper than " + std::to_string(text::json_depth_limit) + " levels");
        const nlohmann::json object = nlohmann::json::parse(content, nullptr, false);
        if (!object.is_object())
            return at_line(line, "not a JSON object");
        const std::optional<long long> number = json_integer(object, "number", 1, 999'999'999, std::nullopt);
        const std::optional<std::string> link = json_string(object, "link", true);
        const std::optional<std::string> status = json_string(object, "status", true);
        const std::optional<std::string> short_link = json_string(object, "short_link", false);
        const std::optional<std::string> reason = json_string(object, "reason", false);
        const std::optional<long long> http_status = json_integer(object, "http_status", 0, 999, 0);
        const std::optional<long long> attempts = json_integer(object, "attempts", 0, 999'999'999, 0);
        const std::optional<long long> repeat_of =
            json_integer(object, "repeat_of", 0, 999'999'999, 0);
        const std::optional<std::string> error = json_string(object, "error", false);
        const std::optional<std::string> made_by = json_string(object, "row", false);
        const auto reused = object.find("reused");
        if (reused != object.end() && !reused->is_boolean())
            return at_line(line, "reused must be true or false");
        if (!number || !link || !status || !short_link || !reason || !http_status || !attempts ||
            !repeat_of || !error || !made_by)
            return at_line(line, "number, link and status are needed, and every field needs its type");
        std::optional<shorten::RecordState> state;
        for (const auto s :
             {shorten::RecordState::succeeded, shorten::RecordState::failed, shorten::RecordState::unreached}) {
            if (*status == json_status(s))
                state = s;
        }
        if (!state)
            return at_line(line, "an unknown status");
        LinkRecord record;
        if (auto problem = make_record(line, static_cast<int>(*number), *link, *short_link, *state, *reason, record))
            return problem;
        if (auto problem = row_problem(line, *made_by))
            return problem;
        record.status = static_cast<int>(*http_status);
        record.attempts = static_cast<int>(*attempts);
        if (record.state == shorten::RecordState::failed)
            record.error = error_kind_from_name(*error);
        record.reused = reused != object.end() && reused->get<bool>() && record.state == shorten::RecordState::succeeded;
        record.repeat_of = static_cast<int>(*repeat_of);
        read.records.push_back(std::move(record));
        read.made_by.push_back(*made_by);
    }
    return std::nullopt;
}

// The first line over max_line_bytes (its line end not counted), as a
// reason; none when there is none.
std::optional<std::string> overlong_line(std::string_view text)
{
    for (int line = 1; !text.empty(); ++line) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::size_t length = end;
        if (length > 0 && text[length - 1] == '\r')
            --length;
        if (length > max_line_bytes)
            return at_line(line, "over 1 MiB");
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return std::nullopt;
}

} // namespace

const std::vector<std::string>& column_names()
{
    static const std::vector<std::string> names = {"序号", "长链接", "短链接", "状态", "原因"};
    return names;
}

std::string status_name(shorten::RecordState state)
{
    switch (state) {
    case shorten::RecordState::succeeded:
        return "成功";
    case shorten::RecordState::failed:
        return "失败";
    case shorten::RecordState::unreached:
        break;
    }
    return "未处理";
}

std::string to_csv(const std::vector<LinkRecord>& records, bool bom, std::string_view eol)
{
    return (bom ? "\xEF\xBB\xBF" : "") + rows(records, &csv_field, ',', eol);
}

std::string to_tsv(const std::vector<LinkRecord>& records)
{
    return rows(records, &tsv_field, '\t', "\n");
}

std::string csv_header(bool bom, std::string_view eol, bool with_row)
{
    return (bom ? "\xEF\xBB\xBF" : "") + joined(header_names(with_row), &csv_field, ',', eol);
}

std::string tsv_header(bool with_row)
{
    return joined(header_names(with_row), &tsv_field, '\t', "\n");
}

std::string to_csv_row(const LinkRecord& record, std::string_view eol)
{
    return joined(fields(record), &csv_field, ',', eol);
}

std::string to_csv_row(const LinkRecord& record, std::string_view eol, const std::string& row)
{
    return joined(fields(record, &row), &csv_field, ',', eol);
}

std::string to_tsv_row(const LinkRecord& record)
{
    return joined(fields(record), &tsv_field, '\t', "\n");
}

std::string to_tsv_row(const LinkRecord& record, const std::string& row)
{
    return joined(fields(record, &row), &tsv_field, '\t', "\n");
}

std::string to_jsonl_line(const LinkRecord& record)
{
    return to_jsonl_line(record, {});
}

std::string to_jsonl_line(const LinkRecord& record, const std::vector<std::pair<std::string, std::string>>& extra)
{
    nlohmann::ordered_json line = {{"number", record.number},
                                         {"link", record.link},
                                         {"status", json_status(record.state)},
                                         {"short_link", record.short_link},
                                         {"reason", record.reason},
                                         {"http_status", record.status},
                                         {"attempts", record.attempts}};
    if (record.state == shorten::RecordState::failed && record.error != ErrorKind::none)
        line["error"] = error_kind_name(record.error);
    if (record.reused)
        line["reused"] = true;
    if (record.repeat_of > 0)
        line["repeat_of"] = record.repeat_of;
    for (const auto& [name, value] : extra)
        line[name] = value;
    return json_visible(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + "\n";
}

std::string to_jsonl(const std::vector<LinkRecord>& records)
{
    std::string out;
    for (const LinkRecord& record : records)
        out += to_jsonl_line(record);
    return out;
}

Result<RecordsRead> read_records(std::string_view content)
{
    RecordsRead read;
    if (content.substr(0, 3) == "\xEF\xBB\xBF")
        content.remove_prefix(3);
    if (std::optional<std::string> overlong = overlong_line(content))
        return fail(ErrorKind::too_large, std::move(*overlong));
    const std::size_t first = content.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return read;
    const std::string_view first_line = content.substr(0, content.find('\n'));
    std::optional<std::string> error;
    if (content[first] == '{') {
        read.format = RecordsFormat::jsonl;
        error = jsonl_records(content, read);
    } else {
        std::vector<NumberedRow> rows;
        if (first_line.find('\t') != std::string_view::npos) {
            read.format = RecordsFormat::tsv;
            tsv_rows(content, rows);
        } else {
            error = csv_rows(content, rows);
        }
        if (!error)
            error = table_records(rows, read);
    }
    if (error)
        return fail(ErrorKind::invalid, std::move(*error));
    // Each record with the row that made it, in the order of their numbers.
    std::vector<std::size_t> order(read.records.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&read](std::size_t a, std::size_t b) {
        return read.records[a].number < read.records[b].number;
    });
    RecordsRead sorted;
    sorted.format = read.format;
    for (const std::size_t i : order) {
        if (!sorted.records.empty() && sorted.records.back().number == read.records[i].number)
            return fail(ErrorKind::invalid, "entry " + std::to_string(read.records[i].number) + " appears twice");
        sorted.records.push_back(std::move(read.records[i]));
        sorted.made_by.push_back(std::move(read.made_by[i]));
    }
    return sorted;
}

} // namespace quenmark::records
