/*
 * Names the device's JSON command numbers and reply codes, and declares the class that sends the
 * commands and signals the replies.
 */
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

class SerialManager;

// The device's numbered JSON commands, and what its JSON replies mean.
class JsonProtocol : public QObject
{
    Q_OBJECT

public:
    enum Command {
        DeviceInfoRequest = 1001,
        OnlineRequest = 1002,
        UnonlineRequest = 1003,
        AccountRequest = 1004,
    };
    // A separate number space from Command: 1001 is UnonlineRequest when sent but OfflineReply
    // when received.
    enum ReplyCode {
        DeviceInfoReply = 0,
        OnlineReply = 1000,
        OfflineReply = 1001,
        // Stands for a code that is absent, not an integer, or out of int range.
        NoCode = -1,
    };

    explicit JsonProtocol(SerialManager *serial, QObject *parent = nullptr);

    void sendRequest(int cmd, const QJsonObject &data);
    void requestDeviceInfo();
    void requestOnline();
    void requestUnonline();
    void sendAccount(const QString &account);

signals:
    void deviceInfoReceived(QString deviceName, QString serialNumber, QString softVersion,
                            QString hardVersion);
    void onlineStatusChanged(bool online);
    void responseReceived(int code, QString message);

private slots:
    void onJsonResponseReceived(QJsonObject response);

private:
    SerialManager *m_serial;
};
