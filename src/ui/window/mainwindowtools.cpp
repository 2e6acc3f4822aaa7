// The main window's tools and their lifetimes: the camera and WiFi dialogs,
// opened on demand, and how a tool goes when its device does or the
// language changes.

#include "ui/window/mainwindow.h"

#include "ui/camera/cameradialog.h"
#include "ui/wifi/wifisettingsdialog.h"

#include <QDialog>

#include <memory>

// ---------------------------------------------------------------- WiFi

// Kept and shown again until a disconnection or a language switch drops it.
// It makes itself modal; show() keeps this slot from waiting on it.
void MainWindow::on_btnWifiSettings_clicked()
{
    if (!m_wifiDialog)
        m_wifiDialog = new WifiSettingsDialog(m_wifiController, this);
    m_wifiDialog->show();
}

// ---------------------------------------------------------------- camera

// Each opening builds the dialog anew; a finished one goes, rather than
// piling up hidden until the window closes.
void MainWindow::on_btnCameraDialog_clicked()
{
    if (!m_cameraDialog) {
        auto *dialog = new CameraDialog(m_cameraController, this);
        dialog->setRecorder(m_recorder);
        m_cameraDialog = dialog;
        connect(dialog, &QDialog::finished, this, [this, dialog] {
            if (m_cameraDialog == dialog)
                m_cameraDialog.clear();
            disposeDialog(dialog);
        });
    }
    // It may go while it runs; exec() returns then, and nothing of it is
    // touched afterwards.
    m_cameraDialog->exec();
}

// Closed before it goes, so that it ends what it holds open (the camera
// link). Let go of first: closing runs the dialog's own code, which may lead
// back here.
void MainWindow::closeDialog(QPointer<QDialog> &dialog)
{
    const QPointer<QDialog> closing = dialog;
    dialog.clear();
    if (!closing)
        return;
    closing->close();
    disposeDialog(closing);
}

// A box, file choice or input box of the dialog may be running its own loop
// further down the stack, with the dialog's code waiting on it: each is
// ended (nothing chosen), and the dialog goes only once the last of them is
// gone, from the loop that code returns to, never under it.
void MainWindow::disposeDialog(QDialog *dialog)
{
    if (!dialog || dialog->property("disposing").toBool())
        return;
    dialog->setProperty("disposing", true);
    QList<QDialog *> running;
    for (QDialog *nested : dialog->findChildren<QDialog *>()) {
        if (nested->isVisible())
            running << nested;
    }
    if (running.isEmpty()) {
        dialog->deleteLater();
        return;
    }
    auto left = std::make_shared<qsizetype>(running.size());
    for (QDialog *nested : std::as_const(running)) {
        connect(nested, &QObject::destroyed, dialog, [dialog, left] {
            if (--*left == 0)
                dialog->deleteLater();
        });
        nested->reject();
    }
}
