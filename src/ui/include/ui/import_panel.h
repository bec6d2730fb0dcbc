// Imports as the main window shows them: one at a time, in the order
// asked for, each appending to 编辑框1 and reporting on 透明标签1.
#pragma once

#include "text/text.h"

#include <QObject>

#include <deque>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quenmark::ui {

class MainWindow;
class ProgressRow;

class ImportPanel {
public:
    // The window's controls the imports read and change.
    struct Widgets {
        QPlainTextEdit* long_links; // 编辑框1: the lines imported go here
        QPushButton* import;        // 按钮1: narrowed while a status shows
        QLabel* status;             // 透明标签1: how the import goes
        QCheckBox* filter;          // 选择框2: the duplicate filter
        ProgressRow* progress = nullptr; // 进度行: a long import's lines done/total
    };

    ImportPanel(MainWindow& window, Widgets widgets);
    ~ImportPanel();
    ImportPanel(const ImportPanel&) = delete;
    ImportPanel& operator=(const ImportPanel&) = delete;

    // Imports `path` once the imports asked for before it have ended. Its
    // inputs (the box's text then, 选择框2) are taken when it starts, so
    // that its filter sees the lines of the imports before it.
    // User-interface thread.
    void enqueue(std::string path);
    // Whether an import runs or waits.
    [[nodiscard]] bool busy() const { return running_ || !queue_.empty(); }

private:
    class Sink;
    void start_next();

    MainWindow& window_;
    Widgets widgets_;
    std::deque<std::string> queue_;
    bool running_ = false;
    QMetaObject::Connection stale_status_; // hides the status once the box changes
};

} // namespace quenmark::ui
