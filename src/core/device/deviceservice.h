#pragma once

#include "core/boot/bootcodec.h"
#include "core/boot/firmwareinfo.h"
#include "core/device/linkreader.h"

#include <QByteArray>
#include <QColor>
#include <QJsonObject>
#include <QObject>
#include <QString>

class BootProtocol;
class FirmwareCatalogue;
class QTimer;
class JsonProtocol;
class SerialManager;
class UartProtocol;
class WifiManager;

// The one object the windows and controllers talk to about the device: it
// owns the protocols that share the serial link, keeps the device's identity
// word, and re-emits the protocols' signals as its own. It owns the firmware
// catalogue client too, and decides whether a downloaded image goes into the
// boot protocol.
//
// It is also the one reader of the link. Each read goes to exactly one
// reader: the boot protocol while a bootloader exchange runs, otherwise the
// application's link reader, whose pieces go on to the protocols: messages
// (announced through the serial manager), the CPU identifier, the identity
// and reboot words, and ESP32 frames (to the WiFi manager).
class DeviceService : public QObject
{
    Q_OBJECT

public:
    explicit DeviceService(SerialManager *serial, QObject *parent = nullptr);

    SerialManager *serialManager() const { return m_serial; }
    JsonProtocol *jsonProtocol() const { return m_jsonProtocol; }
    UartProtocol *uartProtocol() const { return m_uartProtocol; }
    BootProtocol *bootProtocol() const { return m_bootProtocol; }
    WifiManager *wifiManager() const { return m_wifiManager; }

    // Sends "VK_Dev_ID"; its answer comes as cpuIdReceived, if it comes
    // within CpuIdTimeoutMs.
    void requestCpuId();
    static constexpr int CpuIdTimeoutMs = 2000;

    // Forgets the identity and asks the device for it again; the answer
    // comes as deviceIdentityChanged with the new word.
    void requestIdentity();
    QString deviceIdentity() const { return m_identity; }
    // "RQ" or "VK" from the identity word, empty when it is neither.
    QString deviceType() const;

    // While an upgrade runs, a downloaded image is kept aside rather than
    // loaded, and loaded once the upgrade has ended.
    void setUpgrading(bool upgrading);
    bool isUpgrading() const { return m_upgrading; }

    // The maker's firmware catalogue, through the client this service owns.
    void setCatalogueUrl(const QString &url);
    // The interface language, for picking the catalogue's release notes.
    void setChineseInterface(bool chinese);
    static QString downloadedFilePath();

    void autoCheckFirmware();
    void queryFirmwareCatalogue(const QString &fileName = QString());
    void downloadFirmware(const QString &url);
    QString queryIdentity(int timeoutMs);
    QString firmwareFileName() const;
    QString firmwareDescription() const;
    QString recordedFirmwareType() const { return m_recordedFirmwareType; }

signals:
    void firmwareCheckResult(int code, QString version, QString url, QString desc);
    void firmwareDownloadFinished(QString filePath);
    void firmwareDownloadProgress(int percent);
    void firmwareDownloadError(QString error);
    void deviceInfoReceived(QString deviceName, QString serialNumber, QString softVersion,
                            QString hardVersion);
    void onlineStatusChanged(bool online);
    void cpuIdReceived(QString cpuId);
    void deviceVersionReceived(QString version);
    void workflowVersionReceived(QString version);
    void deviceIdentityChanged(QString identity);
    void cameraTestResponse(QJsonObject testResult);
    void cameraActResponse(QString message);
    void cameraConnectResponse(QString message);
    void bootHandshakeProgress(QString step, QString response);
    void bootFirmwareLoaded(FirmwareInfo info);
    void bootTransferProgress(int sectorIndex, int totalSectors, int percent);
    void bootUpgradeStatus(QString status);
    void bootUpgradeStep(BootStep step, QString status);
    void bootUpgradeFinished(bool success, QString message);
    void bootModeDetected(bool isBoot);
    void systemRebootReplyReceived();
    void deviceMainLog(QString text, QColor color = Qt::blue, bool bold = false,
                       bool newLine = true, bool timestamp = true);

private slots:
    void onDataReceived(QByteArray data);
    void onRawDataReceived(QByteArray data);
    void onCameraTestResponse(QJsonObject testResult);
    void onBootMainLog(QString text, QColor color = Qt::blue, bool bold = false,
                       bool newLine = true, bool timestamp = true);
    void onAutoCheckIdentity(const QString &identity);
    void onAutoCheckTimeout();
    void onFirmwareImageReceived(QByteArray image, QString version);
    void takeFirmwareImage(const QByteArray &image, const QString &version);

private:
    void connectProtocolSignals();
    void readApplicationData(const QByteArray &chunk);
    void restartReading();
    void updateDeviceIdentity(const QString &identity);
    void onDisconnected();

    SerialManager *m_serial;
    JsonProtocol *m_jsonProtocol;
    UartProtocol *m_uartProtocol;
    BootProtocol *m_bootProtocol;
    WifiManager *m_wifiManager;
    FirmwareCatalogue *m_catalogue;
    LinkReader m_linkReader;
    int m_readerGeneration = 0; // moves on whenever the reader starts afresh
    bool m_bootSessionReading = false;
    QString m_identity;
    QString m_recordedFirmwareType;
    bool m_upgrading = false;
    QByteArray m_keptImage; // downloaded during an upgrade
    QString m_keptImageVersion;
    bool m_autoCheckPending = false;
    QTimer *m_autoCheckTimer;
    QTimer *m_cpuIdTimer;
};
