// The cleaning of outside text on arbitrary bytes and secrets: the result
// is always one line of visible UTF-8 within the limit, and a secret given
// any way that leaves it readable never survives it; an HTML page's message
// is one line.
#include "check.h"
#include "text/clean.h"
#include "text/encoding.h"
#include "text/html.h"

#include <cstdint>
#include <string>

using namespace quenmark::text;

namespace {

// Whether cleaning leaves every character of `s` in place.
bool all_visible(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = next_code_point(s, i);
        if (is_hidden_character(cp) || is_blank_character(cp))
            return false;
    }
    return true;
}

} // namespace

// Input: the secret, a zero byte, then the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string secret = split == std::string::npos ? std::string() : input.substr(0, split);
    const std::string raw = split == std::string::npos ? input : input.substr(split + 1);

    const std::string shown = clean_text(raw, {secret});
    check(is_valid_utf8(shown));
    std::size_t chars = 0;
    char32_t previous = 0;
    for (std::size_t i = 0; i < shown.size(); ++chars) {
        const char32_t cp = next_code_point(shown, i);
        check(!is_hidden_character(cp));
        check(!is_blank_character(cp) || (cp == ' ' && previous != ' '));
        previous = cp;
    }
    check(chars <= shown_chars);
    check(shown.empty() || (shown.front() != ' ' && shown.back() != ' '));
    // Stars, the ellipsis and dropped characters aside, the secret is gone.
    if (!secret.empty() && all_visible(secret) && secret.find('*') == std::string::npos
        && secret.find("\xE2\x80\xA6") == std::string::npos)
        check(shown.find(secret) == std::string::npos);

    // An HTML page's message, on the same bytes: one line, blanks made one
    // space, the ends trimmed.
    const std::string message = html_message(raw);
    check(message.find_first_of("\t\r\n\f") == std::string::npos);
    check(message.find("  ") == std::string::npos);
    check(message.empty() || (message.front() != ' ' && message.back() != ' '));
    return 0;
}
