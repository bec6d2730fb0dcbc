// The user's services file as a person sets it up in a window: each row as
// a handful of fields, written back as the file's JSON text, checked by the
// same reader that later reads it, and stored privately and atomically.
#pragma once

#include "services/services_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenmark::services {

// How a row of the settings is written to the file.
enum class RowKind {
    built_in, // the build's own row: left out of the file
    preset,   // written from the fields of RowSettings
    kept,     // written exactly as `source` (a template, or a built-in interface at a host of the user's)
};

// One row as a person sets it.
struct RowSettings {
    int number = 0; // 1..6
    RowKind kind = RowKind::built_in;
    Preset preset = Preset::plain;
    std::string caption; // UTF-8
    std::string address; // base_url; for Preset::plain the URL template holding {url}
    // yourls: the signature, or the password when the file gives a username;
    // shlink, kutt: the API key; plain: unused. A secret with `env` set is
    // written as {"env": NAME}; clear `env` to write `value` instead.
    Secret secret;
    int max_parallel = 1;
    // Links the row shortened before are answered from the history; off is
    // written as "reuse": false, on leaves the member out. A built-in row
    // (not in the file) always reuses.
    bool reuse = true;
    // The row as the file wrote it (JSON text); empty for a row not in the
    // file. A preset row keeps the members the fields above do not cover
    // (tooltip, ca_file, timeout_s, extra_fields, username, failure_tag)
    // while its preset stays the same.
    std::string source;
};

// The settings of a row the file describes: its fields for a preset row,
// RowKind::kept for any other form.
[[nodiscard]] RowSettings settings_of(const RowDescription& row);

// The services file's text for `rows`, in number order, 2-space indented
// UTF-8: built-in rows left out, kept rows as their `source` (with "reuse"
// as `reuse` says), preset rows from their fields. A preset row's failure_tag is the one its source had,
// or the preset's name ("shlink") for a new row or one whose tag was the
// name of the preset it had before.
[[nodiscard]] std::string render_services(const std::vector<RowSettings>& rows);

// The field of RowSettings a problem is about.
enum class Field { caption, address, secret, max_parallel, other };

struct RowProblem {
    int number = 0;
    Field field = Field::other;
    std::string problem;    // as parse_services words it; no secret in it
    std::string problem_zh; // the same in Chinese, for the window
};

struct RowCheck {
    std::optional<RowDescription> row; // set when the row reads; none for a built-in row
    std::optional<RowProblem> problem; // set when it does not: the first problem
    std::vector<RowProblem> problems;  // every problem, one a field, the first included
};

// Reads `row` as parse_services would read it from a file at `file` (which
// anchors a relative ca_file), with `environment` for {"env"} secrets. A
// row that does not read is checked again with each field found wrong put
// right, so that every field's problem is found, not only the first.
[[nodiscard]] RowCheck check_row(const RowSettings& row, std::string_view file,
                                 const Environment& environment = process_environment());

struct SaveResult {
    std::vector<RowProblem> problems; // every problem of the rows that do not read, in number order
    std::string error;                // why the file could not be written
    std::vector<RowDescription> rows; // the rows of the file written

    [[nodiscard]] bool ok() const { return problems.empty() && error.empty(); }
};

// Checks every row of `rows`; when all read, writes render_services(rows)
// to `path` (write_file: mode 0600, missing folders made private; the
// user's own file, user_services_path, only into a config folder of the
// user's own, as write_file's own_folder says) and gives back the rows it
// holds. Writes nothing while any row has a problem. An
// empty `path` (a user without a home: user_services_path) is an error
// naming the variables.
[[nodiscard]] SaveResult save_services(const std::vector<RowSettings>& rows, const std::string& path,
                                       const Environment& environment = process_environment());

} // namespace quenmark::services
