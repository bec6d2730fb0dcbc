#include "ui/window_setup.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QStringList>

namespace quenmark::ui {

QSize client_size(QSize outer)
{
    return {outer.width() - 2 * frame_width, outer.height() - title_bar_height - 2 * frame_width};
}

QFont layout_font(int pixel_height, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(pixel_height);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

void set_up_window(QWidget& window, const QString& caption, QSize outer, bool resizable)
{
    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | (resizable ? Qt::WindowMaximizeButtonHint : Qt::Widget));
    window.setWindowTitle(caption);
    window.setFont(layout_font(12));
    // Minimum and maximum equal: the window manager offers no resizing and
    // no maximise button.
    if (resizable) {
        window.setMinimumSize(client_size(outer));
        window.resize(client_size(outer));
    } else {
        window.setFixedSize(client_size(outer));
    }

    // A window's position counts its frame, so centring uses the outer size.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window.move(area.x() + (area.width() - outer.width()) / 2,
                    area.y() + (area.height() - outer.height()) / 2);
    }

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, &window, &QWidget::close);
}

namespace {

class SizeKeeper final : public QObject {
public:
    SizeKeeper(QWidget& window, QSize& kept) : QObject(&window), kept_(kept) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Resize && window->isVisible() && !window->isMaximized()
            && !window->isFullScreen())
            kept_ = window->size();
        return false;
    }

private:
    QSize& kept_;
};

} // namespace

void remember_size(QWidget& window, QSize& kept)
{
    if (kept.isValid())
        window.resize(kept.expandedTo(window.minimumSize()));
    window.installEventFilter(new SizeKeeper(window, kept));
}

QIcon application_icon()
{
    return QIcon(QStringLiteral(":/quenmark/quenmark.png"));
}

} // namespace quenmark::ui
