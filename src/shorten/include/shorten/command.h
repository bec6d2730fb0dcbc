// What a click on Shorten asks for.
#pragma once

#include "shorten/batch.h"

namespace quenmark::shorten {

// The batch for the long-link box's text `box_text` through service
// `service` (1..6; 0 when no radio button is checked): the box's entries,
// trimmed and shaped as that row wants them (with "http://" put before a
// link without a scheme when none is chosen), with `pause` for 使用延迟.
// The row's number is 0 when no service is chosen: then there is nothing
// to send.
[[nodiscard]] BatchInput batch_for(const Catalogue& catalogue, int service, std::string_view box_text,
                                   bool pause);

} // namespace quenmark::shorten
