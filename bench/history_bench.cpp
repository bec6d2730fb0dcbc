// The history at the size of a heavy user's: a file of `records` records
// made in a temporary folder, then the figures a batch and the history
// window depend on.
//
// Usage: history_bench [records=1000000]
#include "history/store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <unistd.h>

namespace {

using namespace quenmark;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of `runs` timings of `work`, in milliseconds, and the first.
struct Timing {
    double first = 0;
    double median = 0;
};

Timing timed(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        work();
        times.push_back(ms_since(start));
    }
    const double first = times.front();
    std::sort(times.begin(), times.end());
    return {first, times[times.size() / 2]};
}

// Links as people shorten them: a handful of sites, paths of words and
// numbers, often a query, now and then a tracking tail or Chinese text.
class Links {
public:
    std::string long_link()
    {
        static const char* const hosts[] = {"www.example.com",   "news.example.org",  "shop.example.net",
                                            "blog.example.cn",   "docs.example.io",   "video.example.tv",
                                            "mp.weixin.example", "www.zhihu.example", "item.jd.example",
                                            "github.example.com"};
        static const char* const words[] = {"article", "news",   "product", "item",    "watch",  "post",
                                            "detail",  "guide",  "release", "2026",    "report", "story",
                                            "question", "answer", "docs",    "category", "p",     "s"};
        std::string link = pick(2) == 0 ? "http://" : "https://";
        link += hosts[pick(std::size(hosts))];
        for (std::size_t parts = 1 + pick(3); parts > 0; --parts) {
            link += '/';
            link += words[pick(std::size(words))];
        }
        link += '/' + std::to_string(number(random_));
        if (pick(2) == 0)
            link += "?id=" + code(6) + "&from=" + words[pick(std::size(words))];
        if (pick(10) == 0)
            link += "&utm_source=newsletter&utm_medium=email&utm_campaign=" + code(10);
        if (pick(20) == 0)
            link += "/%E6%96%B0%E9%97%BB";
        return link;
    }

    std::string short_link() { return "https://127.0.0.1:8443/" + code(8); }

    std::string code(std::size_t length)
    {
        static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        std::string out;
        for (std::size_t i = 0; i < length; ++i)
            out += digits[pick(62)];
        return out;
    }

    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }

private:
    std::mt19937_64 random_{20261213};
    std::uniform_int_distribution<int> number{1, 9'999'999};
};

std::vector<shorten::LinkRecord> batch_of(Links& links, int count, std::vector<std::string>* long_links = nullptr)
{
    std::vector<shorten::LinkRecord> records;
    for (int i = 1; i <= count; ++i) {
        shorten::LinkRecord r{.number = i, .link = links.long_link()};
        if (links.pick(20) == 0) {
            r.state = shorten::RecordState::failed;
            r.reason = "HTTP 502";
            r.error = ErrorKind::service;
            r.status = 502;
        } else {
            r.state = shorten::RecordState::succeeded;
            r.short_link = links.short_link();
            r.status = 200;
        }
        if (long_links != nullptr)
            long_links->push_back(r.link);
        records.push_back(std::move(r));
    }
    return records;
}

std::uintmax_t file_size(const std::filesystem::path& path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

} // namespace

int main(int argc, char** argv)
{
    const long total = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    std::string folder = (std::filesystem::temp_directory_path() / "quenmark-history-bench-XXXXXX").string();
    if (total < 10'000 || ::mkdtemp(folder.data()) == nullptr) {
        std::fprintf(stderr, "at least 10000 records, and a temporary folder\n");
        return 1;
    }
    const std::string file = folder + "/history.sqlite";
    int status = 0;
    {
        Result<history::Store> opened = history::Store::open(file);
        if (!opened) {
            std::fprintf(stderr, "%s\n", opened.error().reason.c_str());
            return 1;
        }
        history::Store& store = opened.value();
        Links links;

        // The file as months of batches of a few hundred links left it.
        const Clock::time_point filling = Clock::now();
        const std::int64_t start = history::now_utc() - 300 * 86400;
        std::string rare_piece; // ten characters of one long link: its id
        std::string rare_code;  // three characters of one short link
        for (long made = 0, batch = 0; made < total - 10'000; ++batch) {
            const int count = static_cast<int>(std::min<long>(400, total - 10'000 - made));
            std::vector<shorten::LinkRecord> records = batch_of(links, count);
            if (made >= total / 2 && rare_piece.empty()) {
                for (const shorten::LinkRecord& record : records) {
                    const std::size_t id = record.link.find("?id=");
                    if (id != std::string::npos && !record.short_link.empty()) {
                        rare_piece = record.link.substr(id, 10);
                        rare_code = record.short_link.substr(record.short_link.size() - 5, 3);
                        break;
                    }
                }
            }
            const Result<std::int64_t> added =
                store.add({.time = start + batch * 600, .row_key = "bundled:3", .caption = "q3.lo"}, records);
            if (!added) {
                std::fprintf(stderr, "%s\n", added.error().reason.c_str());
                return 1;
            }
            made += count;
        }
        std::printf("made %ld records in %.1f s\n", total - 10'000, ms_since(filling) / 1000);

        // A batch of 10,000 written as a batch writes it: a commit every
        // records_per_commit records and one at the end.
        std::vector<std::string> batch_links;
        const std::vector<shorten::LinkRecord> batch = batch_of(links, 10'000, &batch_links);
        const Clock::time_point writing = Clock::now();
        {
            history::Writer writer(store, {.time = history::now_utc(), .row_key = "bundled:3", .caption = "q3.lo"});
            for (const shorten::LinkRecord& record : batch) {
                if (!writer.add(record))
                    status = 1;
            }
            if (!writer.finish())
                status = 1;
        }
        std::printf("insert 10000 records (commit every %d): %.0f ms\n", history::records_per_commit,
                    ms_since(writing));

        // What a batch of 10,000 links asks before it starts.
        std::size_t known = 0;
        const Timing lookup = timed(3, [&] { known = store.known_short_links("bundled:3", batch_links)->size(); });
        std::printf("known short links of 10000 links: %.0f ms (first %.0f ms), %zu known\n", lookup.median,
                    lookup.first, known);

        // What a window that loads lazily asks first: the count and the
        // newest page.
        std::int64_t all = 0;
        const Timing first_page = timed(5, [&] {
            all = store.count({})->records;
            (void)store.page({}, 0, 100);
        });
        std::printf("first page: count (%lld) + newest 100: %.1f ms (first %.1f ms)\n", static_cast<long long>(all),
                    first_page.median, first_page.first);
        std::int64_t half_way = 0; // the id just above the page half way down
        const Timing deep_page = timed(5, [&] {
            const std::vector<history::Entry> page = store.page({}, total / 2, 100).value_or({});
            half_way = page.empty() ? 0 : page.front().id + 1;
        });
        std::printf("a page half way down (offset %ld): %.1f ms\n", total / 2, deep_page.median);
        const Timing keyset_page = timed(5, [&] { (void)store.page({.before = half_way}, 0, 100); });
        std::printf("the same page by the id before it: %.1f ms\n", keyset_page.median);

        struct Pattern {
            const char* what;
            std::string text;
        };
        for (const Pattern& p : {Pattern{"3 characters, rare", rare_code}, Pattern{"3 characters, common", "new"},
                                 Pattern{"10 characters, rare", rare_piece},
                                 Pattern{"10 characters, common", "news.examp"},
                                 Pattern{"2 characters (scanned), rare", "Qx"},
                                 Pattern{"2 characters (scanned), common", "ne"}}) {
            std::int64_t matched = 0;
            bool at_least = false;
            std::size_t shown = 0;
            const Timing filter = timed(5, [&] {
                const Result<history::Count> counted = store.count({.text = p.text});
                matched = counted ? counted->records : -1;
                at_least = counted && counted->at_least;
                shown = store.page({.text = p.text}, 0, 100).value_or({}).size();
            });
            std::printf("filter %-30s '%s': count (%s%lld) + first 100 (%zu): %.1f ms (first %.1f ms)\n", p.what,
                        p.text.c_str(), at_least ? "at least " : "", static_cast<long long>(matched), shown,
                        filter.median, filter.first);
        }
    }
    // The last connection has folded its journal into the file.
    std::printf("file size: %.0f MB (%.0f bytes a record)\n", static_cast<double>(file_size(file)) / 1e6,
                static_cast<double>(file_size(file)) / static_cast<double>(total));
    std::filesystem::remove_all(folder);
    return status;
}
