#pragma once

#include "core/boot/bootcodec.h"
#include "core/boot/firmwareimage.h"
#include "core/boot/firmwareinfo.h"

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QString>

class QTimer;
class SerialManager;

// Talks to the device's bootloader: the handshake that identifies it, the
// start command that announces the image, the image in sectors, and the
// verdict; one reply timer guards every step. Also answers three questions
// asked outside an upgrade: is the device in its bootloader, which version
// does it report, and has it agreed to reboot.
//
// While an exchange runs the device service hands it every read, and its
// session reader is the only one that sees them. Outside an exchange it
// hears the application side's messages and words, and takes from them the
// answers to its pending questions. The byte rules live in bootcodec and
// firmwareimage.
class BootProtocol : public QObject
{
    Q_OBJECT

public:
    explicit BootProtocol(SerialManager *serial, QObject *parent = nullptr);

    void startUpgrade();
    void cancelUpgrade();

    void sendCommand(const QString &command);
    void requestIdentity();
    // The window's question after a connect; answered by deviceVersionReceived.
    void requestVersion();
    // An upgrade's own question, answered by workflowVersionReceived, so that
    // the window's reactions to the version happen once per connection. One
    // reply answers whoever is waiting.
    void requestWorkflowVersion();
    void requestReboot();

    // A read during an exchange.
    void handleRawData(const QByteArray &chunk);
    // A framed message, or one of the words found anywhere, while idle.
    void handleLine(const QByteArray &message);
    void handleWord(const QByteArray &word);
    // The pending identity, reboot and workflow version questions are given up.
    void forgetQueries();

    BootState state() const { return m_state; }

    void setDeviceType(const QString &type) { m_deviceType = type; }
    void setExpectedType(const QString &type) { m_expectedType = type; }
    QString deviceType() const { return m_deviceType; }
    QString expectedType() const { return m_expectedType; }

    bool parseFirmwareHeader(const QByteArray &header, FirmwareInfo &info);
    bool loadFirmware(const QString &path);
    void loadFirmwareData(const QByteArray &data, const QString &version);

    const FirmwareImage &image() const { return m_image; }
    FirmwareInfo firmwareInfo() const { return m_image.info(); }
    QByteArray firmwareData() const { return m_image.bytes(); }
    int totalSectors() const { return m_image.sectorCount(); }
    int currentSector() const { return m_currentSector; }
    QString deviceId() const { return m_deviceId; }
    // Reply bytes collected during an exchange that are no reply yet.
    qsizetype pendingReplyBytes() const { return m_rawBuffer.size(); }

    // A bootloader that ends its version reply with no line end has said it
    // all once it has been quiet this long.
    static constexpr int VersionQuietMs = 100;

signals:
    void bootHandshakeProgress(QString step, QString response);
    void bootFirmwareLoaded(FirmwareInfo info);
    void bootTransferProgress(int sectorIndex, int totalSectors, int percent);
    void bootUpgradeStatus(QString status);
    // The same report, with what it means; the text is for people.
    void bootUpgradeStep(BootStep step, QString status);
    void bootUpgradeFinished(bool success, QString message);
    void bootModeDetected(bool isBoot);
    void systemRebootReplyReceived();
    void deviceVersionReceived(QString version);
    void workflowVersionReceived(QString version);
    void identityReceived(QString identity);
    void bootMainLogSignal(QString text, QColor color = Qt::blue, bool bold = false,
                           bool newLine = true, bool timestamp = true);

private slots:
    void onBootTimeout();
    void onVersionQuiet();

private:
    void act(const bootcodec::SessionReader::Reply &reply);
    void acceptIdentity(const QString &identity);
    void acceptVersion(const QString &text);
    void judgeBootModeReply(const QByteArray &bytes);
    bool identityMismatch(const QString &identity) const;
    QString commandTypeWord() const;
    void sendStartCommand();
    void sendSector(int index);
    void sendNextSector();
    bool awaitReply(int timeoutMs);
    void finish(BootState state, bool success, const QString &message);
    void report(const QString &status, BootStep step = BootStep::Other);
    void diagnostic(const QString &text, const QColor &color = Qt::blue);

    SerialManager *m_serial;
    BootState m_state = BootState::Idle;
    FirmwareImage m_image;
    int m_currentSector = 0;
    QTimer *m_timer;
    QTimer *m_versionQuietTimer;
    QString m_deviceId;
    bootcodec::SessionReader m_rawBuffer;
    bool m_identityQueryPending = false;
    bool m_versionQueryPending = false;
    bool m_workflowVersionPending = false;
    bool m_rebootPending = false;
    QString m_deviceType = QStringLiteral("VK");
    QString m_expectedType;
};
