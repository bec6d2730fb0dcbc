// A batch's records as files: the table a spreadsheet opens (CSV), tab-
// separated values, and JSON lines.
#pragma once

#include "shorten/batch.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenmark::records {

using shorten::LinkRecord;

// The header row's names: 序号,长链接,短链接,状态,原因 (UTF-8).
[[nodiscard]] const std::vector<std::string>& column_names();

// The column after those five in a table that names the service row each
// record was made through, by the row's identity
// (shorten::ServiceSpec::identity); "row" is its member in JSON lines.
inline constexpr std::string_view row_column = "服务标识";

// A record's status as the table names it: 成功, 失败 or 未处理 (UTF-8).
[[nodiscard]] std::string status_name(shorten::RecordState state);

// The records as CSV (RFC 4180): the header row, then one row per record,
// every text in UTF-8; a field holding a comma, a quote, CR or LF is
// quoted, quotes doubled. Lines end in `eol`; a UTF-8 byte-order mark
// comes first when `bom` is set (spreadsheets need it to read UTF-8).
// A field a spreadsheet would run as a formula (one that starts with =,
// +, -, @, TAB or CR, after any quotes ') gets a quote ' in front;
// read_records takes it off again.
[[nodiscard]] std::string to_csv(const std::vector<LinkRecord>& records, bool bom = true,
                                 std::string_view eol = "\r\n");

// The same columns as tab-separated values, LF-ended; a backslash, tab, CR
// or LF inside a field is written \\, \t, \r or \n, so that read_records
// gives back every field byte for byte, and a formula field gets its quote
// as in to_csv.
[[nodiscard]] std::string to_tsv(const std::vector<LinkRecord>& records);

// One JSON object per record and line: number, link, status ("ok",
// "failed" or "unreached"), short_link, reason, http_status, attempts, and
// for a failed one its kind of failure, error ("timeout", "connect", "tls",
// "too_large", "aborted", "redirect", "protocol", "service",
// "rate_limited", as error_kind_name writes them), "reused": true for
// one the history answered without a request, and "repeat_of": the
// number of the earlier entry of the same link whose outcome it shares.
[[nodiscard]] std::string to_jsonl(const std::vector<LinkRecord>& records);

// One record's row as to_csv writes it (ended by `eol`), without the
// header; a header alone is to_csv({}, bom, eol).
[[nodiscard]] std::string to_csv_row(const LinkRecord& record, std::string_view eol = "\r\n");

// One record's row as to_tsv writes it, without the header.
[[nodiscard]] std::string to_tsv_row(const LinkRecord& record);

// The header row alone as to_csv (with its byte-order mark when `bom`,
// ended by `eol`) or to_tsv write it; with `with_row`, row_column follows
// the five names.
[[nodiscard]] std::string csv_header(bool bom, std::string_view eol, bool with_row);
[[nodiscard]] std::string tsv_header(bool with_row);

// One record's row under a header with row_column: the five fields, then
// `row`, the identity of the row that made the record.
[[nodiscard]] std::string to_csv_row(const LinkRecord& record, std::string_view eol,
                                     const std::string& row);
[[nodiscard]] std::string to_tsv_row(const LinkRecord& record, const std::string& row);

// One record's line as to_jsonl writes it.
[[nodiscard]] std::string to_jsonl_line(const LinkRecord& record);

// to_jsonl_line with the text members `extra` (name, value) after the
// record's own; read_records passes over them.
[[nodiscard]] std::string to_jsonl_line(const LinkRecord& record,
                                        const std::vector<std::pair<std::string, std::string>>& extra);

// Which writer a text read back came from.
enum class RecordsFormat { csv, tsv, jsonl };

struct RecordsRead {
    std::vector<LinkRecord> records;           // in the order of their numbers
    RecordsFormat format = RecordsFormat::csv; // which writer the text shows (csv for an empty text)
    // By place in `records`: the identity of the row that made each one,
    // as row_column or "row" gives it; empty where the text does not say.
    std::vector<std::string> made_by;
};

// Records written by to_csv (with or without its byte-order mark, lines
// ended by CR LF or LF), to_tsv or to_jsonl, read back; which one is told
// by the text itself. Every record needs a number above 0 of its own, a
// link that is not empty, a known status and, when it succeeded, a short
// link; a CSV or TSV text needs the header row first (with or without
// row_column), and its fields lose the quote the writer puts before a
// formula (and in TSV their escapes). A refused text fails (kind
// invalid; too_large for a line over 1 MiB, refused before anything is
// parsed) with a readable reason ("line N: ..."). `line` is left empty: it
// depends on the row that shortened the link.
[[nodiscard]] Result<RecordsRead> read_records(std::string_view content);

} // namespace quenmark::records
