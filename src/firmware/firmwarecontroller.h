#pragma once

#include "firmware/firmwareinfo.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

class BootProtocol;
class DeviceService;
class QTimer;
class SerialManager;

// Runs a whole firmware upgrade as the user sees it: takes in an image (file
// or catalogue), checks it fits the device, gets the device into its
// bootloader, finds its port again after each reboot, lets the boot protocol
// move the image, and reopens the device's normal port afterwards. Reports
// statuses, button states, progress and notifications; holds no widgets.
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

    // Waits and limits of the workflow.
    static constexpr int DeviceIdTimeoutMs = 2000;
    static constexpr int IdentityTimeoutMs = 3000;
    static constexpr int VersionTimeoutMs = 2000;
    static constexpr int IdentityQueryTimeoutMs = 3000;
    static constexpr int BootStartDelayMs = 1000;
    static constexpr int ResetToSearchDelayMs = 2500;
    static constexpr int SuccessToSearchDelayMs = 3000;
    static constexpr int SearchIntervalMs = 500;
    static constexpr int PortSettleMs = 2500;
    static constexpr int SearchTickLimit = 60;
    static constexpr int OpenFailureLimit = 3;
    static constexpr int BaudRate = 115200;

    explicit FirmwareController(DeviceService *service, QObject *parent = nullptr);

    bool loadFirmwareFile(const QString &path);
    void checkFirmwareUpdate(bool notifyOnDownload);
    void downloadNewFirmware(const QString &version, const QString &url);
    void startUpgrade();
    void cancelUpgrade();
    void abortReconnect();

    bool isUpgrading() const { return m_upgrading; }
    Phase phase() const { return m_phase; }
    QString firmwarePath() const { return m_firmwarePath; }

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

private slots:
    void onBootFirmwareLoaded(FirmwareInfo info);
    void onBootHandshakeProgress(QString step, QString response);
    void onBootTransferProgress(int sectorIndex, int totalSectors, int percent);
    void onBootUpgradeStatus(QString status);
    void onBootUpgradeFinished(bool success, QString message);
    void onBootModeDetected(bool isBoot);
    void onFirmwareDownloadProgress(int percent);
    void onFirmwareCheckResult(int code, QString version, QString url, QString desc);
    void onFirmwareDownloadFinished(QString filePath);
    void onFirmwareDownloadError(QString error);
    void onDisconnected();
    void onRawDataReceived(QByteArray data);
    void onReconnectTimeout();
    void onBootConfirmTimeout();
    // The single-shot delays of the workflow. Each checks the phase first, so
    // one that fires after a cancel or an abort does nothing.
    void onBootStartDelayElapsed();
    void onResetDelayElapsed();
    void onPortSettled();
    void onRebootDelayElapsed();

private:
    BootProtocol *boot() const;
    QString queryDeviceIdentity();
    void beginDeviceProbe();
    void sendIdentityRequest();
    void applyVerdict(bool isBoot);
    void onVersionReply(const QString &version);
    void onResetConfirmed();
    void verificationFailed();
    void beginSystemReconnect();
    void giveUpSearch();
    void endWorkflow();
    void endUpgrade(bool success, const QString &message);
    void releaseDevice();
    void announceIfGone();
    void closeOwnPort();
    bool openOwnPort(const QString &name);
    void stopAllTimers();
    void emitButtons(bool start, bool cancel, bool select, bool close, bool download);
    void buttonsReady();
    void buttonsNotLoaded();
    void buttonsChecking();
    void buttonsDownloadingForUpgrade();
    void buttonsUpgrading();

    DeviceService *m_service;
    SerialManager *m_serial;
    Phase m_phase = Phase::Idle;
    bool m_upgrading = false;
    bool m_autoStartAfterDownload = false;
    bool m_notifyAfterDownload = false;
    QString m_firmwarePath;
    QByteArray m_rxBuffer;
    QString m_deviceVersion;
    QString m_savedPortName;
    QString m_savedSerialNumber;
    QString m_testPortName;
    int m_searchTicks = 0;
    int m_confirmRetries = 0;
    int m_openFailures = 0;
    bool m_checkPending = false;
    QTimer *m_searchTimer;
    QTimer *m_confirmTimer;
    QTimer *m_bootStartTimer;
    QTimer *m_resetDelayTimer;
    QTimer *m_portSettleTimer;
    QTimer *m_rebootDelayTimer;
    QString m_settlingPortName;     // opened by the search, tested once it has settled
    bool m_downloadPending = false; // a download started here has not ended yet
    bool m_queryingIdentity = false;
    bool m_identityRequestQueued = false;
    bool m_verdictQueued = false;
    int m_ownPortCalls = 0;         // inside our own close or open of the port
};

Q_DECLARE_METATYPE(FirmwareController::ButtonsState)
