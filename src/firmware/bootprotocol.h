#pragma once

#include "firmware/bootcodec.h"
#include "firmware/firmwareinfo.h"

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QString>

class QTimer;
class SerialManager;

// Talks to the device's bootloader: the handshake that identifies it, the
// start command that announces the image, the image in sectors, and the
// verdict; one reply timer guards every step. Also answers two questions
// asked outside an upgrade: is the device in its bootloader, and which
// version does it report.
//
// The device service hands it every raw chunk first and then every framed
// message cut from it; the byte rules live in bootcodec and firmware.
class BootProtocol : public QObject
{
    Q_OBJECT

public:
    explicit BootProtocol(SerialManager *serial, QObject *parent = nullptr);

    void startUpgrade();
    void cancelUpgrade();

    void sendCommand(const QString &command);
    void requestIdentity();
    void requestVersion();
    void requestReboot();

    void handleRawData(const QByteArray &chunk);
    void handleLine(const QByteArray &message);

    BootState state() const { return m_state; }

    void setDeviceType(const QString &type) { m_deviceType = type; }
    void setExpectedType(const QString &type) { m_expectedType = type; }
    QString deviceType() const { return m_deviceType; }
    QString expectedType() const { return m_expectedType; }

    bool parseFirmwareHeader(const QByteArray &header, FirmwareInfo &info);
    bool loadFirmware(const QString &path);
    void loadFirmwareData(const QByteArray &data, const QString &version);

    FirmwareInfo firmwareInfo() const { return m_firmwareInfo; }
    QByteArray firmwareData() const { return m_firmwareData; }
    int totalSectors() const { return m_totalSectors; }
    int currentSector() const { return m_currentSector; }
    QString deviceId() const { return m_deviceId; }
    // Reply bytes collected during an exchange that no handler acted on yet.
    qsizetype pendingReplyBytes() const { return m_rawBuffer.size(); }

signals:
    void bootHandshakeProgress(QString step, QString response);
    void bootFirmwareLoaded(FirmwareInfo info);
    void bootTransferProgress(int sectorIndex, int totalSectors, int percent);
    void bootUpgradeStatus(QString status);
    void bootUpgradeFinished(bool success, QString message);
    void bootModeDetected(bool isBoot);
    void systemRebootReplyReceived();
    void deviceVersionReceived(QString version);
    void identityReceived(QString identity);
    void bootMainLogSignal(QString text, QColor color = Qt::blue, bool bold = false,
                           bool newLine = true, bool timestamp = true);

private slots:
    void onBootTimeout();

private:
    void runRawStateMachine();
    void judgeBootModeReply(const QByteArray &bytes);
    bool identityMismatch(const QString &identity) const;
    QString commandTypeWord() const;
    void sendStartCommand();
    void sendSector(int index);
    void sendNextSector();
    void enter(BootState state, int timeoutMs);
    void finish(BootState state, bool success, const QString &message);
    void diagnostic(const QString &text, const QColor &color = Qt::blue);

    SerialManager *m_serial;
    BootState m_state = BootState::Idle;
    FirmwareInfo m_firmwareInfo;
    QByteArray m_firmwareData;
    int m_currentSector = 0;
    int m_totalSectors = 0;
    QTimer *m_timer;
    QString m_deviceId;
    bootcodec::ReplyBuffer m_rawBuffer;
    bool m_identityQueryPending = false;
    bool m_versionQueryPending = false;
    QString m_deviceType = QStringLiteral("VK");
    QString m_expectedType;
};
