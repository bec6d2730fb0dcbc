#include "ui/hyperlink_label.h"

#include "ui/colours.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace quenmark::ui {

HyperlinkLabel::HyperlinkLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent)
{
    set_text_colour(*this, link_colour(palette()));
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab and pressed by Enter or Space, like a button.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(caption);
}

void HyperlinkLabel::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && pressed_) {
        event->accept();
        pressed_();
        return;
    }
    QLabel::keyPressEvent(event);
}

void HyperlinkLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    // A label draws no focus of its own: show where the keyboard is.
    QStylePainter painter(this);
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = contentsRect();
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
}

void HyperlinkLabel::on_press(std::function<void()> pressed)
{
    pressed_ = std::move(pressed);
}

void HyperlinkLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && pressed_) {
        event->accept();
        pressed_();
        return;
    }
    QLabel::mousePressEvent(event);
}

} // namespace quenmark::ui
