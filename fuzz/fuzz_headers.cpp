// Header normalisation on arbitrary texts.
#include "check.h"
#include "http/headers.h"

#include <cstdint>
#include <string>

using namespace quenmark::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    std::erase(input, '\0');

    const std::string normalised = normalise_headers(input);
    check(normalised.size() <= input.size());
    // Every line has a colon, and no CR LF (at a character start) ends the
    // text: joining the lines gives it back.
    std::string joined;
    for (const std::string& line : quenmark::text::split_text(normalised, "\r\n")) {
        check(quenmark::text::find_text(line, ":") != -1);
        joined += (joined.empty() ? "" : "\r\n") + line;
    }
    check(joined == normalised);

    return 0;
}
