#include "platform/memory.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace quenmark {

std::size_t give_back_memory(std::string_view bytes)
{
    static const long page_size = ::sysconf(_SC_PAGESIZE);
    if (page_size <= 0 || bytes.empty())
        return 0;
    const auto page = static_cast<std::uintptr_t>(page_size);
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t end = (begin + bytes.size()) / page * page;
    if (first >= end || ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED) != 0)
        return 0;
    return end - begin;
}

} // namespace quenmark
