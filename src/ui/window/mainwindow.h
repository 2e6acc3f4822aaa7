/*
 * Declares the main window, whose methods are spread over the device, record, tools and update
 * sources that include this header. Bytes and replies reach it through the serial manager and the
 * device service, which call its slots. The firmware, camera, WiFi and update controllers do the
 * work behind its dialogs. The dialogs are held through QPointer, so a null pointer tells the
 * window that one has been deleted and must be rebuilt. The firmware-check fields are filled by
 * onFirmwareCheckResult and read later by showFirmwarePrompt and firmwarePromptText, so the prompt
 * can be built again after the answer has arrived.
 */
#pragma once

#include <QColor>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>

namespace Ui {
// Generated form class; the window reaches every widget of the form through ui.
class MainWindow;
}

// Forward declarations only: each source includes the full types it uses, so this header stays
// independent of the controllers.
class CameraController;
class CustomTitleBar;
class FirmwareController;
class FirmwareUpgradeDialog;
class QComboBox;
class QMessageBox;
class QPushButton;
class QProgressDialog;
class DeviceService;
class DriverInstaller;
class QDialog;
class SerialManager;
class UpdateController;
class WifiController;
class OperationRecord;
class OperationRecorder;
struct PortEntry;

// The application's window: owns the serial link and the device service,
// shows what the device reports, and keeps the coloured, time-stamped log
// that every part of the application writes to.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Requests with no button of their own: the form has no widget of these
    // names, so they are plain calls rather than auto-connected slots.
    void on_btnRefreshPorts_clicked();
    void on_btnGetInfo_clicked();
    void on_btnOnline_clicked();
    void on_btnUnonline_clicked();
    void on_btnCameraOnline_clicked();
    void on_btnCameraOffline_clicked();

public slots:
    // Failures are logged with Qt::red, and bold when they need attention; routine messages leave
    // the colour and the other flags at their defaults.
    void mainLogSlot(QString text, QColor color = QColor(), bool bold = false,
                     bool newLine = true, bool timestamp = true);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    // These names follow Qt's connection by object name, so renaming a form widget or one of these
    // slots silently breaks its link.
    void on_btnConnect_clicked();
    void on_btnDisconnect_clicked();
    void on_btnWifiSettings_clicked();
    void on_btnFirmwareUpgrade_clicked();
    void on_btnCameraDialog_clicked();
    // Reactions to the serial link and the device; their names say which signal each answers.
    void onConnected();
    void onDisconnected();
    void onErrorOccurred(QString error);
    void onDataReceived(QByteArray data);
    void onDeviceInfoReceived(QString deviceName, QString serialNumber, QString softVersion,
                              QString hardVersion);
    void onOnlineStatusChanged(bool online);
    void onCpuIdReceived(QString cpuId);
    void onDeviceVersionReceived(QString version);
    void onPortsChanged(QStringList ports);
    void onLanguageChanged(int index);
    // Runs after the firmware controller has reopened the port itself at the end of an upgrade.
    void onFirmwareReconnected(QString portName);
    // A code of 0 is the only one treated as a usable answer; any other code is logged and never
    // prompts.
    void onFirmwareCheckResult(int code, QString latestVersion, QString url, QString desc);
    void on_btnCheckUpdate_clicked();
    void onUpdateAvailable(QString version, QString desc, QString downloadUrl);
    void onNoUpdateAvailable(QString currentVersion);
    void onUpdateCheckFailed(QString error);
    void onUpdateDownloadProgress(int percent);
    void onUpdateDownloadFinished();
    void onUpdateDownloadError(QString error);
    void onUpdateApplyFailed(QString error);
    void onChangelogClicked();
    void on_btnRecord_clicked();

private:
    // Connected and NotConnected follow the port; Online and OfflineReport follow the device's own
    // report while the port stays open.
    enum class Status { Connected, Online, OfflineReport, NotConnected };

    void setStatus(Status status);
    // Every upgrade, camera write and WiFi station goes on the record.
    void keepRecord();
    void showPorts(const QList<PortEntry> &ports);
    void setConnectedLook(bool connected);
    void setButtonState(QWidget *button, bool active);
    void showDeviceFromSerialNumber();
    void onPortOpened();
    // Takes the member by reference so it can be cleared before the dialog's close code runs.
    void closeDialog(QPointer<QDialog> &dialog);
    void disposeDialog(QDialog *dialog);
    void showFirmwarePrompt();
    void retranslateFirmwarePrompt();
    QString firmwarePromptText() const;
    QString windowTitleText(bool withMaker) const;
    void startUpdateDownload(const QString &url, const QString &version);
    void closeProgressDialog();

    Ui::MainWindow *ui;
    // Every request below checks isOpen on this before it asks the device service anything.
    SerialManager *m_serialManager = nullptr;
    DeviceService *m_deviceService = nullptr;
    // Null once the dialog is deleted; the slots test it to decide whether to build a new one.
    QPointer<QDialog> m_wifiDialog;
    QPointer<FirmwareUpgradeDialog> m_firmwareDialog;
    FirmwareController *m_firmwareController = nullptr;
    CameraController *m_cameraController = nullptr;
    WifiController *m_wifiController = nullptr;
    OperationRecord *m_record = nullptr;
    OperationRecorder *m_recorder = nullptr;
    UpdateController *m_updateController = nullptr;
    DriverInstaller *m_driverInstaller = nullptr;
    QPushButton *m_driverButton = nullptr;
    QPointer<QProgressDialog> m_progressDialog;
    QPointer<QMessageBox> m_updatePromptBox;
    QPointer<QDialog> m_cameraDialog;
    QComboBox *m_languageCombo = nullptr;
    QIcon m_updateIcon;
    CustomTitleBar *m_titleBar = nullptr;
    // Raw version as the device reported it; it is cleared on every disconnect, and while it is
    // empty, firmware-check answers are ignored.
    QString m_deviceVersion;
    // -1 until the first check result arrives, which keeps showFirmwarePrompt silent before then.
    int m_firmwareCheckCode = -1;
    QString m_latestFirmwareVersion;
    QString m_firmwareUrl;
    QString m_firmwareDesc;
    // Lets retranslateFirmwarePrompt reach the question while its exec() loop is still running.
    QPointer<QMessageBox> m_firmwarePromptBox;
    // The device's version arrived during an upgrade: the catalogue is asked
    // once the upgrade has its verdict.
    bool m_checkAfterUpgrade = false;
};
