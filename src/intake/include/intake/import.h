// The link import: a file's lines appended to the long-link box, with the
// optional duplicate filter.
#pragma once

#include "text/text.h"

#include <cstdint>
#include <stop_token>

namespace quenmark::intake {


// What an import is given, copied when it starts.
struct ImportInput {
    std::string path;          // the file name's bytes, as the system spells it
    std::string box;           // the long-link box's text as the import starts (read by the filter only)
    bool filter = false;       // 导入过滤: skip blank lines and links already in the box
    bool open_line = false;    // the box's last line has no line end: start a new line
};

// Why a file was not imported at all.
enum class Refusal {
    too_large, // over 64 MiB
    long_line, // a line over 1 MiB: no link list
};

// Where an import reports, from its thread.
class ImportSink {
public:
    // Appends `lines` (each ended by CR LF) to the long-link box.
    virtual void append(std::string lines) = 0;
    // Returns once every append so far is shown.
    virtual void wait_shown() = 0;
    // The file was not imported, for `why`.
    virtual void refused(Refusal why) = 0;
    // With the filter on, the import ended having skipped `skipped`
    // duplicate links (blank lines not counted).
    virtual void filtered(std::int32_t skipped) = 0;
    // `done` of the file's `total` lines have been appended or skipped:
    // now and then while the import goes on, and once at its end.
    virtual void progress(std::size_t /*done*/, std::size_t /*total*/) {}

protected:
    ~ImportSink() = default;
};

struct ImportOptions {
    // Lines go to the box in appends of about this size, at most two of
    // them waiting to be shown at a time, so the box fills visibly and the
    // window stays responsive.
    std::size_t append_bytes = 128 * 1024;
};

// Imports the file at `input.path` into the long-link box: every line is
// appended followed by CR LF, after a CR LF first when input.open_line.
// With the filter on, blank lines and duplicates (as filter_link_lines
// decides them against input.box) are skipped, and the count of duplicates
// is reported at the end. A path that names no
// readable regular file imports nothing. A file over 64 MiB, or one with a
// line over 1 MiB, is refused whole. A stop request ends the import within
// moments, in any phase.
void import_links(const ImportInput& input, ImportSink& sink, std::stop_token stop,
                  const ImportOptions& options = {});

} // namespace quenmark::intake
