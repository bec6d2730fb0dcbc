// The link import with the duplicate filter on:
//  1. the filter alone on N distinct links, against the literal rule (every
//     line searched in the whole growing text) on a smaller N;
//  2. the filter on the same links with mixed line ends (LF, CR LF, and
//     CR CR LF, whose lines end in CR) read from one text;
//  3. a whole import into the real main window (offscreen): the time until
//     the last line is shown, and the longest the user-interface thread was
//     kept busy at a stretch.
// With "close": how long closing the window takes while it imports a 64
// MiB file (filter on), closed at several moments.
// With "memory", instead: for 64 MiB files of several shapes, the import's
// peak resident memory above the program before it (into a stand-in for
// the window that keeps nothing), and how long a stop request takes to end
// it at several moments.
//
// Usage: QT_QPA_PLATFORM=offscreen import_bench [links=100000] [naive_links=10000]
//        import_bench memory
//        QT_QPA_PLATFORM=offscreen import_bench close
#include "ui/app_state.h"
#include "intake/duplicate_filter.h"
#include "intake/import.h"
#include "ui/import_panel.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<std::string> make_links(int count)
{
    std::mt19937 random(42);
    std::vector<std::string> links;
    links.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // About 60 bytes, like a typical shared link.
        links.push_back("https://www.example.com/p/" + std::to_string(random() % 100000) + "/"
                        + std::to_string(i) + "?id=" + std::to_string(random()));
    }
    return links;
}

// The import's window, keeping nothing but a count of what it was given.
class CountingSink final : public quenmark::intake::ImportSink {
public:
    void append(std::string text) override { appended += text.size(); }
    void wait_shown() override {}
    void refused(quenmark::intake::Refusal) override {}
    void filtered(std::int32_t) override {}
    std::size_t appended = 0;
};

// A figure from /proc/self/status, in KiB.
long status_kib(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

// A file of `bytes` bytes made of `line` repeated, written a piece at a time.
void write_file(const std::string& path, std::size_t bytes, const std::function<std::string(int)>& line)
{
    std::ofstream out(path, std::ios::binary);
    std::size_t written = 0;
    for (int i = 0; written < bytes; ++i) {
        std::string piece = line(i);
        piece.resize(std::min(piece.size(), bytes - written));
        out << piece;
        written += piece.size();
    }
}

int memory_figures()
{
    const std::string path = "/tmp/quenmark-import-memory.txt";
    constexpr std::size_t size = std::size_t{64} << 20;
    std::mt19937 random(1);
    const auto link = [&](int i) {
        return "https://www.example.com/p/" + std::to_string(random() % 100000) + "/" + std::to_string(i)
               + "?id=" + std::to_string(random());
    };
    const struct {
        const char* name;
        std::function<std::string(int)> line;
    } shapes[] = {
        {"links, CR LF", [&](int i) { return link(i) + "\r\n"; }},
        {"links, LF / CR LF / CR CR LF", [&](int i) { return link(i) + (i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r\n" : "\r\r\n"); }},
        {"bare LFs", [](int) { return std::string(4096, '\n'); }},
        {"CR CR LF only", [](int) { return std::string("\r\r\n"); }},
    };
    for (const auto& shape : shapes) {
        write_file(path, size, shape.line);
        for (const bool filter : {false, true}) {
            CountingSink sink;
            {
                std::ofstream reset("/proc/self/clear_refs");
                reset << "5"; // the peak starts again from here
            }
            const long idle = status_kib("VmRSS:");
            const auto start = Clock::now();
            quenmark::intake::import_links({.path = path, .filter = filter}, sink, {});
            const double ms = ms_since(start);
            const long peak = status_kib("VmHWM:");
            std::printf("64 MiB, %-30s filter %-3s  %8.0f ms  peak %6.1f MiB above %6.1f MiB (%.2f x the file)\n",
                        shape.name, filter ? "on" : "off", ms, (peak - idle) / 1024.0, idle / 1024.0,
                        (peak - idle) * 1024.0 / static_cast<double>(size));
        }
    }

    // Stop requests at several moments of an import of 64 MiB of links,
    // filter on: how long until the import returns.
    write_file(path, size, shapes[1].line);
    double worst = 0;
    for (const int after_ms : {10, 100, 300, 600, 1000, 1500, 2500, 4000}) {
        CountingSink sink;
        std::stop_source stop;
        Clock::time_point asked;
        std::jthread import([&] { quenmark::intake::import_links({.path = path, .filter = true}, sink, stop.get_token()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        asked = Clock::now();
        stop.request_stop();
        import.join();
        const double took = ms_since(asked);
        worst = std::max(worst, took);
        std::printf("stop after %4d ms: ended %7.1f ms later\n", after_ms, took);
    }
    std::printf("stop, longest wait: %.1f ms\n", worst);
    std::remove(path.c_str());
    return 0;
}

} // namespace

int close_figures()
{
    const std::string path = "/tmp/quenmark-import-close.txt";
    std::mt19937 random(3);
    write_file(path, std::size_t{64} << 20, [&](int i) {
        return "https://www.example.com/p/" + std::to_string(random() % 100000) + "/" + std::to_string(i) + "\r\n";
    });
    double worst = 0;
    for (const int after_ms : {200, 1000, 3000, 6000}) {
        quenmark::ui::AppState state;
        auto window = quenmark::ui::create_main_window(state);
        window->show();
        QMetaObject::invokeMethod(window.get(), [&] {
            if (auto* box = window->findChild<QWidget*>(QStringLiteral("选择框2")))
                QMetaObject::invokeMethod(box, "setChecked", Q_ARG(bool, true));
        });
        double took = 0;
        QTimer::singleShot(10, [&] {
            window->imports().enqueue(path);
        });
        QTimer::singleShot(10 + after_ms, [&] {
            const auto asked = Clock::now();
            window->close();
            window.reset(); // the window and its workers gone
            took = ms_since(asked);
            QApplication::quit();
        });
        QApplication::exec();
        worst = std::max(worst, took);
        std::printf("window closed %4d ms into the import: gone %7.1f ms later\n", after_ms, took);
    }
    std::printf("closing, longest wait: %.1f ms\n", worst);
    std::remove(path.c_str());
    return 0;
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "memory") == 0)
        return memory_figures();
    QApplication application(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "close") == 0)
        return close_figures();
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int naive_count = argc > 2 ? std::atoi(argv[2]) : 10000;
    const std::vector<std::string> links = make_links(count);
    std::size_t bytes = 0;
    for (const auto& link : links)
        bytes += link.size() + 2;

    auto start = Clock::now();
    const auto fast = quenmark::intake::find_duplicates("", links);
    std::printf("filter, suffix array:  %d links (%.1f MB)  %8.1f ms\n", count, bytes / 1e6, ms_since(start));
    const std::vector<std::string> few(links.begin(), links.begin() + std::min(naive_count, count));
    start = Clock::now();
    const auto naive = quenmark::intake::find_duplicates_naive("", few);
    const double naive_ms = ms_since(start);
    std::printf("filter, literal rule:  %d links             %8.1f ms  (quadratic: about %.0f ms for %d)\n",
                naive_count, naive_ms, naive_ms * (double(count) / naive_count) * (double(count) / naive_count),
                count);
    if (naive != quenmark::intake::find_duplicates("", few))
        std::printf("MISMATCH between the two filters\n");
    (void)fast;

    // The same links in one text with LF, CR LF and CR CR LF line ends in
    // turn: a third of the lines end in CR.
    std::string mixed;
    for (int i = 0; i < count; ++i)
        mixed += links[static_cast<std::size_t>(i)] + (i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r\n" : "\r\r\n");
    start = Clock::now();
    const auto mixed_skips = quenmark::intake::find_duplicates("", mixed, {});
    std::printf("filter, mixed line ends: %d links            %8.1f ms  (%zu skipped)\n", count, ms_since(start),
                static_cast<std::size_t>(std::count(mixed_skips.begin(), mixed_skips.end(), true)));

    // A whole import into the window.
    const std::string path = "/tmp/quenmark-import-bench.txt";
    {
        std::ofstream out(path, std::ios::binary);
        for (const auto& link : links)
            out << link << "\r\n";
    }
    quenmark::ui::AppState state;
    auto window = quenmark::ui::create_main_window(state);
    window->show();
    // 选择框2 on: the filter runs.
    QMetaObject::invokeMethod(window.get(), [&] {
        if (auto* box = window->findChild<QWidget*>(QStringLiteral("选择框2")))
            QMetaObject::invokeMethod(box, "setChecked", Q_ARG(bool, true));
    });

    qint64 longest_gap = 0;
    QElapsedTimer since_tick;
    QTimer ticker;
    QElapsedTimer since_start;
    qint64 longest_at = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 gap = since_tick.restart();
        if (gap > longest_gap) {
            longest_gap = gap;
            longest_at = since_start.elapsed();
        }
    });
    std::atomic<bool> finished = false;
    double import_ms = 0;
    QTimer::singleShot(10, [&] {
        since_tick.start();
        since_start.start();
        ticker.start(1);
        const auto began = Clock::now();
        window->imports().enqueue(path);
        // Done once the import has ended and its last append is shown.
        window->start_worker([&, began](std::stop_token stop) {
            while (!stop.stop_requested() && !finished) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                bool idle = false;
                QMetaObject::invokeMethod(window.get(), [&] { idle = !window->imports().busy(); },
                                          Qt::BlockingQueuedConnection);
                if (idle) {
                    import_ms = ms_since(began);
                    finished = true;
                }
            }
        });
    });
    QTimer done;
    std::string text;
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (!finished)
            return;
        ticker.stop(); // reading the box back below is the bench's, not the import's
        text = window->text_of("编辑框1"); // before quitting closes the window
        QApplication::quit();
    });
    done.start(5);
    QApplication::exec();

    std::printf("import into the window: %d links  %8.1f ms  longest busy stretch of the UI thread %lld ms "
                "(ending %lld ms in)  (%zu bytes in the box)\n",
                count, import_ms, static_cast<long long>(longest_gap), static_cast<long long>(longest_at),
                text.size());
    window.reset();
    std::remove(path.c_str());
    return 0;
}
