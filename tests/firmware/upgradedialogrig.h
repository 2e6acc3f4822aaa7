/*
 * Helpers for driving the firmware upgrade dialog in tests, built on the same controller the main
 * window would hand it. Widgets are found by object name among the dialog's children. Fixed
 * ButtonsState values let a test compare the controller's state against known combinations.
 * writeFile puts an image on disk for the controller to load.
 */
#pragma once

#include "core/firmware/firmwarecontroller.h"
#include "linktrio.h"
#include "ui/firmware/firmwareupgradedialog.h"

#include <QByteArray>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>

// The dialog as the main window builds it, on the real controller and link.
struct UpgradeDialogRig : LinkTrio
{
    // The dialog under test, built from the controller's address; every lookup below searches its
    // children.
    FirmwareUpgradeDialog dialog{&controller};

    // Tries QLabel, then QPushButton, then QGroupBox, so the first match wins. A missing name
    // yields a marker string instead of an empty one, so a failed QCOMPARE shows which widget was
    // absent.
    QString text(const char *name) const
    {
        if (auto *label = dialog.findChild<QLabel *>(QLatin1String(name)))
            return label->text();
        if (auto *button = dialog.findChild<QPushButton *>(QLatin1String(name)))
            return button->text();
        if (auto *group = dialog.findChild<QGroupBox *>(QLatin1String(name)))
            return group->title();
        return QStringLiteral("<no widget %1>").arg(QLatin1String(name));
    }
    // Returns nullptr when no push button has that name, as findChild does.
    QPushButton *button(const char *name) const
    {
        return dialog.findChild<QPushButton *>(QLatin1String(name));
    }
    QProgressBar *progressBar() const { return dialog.findChild<QProgressBar *>("progressBar"); }
};

// Arguments follow the field order start, cancel, select, close, download.
inline FirmwareController::ButtonsState buttons(bool start, bool cancel, bool select, bool close,
                                                bool download)
{
    FirmwareController::ButtonsState state;
    state.startEnabled = start;
    state.cancelEnabled = cancel;
    state.selectEnabled = select;
    state.closeEnabled = close;
    state.downloadEnabled = download;
    return state;
}

// Everything but Cancel enabled.
inline const FirmwareController::ButtonsState kReady = buttons(true, false, true, true, true);
// Only Cancel enabled.
inline const FirmwareController::ButtonsState kUpgrading = buttons(false, true, false, false, false);

// Writes an image into the test's folder for the controller to load; empty
// when it could not.
inline QString writeFile(const QTemporaryDir &folder, const QString &name, const QByteArray &bytes)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    // A short write also returns an empty path, so a caller is never handed a truncated image as
    // if it were whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}
