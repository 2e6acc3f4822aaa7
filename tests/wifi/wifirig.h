#pragma once

#include "firetimer.h"
#include "ptysink.h"

#include "core/device/deviceservice.h"
#include "core/esp32/wifimanager.h"
#include "core/serial/serialmanager.h"
#include "core/wifi/wificontroller.h"

#include <QStringList>
#include <QTimer>

#include <algorithm>

// A WiFi controller on the application's real objects, made and connected as
// the main window makes them, on a serial port whose far end the test reads:
// what goes out to the module comes back as one short line per request.
struct WifiRig
{
    WifiRig() { opened = serial.openPort(sink.path(), SerialManager::DeviceBaudRate); }

    // The requests written since the last look, by name: "on", "off",
    // "scan", "saved list", "ip", "ssid", "signal", "station <text>",
    // "heartbeat on", "heartbeat off"; anything else in hexadecimal.
    QStringList sent()
    {
        QByteArray bytes = sink.take();
        QStringList requests;
        static const QByteArray prefix = "VK_to_esp32:";
        while (!bytes.isEmpty()) {
            bool matched = false;
            for (const char *word : {"VK_wifi_hb:on", "VK_wifi_hb:off"}) {
                const QByteArray text(word);
                if (bytes.startsWith(text)) {
                    requests << (text.endsWith("on") ? "heartbeat on" : "heartbeat off");
                    bytes.remove(0, text.size());
                    matched = true;
                }
            }
            if (matched)
                continue;
            if (!bytes.startsWith(prefix) || bytes.size() < prefix.size() + 8) {
                requests << "? " + QString::fromLatin1(bytes.toHex(' '));
                break;
            }
            bytes.remove(0, prefix.size());
            const int length = quint8(bytes.at(2)) | quint8(bytes.at(3)) << 8;
            const QByteArray frame = bytes.left(length);
            bytes.remove(0, length);
            if (bytes.startsWith("\r\n"))
                bytes.remove(0, 2);
            requests << describe(frame);
        }
        return requests;
    }

    // The controller's follow-up timers that are armed, as "name=interval",
    // soonest first.
    QStringList armed() const
    {
        QList<QTimer *> timers;
        for (QTimer *timer : controller.findChildren<QTimer *>()) {
            if (timer->isActive())
                timers << timer;
        }
        std::stable_sort(timers.begin(), timers.end(), [](QTimer *a, QTimer *b) {
            return a->interval() < b->interval();
        });
        QStringList names;
        for (QTimer *timer : timers)
            names << QStringLiteral("%1=%2").arg(timer->objectName()).arg(timer->interval());
        return names;
    }

    // Fires every armed follow-up, soonest first, and returns what they sent.
    QStringList fireAll()
    {
        for (const QString &entry : armed()) {
            fireTimer(controller.findChild<QTimer *>(entry.section('=', 0, 0)));
        }
        return sent();
    }

    void stopAll()
    {
        for (QTimer *timer : controller.findChildren<QTimer *>())
            timer->stop();
    }

    PtySink sink;
    SerialManager serial;
    DeviceService service{&serial};
    WifiController controller{&service};
    WifiManager *manager = service.wifiManager();
    bool opened = false;

private:
    static QString describe(const QByteArray &frame)
    {
        const int command = quint8(frame.at(0));
        const QByteArray data = frame.mid(7, frame.size() - 8);
        QByteArray allSlots;
        for (int key = 0x60; key <= 0x6F; ++key)
            allSlots.append(char(key));
        if (data == allSlots && (command == 1 || command == 2))
            return command == 1 ? "scan" : "saved list";
        if (command == 1 && data == "T")
            return "ip";
        if (command == 2 && data == "T")
            return "ssid";
        if (command == 1 && data == "U")
            return "signal";
        if (command == 4 && data.size() >= 2 && data.size() == 2 + quint8(data.at(1))) {
            const QByteArray value = data.mid(2);
            if (data.at(0) == 'P' && (value == "2" || value == "1"))
                return value == "2" ? "on" : "off";
            if (data.at(0) == 'T')
                return "station " + QString::fromUtf8(value);
        }
        return QStringLiteral("%1 %2").arg(command).arg(QString::fromLatin1(data.toHex(' ')));
    }
};
