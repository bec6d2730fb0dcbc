// Records read back from the files the writers make: what --retry takes.
#include "records/records.h"

#include <gtest/gtest.h>

namespace quenmark::records {
namespace {

using shorten::RecordState;

const std::string chinese = "中文";

std::vector<LinkRecord> sample()
{
    return {
        {.number = 1, .link = "http://a.example/?q=1,2", .state = RecordState::succeeded,
         .short_link = "https://s.example/AAAA", .status = 200, .attempts = 1},
        {.number = 3, .link = "http://a.example/\"quoted\"/" + chinese, .state = RecordState::failed,
         .reason = "HTTP 500, \"busy\"", .error = ErrorKind::service, .status = 500, .attempts = 2},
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
        const Result<RecordsRead> read = read_records(c.content);
        ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().reason;
        ASSERT_EQ(read->records.size(), written.size()) << c.name;
        for (std::size_t i = 0; i < written.size(); ++i) {
            const LinkRecord& got = read->records[i];
            EXPECT_EQ(got.number, written[i].number) << c.name;
            EXPECT_EQ(got.link, written[i].link) << c.name;
            EXPECT_EQ(got.state, written[i].state) << c.name;
            EXPECT_EQ(got.short_link, written[i].short_link) << c.name;
            EXPECT_EQ(got.reason, written[i].reason) << c.name;
            EXPECT_EQ(got.status, c.keeps_answer_figures ? written[i].status : 0) << c.name;
            EXPECT_EQ(got.attempts, c.keeps_answer_figures ? written[i].attempts : 0) << c.name;
            EXPECT_EQ(got.error, c.keeps_answer_figures ? written[i].error : ErrorKind::none) << c.name;
        }
    }
    // JSON lines say what kind of failure a link met, and only for a failure.
    const std::string jsonl = to_jsonl(written);
    EXPECT_NE(jsonl.find("\"attempts\":2,\"error\":\"service\"}"), std::string::npos) << jsonl;
    EXPECT_EQ(jsonl.find("\"error\""), jsonl.rfind("\"error\""));
}

// JSON lines hold no character that acts on a terminal or reads other than
// it is, and give back the very same texts.
TEST(ReadRecords, JsonLinesEscapeEveryHiddenCharacter)
{
    const LinkRecord written{.number = 1,
                             .link = "http://a.example/invoice-\xE2\x80\xAEgpj.exe\x7F\xC2\x9B" "2J\xE2\x80\xA8"
                                     "\xF3\xA0\x80\x81" + chinese,
                             .state = RecordState::failed,
                             .reason = "\x1B]0;PWNED\x07\x1B[2J"};
    const std::string line = to_jsonl_line(written);
    for (const std::string raw : {"\xE2\x80\xAE", "\x7F", "\xC2\x9B", "\xE2\x80\xA8", "\xF3\xA0", "\x1B", "\x07"})
        EXPECT_EQ(line.find(raw), std::string::npos) << line;
    for (const std::string escaped : {"\\u202e", "\\u007f", "\\u009b", "\\u2028", "\\udb40\\udc01", "\\u001b"})
        EXPECT_NE(line.find(escaped), std::string::npos) << escaped << " in " << line;
    EXPECT_NE(line.find(chinese), std::string::npos) << "other characters stay as they are";
    const Result<RecordsRead> read = read_records(line);
    ASSERT_TRUE(read.ok()) << read.error().reason;
    ASSERT_EQ(read->records.size(), 1u);
    EXPECT_EQ(read->records[0].link, written.link);
    EXPECT_EQ(read->records[0].reason, written.reason);
}

// A link the history answered, and one an earlier line had, say so in JSON
// lines (the table in their reason).
TEST(ReadRecords, AReusedOrRepeatedRecordIsMarkedInJsonLines)
{
    std::vector<LinkRecord> written = sample();
    written.push_back({.number = 8, .link = "http://a.example/8", .state = RecordState::succeeded,
                       .short_link = "https://s.example/BBBB", .reason = "已在历史中", .reused = true});
    written.push_back({.number = 9, .link = "http://a.example/?q=1,2", .state = RecordState::succeeded,
                       .short_link = "https://s.example/AAAA", .reason = "与第 1 条相同", .repeat_of = 1});
    const std::string jsonl = to_jsonl(written);
    EXPECT_EQ(jsonl.find("reused"), jsonl.rfind("reused")) << jsonl;
    EXPECT_EQ(jsonl.find("repeat_of"), jsonl.rfind("repeat_of")) << jsonl;
    EXPECT_NE(to_jsonl_line(written[3]).find(",\"reused\":true}"), std::string::npos) << to_jsonl_line(written[3]);
    EXPECT_NE(to_jsonl_line(written[4]).find(",\"repeat_of\":1}"), std::string::npos) << to_jsonl_line(written[4]);
    for (const std::string& content : {jsonl, to_csv(written), to_tsv(written)}) {
        const Result<RecordsRead> read = read_records(content);
        ASSERT_TRUE(read.ok()) << read.error().reason;
        ASSERT_EQ(read->records.size(), 5u);
        EXPECT_EQ(read->records[3].reused, content == jsonl);
        EXPECT_EQ(read->records[3].state, RecordState::succeeded);
        EXPECT_FALSE(read->records[0].reused);
        EXPECT_EQ(read->records[4].repeat_of, content == jsonl ? 1 : 0);
        EXPECT_EQ(read->records[4].reason, "与第 1 条相同");
    }
}

// A spreadsheet opening the table must not run a field as a formula, and
// --retry must still read back exactly what was written.
TEST(ReadRecords, AFormulaFieldIsWrittenAfterAQuoteAndReadBackWithoutIt)
{
    struct Case {
        std::string value;
        std::string csv; // the field in a CSV row
        bool guarded;    // a quote in front
        bool tsv_plain;  // TSV writes it without escapes (it holds no TAB or CR)
    };
    const std::vector<Case> cases = {
        {"=HYPERLINK(\"http://evil.example/\",\"open\")", "\"'=HYPERLINK(\"\"http://evil.example/\"\",\"\"open\"\")\"",
         true, true},
        {"+1+2", "'+1+2", true, true},
        {"-2+3", "'-2+3", true, true},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)", true, true},
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0", true, true},
        {"\t=1+1", "'\t=1+1", true, false},
        {"\r=1+1", "\"'\r=1+1\"", true, false},
        {"'=not a formula", "''=not a formula", true, true}, // comes back with its own quote
        {"''+two quotes", "'''+two quotes", true, true},
        {"'plain", "'plain", false, true},
        {"a=1", "a=1", false, true},
    };
    for (const Case& c : cases) {
        const std::vector<LinkRecord> written = {
            {.number = 1, .link = c.value, .state = RecordState::failed, .reason = c.value},
            {.number = 2, .link = "http://a.example/2", .state = RecordState::succeeded, .short_link = c.value},
        };
        EXPECT_EQ(to_csv_row(written[0]), "1," + c.csv + ",,失败," + c.csv + "\r\n") << c.value;
        const std::string field = (c.guarded ? "'" : "") + c.value;
        if (c.tsv_plain) {
            EXPECT_EQ(to_tsv_row(written[0]), "1\t" + field + "\t\t失败\t" + field + "\n") << c.value;
        }
        const std::string tsv = to_tsv(written);
        const std::string csv = to_csv(written);

        for (const std::string& content :
             {csv, to_csv(written, false, "\n"), tsv, to_jsonl(written)}) {
            const Result<RecordsRead> read = read_records(content);
            ASSERT_TRUE(read.ok()) << c.value << ": " << read.error().reason;
            ASSERT_EQ(read->records.size(), 2u);
            EXPECT_EQ(read->records[0].link, c.value) << content;
            EXPECT_EQ(read->records[0].reason, c.value) << content;
            EXPECT_EQ(read->records[1].short_link, c.value) << content;
        }
    }
    // JSON lines are no table: a value stays as it is.
    EXPECT_NE(to_jsonl_line({.number = 1, .link = "=1+2", .state = RecordState::unreached}).find("\"link\":\"=1+2\""),
              std::string::npos);
}

// TSV gives back every field byte for byte: a tab, CR or LF would end the
// field or its line, so each is escaped, and so is the backslash.
TEST(ReadRecords, TsvEscapesWhatWouldEndAFieldAndReadsItBack)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        // the link, as TSV writes it
        {"http://a.example/a\tb", "http://a.example/a\\tb"},
        {"http://a.example/a\rb", "http://a.example/a\\rb"},
        {"http://a.example/\\t",
         "http://a.example/\\\\t"}, // a backslash and a t stay two characters
        {"http://a.example/a\\b", "http://a.example/a\\\\b"},
        {"http://a.example/end\\", "http://a.example/end\\\\"},
        {"\thttp://a.example/", "'\\thttp://a.example/"}, // a formula's start: the quote first
    };
    for (const auto& [link, field] : cases) {
        const LinkRecord written = {
            .number = 1, .link = link, .state = RecordState::failed, .reason = "one\ntwo"};
        EXPECT_EQ(to_tsv_row(written), "1\t" + field + "\t\t失败\tone\\ntwo\n") << link;
        const Result<RecordsRead> read = read_records(to_tsv({written}));
        ASSERT_TRUE(read.ok()) << link << ": " << read.error().reason;
        ASSERT_EQ(read->records.size(), 1u);
        EXPECT_EQ(read->records[0].link, link);
        EXPECT_EQ(read->records[0].reason, "one\ntwo");
    }
    // A backslash before any other character stands for itself, as in a
    // file written before the escapes.
    const Result<RecordsRead> read =
        read_records(to_tsv({}) + "1\thttp://a.example/\\x\\\t\t失败\tx\n");
    ASSERT_TRUE(read.ok()) << read.error().reason;
    EXPECT_EQ(read->records.at(0).link, "http://a.example/\\x\\");
}

// A result may name the row that made each record: a sixth column in a
// table, "row" in JSON lines. A text that does not say reads as before.
TEST(ReadRecords, TheRowThatMadeEachRecordComesBack)
{
    const std::vector<LinkRecord> written = sample();
    const std::vector<std::string> rows = {"builtin:1@a.example",
                                           "template POST https://b.example/a,\"b\"\t", ""};
    std::string csv = csv_header(true, "\r\n", true);
    std::string tsv = tsv_header(true);
    std::string jsonl;
    for (std::size_t i = 0; i < written.size(); ++i) {
        csv += to_csv_row(written[i], "\r\n", rows[i]);
        tsv += to_tsv_row(written[i], rows[i]);
        jsonl += to_jsonl_line(written[i], {{"row", rows[i]}});
    }
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "\xEF\xBB\xBF序号,长链接,短链接,状态,原因,服务标识\r");
    for (const std::string& content : {csv, tsv, jsonl}) {
        const Result<RecordsRead> read = read_records(content);
        ASSERT_TRUE(read.ok()) << read.error().reason << " in:\n" << content;
        ASSERT_EQ(read->records.size(), written.size());
        EXPECT_EQ(read->made_by, rows) << content;
        EXPECT_EQ(read->records[1].link, written[1].link);
    }
    for (const std::string& content : {to_csv(written), to_tsv(written), to_jsonl(written)}) {
        const Result<RecordsRead> read = read_records(content);
        ASSERT_TRUE(read.ok()) << read.error().reason;
        EXPECT_EQ(read->made_by, std::vector<std::string>(written.size())) << content;
    }
    // Sorted with their records.
    const Result<RecordsRead> read = read_records(to_jsonl_line(written[2], {{"row", "late"}}) +
                                                  to_jsonl_line(written[0], {{"row", "early"}}));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->made_by, (std::vector<std::string>{"early", "late"}));
    EXPECT_FALSE(read_records(tsv_header(true) + "1\thttp://a/\t\t失败\tx\n").ok())
        << "5 fields under 6 names";
}

TEST(ReadRecords, ALineOfExactly1MiBIsRead)
{
    const std::string line = "1,http://a/,,失败,";
    const std::string at_limit = line + std::string((1 << 20) - line.size(), 'r');
    const Result<RecordsRead> read = read_records(to_csv({}) + at_limit + "\r\n");
    ASSERT_TRUE(read.ok()) << read.error().reason;
    EXPECT_EQ(read->records.at(0).reason.size(), (1u << 20) - line.size());
    EXPECT_FALSE(read_records(to_csv({}) + at_limit + "r\r\n").ok());
}

TEST(ReadRecords, AQuotedFieldMaySpanLines)
{
    std::vector<LinkRecord> written = sample();
    written[1].reason = "first line\r\nsecond, line";
    const Result<RecordsRead> read = read_records(to_csv(written) + to_csv_row({.number = 9, .link = "http://z/"}));
    ASSERT_TRUE(read.ok()) << read.error().reason;
    ASSERT_EQ(read->records.size(), 4u);
    EXPECT_EQ(read->records[1].reason, "first line\r\nsecond, line");
    EXPECT_EQ(read->records[3].number, 9);
}

TEST(ReadRecords, PutsRecordsInTheOrderOfTheirNumbers)
{
    std::vector<LinkRecord> written = sample();
    std::swap(written[0], written[2]);
    const Result<RecordsRead> read = read_records(to_jsonl(written));
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read->records.size(), 3u);
    EXPECT_EQ(read->records[0].number, 1);
    EXPECT_EQ(read->records[2].number, 7);
}

TEST(ReadRecords, AnEmptyTextHoldsNoRecords)
{
    for (const std::string& content : std::vector<std::string>{"", "\n\n", to_csv({}), to_tsv({})}) {
        const Result<RecordsRead> read = read_records(content);
        EXPECT_TRUE(read.ok()) << content;
        EXPECT_TRUE(read->records.empty());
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
        {"{\"number\":1,\"link\":\"http://a/\",\"status\":\"ok\",\"short_link\":\"https://s/1\",\"reused\":1}\n",
         "line 1: reused must be true or false"},
        {"{\"number\":1,\"link\":\"http://a/\",\"status\":\"failed\",\"x\":" + std::string(100000, '[')
             + std::string(100000, ']') + "}\n",
         "line 1: nested deeper than 64 levels"},
        {header + "1,http://a/" + std::string(1 << 20, 'x') + ",,失败,x\r\n", "line 2: over 1 MiB"},
        {tsv_header + "1\thttp://a/" + std::string(1 << 20, 'x') + "\t\t失败\tx\n", "line 2: over 1 MiB"},
        {"{\"number\":1,\"link\":\"http://a/" + std::string(1 << 20, 'x') + "\",\"status\":\"failed\"}\n",
         "line 1: over 1 MiB"},
    };
    for (const Case& c : cases) {
        const Result<RecordsRead> read = read_records(c.content);
        ASSERT_FALSE(read.ok()) << c.content;
        EXPECT_NE(read.error().reason.find(c.reason), std::string::npos) << c.content << " gave: " << read.error().reason;
    }
}

} // namespace
} // namespace quenmark::records
