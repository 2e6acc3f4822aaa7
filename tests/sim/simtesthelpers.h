#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTest>

// Longest wait for the simulator's reply to one command.
constexpr int SimReplyTimeoutMs = 5000;

// Writes a command on an AppPort and waits until exactly the reply has
// arrived.
#define ASK(app, command, reply)                                                             \
    do {                                                                                     \
        (app).in.clear();                                                                    \
        QCOMPARE((app).port.write(command), qint64(QByteArray(command).size()));             \
        QTRY_COMPARE_WITH_TIMEOUT((app).in, QByteArray(reply), SimReplyTimeoutMs);           \
    } while (0)

// The application's end of the link: a real QSerialPort set up as the
// application sets it up, collecting everything it reads.
struct AppPort
{
    QSerialPort port;
    QByteArray in;

    AppPort()
    {
        QObject::connect(&port, &QSerialPort::readyRead, &port, [this] { in += port.readAll(); });
    }

    bool open(const QString &name)
    {
        in.clear();
        port.setPortName(name);
        port.setBaudRate(QSerialPort::Baud115200);
        port.setDataBits(QSerialPort::Data8);
        port.setParity(QSerialPort::NoParity);
        port.setStopBits(QSerialPort::OneStop);
        port.setFlowControl(QSerialPort::NoFlowControl);
        return port.open(QIODevice::ReadWrite);
    }
};
