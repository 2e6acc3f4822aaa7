#pragma once

#include "core/serial/serialmanager.h"
#include "devicesimulator.h"
#include "httpstandin.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopedPointer>
#include <QTest>

// An absence check needs an event that must come after whatever it rules
// out; a fixed wait passes on a busy machine whether or not the thing came.
// These probes make that event on the same path as what they rule out.
namespace probe {

// A line the device skips, and the line it sends back, which no protocol of
// the application takes.
inline const QByteArray &outLine()
{
    static const QByteArray line = QByteArrayLiteral("probe\r\n");
    return line;
}

inline const QByteArray &backLine()
{
    static const QByteArray line = QByteArrayLiteral("K715-probe\r\n");
    return line;
}

// Writes the probe line through the application's port and waits until the
// device has read it: whatever the application wrote before is in
// device.received() by then, ahead of the probe. The probe is written from
// a queued call, so that writes already queued go out first.
inline bool toDevice(SerialManager &serial, DeviceSimulator &device, int timeoutMs = 5000)
{
    const qsizetype from = device.received().size();
    QMetaObject::invokeMethod(
        &serial, [&serial] { serial.writeData(outLine()); }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return device.received().indexOf(outLine(), from) >= 0; },
                           timeoutMs);
}

// The probe there and back: once the application has read the device's
// answer, every reply the device queued before has been read and handled,
// and every event posted before has run.
inline bool roundTrip(SerialManager &serial, DeviceSimulator &device, int timeoutMs = 5000)
{
    if (!toDevice(serial, device, timeoutMs))
        return false;
    bool back = false;
    const QByteArray message = backLine().trimmed();
    const QMetaObject::Connection connection = QObject::connect(
        &serial, &SerialManager::dataReceived,
        [&back, &message](const QByteArray &data) { back = back || data == message; });
    device.send(backLine());
    const bool done = QTest::qWaitFor([&back] { return back; }, timeoutMs);
    QObject::disconnect(connection);
    return done;
}

inline QString serverPath()
{
    return QStringLiteral("/probe");
}

// A request of our own to the stand-in, waited for until answered: requests
// the application made before are on the server by then.
inline bool toServer(const HttpStandIn &server, int timeoutMs = 5000)
{
    QNetworkAccessManager network;
    QScopedPointer<QNetworkReply> reply(
        network.get(QNetworkRequest(QUrl(server.urlFor(serverPath())))));
    return QTest::qWaitFor([&reply] { return reply->isFinished(); }, timeoutMs);
}

// The paths the stand-in was asked for, in order: after toServer(), anything
// but the probe's own ahead of it was asked by the application.
inline QByteArrayList paths(const HttpStandIn &server)
{
    QByteArrayList out;
    for (const HttpStandIn::Request &request : server.requests())
        out << request.path;
    return out;
}

} // namespace probe
