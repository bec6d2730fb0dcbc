// Records read back from the files the writers make: what --retry takes.
#include "records/records.h"

#include <gtest/gtest.h>

namespace quenmark::records {
namespace {

using shorten::RecordState;

const text::Text chinese = "\xD6\xD0\xCE\xC4"; // 中文, local text

std::vector<LinkRecord> sample()
{
    return {
        {.number = 1, .link = "http://a.example/?q=1,2", .state = RecordState::succeeded,
         .short_link = "https://s.example/AAAA", .status = 200, .attempts = 1},
        {.number = 3, .link = "http://a.example/\"quoted\"/" + chinese, .state = RecordState::failed,
         .reason = "HTTP 500, \"busy\"", .status = 500, .attempts = 2},
        {.number = 7, .link = "http://a.example/7", .state = RecordState::unreached},
    };
}

TEST(ReadRecords, GivesBackWhatEachWriterWrote)
{
    struct Case {
        const char* name;
        std::string content;
        bool keeps_answer_figures; // only JSON lines hold the status and attempts
    };
    const std::vector<LinkRecord> written = sample();
    const std::vector<Case> cases = {
        {"csv with BOM and CR LF", to_csv(written), false},
        {"csv, LF", to_csv(written, false, "\n"), false},
        {"tsv", to_tsv(written), false},
        {"jsonl", to_jsonl(written), true},
    };
    for (const Case& c : cases) {
        const RecordsRead read = read_records(c.content);
        ASSERT_FALSE(read.error) << c.name << ": " << *read.error;
        ASSERT_EQ(read.records.size(), written.size()) << c.name;
        for (std::size_t i = 0; i < written.size(); ++i) {
            const LinkRecord& got = read.records[i];
            EXPECT_EQ(got.number, written[i].number) << c.name;
            EXPECT_EQ(got.link, written[i].link) << c.name;
            EXPECT_EQ(got.state, written[i].state) << c.name;
            EXPECT_EQ(got.short_link, written[i].short_link) << c.name;
            EXPECT_EQ(got.reason, written[i].reason) << c.name;
            EXPECT_EQ(got.status, c.keeps_answer_figures ? written[i].status : 0) << c.name;
            EXPECT_EQ(got.attempts, c.keeps_answer_figures ? written[i].attempts : 0) << c.name;
        }
    }
}

TEST(ReadRecords, AQuotedFieldMaySpanLines)
{
    std::vector<LinkRecord> written = sample();
    written[1].reason = "first line\r\nsecond, line";
    const RecordsRead read = read_records(to_csv(written) + to_csv_row({.number = 9, .link = "http://z/"}));
    ASSERT_FALSE(read.error) << *read.error;
    ASSERT_EQ(read.records.size(), 4u);
    EXPECT_EQ(read.records[1].reason, "first line\r\nsecond, line");
    EXPECT_EQ(read.records[3].number, 9);
}

TEST(ReadRecords, PutsRecordsInTheOrderOfTheirNumbers)
{
    std::vector<LinkRecord> written = sample();
    std::swap(written[0], written[2]);
    const RecordsRead read = read_records(to_jsonl(written));
    ASSERT_FALSE(read.error);
    ASSERT_EQ(read.records.size(), 3u);
    EXPECT_EQ(read.records[0].number, 1);
    EXPECT_EQ(read.records[2].number, 7);
}

TEST(ReadRecords, AnEmptyTextHoldsNoRecords)
{
    for (const std::string& content : std::vector<std::string>{"", "\n\n", to_csv({}), to_tsv({})}) {
        const RecordsRead read = read_records(content);
        EXPECT_FALSE(read.error) << content;
        EXPECT_TRUE(read.records.empty());
    }
}

TEST(ReadRecords, RefusesWhatNoWriterMakesWithAReason)
{
    const std::string header = to_csv({}, false);
    const std::string tsv_header = to_tsv({});
    struct Case {
        std::string content;
        std::string reason; // a part of the message
    };
    const std::vector<Case> cases = {
        {"number,link\r\n1,http://a/\r\n", "line 1: not the header row"},
        {header + "1,http://a/,,失败\r\n", "line 2: 4 fields"},
        {header + "0,http://a/,,失败,x\r\n", "line 2: the number"},
        {header + "01,http://a/,,失败,x\r\n", "line 2: the number"},
        {header + "-3,http://a/,,失败,x\r\n", "line 2: the number"},
        {header + "1234567890,http://a/,,失败,x\r\n", "line 2: the number"},
        {header + "1,http://a/,,gone,x\r\n", "line 2: an unknown status"},
        {header + "1,http://a/,,成功,\r\n", "line 2: a link that succeeded has no short link"},
        {header + "1,,,失败,x\r\n", "line 2: the link is empty"},
        {header + "1,\"http://a/\nb\",,失败,x\r\n", "line 2: a link holds a line break"},
        {header + "1,\"http://a/,,失败,x\r\n", "line 2: a quoted field is not closed"},
        {header + "1,http://a/\"x\",,失败,x\r\n", "line 2: a quote inside"},
        {header + "1,\"http://a/\"x,,失败,x\r\n", "line 2: a stray character"},
        {header + "1,http://a/\xFF,,失败,x\r\n", "line 2: a field is not UTF-8"},
        {header + "2,http://a/,,失败,x\r\n2,http://b/,,失败,x\r\n", "entry 2 appears twice"},
        {tsv_header + "1\thttp://a/\t\t失败\r\n", "line 2: 4 fields"},
        {"{\"number\":1,\"link\":\"http://a/\",\"status\":\"ok\",\"short_link\":\"https://s/1\"}\n[1]\n",
         "line 2: not a JSON object"},
        {"{\"number\":1,\"link\":\"http://a/\",\"status\":\"ok\",\"short_link\":\"https://s/1\"}\n{\"number\":1,",
         "line 2: not a JSON object"},
        {"{\"link\":\"http://a/\",\"status\":\"failed\"}\n", "line 1: number, link and status are needed"},
        {"{\"number\":\"1\",\"link\":\"http://a/\",\"status\":\"failed\"}\n", "line 1: number, link and status"},
        {"{\"number\":4294967297,\"link\":\"http://a/\",\"status\":\"failed\"}\n", "line 1: number, link and status"},
        {"{\"number\":1,\"link\":\"http://a/\",\"status\":\"failed\",\"attempts\":-1}\n", "line 1: number, link"},
        {"{\"number\":1,\"link\":\"http://a/\",\"status\":\"done\"}\n", "line 1: an unknown status"},
        {"{\"number\":1,\"link\":\"http://a/\",\"status\":\"failed\",\"x\":" + std::string(100000, '[')
             + std::string(100000, ']') + "}\n",
         "line 1: nested deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        const RecordsRead read = read_records(c.content);
        ASSERT_TRUE(read.error) << c.content;
        EXPECT_NE(read.error->find(c.reason), std::string::npos) << c.content << " gave: " << *read.error;
        EXPECT_TRUE(read.records.empty());
    }
}

} // namespace
} // namespace quenmark::records
