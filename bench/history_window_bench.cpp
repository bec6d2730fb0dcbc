// The 历史记录 window over a large history, driven through the real main
// window (offscreen): the time from asking for the window until its first
// page is shown, until it has counted the records, and the filter's time to
// show what a 3- and a 10-character piece of a link finds, with the longest
// stretch the user-interface thread was kept busy meanwhile.
//
// Usage: QT_QPA_PLATFORM=offscreen history_window_bench [records=1000000] [folder]
// The history is made in a temporary XDG_DATA_HOME, removed at the end;
// with `folder` it is made there once and used again by later runs.
#include "history/store.h"
#include "ui/app_state.h"
#include "ui/history_window.h"
#include "ui/main_window.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Fills the history with `count` records, in batches of 10,000 through
// six rows, about one record in twenty failed.
bool make_history(const std::string& path, int count)
{
    quenmark::Result<quenmark::history::Store> store = quenmark::history::Store::open(path);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().reason.c_str());
        return false;
    }
    const int per_batch = 10000;
    std::int64_t time = quenmark::history::now_utc() - 86400;
    for (int first = 0; first < count; first += per_batch) {
        std::vector<quenmark::shorten::LinkRecord> records;
        for (int i = first; i < std::min(count, first + per_batch); ++i) {
            quenmark::shorten::LinkRecord r;
            r.number = i - first + 1;
            r.link = "https://shop" + std::to_string(i % 97) + ".example/item/" + std::to_string(i) +
                     "?ref=news&id=" + std::to_string(i * 7919 % 1000003);
            if (i % 20 == 7) {
                r.state = quenmark::shorten::RecordState::failed;
                r.reason = "超时";
            } else {
                r.state = quenmark::shorten::RecordState::succeeded;
                r.short_link = "https://s.example/" + std::to_string(i * 31 + 100000);
            }
            records.push_back(std::move(r));
        }
        const int row = first / per_batch % 6 + 1;
        const quenmark::Result<std::int64_t> added =
            (*store).add({.time = time++, .row_key = "row" + std::to_string(row), .caption = "服务" + std::to_string(row),
                          .source = quenmark::history::Source::window},
                         records);
        if (!added) {
            std::fprintf(stderr, "%s\n", added.error().reason.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
    QTemporaryDir temporary;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporary.path();
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder));
    const std::string path = *quenmark::history::history_file();
    if (!std::filesystem::exists(path)) {
        const auto start = std::chrono::steady_clock::now();
        if (!make_history(path, count))
            return 1;
        const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        std::printf("made a history of %d records in %lld s (%.0f MB)\n", count, static_cast<long long>(took.count()),
                    double(std::filesystem::file_size(path)) / 1e6);
    }

    // Qt's own event loop, which tells when it wakes and when it waits
    // (GLib's does not), for the busy stretches below.
    qputenv("QT_NO_GLIB", "1");
    QApplication application(argc, argv);
    quenmark::ui::AppState state;
    auto window = quenmark::ui::create_main_window(state);
    window->show();

    // The user-interface thread's longest stretch of work between two waits
    // of its loop for events.
    qint64 longest_gap = 0;
    QElapsedTimer since_tick;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] { since_tick.start(); });
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
        if (since_tick.isValid())
            longest_gap = std::max(longest_gap, since_tick.elapsed());
    });

    QElapsedTimer clock;
    QTableView* table = nullptr;
    QLabel* status = nullptr;
    QLineEdit* filter = nullptr;
    std::vector<std::function<bool()>> steps; // each true once done
    std::size_t step = 0;
    qint64 shown_at = -1;
    qint64 counted_at = -1;
    qint64 made_in = -1; // the window built and shown, before its first page
    QString piece;

    const auto start_filter = [&](const char* text) {
        return [&, text] {
            if (piece.isEmpty()) {
                piece = QString::fromUtf8(text);
                shown_at = counted_at = -1;
                longest_gap = 0;
                status->clear(); // the count of the query before is not taken for this one's
                filter->setText(piece);
                clock.start();
                return false;
            }
            const QAbstractItemModel* model = table->model();
            const auto found = [&](int column) {
                return model->index(0, column).data().toString().contains(piece, Qt::CaseInsensitive);
            };
            if (shown_at < 0 && model->rowCount() > 0 && (found(2) || found(3)))
                shown_at = clock.elapsed();
            if (counted_at < 0 && status->text().startsWith(QStringLiteral("找到")))
                counted_at = clock.elapsed();
            if (shown_at < 0 && counted_at >= 0 && model->rowCount() == 0)
                shown_at = counted_at; // nothing found: the empty table is what shows
            if (shown_at < 0 || counted_at < 0)
                return false;
            std::printf("filter \"%s\" (%lld characters): first page shown %lld ms after the last key "
                        "(%lld ms after the %d ms pause), counted at %lld ms: %s; longest busy stretch of "
                        "the UI thread %lld ms\n",
                        text, static_cast<long long>(piece.size()), static_cast<long long>(shown_at),
                        static_cast<long long>(shown_at - 150), 150, static_cast<long long>(counted_at),
                        qPrintable(status->text()), static_cast<long long>(longest_gap));
            piece.clear();
            return true;
        };
    };

    steps.push_back([&] {
        if (table == nullptr) {
            longest_gap = 0;
            clock.start();
            window->open_history_window();
            made_in = clock.elapsed();
            QWidget* history = window->history_window();
            table = history->findChild<QTableView*>(QStringLiteral("历史记录.表格"));
            status = history->findChild<QLabel*>(QStringLiteral("历史记录.状态"));
            filter = history->findChild<QLineEdit*>(QStringLiteral("历史记录.查找"));
            return false;
        }
        if (shown_at < 0 && table->model()->rowCount() >= quenmark::ui::history_page_rows)
            shown_at = clock.elapsed();
        if (counted_at < 0 && status->text().startsWith(QStringLiteral("共")))
            counted_at = clock.elapsed();
        if (shown_at < 0 || counted_at < 0)
            return false;
        std::printf("open: window built and shown in %lld ms, first page (%d rows) shown %lld ms after asking, "
                    "%s at %lld ms; longest busy stretch of the UI thread %lld ms\n",
                    static_cast<long long>(made_in), quenmark::ui::history_page_rows,
                    static_cast<long long>(shown_at), qPrintable(status->text()), static_cast<long long>(counted_at),
                    static_cast<long long>(longest_gap));
        shown_at = counted_at = -1;
        return true;
    });
    steps.push_back(start_filter("777"));
    steps.push_back(start_filter("item/12345"));
    steps.push_back(start_filter("s.example/1"));

    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (step == steps.size()) {
            QApplication::quit();
            return;
        }
        if (steps[step]())
            ++step;
    });
    watch.start(1);
    QTimer::singleShot(120000, [] {
        std::fprintf(stderr, "gave up after 2 minutes\n");
        QApplication::exit(1);
    });
    const int code = QApplication::exec();
    window.reset();
    return code;
}
