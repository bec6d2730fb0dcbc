// The link import beside its floor, the box's own cost of taking the text.
//
// Default: for three generated files (100,000 links with LF line ends; the
// same links with LF, CR LF and CR CR LF in turn; 64 MiB of links with LF),
// each run measures, every figure in a process of its own:
//  - the floor: the window's long-link box (编辑框1) taking the whole text
//    at once with setPlainText, the text ready in memory as the box shows
//    it; and beside it a bare QPlainTextEdit of the box's size (default
//    settings, so it wraps lines) doing the same;
//  - the import of the file into the real window (offscreen), filter off
//    and on, until its last line is in the box;
// with each one's longest stretch that kept the user-interface thread busy
// (a 1 ms timer's longest gap) and its peak resident memory above the
// process before it, and what stays resident once it is done. Ratios to the
// floor are taken within a run; the median of the runs is shown, then the
// figures beside their targets.
//
// "filter": the filter alone on N distinct links, against the literal rule
// (each line looked for among every line before it) on a smaller N, and on
// the same links with mixed line ends.
// "memory": for 64 MiB files of several shapes, the import's peak resident
// memory above the process before it, into a stand-in for the window that
// keeps nothing, and how long a stop request takes to end it.
// "close": how long closing the window takes while it imports a 64 MiB
// file, filter off and on, closed at several moments.
//
// Usage: QT_QPA_PLATFORM=offscreen import_bench [runs=5] [only the files whose name holds this]
//        import_bench filter [links=100000] [naive_links=10000]
//        import_bench memory
//        QT_QPA_PLATFORM=offscreen import_bench close
#include "ui/app_state.h"
#include "intake/duplicate_filter.h"
#include "intake/import.h"
#include "intake/link_file.h"
#include "ui/import_panel.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A link of about 60 bytes, like a typical shared link.
std::string make_link(std::mt19937& random, int i)
{
    return "https://www.example.com/p/" + std::to_string(random() % 100000) + "/" + std::to_string(i)
           + "?id=" + std::to_string(random());
}

std::vector<std::string> make_links(int count)
{
    std::mt19937 random(42);
    std::vector<std::string> links;
    links.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        links.push_back(make_link(random, i));
    return links;
}

// LF, CR LF and CR CR LF in turn: a third of the lines end in CR.
const char* mixed_end(int i)
{
    return i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r\n" : "\r\r\n";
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

// The peak resident memory starts again from what is resident now.
void reset_peak()
{
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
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

std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---------------------------------------------------------------------------
// One measurement, in a process of its own: "run <kind> <path>".

struct Figures {
    double ms = 0;         // until the box holds the text and its events are handled
    long long busy_ms = 0; // the user-interface thread's longest busy stretch
    long peak_kib = 0;     // peak resident memory above the process before it
    long idle_kib = 0;
    long held_kib = 0;   // resident memory above the process before it, once done
    long long chars = 0; // the box's length at the end
    double cpu_ms = 0;   // the process's processor time meanwhile, all its threads
};

// The processor time this process has used so far, in ms.
double cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Measures the user-interface thread's longest busy stretch from start()
// on: a 1 ms timer's longest gap.
class BusyMeter {
public:
    BusyMeter()
    {
        QObject::connect(&ticker_, &QTimer::timeout, [this] { longest_ = std::max(longest_, since_.restart()); });
    }
    void start()
    {
        since_.start();
        ticker_.start(1);
    }
    long long stop()
    {
        ticker_.stop();
        return std::max(longest_, since_.elapsed());
    }

private:
    QTimer ticker_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
};

// The text the box shows once the file is imported: its lines, each ended
// by "\n", as the window's appends give them to Qt.
QString shown_text(const std::string& path)
{
    const std::string text = quenmark::intake::decode_link_file(read_whole(path));
    std::string shown;
    shown.reserve(text.size() + text.size() / 32);
    (void)quenmark::intake::for_each_link_line(text, [&](std::string_view line) {
        shown += line;
        shown += '\n';
        return true;
    });
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

// The floor: `box` takes `text` at once.
Figures floor_run(QPlainTextEdit& box, const QString& text)
{
    Figures figures;
    BusyMeter busy;
    QTimer::singleShot(10, [&] {
        reset_peak();
        figures.idle_kib = status_kib("VmRSS:");
        busy.start();
        const double cpu_before = cpu_ms();
        const auto began = Clock::now();
        box.setPlainText(text);
        // Done once the events the box posted meanwhile are handled.
        QTimer::singleShot(0, [&, began, cpu_before] {
            figures.ms = ms_since(began);
            figures.cpu_ms = cpu_ms() - cpu_before;
            figures.busy_ms = busy.stop();
            figures.peak_kib = status_kib("VmHWM:") - figures.idle_kib;
            figures.held_kib = status_kib("VmRSS:") - figures.idle_kib;
            QApplication::quit();
        });
    });
    QApplication::exec();
    figures.chars = box.document()->characterCount() - 1;
    return figures;
}

// The import of `path` into the real window, filter off or on.
Figures import_run(quenmark::ui::MainWindow& window, const std::string& path, bool filter)
{
    window.set_checked("选择框2", filter);
    Figures figures;
    BusyMeter busy;
    QTimer poll;
    Clock::time_point began;
    double cpu_before = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window.imports().busy())
            return;
        poll.stop();
        // Done once the events the last append posted are handled.
        QTimer::singleShot(0, [&] {
            figures.ms = ms_since(began);
            figures.cpu_ms = cpu_ms() - cpu_before;
            figures.busy_ms = busy.stop();
            figures.peak_kib = status_kib("VmHWM:") - figures.idle_kib;
            figures.held_kib = status_kib("VmRSS:") - figures.idle_kib;
            QApplication::quit();
        });
    });
    QTimer::singleShot(10, [&] {
        reset_peak();
        figures.idle_kib = status_kib("VmRSS:");
        busy.start();
        cpu_before = cpu_ms();
        began = Clock::now();
        window.imports().enqueue(path);
        poll.start(1);
    });
    QApplication::exec();
    figures.chars = window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"))->document()->characterCount() - 1;
    return figures;
}

// The import alone, into a sink that keeps nothing.
Figures sink_run(const std::string& path, bool filter)
{
    Figures figures;
    CountingSink sink;
    reset_peak();
    figures.idle_kib = status_kib("VmRSS:");
    const double cpu_before = cpu_ms();
    const auto began = Clock::now();
    quenmark::intake::import_links({.path = path, .filter = filter}, sink, {});
    figures.ms = ms_since(began);
    figures.cpu_ms = cpu_ms() - cpu_before;
    figures.peak_kib = status_kib("VmHWM:") - figures.idle_kib;
    figures.chars = static_cast<long long>(sink.appended);
    return figures;
}

int run_one(int argc, char** argv, const std::string& kind, const std::string& path)
{
    Figures figures;
    if (kind == "sink-off" || kind == "sink-on") {
        figures = sink_run(path, kind == "sink-on");
    } else {
        QApplication application(argc, argv);
        quenmark::ui::AppState state;
        auto window = quenmark::ui::create_main_window(state);
        window->show();
        auto* box = window->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"));
        if (kind == "box") {
            const QString text = shown_text(path);
            figures = floor_run(*box, text);
        } else if (kind == "bare") {
            const QString text = shown_text(path);
            QPlainTextEdit bare;
            bare.resize(box->size());
            bare.show();
            window.reset();
            figures = floor_run(bare, text);
        } else {
            figures = import_run(*window, path, kind == "on");
        }
    }
    std::printf("figures %.3f %lld %ld %ld %lld %.3f %ld\n", figures.ms, figures.busy_ms,
                figures.peak_kib, figures.idle_kib, figures.chars, figures.cpu_ms,
                figures.held_kib);
    return 0;
}

// Runs this program again for one measurement.
Figures measure(const std::string& kind, const std::string& path)
{
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string command = std::string(self, static_cast<std::size_t>(std::max<ssize_t>(length, 0))) + " run "
                                + kind + " '" + path + "' 2>/dev/null";
    Figures figures;
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr)
        return figures;
    char line[512];
    while (std::fgets(line, sizeof line, child) != nullptr) {
        (void)std::sscanf(line, "figures %lf %lld %ld %ld %lld %lf %ld", &figures.ms,
                          &figures.busy_ms, &figures.peak_kib, &figures.idle_kib, &figures.chars,
                          &figures.cpu_ms, &figures.held_kib);
    }
    pclose(child);
    return figures;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int floor_figures(int runs, const std::string& only)
{
    const struct {
        const char* name;
        const char* path;
        std::function<void(const std::string&)> write;
    } files[] = {
        {"100,000 links, LF", "/tmp/quenmark-import-lf.txt",
         [](const std::string& path) {
             std::ofstream out(path, std::ios::binary);
             for (const std::string& link : make_links(100000))
                 out << link << '\n';
         }},
        {"100,000 links, LF / CR LF / CR CR LF", "/tmp/quenmark-import-mixed.txt",
         [](const std::string& path) {
             std::ofstream out(path, std::ios::binary);
             const std::vector<std::string> links = make_links(100000);
             for (std::size_t i = 0; i < links.size(); ++i)
                 out << links[i] << mixed_end(static_cast<int>(i));
         }},
        {"64 MiB of links, LF", "/tmp/quenmark-import-64mib.txt",
         [](const std::string& path) {
             std::mt19937 random(5);
             write_file(path, std::size_t{64} << 20, [&](int i) { return make_link(random, i) + "\n"; });
         }},
    };
    const char* kinds[] = {"box", "bare", "off", "on"};
    for (const auto& file : files) {
        if (std::string_view(file.name).find(only) == std::string_view::npos)
            continue;
        file.write(file.path);
        std::map<std::string, std::vector<Figures>> all;
        std::map<std::string, std::vector<double>> to_box, to_bare;
        for (int run = 0; run < runs; ++run) {
            std::map<std::string, Figures> this_run;
            for (const char* kind : kinds)
                this_run[kind] = measure(kind, file.path);
            for (const char* kind : kinds) {
                all[kind].push_back(this_run[kind]);
                to_box[kind].push_back(this_run[kind].ms / this_run["box"].ms);
                to_bare[kind].push_back(this_run[kind].ms / this_run["bare"].ms);
            }
        }
        const auto file_bytes = static_cast<double>(read_whole(file.path).size());
        std::printf("%s (%.1f MB), median of %d runs:\n", file.name, file_bytes / 1e6, runs);
        std::map<std::string, double> peak_mib, held_mib;
        for (const char* kind : kinds) {
            const std::vector<Figures>& figures = all[kind];
            std::vector<double> ms, busy, peak, cpu, held;
            long long chars = -1;
            bool same = true;
            for (const Figures& f : figures) {
                ms.push_back(f.ms);
                busy.push_back(static_cast<double>(f.busy_ms));
                peak.push_back(static_cast<double>(f.peak_kib));
                held.push_back(static_cast<double>(f.held_kib));
                cpu.push_back(f.cpu_ms);
                same = same && (chars < 0 || chars == f.chars);
                chars = f.chars;
            }
            const char* what = std::strcmp(kind, "box") == 0    ? "floor: the box, setPlainText"
                               : std::strcmp(kind, "bare") == 0 ? "a bare QPlainTextEdit, setPlainText"
                               : std::strcmp(kind, "off") == 0  ? "import, filter off"
                                                                : "import, filter on";
            peak_mib[kind] = median(peak) / 1024.0;
            held_mib[kind] = median(held) / 1024.0;
            std::printf("  %-36s %8.0f ms  %5.2f x the box  %5.2f x bare  processor %6.0f ms  busy "
                        "at most %5.0f ms "
                        "(median %4.0f)  peak %7.1f MiB above idle, %7.1f MiB once done  %lld "
                        "characters%s\n",
                        what, median(ms), median(to_box[kind]), median(to_bare[kind]), median(cpu),
                        *std::max_element(busy.begin(), busy.end()), median(busy), peak_mib[kind],
                        held_mib[kind], chars, same ? "" : " (differed between runs)");
        }
        // The targets: against the box itself; the filter's own memory
        // against the file; the import's peak against what the box holds
        // once it shows the text.
        std::printf("  targets: import at most 1.15 x the box filter off (%.2f), 1.25 x on (%.2f); "
                    "UI thread busy at "
                    "most 50 ms; the filter adds %.1f MiB to the peak (at most half the file: %.1f "
                    "MiB); the import "
                    "peaks at %.1f MiB off, %.1f MiB on (at most what the box holds: %.1f MiB)\n",
                    median(to_box["off"]), median(to_box["on"]), peak_mib["on"] - peak_mib["off"],
                    file_bytes / 2 / 1048576.0, peak_mib["off"], peak_mib["on"], held_mib["box"]);
        std::remove(file.path);
    }
    return 0;
}

// ---------------------------------------------------------------------------

int memory_figures()
{
    const std::string path = "/tmp/quenmark-import-memory.txt";
    constexpr std::size_t size = std::size_t{64} << 20;
    std::mt19937 random(1);
    const auto link = [&](int i) { return make_link(random, i); };
    const struct {
        const char* name;
        std::function<std::string(int)> line;
    } shapes[] = {
        {"links, CR LF", [&](int i) { return link(i) + "\r\n"; }},
        {"links, LF / CR LF / CR CR LF", [&](int i) { return link(i) + mixed_end(i); }},
        {"bare LFs", [](int) { return std::string(4096, '\n'); }},
        {"CR CR LF only", [](int) { return std::string("\r\r\n"); }},
        // Short lines, all distinct: the filter's table takes a slot for
        // each, more than for links of the same bytes.
        {"short lines (numbers)", [](int i) { return std::to_string(i) + "\n"; }},
    };
    for (const auto& shape : shapes) {
        write_file(path, size, shape.line);
        for (const bool filter : {false, true}) {
            const Figures figures = measure(filter ? "sink-on" : "sink-off", path);
            std::printf("64 MiB, %-30s filter %-3s  %8.0f ms (processor %6.0f ms)  peak %6.1f MiB above %6.1f MiB "
                        "(%.2f x the file)\n",
                        shape.name, filter ? "on" : "off", figures.ms, figures.cpu_ms, figures.peak_kib / 1024.0,
                        figures.idle_kib / 1024.0, figures.peak_kib * 1024.0 / static_cast<double>(size));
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

int close_figures()
{
    const std::string path = "/tmp/quenmark-import-close.txt";
    std::mt19937 random(3);
    write_file(path, std::size_t{64} << 20, [&](int i) { return make_link(random, i) + "\r\n"; });
    double worst = 0;
    double worst_gone = 0;
    for (const bool filter : {false, true}) {
        for (const int after_ms : {100, 500, 1500, 3000, 6000}) {
            quenmark::ui::AppState state;
            auto window = quenmark::ui::create_main_window(state);
            window->show();
            window->set_checked("选择框2", filter);
            double closed = 0;
            double gone = 0;
            QTimer::singleShot(10, [&] { window->imports().enqueue(path); });
            QTimer::singleShot(10 + after_ms, [&] {
                const auto asked = Clock::now();
                window->close(); // its workers stopped and joined
                closed = ms_since(asked);
                window.reset(); // and the window with the box's text freed
                gone = ms_since(asked);
                QApplication::quit();
            });
            QApplication::exec();
            worst = std::max(worst, closed);
            worst_gone = std::max(worst_gone, gone);
            std::printf("filter %-3s window closed %4d ms into the import: closed %7.1f ms later, gone %7.1f ms later\n",
                        filter ? "on" : "off", after_ms, closed, gone);
        }
    }
    std::printf("closing, longest wait: %.1f ms; until the window was freed too: %.1f ms\n", worst, worst_gone);
    std::remove(path.c_str());
    return 0;
}

int filter_figures(int count, int naive_count)
{
    const std::vector<std::string> links = make_links(count);
    std::size_t bytes = 0;
    for (const auto& link : links)
        bytes += link.size() + 2;

    auto start = Clock::now();
    const auto fast = quenmark::intake::find_duplicates("", links);
    std::printf("filter:                %d links (%.1f MB)  %8.1f ms\n", count, bytes / 1e6, ms_since(start));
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

    std::string mixed;
    for (int i = 0; i < count; ++i)
        mixed += links[static_cast<std::size_t>(i)] + mixed_end(i);
    start = Clock::now();
    const auto mixed_skips = quenmark::intake::find_duplicates("", mixed, {});
    std::printf("filter, mixed line ends: %d links            %8.1f ms  (%zu skipped)\n", count,
                ms_since(start),
                static_cast<std::size_t>(std::count(mixed_skips.begin(), mixed_skips.end(),
                                                    quenmark::intake::LineFate::duplicate)));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run" && argc > 3)
        return run_one(argc, argv, argv[2], argv[3]);
    if (mode == "memory")
        return memory_figures();
    if (mode == "filter")
        return filter_figures(argc > 2 ? std::atoi(argv[2]) : 100000, argc > 3 ? std::atoi(argv[3]) : 10000);
    if (mode == "close") {
        QApplication application(argc, argv);
        return close_figures();
    }
    return floor_figures(argc > 1 ? std::max(1, std::atoi(argv[1])) : 5, argc > 2 ? argv[2] : "");
}
