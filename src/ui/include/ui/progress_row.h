// The row under the results box that shows how long work goes on: a bar
// of done/total, the pace in links per second and the time left.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <utility>

class QLabel;
class QProgressBar;
class QTimer;

namespace quenmark::ui {

// "12.5 条/秒，剩余 0:42": `per_second` links a second, and the time the
// `left` links still need at that pace; empty while there is no pace yet
// (per_second <= 0). Hours show as "1:02:03".
[[nodiscard]] QString pace_text(double per_second, int left);

class ProgressRow final : public QWidget {
public:
    // `shown_or_hidden` runs whenever the row appears or goes, so that the
    // window can make room for it.
    ProgressRow(QWidget* parent, std::function<void()> shown_or_hidden);

    // Work begins: the row shows after `after` (at once for zero), unless
    // it has ended by then. `total` may be 0 until the first advance.
    void begin(int total, std::chrono::milliseconds after = {});
    // `done` of `total` have ended.
    void advance(int done, int total);
    // The work has ended: the row goes.
    void end();

    // The bar's text ("5/29") and the pace beside it, as shown.
    [[nodiscard]] QString bar_text() const;
    [[nodiscard]] QString pace() const;

private:
    void set_shown(bool shown);

    QProgressBar* bar_;
    QLabel* pace_;
    QTimer* show_timer_;
    std::function<void()> shown_or_hidden_;
    bool working_ = false;
    QElapsedTimer clock_;
    // (milliseconds since begin, done) over the last few seconds: the pace
    // follows the service as it is now, not as it was at the start.
    std::deque<std::pair<qint64, int>> samples_;
};

} // namespace quenmark::ui
