// The history file: what goes in comes back, the substring filter and its
// index stay in step through removal, two writers share the file, and a
// file that cannot serve says why.
#include "history/store.h"
#include "support/local_https_server.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quenmark::history {
namespace {

namespace fs = std::filesystem;
using shorten::LinkRecord;
using shorten::RecordState;

using test_support::TempDir;

LinkRecord ok(int number, std::string link, std::string short_link)
{
    return {.number = number,
            .link = std::move(link),
            .state = RecordState::succeeded,
            .short_link = std::move(short_link),
            .status = 200,
            .attempts = 1};
}

LinkRecord failed(int number, std::string link, std::string reason)
{
    return {.number = number,
            .link = std::move(link),
            .state = RecordState::failed,
            .reason = std::move(reason),
            .error = ErrorKind::service,
            .status = 500,
            .attempts = 1};
}

BatchInfo batch(std::string row_key, std::int64_t time = 1'700'000'000)
{
    return {.time = time,
            .row_key = std::move(row_key),
            .row_name = "builtin:3",
            .caption = "q3.lo",
            .source = Source::cli};
}

// The journal mode, user_version and tables of the file at `path`, read
// without opening it as a history.
std::string layout_facts(const std::string& path)
{
    sqlite3* db = nullptr;
    std::string facts;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        for (const char* sql :
             {"PRAGMA journal_mode", "PRAGMA user_version",
              "SELECT group_concat(name) FROM (SELECT name FROM sqlite_schema ORDER BY name)"}) {
            sqlite3_stmt* query = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &query, nullptr);
            if (query != nullptr && sqlite3_step(query) == SQLITE_ROW &&
                sqlite3_column_text(query, 0) != nullptr)
                facts += reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
            facts += ";";
            sqlite3_finalize(query);
        }
    }
    sqlite3_close(db);
    return facts;
}

// The FTS index agrees with the records it was built from.
void expect_index_in_step(const std::string& path)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* message = nullptr;
    const int checked = sqlite3_exec(
        db, "INSERT INTO record_text (record_text, rank) VALUES ('integrity-check', 1)", nullptr,
        nullptr, &message);
    EXPECT_EQ(checked, SQLITE_OK) << (message != nullptr ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

class HistoryStore : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        Result<Store> opened = Store::open(file());
        ASSERT_TRUE(opened) << opened.error().reason;
        store.emplace(std::move(opened.value()));
    }

    [[nodiscard]] std::string file() const
    {
        return (folder.path() / "data" / "history.sqlite").string();
    }

    std::vector<std::string> links_of(const Result<std::vector<Entry>>& entries)
    {
        std::vector<std::string> links;
        if (entries) {
            for (const Entry& entry : *entries)
                links.push_back(entry.record.link);
        } else {
            ADD_FAILURE() << entries.error().reason;
        }
        return links;
    }

    TempDir folder;
    std::optional<Store> store;
};

TEST_F(HistoryStore, KeepsEveryFieldPrivately)
{
    LinkRecord reused = ok(3, "https://c.example/3", "https://s.example/ccc");
    reused.reused = true;
    reused.reason = "已在历史中";
    const std::vector<LinkRecord> records = {
        ok(1, "https://a.example/1", "https://s.example/aaa"),
        failed(2, "https://b.example/2", "service said no"),
        reused,
        {.number = 4, .link = "https://d.example/4", .reason = "未发送"}};
    const Result<std::int64_t> id = store->add(batch("builtin:3@127.0.0.1:8443"), records);
    ASSERT_TRUE(id) << id.error().reason;

    const Result<std::vector<Entry>> back = store->links_of_batch(*id);
    ASSERT_TRUE(back) << back.error().reason;
    ASSERT_EQ(back->size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Entry& entry = (*back)[i];
        const LinkRecord& r = entry.record;
        EXPECT_EQ(entry.batch, *id);
        EXPECT_EQ(entry.time, 1'700'000'000);
        EXPECT_EQ(entry.row_name, "builtin:3");
        EXPECT_EQ(entry.caption, "q3.lo");
        EXPECT_EQ(entry.source, Source::cli);
        EXPECT_EQ(r.number, records[i].number);
        EXPECT_EQ(r.link, records[i].link);
        EXPECT_EQ(r.state, records[i].state);
        EXPECT_EQ(r.short_link, records[i].short_link);
        EXPECT_EQ(r.reason, records[i].reason);
        EXPECT_EQ(r.error, records[i].error);
        EXPECT_EQ(r.status, records[i].status);
        EXPECT_EQ(r.reused, records[i].reused);
    }
    // Newest first, a page at a time.
    EXPECT_EQ(links_of(store->page({}, 0, 2)),
              (std::vector<std::string>{"https://d.example/4", "https://c.example/3"}));
    EXPECT_EQ(links_of(store->page({}, 3, 2)), (std::vector<std::string>{"https://a.example/1"}));
    EXPECT_EQ(store->count({})->records, 4);

    struct stat facts {};
    ASSERT_EQ(::stat(file().c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((folder.path() / "data").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0700u);

    // A second open finds the same history.
    store.reset();
    Result<Store> again = Store::open(file());
    ASSERT_TRUE(again) << again.error().reason;
    EXPECT_EQ(again->count({})->records, 4);
}

TEST_F(HistoryStore, KnownShortLinksAreTheNewestSuccessOfTheSameRow)
{
    ASSERT_TRUE(store->add(batch("row A"), {ok(1, "https://x.example/1", "https://s/old"),
                                            ok(2, "https://x.example/2", "https://s/two")}));
    ASSERT_TRUE(store->add(batch("row A"), {ok(1, "https://x.example/1", "https://s/new"),
                                            failed(2, "https://x.example/2", "down"),
                                            failed(3, "https://x.example/3", "down")}));
    ASSERT_TRUE(store->add(batch("row B"), {ok(1, "https://x.example/4", "https://s/four")}));

    const Result<KnownLinks> known = store->known_short_links(
        "row A", {"https://x.example/1", "https://x.example/2", "https://x.example/3",
                  "https://x.example/4", "https://x.example/1"});
    ASSERT_TRUE(known) << known.error().reason;
    EXPECT_EQ(*known, (KnownLinks{{"https://x.example/1", "https://s/new"},
                                  {"https://x.example/2", "https://s/two"}}));

    // Many links at once: asked in several queries, none lost at their seams.
    std::vector<LinkRecord> many;
    std::vector<std::string> links;
    for (int i = 0; i < 1200; ++i) {
        links.push_back("https://many.example/" + std::to_string(i));
        if (i % 3 != 0)
            many.push_back(ok(i + 1, links.back(), "https://s/m" + std::to_string(i)));
    }
    ASSERT_TRUE(store->add(batch("row C"), many));
    const Result<KnownLinks> found = store->known_short_links("row C", links);
    ASSERT_TRUE(found) << found.error().reason;
    EXPECT_EQ(found->size(), many.size());
    EXPECT_EQ(found->at("https://many.example/1199"), "https://s/m1199");
    EXPECT_FALSE(found->contains("https://many.example/999"));
}

TEST_F(HistoryStore, FilterFindsAPieceOfEitherLink)
{
    ASSERT_TRUE(store->add(batch("row"),
                           {ok(1, "https://shop.example/item-4711?ref=mail", "https://s.lo/Qx7pZ"),
                            ok(2, "https://news.example/2026/a_b", "https://s.lo/Kk2"),
                            failed(3, "https://docs.example/100%25", "down"),
                            ok(4, "https://quote.example/say\"hi\"", "https://s.lo/q"),
                            ok(5, "https://cafe.example/NAÏVE/Ï", "https://s.lo/N")}));
    struct Case {
        std::string text;
        std::vector<int> numbers; // newest first
    };
    const std::vector<Case> cases = {
        {"item-4711", {1}}, // ten characters, through the index
        {"ITEM", {1}},      // ASCII case ignored
        {"qx7", {1}},       // a piece of the short link
        {"example", {5, 4, 3, 2, 1}},
        {"a_b", {2}}, // '_' is itself, not any character
        {"%25", {3}},
        {"y\"hi", {4}}, // a quote inside the pattern
        {"k2", {2}},    // under three characters: scanned
        {"_", {2}},
        {"%", {3}},
        {"zzzz", {}},
        // Only ASCII letters are folded, whatever the pattern's length.
        {"naÏve", {5}},
        {"naïve", {}},
        {"Ï", {5}},
        {"ï", {}},
    };
    for (const Case& c : cases) {
        const Result<std::vector<Entry>> found = store->page({.text = c.text}, 0, 10);
        ASSERT_TRUE(found) << c.text << ": " << found.error().reason;
        std::vector<int> numbers;
        for (const Entry& entry : *found)
            numbers.push_back(entry.record.number);
        EXPECT_EQ(numbers, c.numbers) << c.text;
        const Result<Count> counted = store->count({.text = c.text});
        ASSERT_TRUE(counted) << c.text;
        EXPECT_EQ(counted->records, static_cast<std::int64_t>(c.numbers.size())) << c.text;
        EXPECT_FALSE(counted->at_least);
    }
    // A page further on, by offset or by the last id shown, and a page
    // with a time limit.
    EXPECT_EQ(links_of(store->page({.text = "example"}, 4, 10)),
              (std::vector<std::string>{"https://shop.example/item-4711?ref=mail"}));
    const std::vector<Entry> first_three = store->page({.text = "example"}, 0, 3).value_or({});
    ASSERT_EQ(first_three.size(), 3u);
    for (const char* text : {"example", "e"}) { // through the index, and scanned
        const Filter after_three{.text = text, .before = first_three.back().id};
        EXPECT_EQ(links_of(store->page(after_three, 0, 10)),
                  (std::vector<std::string>{"https://news.example/2026/a_b",
                                            "https://shop.example/item-4711?ref=mail"}))
            << text;
        EXPECT_EQ(store->count(after_three)->records, 2) << text;
    }
    EXPECT_EQ(store->page({.before = first_three.back().id}, 0, 10)->size(), 2u);
    ASSERT_TRUE(store->add(batch("row", 1'800'000'000),
                           {ok(1, "https://late.example/item-4711", "https://s.lo/L")}));
    EXPECT_EQ(links_of(store->page({.text = "item-4711", .since = 1'750'000'000}, 0, 10)),
              (std::vector<std::string>{"https://late.example/item-4711"}));
    EXPECT_EQ(store->count({.since = 1'750'000'000})->records, 1);
    std::vector<std::string> oldest_first;
    ASSERT_TRUE(store->each({.text = "item-4711"}, [&](const Entry& e) {
        oldest_first.push_back(e.record.link);
        return true;
    }));
    EXPECT_EQ(oldest_first, (std::vector<std::string>{"https://shop.example/item-4711?ref=mail",
                                                      "https://late.example/item-4711"}));
}

TEST_F(HistoryStore, ManyMatchesAreCountedUpToALimit)
{
    std::vector<LinkRecord> many;
    for (int i = 0; i <= filtered_count_limit; ++i)
        many.push_back(ok(i + 1, "https://many.example/" + std::to_string(i), "https://s/" + std::to_string(i)));
    ASSERT_TRUE(store->add(batch("row"), many));
    ASSERT_TRUE(store->add(batch("row"), {ok(1, "https://few.example/", "https://s/f")}));
    struct Case {
        Filter filter;
        std::int64_t records;
        bool at_least;
    };
    const std::vector<Case> cases = {
        {{}, filtered_count_limit + 2, false}, // no pattern: every record, exactly
        {{.text = "many.example"}, filtered_count_limit, true},
        {{.text = "many.example", .since = 1}, filtered_count_limit, true},
        {{.text = "y."}, filtered_count_limit, true}, // scanned
        {{.text = "few.example"}, 1, false},
    };
    for (const Case& c : cases) {
        const Result<Count> counted = store->count(c.filter);
        ASSERT_TRUE(counted) << c.filter.text;
        EXPECT_EQ(counted->records, c.records) << c.filter.text;
        EXPECT_EQ(counted->at_least, c.at_least) << c.filter.text;
    }
}

TEST_F(HistoryStore, PruneRemoveAndClearKeepTheIndexInStep)
{
    const Result<std::int64_t> old_batch =
        store->add(batch("row", 1000), {ok(1, "https://old.example/one", "https://s/o1"),
                                        ok(2, "https://old.example/two", "https://s/o2")});
    const Result<std::int64_t> new_batch =
        store->add(batch("row", 5000), {ok(1, "https://new.example/one", "https://s/n1"),
                                        ok(2, "https://new.example/two", "https://s/n2")});
    ASSERT_TRUE(old_batch && new_batch);

    EXPECT_EQ(store->prune(0).value_or(-1), 0); // 0: keep everything
    EXPECT_EQ(store->prune(5000).value_or(-1), 2);
    EXPECT_EQ(store->count({.text = "old.example"})->records, 0);
    EXPECT_TRUE(store->links_of_batch(*old_batch)->empty());
    EXPECT_EQ(store->count({})->records, 2);
    EXPECT_TRUE(store->known_short_links("row", {"https://old.example/one"})->empty());
    expect_index_in_step(file());

    const std::vector<Entry> newest = store->page({}, 0, 1).value_or({});
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(store->remove({newest[0].id, 999999}).value_or(-1), 1);
    EXPECT_EQ(links_of(store->page({.text = "new.example"}, 0, 10)),
              (std::vector<std::string>{"https://new.example/one"}));
    expect_index_in_step(file());

    ASSERT_TRUE(store->clear());
    EXPECT_EQ(store->count({})->records, 0);
    EXPECT_EQ(store->count({.text = "example"})->records, 0);
    // Ids are never given twice, even after a clear.
    const Result<std::int64_t> after =
        store->add(batch("row"), {ok(1, "https://after.example/", "https://s/a")});
    ASSERT_TRUE(after);
    EXPECT_GT(store->page({}, 0, 1)->at(0).id, newest[0].id);
    EXPECT_EQ(store->count({.text = "after.ex"})->records, 1);
    expect_index_in_step(file());
}

TEST_F(HistoryStore, WriterCommitsInBatchesOfRecords)
{
    Result<Store> reader = Store::open(file());
    ASSERT_TRUE(reader);
    {
        Writer writer(*store, batch("row"), 4);
        for (int i = 1; i <= 6; ++i) {
            ASSERT_TRUE(writer.add(
                ok(i, "https://w.example/" + std::to_string(i), "https://s/" + std::to_string(i))));
            // Another connection sees the records only as each group commits.
            EXPECT_EQ(reader->count({})->records, i < 4 ? 0 : 4) << i;
        }
        ASSERT_TRUE(writer.finish());
        EXPECT_EQ(reader->count({})->records, 6);
        EXPECT_EQ(reader->links_of_batch(writer.batch())->size(), 6u); // one batch
    }
    // A writer dropped unfinished still commits what it kept.
    {
        Writer writer(*store, batch("row"));
        ASSERT_TRUE(writer.add(ok(1, "https://w.example/late", "https://s/late")));
    }
    EXPECT_EQ(reader->count({})->records, 7);
}

// A clear, or the removal of every record a running batch has written so
// far, takes its batch: what it writes after goes in with its batch again,
// so that every record counted is one that is shown and reused.
TEST_F(HistoryStore, ClearingOrRemovingDuringABatchLeavesNoRecordWithoutItsBatch)
{
    const std::function<bool(Store&)> takes[] = {
        [](Store& s) { return s.clear().ok(); },
        [](Store& s) { // 删除所选, with every record shown selected
            std::vector<std::int64_t> ids;
            for (const Entry& entry : s.page({}, 0, 100).value_or({}))
                ids.push_back(entry.id);
            return s.remove(ids).value_or(0) == 2;
        },
    };
    for (const auto& take : takes) {
        ASSERT_TRUE(store->clear());
        Result<Store> other = Store::open(file()); // the window, beside the batch
        ASSERT_TRUE(other);
        Writer writer(*store, batch("row"), 2);
        ASSERT_TRUE(writer.add(ok(1, "https://w.example/1", "https://s/1")));
        ASSERT_TRUE(writer.add(ok(2, "https://w.example/2", "https://s/2")));
        const std::int64_t id = writer.batch();
        ASSERT_NE(id, 0);
        ASSERT_TRUE(take(*other));
        ASSERT_TRUE(writer.add(ok(3, "https://w.example/3", "https://s/3")));
        ASSERT_TRUE(writer.finish());
        EXPECT_EQ(writer.batch(), id);
        EXPECT_EQ(other->count({})->records, 1);
        EXPECT_EQ(links_of(other->page({}, 0, 10)),
                  (std::vector<std::string>{"https://w.example/3"}));
        EXPECT_EQ(links_of(other->links_of_batch(id)),
                  (std::vector<std::string>{"https://w.example/3"}));
        EXPECT_EQ(*other->known_short_links("row", {"https://w.example/1", "https://w.example/3"}),
                  (KnownLinks{{"https://w.example/3", "https://s/3"}}));
    }
}

TEST_F(HistoryStore, TwoWritersAtOnce)
{
    constexpr int per_writer = 1500;
    const auto write = [this](const std::string& row, Status& result) {
        Result<Store> own = Store::open(file());
        if (!own) {
            result = own.error();
            return;
        }
        Writer writer(*own, batch(row), 100);
        for (int i = 0; i < per_writer && result; ++i)
            result = writer.add(
                ok(i + 1, "https://" + row + ".example/" + std::to_string(i), "https://s/x"));
        if (result)
            result = writer.finish();
    };
    Status first;
    Status second;
    {
        std::jthread a([&] { write("one", first); });
        std::jthread b([&] { write("two", second); });
    }
    ASSERT_TRUE(first) << first.error().reason;
    ASSERT_TRUE(second) << second.error().reason;
    EXPECT_EQ(store->count({})->records, 2 * per_writer);
    EXPECT_EQ(store->count({.text = "two.example"})->records, per_writer);
    expect_index_in_step(file());
}

TEST(HistoryFile, AFileThatCannotServeSaysWhy)
{
    TempDir folder;
    const std::string damaged = (folder.path() / "damaged.sqlite").string();
    std::ofstream(damaged, std::ios::binary) << std::string(8192, 'x');
    const std::string newer = (folder.path() / "newer.sqlite").string();
    {
        sqlite3* db = nullptr;
        sqlite3_open(newer.c_str(), &db);
        sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const std::string other = (folder.path() / "other.sqlite").string();
    {
        sqlite3* db = nullptr;
        sqlite3_open(other.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE mine (x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    std::ofstream(folder.path() / "a-file") << "x";
    struct Case {
        std::string path;
        std::string said;
    };
    // Another program's database with a layout number of its own.
    const std::string numbered = (folder.path() / "numbered.sqlite").string();
    {
        sqlite3* db = nullptr;
        sqlite3_open(numbered.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE batches (x); PRAGMA user_version = 1", nullptr, nullptr,
                     nullptr);
        sqlite3_close(db);
    }
    const auto content = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::map<std::string, std::string> before;
    for (const std::string& path : {damaged, newer, other, numbered})
        before[path] = content(path);
    const std::vector<Case> cases = {
        {damaged, "not a database"},
        {newer, "newer version"},
        {other, "not a history file"},
        {numbered, "not a history file"},
        {(folder.path() / "a-file" / "history.sqlite").string(), "a-file"},
        {"", "no history file"},
    };
    for (const Access access : {Access::write, Access::read}) {
        for (const Case& c : cases) {
            const Result<Store> opened = Store::open(c.path, access);
            ASSERT_FALSE(opened) << c.path;
            EXPECT_NE(opened.error().reason.find(c.said), std::string::npos)
                << opened.error().reason;
            EXPECT_EQ(opened.error().reason.rfind(c.path, 0), 0u) << opened.error().reason;
        }
    }
    // Left as they were: not even switched to another journal.
    for (const auto& [path, was] : before) {
        EXPECT_EQ(content(path), was) << path;
        EXPECT_FALSE(fs::exists(path + "-wal")) << path;
    }
}

// A file of the first layout, whose batches kept their row's name as the
// key: read as it is, or brought to the current layout for writing, where
// its links are no longer reused and records without their batch go.
TEST(HistoryFile, AnOlderLayoutIsReadAndUpdatedSafely)
{
    TempDir folder;
    const std::string path = (folder.path() / "history.sqlite").string();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        const char* layout_1 = R"sql(
CREATE TABLE batches (id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, row_key TEXT NOT NULL,
    caption TEXT NOT NULL, source TEXT NOT NULL);
CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL,
    batch INTEGER NOT NULL REFERENCES batches (id), number INTEGER NOT NULL, link TEXT NOT NULL,
    short_link TEXT NOT NULL, state INTEGER NOT NULL, reason TEXT NOT NULL, error TEXT NOT NULL,
    status INTEGER NOT NULL, reused INTEGER NOT NULL);
CREATE VIRTUAL TABLE record_text USING fts5 (link, short_link, content = 'records', content_rowid = 'id',
    tokenize = 'trigram');
CREATE TRIGGER records_added AFTER INSERT ON records BEGIN
    INSERT INTO record_text (rowid, link, short_link) VALUES (new.id, new.link, new.short_link);
END;
CREATE TRIGGER records_deleted AFTER DELETE ON records BEGIN
    INSERT INTO record_text (record_text, rowid, link, short_link) VALUES ('delete', old.id, old.link, old.short_link);
END;
INSERT INTO batches VALUES (1, 1700000000, 'template POST http://*:18080/json', 'mine', 'cli');
INSERT INTO records VALUES (1, 1700000000, 1, 1, 'https://a.example/', 'http://*:18080/a', 1, '', '', 200, 0);
INSERT INTO records VALUES (2, 1700000000, 7, 1, 'https://gone.example/', 'http://s/g', 1, '', '', 200, 0);
PRAGMA user_version = 1;
)sql";
        ASSERT_EQ(sqlite3_exec(db, layout_1, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    const std::string facts = layout_facts(path);
    {
        Result<Store> reading = Store::open(path, Access::read);
        ASSERT_TRUE(reading) << reading.error().reason;
        const std::vector<Entry> entries = reading->page({.text = "a.example"}, 0, 10).value_or({});
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].row_name, "template POST http://*:18080/json");
    }
    EXPECT_EQ(layout_facts(path), facts); // nothing changed

    Result<Store> writing = Store::open(path);
    ASSERT_TRUE(writing) << writing.error().reason;
    EXPECT_EQ(writing->count({})->records, 1); // the record without its batch went
    EXPECT_EQ(writing->page({}, 0, 10)->at(0).row_name, "template POST http://*:18080/json");
    EXPECT_TRUE(
        writing->known_short_links("template POST http://*:18080/json", {"https://a.example/"})
            ->empty());
    EXPECT_TRUE(writing->known_short_links("", {"https://a.example/"})->empty());
    EXPECT_NE(layout_facts(path).find(";2;"), std::string::npos) << layout_facts(path);
    expect_index_in_step(path);
    // Written and read again at the current layout.
    ASSERT_TRUE(writing->add(batch("row"), {ok(1, "https://b.example/", "https://s/b")}));
    Result<Store> reading = Store::open(path, Access::read);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->page({}, 0, 1)->at(0).row_name, "builtin:3");
    EXPECT_EQ(reading->known_short_links("row", {"https://b.example/"})->size(), 1u);
}

// Reading needs no write: an empty file reads as an empty history, a
// missing one is named.
TEST(HistoryFile, ReadingChangesNothing)
{
    TempDir folder;
    const std::string empty = (folder.path() / "empty.sqlite").string();
    std::ofstream(empty).flush();
    Result<Store> opened = Store::open(empty, Access::read);
    ASSERT_TRUE(opened) << opened.error().reason;
    EXPECT_EQ(opened->count({.text = "example"})->records, 0);
    EXPECT_TRUE(opened->page({}, 0, 10)->empty());
    EXPECT_EQ(fs::file_size(empty), 0u);
    const std::string missing = (folder.path() / "none" / "history.sqlite").string();
    const Result<Store> none = Store::open(missing, Access::read);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().reason.rfind(missing, 0), 0u) << none.error().reason;
    EXPECT_FALSE(fs::exists(folder.path() / "none"));
}

TEST(HistoryFile, AReadOnlyFileIsRefusedForWritingYetRead)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes a read-only file";
    TempDir folder;
    const std::string path = (folder.path() / "history.sqlite").string();
    ASSERT_TRUE(Store::open(path));
    ASSERT_TRUE(Store::open(path)->add(batch("row"), {ok(1, "https://a.example/", "https://s/a")}));
    ::chmod(path.c_str(), 0400);
    const Result<Store> opened = Store::open(path);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().reason.find("read-only"), std::string::npos) << opened.error().reason;
    // Yet it can be read, in a folder that is read-only too or in its own.
    for (const mode_t folder_mode : {0500, 0700}) {
        ::chmod(folder.path().c_str(), folder_mode);
        Result<Store> reading = Store::open(path, Access::read);
        ASSERT_TRUE(reading) << reading.error().reason;
        EXPECT_EQ(reading->count({})->records, 1);
        EXPECT_EQ(reading->page({.text = "a.example"}, 0, 10)->size(), 1u);
    }
    ::chmod(folder.path().c_str(), 0700);
}

TEST(HistoryFile, LivesInTheDataFolder)
{
    const Environment environment = [](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME")
            return "/home/someone";
        return std::nullopt;
    };
    EXPECT_EQ(history_file(environment).value_or(""),
              "/home/someone/.local/share/quenmark/history.sqlite");
    EXPECT_FALSE(history_file([](std::string_view) { return std::optional<std::string>(); }));
    EXPECT_EQ(prune_cut_off(1'000'000, 30), 1'000'000 - 30 * 86400);
    EXPECT_EQ(prune_cut_off(1'000'000, 0), 0);
}

} // namespace
} // namespace quenmark::history
