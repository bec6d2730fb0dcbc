// Decoding and URL encoding: whatever comes in, a decoded text is UTF-8
// (and a UTF-8 prefix holds no zero byte), and percent-decoding
// url_encode's output gives back the input.
#include "check.h"
#include "text/encoding.h"

#include <cstdint>
#include <string>

using namespace quenmark::text;

namespace {

std::string percent_decode(std::string_view s)
{
    const auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%') {
            check(i + 2 < s.size());
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string prefix = utf8_prefix(bytes);
    check(prefix.find('\0') == std::string::npos);
    check(is_valid_utf8(prefix));
    for (const Encoding from : {Encoding::gb18030, Encoding::utf16le, Encoding::utf16be})
        check(is_valid_utf8(to_utf8(bytes, from)));

    std::string text(bytes);
    std::erase(text, '\0'); // a text never holds one
    const std::string encoded = url_encode(text, true);
    for (const char c : encoded) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                           || std::string_view("-._'()*%+").find(c) != std::string_view::npos;
        check(plain);
    }
    check(percent_decode(encoded) == text);
    check(base64_encode(bytes).size() == (bytes.size() + 2) / 3 * 4);
    return 0;
}
