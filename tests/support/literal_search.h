// The searches' rule spelled out literally, for differential checks of the
// text library: compare at each place, then step one character (a UTF-8
// lead byte with the continuation bytes it calls for that follow it; one
// byte for anything else).
#pragma once

#include <string_view>

namespace quenmark::test_support {

// Bytes of the character at `i`, counted the long way.
inline std::size_t literal_character_size(std::string_view s, std::size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t wanted = 1;
    if (b >= 0xF0 && b <= 0xF7)
        wanted = 4;
    else if (b >= 0xE0 && b <= 0xEF)
        wanted = 3;
    else if (b >= 0xC0 && b <= 0xDF)
        wanted = 2;
    std::size_t size = 1;
    while (size < wanted && i + size < s.size() && static_cast<unsigned char>(s[i + size]) >= 0x80
           && static_cast<unsigned char>(s[i + size]) <= 0xBF)
        ++size;
    return size;
}

// 1-based position of the first match of `needle` from byte `from`, or -1.
inline int literal_find(std::string_view s, std::string_view needle, std::size_t from, bool ignore_case)
{
    const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = from; i < s.size() && s.size() - i >= needle.size(); i += literal_character_size(s, i)) {
        bool equal = true;
        for (std::size_t k = 0; k < needle.size() && equal; ++k)
            equal = ignore_case ? fold(s[i + k]) == fold(needle[k]) : s[i + k] == needle[k];
        if (equal)
            return static_cast<int>(i) + 1;
    }
    return -1;
}

} // namespace quenmark::test_support
