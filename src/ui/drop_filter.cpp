#include "ui/drop_filter.h"

#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace quenmark::ui {

QString dropped_paths(const QMimeData* mime)
{
    if (mime == nullptr || !mime->hasUrls())
        return {};
    const QList<QUrl> urls = mime->urls();
    QStringList paths;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            return {};
        paths.append(QDir::toNativeSeparators(url.toLocalFile()));
    }
    if (paths.size() == 1)
        return paths.front();
    QString joined;
    for (const QString& path : paths)
        joined += path + QStringLiteral("\r\n");
    return joined;
}

FileDropFilter::FileDropFilter(std::function<void(const QString&)> receiver, QObject* parent)
    : QObject(parent), receiver_(std::move(receiver))
{
}

bool FileDropFilter::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (dropped_paths(drag->mimeData()).isEmpty())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString paths = dropped_paths(drop->mimeData());
        if (paths.isEmpty())
            return false;
        drop->acceptProposedAction();
        receiver_(paths);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace quenmark::ui
