#include "shorten/command.h"

#include "shorten/links.h"

namespace quenmark::shorten {

BatchInput batch_for(const Catalogue& catalogue, int service, std::string_view box_text, bool pause)
{
    BatchInput input;
    input.pause = pause;
    if (service >= 1 && service <= static_cast<int>(catalogue.size()))
        input.row = catalogue[static_cast<std::size_t>(service - 1)];
    // With no service chosen the links are still shaped as the default row
    // would shape them, and no batch starts.
    input.entries = batch_entries(box_text, input.row.number == 0 ? LinkForm::scheme_added : input.row.link_form);
    return input;
}

} // namespace quenmark::shorten
