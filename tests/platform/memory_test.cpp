// Giving back the memory of a buffer read once.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <unistd.h>

namespace quenmark {
namespace {

// The whole pages within the bytes asked for are given back, the bytes of
// the pages they cover in part are kept, and the answer says where to ask
// again from.
TEST(GiveBackMemory, WholePagesOnly)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::string buffer(8 * page, 'x');
    const std::string_view all(buffer);
    const auto offset = [&](const char* at) { return static_cast<std::size_t>(at - buffer.data()); };
    // Where the buffer's second whole page starts.
    const std::size_t first = (page - reinterpret_cast<std::uintptr_t>(buffer.data()) % page) % page + page;

    EXPECT_EQ(give_back_memory(all.substr(first + 1, page)), 0u); // no whole page in it
    EXPECT_EQ(give_back_memory({}), 0u);
    const std::string_view asked = all.substr(first - 10, 3 * page);
    const std::size_t given = give_back_memory(asked);
    ASSERT_EQ(offset(asked.data()) + given, first + 2 * page);
    EXPECT_EQ(buffer.find_first_not_of('x'), first);
    EXPECT_EQ(buffer.find_last_of('\0'), first + 2 * page - 1);
    EXPECT_EQ(buffer.find_first_not_of('\0', first), first + 2 * page);
}

} // namespace
} // namespace quenmark
