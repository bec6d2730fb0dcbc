// The text of the main window's two boxes, kept when the window closes and
// put back at its next start, so that no key or close loses what the user
// typed or what a batch gave back.
#pragma once

#include "platform/paths.h"
#include "platform/result.h"

#include <string>

namespace quenmark::settings {

struct KeptBoxes {
    std::string long_links;  // the long-link box (UTF-8)
    std::string short_links; // the short-link box (UTF-8)

    bool operator==(const KeptBoxes&) const = default;
};

// boxes.json in data_folder(), beside the history; fails as data_folder
// does.
[[nodiscard]] Result<std::string> kept_boxes_file(const Environment& environment = process_environment());

// With `keep`, writes `boxes` whole through the atomic writer, mode 0600,
// the data folder made private when missing; two empty boxes make no file
// where there was none. Without `keep` (the history turned off) nothing is
// kept: a file kept before is emptied, and none is made. Fails as
// data_folder or write_file do.
[[nodiscard]] Status keep_boxes(const KeptBoxes& boxes, bool keep,
                                const Environment& environment = process_environment());

// The boxes the last keep_boxes kept. Never fails: no file, an empty or
// damaged one, or no data folder give two empty boxes, and a member that is
// missing or not a text an empty box.
[[nodiscard]] KeptBoxes read_kept_boxes(const Environment& environment = process_environment());

} // namespace quenmark::settings
