#pragma once

#include "core/firmware/firmwarecontroller.h"

#include <QDialog>
#include <QHash>
#include <QString>

class QLabel;

namespace Ui {
class FirmwareUpgradeDialog;
}

// The window in which the operator upgrades the device's firmware. It holds
// no upgrade logic: every button calls the firmware controller, and every
// change on screen follows one of the controller's signals. Closing only
// hides it; whatever the controller is doing goes on behind it.
class FirmwareUpgradeDialog : public QDialog
{
    Q_OBJECT

public:
    FirmwareUpgradeDialog(FirmwareController *controller, QWidget *parent = nullptr);
    ~FirmwareUpgradeDialog() override;

    // Fetches the catalogue image and, once it is in, starts the upgrade.
    void downloadNewFirmware(const QString &version, const QString &url);

    // The translated display text of a status; param itself for Custom.
    static QString statusText(FirmwareController::Status status, const QString &param);

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_btnDownloadFirmware_clicked();
    void on_btnSelectFirmware_clicked();
    void on_btnStartUpgrade_clicked();
    void on_btnCancelUpgrade_clicked();
    void on_btnClose_clicked();
    void onStatusChanged(FirmwareController::Status status, QString param);
    void onTransferProgress(int percent);
    void onDownloadProgress(int percent);
    void onFirmwareInfoLoaded(QString version, uint fileSizeKB);
    void onDeviceVersionDetected(QString version);
    void onFirmwarePathChanged(QString text);
    void onButtonsStateChanged(FirmwareController::ButtonsState state);
    void onUpgradeFinished(bool success, QString message);
    void onNotification(FirmwareController::NotificationType type, QString title, QString text);
    void onFirmwareCheckResult(int code, QString version, QString url, QString desc);
    void onFirmwareDownloadError(QString error);

private:
    void showReported(QLabel *label, const QString &text);
    bool askYesNo(const QString &title, const QString &text);

    Ui::FirmwareUpgradeDialog *ui;
    FirmwareController *m_controller;
    FirmwareController::Status m_status = FirmwareController::Idle;
    QString m_statusParam;
    // What the controller reported into the form's labels; a re-translation
    // of the form must not put the placeholders back.
    QHash<QLabel *, QString> m_reported;
};
