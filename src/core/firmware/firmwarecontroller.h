#pragma once

#include "core/boot/bootcodec.h"
#include "core/boot/firmwareinfo.h"
#include "core/firmware/deviceprobe.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

class BootProtocol;
class DeviceService;
class ImageSource;
class PortSearch;
class QTimer;
class SerialManager;
class UpgradeCheck;
namespace upgradestates {
enum class Reason;
}

// Runs a whole firmware upgrade as the user sees it: takes in an image (file
// or catalogue), checks it fits the device, gets the device into its
// bootloader, finds its port again after each reboot, lets the boot protocol
// move the image, reopens the device's normal port afterwards and asks the
// device whether it runs the new image. Reports statuses, button states,
// progress and notifications; holds no widgets.
//
// The upgrade is one state machine (State): every state but the idle ones
// has one deadline, armed on entry, and every event is handled by the state
// it belongs to and dropped elsewhere. The verdict comes only at the end:
// Confirmed once the device has reported the image's version, or Failed
// with its reason. Its helpers each do one step: the ImageSource fetches
// catalogue images, a DeviceProbe asks the device and reboots it, a
// PortSearch finds its port again, the boot protocol moves the image, and an
// UpgradeCheck asks what runs afterwards.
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
        // The image is in; the device restarts into it.
        ImageTransferred = 37,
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

    // The upgrade's states. Idle, Confirmed and Failed are at rest; every
    // other state has a deadline (deadlineMs).
    enum class State {
        Idle,
        CheckingImage,     // asks the device's identity; the image must fit it
        AskingDevice,      // what runs: bootloader, or the application's version
        RebootingToBoot,   // "VK_reboot" sent, "VK_reset" awaited
        SearchingBootPort, // the bootloader's port: found, opened, asked
        Handshake,         // the boot protocol's start
        Transferring,
        Finishing,
        SearchingAppPort,  // the application's port after the transfer
        Verifying,         // the application must report the image's version
        Confirmed,
        Failed,
    };
    Q_ENUM(State)

    static constexpr int BootStartDelayMs = 1000;
    static constexpr int ResetToSearchDelayMs = 2500;
    static constexpr int SuccessToSearchDelayMs = 3000;
    // Reboot requests to a device that keeps coming back in its application.
    static constexpr int RebootRequestLimit = 3;
    // The bound of each state; 0 for the states at rest.
    static int deadlineMs(State state);

    explicit FirmwareController(DeviceService *service, QObject *parent = nullptr);

    bool loadFirmwareFile(const QString &path);
    void checkFirmwareUpdate(bool notifyOnDownload);
    void downloadNewFirmware(const QString &version, const QString &url);
    void startUpgrade();
    void cancelUpgrade();
    // Ends whatever runs, as Cancel does.
    void abortReconnect() { cancelUpgrade(); }

    // An upgrade runs: from Start until its verdict.
    bool isUpgrading() const { return deadlineMs(m_state) > 0; }
    // An upgrade or a catalogue request is under way.
    bool isBusy() const;
    State state() const { return m_state; }
    Phase phase() const;
    QString firmwarePath() const;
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
    void stateChanged(FirmwareController::State state);

private slots:
    void onBootHandshakeProgress(QString step, QString response);
    void onBootTransferProgress(int sectorIndex, int totalSectors, int percent);
    void onBootUpgradeStatus(BootStep step, QString status);
    void onBootUpgradeFinished(bool success, QString message);
    void onDisconnected();

private:
    BootProtocol *boot() const;
    void enter(State state);
    void drop(const char *event) const;
    void trace(const QString &line) const;
    void onIdentity(const QString &identity);
    void onBootloaderFound();
    void onVersionRead(const QString &version);
    void onRebootConfirmed();
    void onProbeFailed(DeviceProbe::Failure reason);
    void onPortReady(const QString &portName);
    void onBootStartDelayElapsed();
    void onCheckedVersion(const QString &version);
    void onDeadline();
    void fail(upgradestates::Reason reason);
    void fail(Status status, const QString &reason);
    void release();
    void setStatus(Status status, const QString &param = QString());
    void setButtons(const ButtonsState &state);

    DeviceService *m_service;
    SerialManager *m_serial;
    ImageSource *m_source;
    DeviceProbe *m_probe;
    PortSearch *m_search;
    UpgradeCheck *m_check;
    QTimer *m_deadline;
    QTimer *m_bootStartTimer;
    State m_state = State::Idle;
    QString m_savedSerialNumber;
    int m_rebootRequests = 0;
    Status m_status = Idle;
    QString m_statusParam;
    ButtonsState m_buttons = ButtonsState::notLoaded();
};

Q_DECLARE_METATYPE(FirmwareController::ButtonsState)
