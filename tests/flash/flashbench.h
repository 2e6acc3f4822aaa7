#pragma once

#include "devicesimulator.h"
#include "simulatedrack.h"

#include "flashrun.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTextStream>

#include <functional>

// Three devices on their own ptys, listed between two ports that are not
// devices, and the command line run against them in this process.
struct Bench
{
    // Runs k715-flash with these arguments; keeps what it wrote. `onLine`
    // hears each line of its output as it is written, from the program's
    // own event loop.
    int run(const QStringList &arguments,
            const std::function<void(const QString &)> &onLine = {})
    {
        QBuffer written;
        written.open(QIODevice::WriteOnly);
        qsizetype heard = 0;
        if (onLine) {
            QObject::connect(&written, &QIODevice::bytesWritten, [&] {
                const QByteArray data = written.data();
                for (qsizetype end = data.indexOf('\n', heard); end >= 0;
                     end = data.indexOf('\n', heard)) {
                    onLine(QString::fromUtf8(data.mid(heard, end - heard)));
                    heard = end + 1;
                }
            });
        }
        err.clear();
        QTextStream outStream(&written);
        QTextStream errStream(&err);
        const int status = flash::run(arguments, outStream, errStream, false);
        outStream.flush();
        out = QString::fromUtf8(written.data());
        return status;
    }

    QList<QJsonObject> jsonLines() const
    {
        QList<QJsonObject> objects;
        for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            objects << QJsonDocument::fromJson(line.toUtf8()).object();
        return objects;
    }

    // Each device's final JSON line of an upgrade, by its serial number.
    QMap<QString, QJsonObject> results() const
    {
        QMap<QString, QJsonObject> byDevice;
        for (const QJsonObject &object : jsonLines()) {
            if (object.contains(QStringLiteral("result")))
                byDevice.insert(object.value(QStringLiteral("device")).toString(), object);
        }
        return byDevice;
    }

    DeviceSimulator &device(int i) const { return rack.device(i); }
    QString serial(int i) const { return device(i).usbSerialNumber(); }

    SimulatedRack rack{3, QStringLiteral("BENCH"),
                       SimulatedPorts()
                           .addPortBefore({QStringLiteral("ttyS0"), QString()})
                           .addPortAfter({QStringLiteral("ttyACM0"), QStringLiteral("OTHER_123")})};
    QString out;
    QString err;
};

inline constexpr qsizetype kImageSize = 256 + 3 * 2048;
