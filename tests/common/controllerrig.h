#pragma once

#include "catalogueserver.h"
#include "core/boot/bootprotocol.h"
#include "core/crypto/checksum.h"
#include "core/device/deviceservice.h"
#include "core/firmware/firmwarecontroller.h"
#include "core/serial/serialmanager.h"
#include "devicesimulator.h"
#include "firetimer.h"
#include "firmwareimages.h"
#include "linktrio.h"
#include "simulatedports.h"

#include <QFile>
#include <QMetaEnum>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <functional>

// A firmware controller on the application's real objects, against a
// simulated device over a pty and the local catalogue stand-in, with every
// signal it gives written down as text.
class ControllerRig : public QObject
{
public:
    using Status = FirmwareController::Status;

    // An image whose header carries the CRC the bootloader checks the body
    // against; a non-zero `spoil` breaks it.
    static QByteArray signedImage(qsizetype size, const QByteArray &version = "VK_M_K715_version1.2.0",
                                  quint16 spoil = 0)
    {
        QByteArray image = firmwareimages::image(size, version);
        const QByteArray body = image.mid(256);
        const quint16 crc =
            crc16Modbus(reinterpret_cast<const quint8 *>(body.constData()), body.size()) ^ spoil;
        qToBigEndian(crc, image.data() + 100);
        return image;
    }

    static QString statusName(int status)
    {
        return QString::fromLatin1(QMetaEnum::fromType<Status>().valueToKey(status));
    }

    static QString buttonsText(const FirmwareController::ButtonsState &b)
    {
        const auto bit = [](bool on) { return on ? QLatin1Char('1') : QLatin1Char('0'); };
        return QString() + bit(b.startEnabled) + bit(b.cancelEnabled) + bit(b.selectEnabled)
            + bit(b.closeEnabled) + bit(b.downloadEnabled);
    }

    explicit ControllerRig(const DeviceProfile &profile = DeviceProfile())
        : device(profile)
    {
        device.plug();
        server.start();
        service.setCatalogueUrl(server.queryUrl());

        connect(&controller, &FirmwareController::statusChanged, this,
                [this](FirmwareController::Status status, const QString &param) {
                    statuses << (param.isEmpty() ? statusName(status)
                                                 : statusName(status) + QLatin1Char(':') + param);
                });
        connect(&controller, &FirmwareController::notification, this,
                [this](FirmwareController::NotificationType type, const QString &title,
                       const QString &text) {
                    static const char *const names[] = {"Info", "Warning", "Error"};
                    notes << QStringLiteral("%1|%2|%3").arg(QLatin1String(names[type]), title, text);
                });
        connect(&controller, &FirmwareController::buttonsStateChanged, this,
                [this](const FirmwareController::ButtonsState &state) { buttons << buttonsText(state); });
        connect(&controller, &FirmwareController::upgradeFinished, this,
                [this](bool success, const QString &message) {
                    finished << (success ? QStringLiteral("ok|") : QStringLiteral("failed|")) + message;
                });
        connect(&controller, &FirmwareController::transferProgress, this,
                [this](int percent) { progress << percent; });
        connect(&controller, &FirmwareController::deviceVersionDetected, this,
                [this](const QString &version) { versions << version; });
        connect(&controller, &FirmwareController::reconnectedToSystem, this,
                [this](const QString &port) { reconnected << port; });
        connect(&controller, &FirmwareController::autoStartUpgradeRequested, this,
                [this] { ++autoStarts; });
        connect(&serial, &SerialManager::errorOccurred, this,
                [this](const QString &error) { serialErrors << error; });
        connect(&controller, &FirmwareController::firmwarePathChanged, this,
                [this](const QString &text) { pathTexts << text; });
    }

    ~ControllerRig() override { SerialManager::setPortLister({}); }

    QTimer *timer(const char *name) const { return controller.findChild<QTimer *>(QLatin1String(name)); }
    BootProtocol *boot() const { return service.bootProtocol(); }

    // Another test program may just be letting go of a pty under the same
    // number: Qt removes its lock file only after it has closed the port, so
    // an open can meet that lock for a moment.
    bool connectDevice()
    {
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (serial.openPort(device.portName(), SerialManager::DeviceBaudRate))
                return true;
            QTest::qWait(25);
        }
        return false;
    }

    // Writes the image to path and loads it as the user would pick it.
    bool loadImage(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return false;
        file.close();
        image = bytes;
        imagePath = path;
        return controller.loadFirmwareFile(path);
    }

    int commandCount(const QString &command) const { return int(device.commandLog().count(command)); }

    void forget()
    {
        statuses.clear();
        notes.clear();
        buttons.clear();
        finished.clear();
        progress.clear();
    }

    DeviceSimulator device;
    CatalogueServer server;

private:
    // The port list the serial manager sees, from its first look on: the
    // simulated device while plugged, after the extra ports added to it.
    struct ListerSetter
    {
        explicit ListerSetter(ControllerRig *rig)
        {
            rig->ports.addDevice(&rig->device);
            SerialManager::setPortLister([rig] { return rig->ports.ports(); });
        }
    };

public:
    SimulatedPorts ports;

private:
    ListerSetter m_lister{this};
    LinkTrio m_link;

public:
    SerialManager &serial = m_link.serial;
    DeviceService &service = m_link.service;
    FirmwareController &controller = m_link.controller;

    QByteArray image;
    QString imagePath;
    QStringList statuses;
    QStringList notes;
    QStringList buttons;
    QStringList finished;
    QList<int> progress;
    QStringList versions;
    QStringList reconnected;
    QStringList pathTexts;
    QStringList serialErrors;
    int autoStarts = 0;
};

// Fires one of the workflow's timers at once, after checking the interval
// armed.
#define FIRE(rig, timerName, ms)                                                              \
    QVERIFY2(fireTimer((rig).timer(timerName), ms), timerName " is not armed with " #ms)

// Runs a drive step and stops the test when it failed.
#define STEP(call)                                                                            \
    do {                                                                                      \
        call;                                                                                 \
        if (QTest::currentTestFailed())                                                       \
            return;                                                                           \
    } while (0)
