/*
 * Opens the record view from the main window's Record button and waits until the dialog is
 * visible. It then checks that the table's Operation column holds the translated words for an
 * upgrade, a camera write and a WiFi station, saves a screenshot and closes the dialog. Each wait
 * goes through step, so a missing dialog or row ends the walk with false.
 */
#include "recordwalk.h"

#include "ui/record/recorddialog.h"
#include "ui/record/recordmodel.h"
#include "ui/window/mainwindow.h"
#include "walk.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

namespace walk {

namespace {

// The operation words the table shows, in the interface language.
QStringList operationsShown(const RecordDialog *dialog)
{
    // Only the first table view found in the dialog is read, and only its Operation column, row by
    // row.
    const QAbstractItemModel *model = dialog->findChild<QTableView *>()->model();
    QStringList words;
    for (int row = 0; row < model->rowCount(); ++row)
        words << model->index(row, RecordModel::Operation).data().toString();
    return words;
}

} // namespace

bool walkRecord(MainWindow *window, Screenshots *screenshots)
{
    window->findChild<QPushButton *>(QStringLiteral("btnRecord"))->click();
    // QPointer becomes null once the dialog is destroyed, and the final step waits for exactly
    // that after close.
    const QPointer<RecordDialog> dialog = window->findChild<RecordDialog *>();
    if (!step("record view open", [&dialog] { return dialog && dialog->isVisible(); }))
        return false;
    const auto word = [](const char *text) {
        return QCoreApplication::translate("RecordModel", text);
    };
    if (!step("the walk's upgrade, camera write and WiFi station listed",
              [&] {
                  const QStringList shown = operationsShown(dialog);
                  return shown.contains(word("Upgrade")) && shown.contains(word("Camera write"))
                         && shown.contains(word("WiFi station"));
              })
        || !screenshots->save(dialog, QStringLiteral("record"))) {
        return false;
    }
    dialog->close();
    return step("record view closed", [&dialog] { return !dialog; });
}

} // namespace walk
