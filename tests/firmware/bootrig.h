/*
 * Runs a BootProtocol over a SerialManager opened on a pty, so a test plays the device by passing
 * replies to receive() and reads back what went out with sent(). Each connected protocol signal
 * becomes a short text in events, and each log line becomes a text with its colour in logs, so a
 * test can compare whole lists at once. walk() drives an exchange to a named point with scripted
 * replies, then calls forget(), so a test sees only what its own steps cause. Tests call open()
 * before any step that writes to the port.
 */
#pragma once

#include "core/boot/bootprotocol.h"
#include "core/boot/firmwareimage.h"
#include "core/device/linkreader.h"
#include "core/serial/serialmanager.h"
#include "firmwareimages.h"
#include "ptysink.h"

#include <QStringList>
#include <QTimer>

// A boot protocol on a real serial port whose far end the test reads, fed
// the way the device service feeds it during an exchange, with every signal
// written down.
class BootRig : public QObject
{
public:
    // Twelve bytes, sent as a binary reply with no line end of its own; the session reader takes
    // exactly twelve bytes in the device-ID step.
    static inline const QByteArray DeviceId = QByteArray::fromHex("0d0a00ff3a1b2c3d4e5f6071");
    static inline const QByteArray VersionLine = "VK_M_K715_version1.0.3\r\n";

    // Each handler turns one signal into a "name:fields" text, in the order the signals come,
    // which is the form the expected lists in the tests use.
    BootRig()
    {
        connect(&boot, &BootProtocol::bootHandshakeProgress, this,
                [this](const QString &step, const QString &response) {
                    events << "handshake:" + step + "=" + response;
                });
        connect(&boot, &BootProtocol::bootFirmwareLoaded, this, [this](const FirmwareInfo &info) {
            events << QStringLiteral("loaded:%1:%2").arg(info.version).arg(info.fileSize);
        });
        connect(&boot, &BootProtocol::bootTransferProgress, this, [this](int sector, int total, int percent) {
            events << QStringLiteral("transfer:%1/%2:%3").arg(sector).arg(total).arg(percent);
        });
        connect(&boot, &BootProtocol::bootUpgradeStatus, this,
                [this](const QString &status) { events << "status:" + status; });
        connect(&boot, &BootProtocol::bootUpgradeFinished, this, [this](bool success, const QString &message) {
            events << QStringLiteral("finished:%1:%2").arg(success ? "true" : "false", message);
        });
        connect(&boot, &BootProtocol::bootModeDetected, this,
                [this](bool isBoot) { events << QStringLiteral("mode:%1").arg(isBoot ? "true" : "false"); });
        connect(&boot, &BootProtocol::systemRebootReplyReceived, this, [this] { events << "reset"; });
        connect(&boot, &BootProtocol::deviceVersionReceived, this,
                [this](const QString &version) { events << "version:" + version; });
        connect(&boot, &BootProtocol::identityReceived, this,
                [this](const QString &identity) { events << "identity:" + identity; });
        connect(&boot, &BootProtocol::bootMainLogSignal, this,
                [this](const QString &text, const QColor &color, bool bold, bool newLine, bool timestamp) {
                    // A log line is "text|#rrggbb"; "|odd" is added when a line is bold, has no
                    // line end or has no timestamp, so an expected plain line matches only a plain
                    // one.
                    logs << QStringLiteral("%1|%2%3").arg(text, color.name(),
                                                          bold || !newLine || !timestamp ? "|odd" : "");
                });
    }

    // Opens the far end's path at the device rate; until this succeeds, commands have no port to
    // go to.
    bool open() { return serial.openPort(pty.path(), SerialManager::DeviceBaudRate); }

    // What went out to the device since the last look.
    QByteArray sent() { return pty.take(); }

    // A read as the device service hands it on: whole during an exchange,
    // otherwise as the application side reads it.
    void receive(const QByteArray &chunk)
    {
        // During an exchange, the protocol gets every read unchanged and frames it itself. Only
        // when idle does the LinkReader split reads into words and messages, the way the
        // application side sees them; pieces of any other kind are dropped.
        if (boot.state() != BootState::Idle) {
            boot.handleRawData(chunk);
            return;
        }
        for (const LinkReader::Piece &piece : appReader.feed(chunk)) {
            if (piece.kind == LinkReader::Piece::Word)
                boot.handleWord(piece.bytes);
            else if (piece.kind == LinkReader::Piece::Message)
                boot.handleLine(piece.bytes);
        }
    }

    QTimer *timer() const { return boot.findChild<QTimer *>(QStringLiteral("replyTimer")); }
    QTimer *quietTimer() const { return boot.findChild<QTimer *>(QStringLiteral("versionQuietTimer")); }
    // The reply timer's interval while it runs, else 0, so a test can check the wait it armed (for
    // example 5000 or 15000) and that nothing is armed after an ending.
    int armed() const { return timer()->isActive() ? timer()->interval() : 0; }

    // Calling sent() here throws away what was written so far, along with the recorded events and
    // logs.
    void forget()
    {
        events.clear();
        logs.clear();
        sent();
    }

    // Runs an exchange up to a named point, replying in CR LF lines (the
    // identifier too, so that no piece of it waits in the line framer).
    // DeviceId, Identity, Version, Ready, Transfer0, Transfer2,
    // Finishing, Error; anything else leaves it idle.
    BootState walk(const QString &to, const QByteArray &image)
    {
        // The image is loaded with the header fallback version "1.0" before the exchange starts,
        // so an exchange walked to any point has a firmware image to send.
        boot.loadFirmwareData(image, "1.0");
        const auto done = [&](const QString &point) { return to == point; };
        if (!done("Idle")) {
            boot.startUpgrade();
            if (!done("DeviceId")) {
                receive(DeviceId + "\r\n");
                if (!done("Identity")) {
                    // The bootloader's reply uses the expected type when one is set, otherwise the
                    // device type, so the identity step passes instead of failing on a mismatch.
                    const QString type = boot.expectedType().isEmpty() ? boot.deviceType() : boot.expectedType();
                    receive(type.toLatin1() + "_boot\r\n");
                    if (!done("Version")) {
                        receive(VersionLine);
                        if (!done("Ready")) {
                            receive("update_vkxx\r\n");
                            // "Transfer0" stops after update_vkxx, with sector 0 sent and its ack
                            // awaited; two acks more leave sector 2 awaited.
                            if (done("Transfer2")) {
                                receive("ack_vkxx\r\n");
                                receive("ack_vkxx\r\n");
                            } else if (done("Finishing")) {
                                // Every ack is answered with the next sector, or with VK_end after
                                // the last one, so the state leaves BootTransferring once the
                                // whole image has gone.
                                while (boot.state() == BootState::BootTransferring)
                                    receive("ack_vkxx\r\n");
                            } else if (done("Error")) {
                                receive("fail_vkxx\r\n");
                            }
                        }
                    }
                }
            }
        }
        forget();
        return boot.state();
    }

    // The announced size leaves out the 256-byte header, in eight upper-case hex digits. For
    // example, 6500 gives 6244 = 0x1864, so the command is "0x00001864VK_M_K715_version0.99".
    static QByteArray startCommand(qsizetype imageSize, const QByteArray &type = "VK")
    {
        return QByteArray("0x") + QByteArray::number(qulonglong(imageSize - 256), 16).toUpper().rightJustified(8, '0')
               + type + "_M_K715_version0.99";
    }

    PtySink pty;
    SerialManager serial;
    // Declared after serial, so the port exists when the protocol is built on it.
    BootProtocol boot{&serial};
    LinkReader appReader;
    QStringList events;
    QStringList logs;
};
