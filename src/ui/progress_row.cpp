#include "ui/language.h"
#include "ui/progress_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QTimer>

#include <cmath>

namespace quenmark::ui {
namespace {

// How far back the pace looks.
constexpr qint64 pace_window_ms = 10000;

QString duration_text(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const QString rest = QStringLiteral("%1:%2").arg(minutes).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(rest.rightJustified(5, QLatin1Char('0'))) : rest;
}

} // namespace

QString pace_text(double per_second, int left)
{
    if (!(per_second > 0))
        return {};
    const QString pace = per_second < 10 ? QString::number(per_second, 'f', 1)
                                         : QString::number(std::llround(per_second));
    const auto seconds = static_cast<qint64>(std::ceil(std::max(0, left) / per_second));
    return ui_text("%1 条/秒，剩余 %2").arg(pace, duration_text(seconds));
}

ProgressRow::ProgressRow(QWidget* parent, std::function<void()> shown_or_hidden)
    : QWidget(parent), bar_(new QProgressBar(this)), pace_(new QLabel(this)), show_timer_(new QTimer(this)),
      shown_or_hidden_(std::move(shown_or_hidden))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    bar_->setObjectName(QStringLiteral("进度条"));
    bar_->setFormat(QStringLiteral("%v/%m"));
    bar_->setAlignment(Qt::AlignCenter);
    bar_->setTextVisible(true);
    pace_->setObjectName(QStringLiteral("进度速度"));
    pace_->setTextFormat(Qt::PlainText);
    pace_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(bar_, 1);
    row->addWidget(pace_, 1);
    show_timer_->setSingleShot(true);
    connect(show_timer_, &QTimer::timeout, this, [this] {
        if (working_)
            set_shown(true);
    });
    hide();
}

void ProgressRow::begin(int total, std::chrono::milliseconds after)
{
    working_ = true;
    clock_.start();
    samples_.assign(1, {0, 0});
    bar_->setRange(0, std::max(0, total));
    bar_->setValue(0);
    pace_->clear();
    if (after.count() <= 0) {
        show_timer_->stop();
        set_shown(true);
    } else {
        show_timer_->start(after);
    }
}

void ProgressRow::advance(int done, int total)
{
    if (!working_)
        return;
    const qint64 now = clock_.elapsed();
    bar_->setRange(0, std::max(0, total));
    bar_->setValue(std::clamp(done, 0, std::max(0, total)));
    samples_.emplace_back(now, done);
    while (samples_.size() > 2 && now - samples_[1].first >= pace_window_ms)
        samples_.pop_front();
    const auto& [since, done_then] = samples_.front();
    // Under a quarter of a second says little about the pace.
    const double seconds = static_cast<double>(now - since) / 1000.0;
    pace_->setText(seconds >= 0.25 ? pace_text((done - done_then) / seconds, total - done) : QString());
}

void ProgressRow::end()
{
    working_ = false;
    show_timer_->stop();
    set_shown(false);
}

QString ProgressRow::bar_text() const
{
    return bar_->text();
}

QString ProgressRow::pace() const
{
    return pace_->text();
}

void ProgressRow::set_shown(bool shown)
{
    if (isHidden() == !shown)
        return;
    setVisible(shown);
    if (shown_or_hidden_)
        shown_or_hidden_();
}

} // namespace quenmark::ui
