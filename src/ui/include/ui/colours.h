// Colours for meaning (a problem, a success, a link), chosen from the
// palette in use, so that they read in a light and a dark theme alike.
#pragma once

#include <QColor>
#include <QPalette>

namespace quenmark::ui {

// The contrast ratio of two colours as WCAG 2 defines it: 1 to 21.
[[nodiscard]] double contrast_ratio(const QColor& a, const QColor& b);

// `colour`'s hue, made lighter or darker until it has a contrast of at
// least 4.5:1 against `background` (or as close as that hue gets).
[[nodiscard]] QColor readable_on(const QColor& colour, const QColor& background);

// Red for problems, green for success, the palette's link colour for links:
// each readable on `palette`'s window colour.
[[nodiscard]] QColor problem_colour(const QPalette& palette);
[[nodiscard]] QColor success_colour(const QPalette& palette);
[[nodiscard]] QColor link_colour(const QPalette& palette);

// `edit`'s placeholder text (its hint while empty) readable on its base
// colour: a palette may give a hint that all but vanishes on a dark base.
void make_placeholder_readable(QWidget& edit);

// `widget`'s text drawn in `colour` (its WindowText).
void set_text_colour(QWidget& widget, const QColor& colour);

} // namespace quenmark::ui
