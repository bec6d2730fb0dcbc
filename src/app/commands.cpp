#include "app/commands.h"

#include "review/pairing.h"
#include "settings/kept_boxes.h"
#include "ui/language.h"
#include "ui/file_dialog.h"
#include "ui/import_panel.h"
#include "ui/message_box.h"
#include "ui/qt_text.h"

#include <QFile>

#include <cstdio>

namespace quenmark::app {
namespace {

// 按钮4: the paired copy.
void paired_copy(ui::MainWindow& window)
{
    const review::PairingCheck check =
        review::check_pairing(window.text_of("编辑框1"), window.text_of("编辑框2"));
    switch (check.outcome) {
    case review::PairingCheck::Outcome::nothing:
        return;
    case review::PairingCheck::Outcome::mismatch:
        ui::MessageBox::show(&window, ui::ui_text("请保持 长链 行数与 短链 行数一致\n长链接 %1 行，短链接 %2 行")
                                          .arg(check.long_lines)
                                          .arg(check.short_lines));
        return;
    case review::PairingCheck::Outcome::open:
        window.open_pairing_window(check.items);
        return;
    }
}

} // namespace

void connect_commands(ui::MainWindow& window, ui::AppState& state)
{
    window.set_commands({
        .import_from_dialog =
            [&window, &state] {
                ui::FileDialog::open(&window, ui::ui_text("打开"), ui::ui_text("所有文件 (*.*)"),
                                     QFile::decodeName(QByteArray::fromStdString(state.import_path)),
                                     [&window, &state](const QString& chosen) {
                                         state.import_path = QFile::encodeName(chosen).toStdString();
                                         if (!state.import_path.empty())
                                             window.imports().enqueue(state.import_path);
                                     });
            },
        .paired_copy = [&window] { paired_copy(window); },
        .import_dropped = [&window](const std::string& paths) { window.imports().enqueue(paths); },
    });
}

void keep_boxes_between_runs(ui::MainWindow& window, const ui::AppState& state)
{
    if (state.history.on) {
        const settings::KeptBoxes kept = settings::read_kept_boxes();
        if (!kept.long_links.empty())
            window.set_text("编辑框1", kept.long_links);
        if (!kept.short_links.empty())
            window.set_text("编辑框2", kept.short_links);
    }
    window.keep_boxes_on_close([&state](const QString& long_links, const QString& short_links) {
        const settings::KeptBoxes boxes{.long_links = ui::to_text(long_links),
                                        .short_links = ui::to_text(short_links)};
        if (const Status kept = settings::keep_boxes(boxes, state.history.on); !kept)
            std::fprintf(stderr, "quenmark: the boxes' text was not kept: %s\n",
                         kept.error().reason.c_str());
    });
}

} // namespace quenmark::app
