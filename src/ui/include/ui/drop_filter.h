// File drops anywhere on the main window, also over its edit boxes.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QMimeData;

namespace quenmark::ui {

// The dropped paths as one text: a single path as it is, several each
// followed by CR LF. Empty unless every dropped item is a local file or
// folder, so that dragged text or web links are left to the edit boxes.
[[nodiscard]] QString dropped_paths(const QMimeData* mime);

// Takes file drops for the whole window, also over the edit boxes, which
// would otherwise insert the dropped paths as text; hands the paths to
// `receiver`.
class FileDropFilter final : public QObject {
public:
    FileDropFilter(std::function<void(const QString&)> receiver, QObject* parent);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QString&)> receiver_;
};

} // namespace quenmark::ui
