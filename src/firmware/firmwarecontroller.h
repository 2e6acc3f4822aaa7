#pragma once

#include "firmware/bootcodec.h"
#include "firmware/firmwareinfo.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

class BootProtocol;
class DeviceProbe;
class DeviceService;
class PortSearch;
class QTimer;
class SerialManager;

// Runs a whole firmware upgrade as the user sees it: takes in an image (file
// or catalogue), checks it fits the device, gets the device into its
// bootloader, finds its port again after each reboot, lets the boot protocol
// move the image, and reopens the device's normal port afterwards. Reports
// statuses, button states, progress and notifications; holds no widgets.
//
// It coordinates: a DeviceProbe asks the device what it runs and reboots it,
// a PortSearch finds its port again, the boot protocol moves the image. The
// last status and button state are kept, for a view that is built late.
class FirmwareController : public QObject
{
    Q_OBJECT

public:
    // The dialog owns the display text of each value.
    enum Status {
        Idle = 0,
        Connecting = 1,
        GettingVersion = 2,
        RebootingToBoot = 3,
        SearchingUpgradePort = 4,
        SearchingNextPort = 5,
        SearchingSystemPortStatus = 6,
        TestingPort = 7,
        VerifyingBootMode = 8,
        StartingUpgrade = 9,
        Transferring = 10,
        Finishing = 11,
        UpgradeSucceeded = 12,
        UpgradeFailed = 13,
        WaitingForReboot = 14,
        ConnectedToSystem = 15,
        PortOpenFailed = 16,
        NoDeviceResponse = 17,
        NoResponse = 18,
        VersionFailed = 19,
        BootModeDetected = 20,
        FirmwareLoaded = 21,
        FirmwareLoadFailed = 22,
        Downloading = 23,
        DownloadComplete = 24,
        DownloadingFirmware = 25,
        CheckingUpdate = 26,
        NewVersionAvailable = 27,
        AlreadyLatest = 28,
        CheckFailed = 29,
        UpgradePortNotFound = 30,
        SystemPortNotFound = 31,
        Custom = 32,
        // The device is asked, after the upgrade, what it runs now.
        VerifyingFirmware = 33,
        UpgradeConfirmed = 34,
        FirmwareNotStarted = 35,
        VersionMismatch = 36,
    };
    Q_ENUM(Status)

    enum NotificationType {
        Info = 0,
        Warning = 1,
        Error = 2,
    };
    Q_ENUM(NotificationType)

    // Which of the dialog's buttons may be used.
    struct ButtonsState
    {
        bool startEnabled = false;
        bool cancelEnabled = false;
        bool selectEnabled = false;
        bool closeEnabled = false;
        bool downloadEnabled = false;

        // The states the workflow passes through.
        static ButtonsState ready() { return {true, false, true, true, true}; }
        static ButtonsState notLoaded() { return {false, false, true, true, true}; }
        static ButtonsState checking() { return {true, false, true, true, false}; }
        static ButtonsState downloadingForUpgrade() { return {false, false, false, true, false}; }
        static ButtonsState upgrading() { return {false, true, false, false, false}; }

        bool operator==(const ButtonsState &o) const
        {
            return startEnabled == o.startEnabled && cancelEnabled == o.cancelEnabled
                && selectEnabled == o.selectEnabled && closeEnabled == o.closeEnabled
                && downloadEnabled == o.downloadEnabled;
        }
        bool operator!=(const ButtonsState &o) const { return !(*this == o); }
    };

    // Where the workflow stands; anything but Idle means an upgrade or a
    // reconnection is under way.
    enum class Phase {
        Idle,
        AwaitDeviceId,
        AwaitIdentity,
        AwaitVersion,
        AwaitReset,
        SearchingBootPort,
        SearchingSystemPort,
    };
    Q_ENUM(Phase)

    // Waits of the workflow; the probe and the search keep their own.
    static constexpr int IdentityQueryTimeoutMs = 3000;
    static constexpr int BootStartDelayMs = 1000;
    static constexpr int ResetToSearchDelayMs = 2500;
    static constexpr int SuccessToSearchDelayMs = 3000;

    explicit FirmwareController(DeviceService *service, QObject *parent = nullptr);

    bool loadFirmwareFile(const QString &path);
    void checkFirmwareUpdate(bool notifyOnDownload);
    void downloadNewFirmware(const QString &version, const QString &url);
    void startUpgrade();
    void cancelUpgrade();
    void abortReconnect();

    bool isUpgrading() const { return m_upgrading; }
    // An upgrade, its download, or the reconnection after it is under way.
    bool isBusy() const { return m_upgrading || m_downloadPending || phase() != Phase::Idle; }
    Phase phase() const;
    QString firmwarePath() const { return m_firmwarePath; }
    Status status() const { return m_status; }
    QString statusParam() const { return m_statusParam; }
    ButtonsState buttonsState() const { return m_buttons; }

signals:
    void statusChanged(FirmwareController::Status status, QString param = QString());
    void transferProgress(int percent);
    void downloadProgress(int percent);
    void firmwareInfoLoaded(QString version, uint fileSizeKB);
    void deviceVersionDetected(QString version);
    void firmwarePathChanged(QString text);
    void buttonsStateChanged(FirmwareController::ButtonsState state);
    void upgradeFinished(bool success, QString message);
    void notification(FirmwareController::NotificationType type, QString title, QString text);
    void firmwareCheckResult(int code, QString version, QString url, QString desc);
    void firmwareDownloadError(QString error);
    void autoStartUpgradeRequested();
    void reconnectedToSystem(QString portName);
    // What the device said about itself after the upgrade: whether it runs
    // the image's version, in words for the log.
    void upgradeConfirmed(bool confirmed, QString text);

private slots:
    void onBootFirmwareLoaded(FirmwareInfo info);
    void onBootHandshakeProgress(QString step, QString response);
    void onBootTransferProgress(int sectorIndex, int totalSectors, int percent);
    void onBootUpgradeStatus(BootStep step, QString status);
    void onBootUpgradeFinished(bool success, QString message);
    void onFirmwareDownloadProgress(int percent);
    void onFirmwareCheckResult(int code, QString version, QString url, QString desc);
    void onFirmwareDownloadFinished(QString filePath);
    void onFirmwareDownloadError(QString error);
    void onBootStartDelayElapsed();

private:
    BootProtocol *boot() const;
    QString queryDeviceIdentity();
    bool deviceAnswers(Status status, NotificationType type, const QString &title);
    void stopWaiting();
    void onBootloaderFound();
    void onVersionRead(const QString &version);
    void onRebootConfirmed();
    void onProbeFailed(int failure);
    void onSearchStarted();
    void onPortReady(const QString &portName);
    void onSearchFailed(Status status, const QString &title, const QString &text);
    void onPortLost();
    void expectReboot(bool expected);
    void confirmVersion(const QString &version);
    void endConfirmation(bool confirmed, Status status, const QString &title, const QString &text);
    void beginSystemReconnect();
    void endWorkflow();
    void endUpgrade(bool success, const QString &message);
    void releaseDevice();
    void announceIfGone();
    void setStatus(Status status, const QString &param = QString());
    void setButtons(const ButtonsState &state);

    DeviceService *m_service;
    SerialManager *m_serial;
    DeviceProbe *m_probe;
    PortSearch *m_search;
    bool m_upgrading = false;
    bool m_autoStartAfterDownload = false;
    bool m_notifyAfterDownload = false;
    QString m_firmwarePath;
    QString m_savedSerialNumber;
    QString m_testPortName; // found by the search, being verified
    bool m_rebootExpected = false; // the port may vanish: the device restarts
    bool m_confirming = false;     // asking the device what it runs after the upgrade
    bool m_checkPending = false;
    QTimer *m_bootStartTimer;
    bool m_downloadPending = false; // a download started here has not ended yet
    bool m_queryingIdentity = false;
    Status m_status = Idle;
    QString m_statusParam;
    ButtonsState m_buttons = ButtonsState::notLoaded();
};

Q_DECLARE_METATYPE(FirmwareController::ButtonsState)
