#include "platform/result.h"

#include <array>
#include <string_view>

namespace quenmark {
namespace {

constexpr std::array<std::string_view, 13> names = {
    "",         "timeout", "connect", "tls",          "too_large", "aborted", "redirect",
    "protocol", "service", "rate_limited", "invalid", "unsafe", "io",
};

} // namespace

const char* error_kind_name(ErrorKind kind)
{
    const auto index = static_cast<std::size_t>(kind);
    return index < names.size() ? names[index].data() : "";
}

ErrorKind error_kind_from_name(std::string_view name)
{
    for (std::size_t i = 1; i < names.size(); ++i) {
        if (names[i] == name)
            return static_cast<ErrorKind>(i);
    }
    return ErrorKind::none;
}

} // namespace quenmark
