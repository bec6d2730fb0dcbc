#include "ui/colours.h"

#include <QWidget>

#include <cmath>

namespace quenmark::ui {
namespace {

constexpr double readable = 4.5;

double luminance(const QColor& colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

} // namespace

double contrast_ratio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_on(const QColor& colour, const QColor& background)
{
    if (contrast_ratio(colour, background) >= readable)
        return colour;
    // Away from the background: darker on a light one, lighter on a dark one.
    const bool darken = luminance(background) > 0.18;
    const QColor hsl = colour.toHsl();
    QColor best = colour;
    for (int step = 1; step <= 20; ++step) {
        const double lightness = darken ? hsl.lightnessF() * (1.0 - step / 20.0)
                                        : hsl.lightnessF() + (1.0 - hsl.lightnessF()) * step / 20.0;
        best = QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), lightness);
        if (contrast_ratio(best, background) >= readable)
            break;
    }
    return best;
}

QColor problem_colour(const QPalette& palette)
{
    return readable_on(QColor(0xD0, 0x20, 0x20), palette.color(QPalette::Window));
}

QColor success_colour(const QPalette& palette)
{
    return readable_on(QColor(0x20, 0xA0, 0x20), palette.color(QPalette::Window));
}

QColor link_colour(const QPalette& palette)
{
    return readable_on(palette.color(QPalette::Link), palette.color(QPalette::Window));
}

void make_placeholder_readable(QWidget& edit)
{
    QPalette palette = edit.palette();
    const QColor base = palette.color(QPalette::Base);
    const QColor hint = palette.color(QPalette::PlaceholderText);
    // A translucent hint is seen blended with the base.
    const double a = hint.alphaF();
    const QColor seen = QColor::fromRgbF(static_cast<float>(hint.redF() * a + base.redF() * (1 - a)),
                                         static_cast<float>(hint.greenF() * a + base.greenF() * (1 - a)),
                                         static_cast<float>(hint.blueF() * a + base.blueF() * (1 - a)));
    if (contrast_ratio(seen, base) >= readable)
        return;
    palette.setColor(QPalette::PlaceholderText, readable_on(seen, base));
    edit.setPalette(palette);
}

void set_text_colour(QWidget& widget, const QColor& colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

} // namespace quenmark::ui
