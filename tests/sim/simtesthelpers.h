#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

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
