#include "intake/link_file.h"
#include "support/local_https_server.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenmark::intake {
namespace {

using quenmark::test_support::TempDir;

TEST(DecodeLinkFile, Table)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"UTF-8", "a\r\n\xE4\xB8\xAD", "a\r\n中"},
        {"a UTF-8 byte-order mark is dropped", "\xEF\xBB\xBFhttp://a", "http://a"},
        {"not UTF-8: the local code page", "\xD6\xD0\xCE\xC4 x", "中文 x"},
        {"invalid UTF-8 after valid lines keeps everything", "a\r\n\xE4\xB8\xAD\r\n\xFF",
         "a\r\n\xE6\xB6\x93\xEF\xBF\xBD\r\n\xEF\xBF\xBD"}, // decoded as GB18030
        {"UTF-16 little-endian", std::string("\xFF\xFE" "a\0-\0\x2D\x4E", 8), "a-中"},
        {"UTF-16 big-endian", std::string("\xFE\xFF\0a\x4E\x2D", 6), "a中"},
        // Nothing ends the content early; a zero shows where it stood.
        {"UTF-16 with U+0000 and U+001A", std::string("\xFF\xFE" "a\0\0\0b\0\x1A\0c\0", 12), "a␀b\x1A" "c"},
        {"a zero byte", std::string("ab\0cd\n\0", 7), "ab␀cd\n␀"},
        {"Ctrl-Z", "ab\x1A" "cd\nef", "ab\x1A" "cd\nef"},
        {"Ctrl-Z as a second byte", "\xB0\x1A" "c", "\xEF\xBF\xBD\x1A" "c"},
        {"zero after a first byte of the local code page", std::string("a\xB0\0b", 4), "a\xEF\xBF\xBD␀b"},
        {"a zero byte after a byte-order mark", std::string("\xEF\xBB\xBF\0a", 5), "␀a"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_link_file(c.bytes), c.expected) << c.what;
}

// Files of several MiB are decoded a piece at a time; the result must be
// the whole file's, characters of every size falling across the pieces'
// edges, with bytes that are not valid just before line ends.
TEST(DecodeLinkFile, LargeFilesDecodeAsAWhole)
{
    // `pattern` over 1.25 MiB, past the first piece's edge, a growing
    // number of `pad`s after each copy moving the next one's place against
    // the edges. Lines are long, with few bytes that are not valid: iconv
    // under the sanitizers looks at all the input left at each of them.
    const auto repeat = [](std::string_view pattern, std::string_view pad = "x") {
        std::string all;
        for (int i = 0; all.size() < (std::size_t{5} << 18); ++i) {
            all += pattern;
            for (int k = 0; k < i % 5; ++k)
                all += pad;
        }
        return all;
    };
    const auto times = [](std::string_view unit, int count) {
        std::string all;
        for (int i = 0; i < count; ++i)
            all += unit;
        return all;
    };
    const std::string utf8 = repeat(times("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", 40) + "\r\n");
    const std::string ascii = repeat(std::string(300, 'a') + "\xE4\xB8\xAD\r\n");
    const std::string gbk = repeat(times("\xD6\xD0\xCE\xC4", 100) + "\x81\x30\x81\x30\x81\n\xFF\r\n");
    // Long lines of two-byte characters, with and without one byte before
    // them: one of the two has a piece's edge inside a character wherever
    // the edges lie.
    const std::string gbk_pairs = repeat(std::string(400, '\xB0') + "\n");
    // Units holding an LF byte that is no LF (U+0A2D beside U+4E00), a lone
    // surrogate before an LF, a pair before a CR LF.
    std::string le_line(std::string_view("-\0", 2)); // built by appends: GCC 12 at -O3 misreads "-" + text
    le_line += times(std::string_view("\x2D\x0A\x00\x4E", 4), 50);
    le_line += std::string_view("\x3D\xD8\n\0\x3D\xD8\x00\xDE\r\0\n\0", 12);
    std::string be_line(std::string_view("\0-", 2));
    be_line += times(std::string_view("\x4E\x00\x0A\x2D", 4), 50);
    be_line += std::string_view("\xD8\x3D\0\n\xD8\x3D\xDE\x00\0\r\0\n", 12);
    const std::string le = repeat(le_line, std::string_view("x\0", 2));
    const std::string be = repeat(be_line, std::string_view("\0x", 2));
    std::string pairs; // surrogate pairs, with and without one unit before them
    for (int i = 0; i < 200; ++i)
        pairs += std::string("\x3D\xD8\x00\xDE", 4);
    const std::string le_pairs = repeat(pairs + std::string("\n\0", 2), std::string("x\0", 2));
    const struct {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"UTF-8", utf8, utf8},
        {"UTF-8 with a zero byte past the first piece", utf8 + std::string("\0tail", 5), utf8 + "␀tail"},
        {"not UTF-8 for one byte at the end", ascii + "\xFF", text::to_utf8(ascii + "\xFF", text::Encoding::gb18030)},
        {"the local code page", gbk, text::to_utf8(gbk, text::Encoding::gb18030)},
        {"the local code page, long lines", gbk_pairs, text::to_utf8(gbk_pairs, text::Encoding::gb18030)},
        {"the local code page, long lines, moved a byte", "x" + gbk_pairs,
         text::to_utf8("x" + gbk_pairs, text::Encoding::gb18030)},
        {"UTF-16 little-endian", "\xFF\xFE" + le, text::to_utf8(le, text::Encoding::utf16le)},
        {"UTF-16 big-endian", "\xFE\xFF" + be, text::to_utf8(be, text::Encoding::utf16be)},
        {"UTF-16, long lines", "\xFF\xFE" + le_pairs, text::to_utf8(le_pairs, text::Encoding::utf16le)},
        {"UTF-16, long lines, moved a unit", std::string("\xFF\xFEx\0", 4) + le_pairs,
         text::to_utf8(std::string("x\0", 2) + le_pairs, text::Encoding::utf16le)},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(decode_link_file(c.bytes) == c.expected) << c.what;
    // UTF-8 moved against the pieces' edges a byte at a time: for one of
    // the four an edge falls inside a character.
    for (std::size_t shift = 1; shift <= 3; ++shift) {
        std::string moved(shift, 'x');
        moved += utf8;
        EXPECT_TRUE(decode_link_file(moved) == moved) << "UTF-8 moved by " << shift;
    }

    // A stop request gives an empty text, reading no further.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(decode_link_file(std::string(gbk), stop.get_token()), "");
}

TEST(SplitLinkLines, Table)
{
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\n\nb", {"a", "", "b"}},
        {"a\r\r\nb", {"a\r", "b"}},
        {"", {}},
        {"\n", {""}},
        {"a\rb", {"a\rb"}},
        // A stray first byte before the line end does not hide it.
        {"a\xB0\r\nb\xB0\nc", {"a\xB0", "b\xB0", "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_link_lines(c.text), c.expected) << ::testing::PrintToString(c.text);
}

TEST(ReadLinkFile, OnlyRegularFilesWithinTheLimit)
{
    TempDir dir;
    const auto regular = dir.write("links.txt", "http://a\r\n");
    EXPECT_EQ(read_link_file(regular).status, FileStatus::ok);
    EXPECT_EQ(read_link_file(regular).bytes, "http://a\r\n");

    EXPECT_EQ(read_link_file((dir.path() / "missing").string()).status, FileStatus::unreadable);
    EXPECT_EQ(read_link_file(dir.path().string()).status, FileStatus::not_regular);
    EXPECT_EQ(read_link_file("/dev/zero").status, FileStatus::not_regular);

    // A FIFO with no writer would block an ordinary open for good.
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_link_file(fifo).status, FileStatus::not_regular);

    // A sparse file one byte over the limit.
    const auto big = dir.path() / "big";
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, max_link_file_bytes + 1), 0);
    close(fd);
    const LinkFile too_large = read_link_file(big);
    EXPECT_EQ(too_large.status, FileStatus::too_large);
    EXPECT_TRUE(too_large.bytes.empty());
}

} // namespace
} // namespace quenmark::intake
