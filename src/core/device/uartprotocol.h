#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

class SerialManager;

// Requests to the camera module behind the ESP32, the two short identity
// queries, and the camera's replies turned into signals. Holds no state:
// the camera controller keeps the link state and its time-outs.
class UartProtocol : public QObject
{
    Q_OBJECT

public:
    explicit UartProtocol(SerialManager *serial, QObject *parent = nullptr);

    void sendCameraConnect();
    void sendCameraDisconnect();
    void sendCameraTest();
    void sendCameraJson(const QJsonObject &data);
    void sendDevIdQuery();
    void sendIdentityQuery();
    void sendEsp32Frame(quint16 code, const QByteArray &body);

    void handleMessage(const QByteArray &message);

signals:
    void cameraTestResponse(QJsonObject testResult);
    void cameraActResponse(QString message);
    void cameraConnectResponse(QString message);

private:
    SerialManager *m_serial;
};
