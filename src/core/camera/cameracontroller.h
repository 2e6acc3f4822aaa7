#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

class DeviceService;
class QTimer;

// The camera module behind the device's ESP32: its link state, the connect
// time-out, the test request and the write command, each of the last two
// bounded by the reply timer. The camera dialog is its only user; it
// outlives the dialog.
class CameraController : public QObject
{
    Q_OBJECT

public:
    static constexpr int ConnectTimeoutMs = 3000;
    // Longest wait for the module's answer to a test or a write.
    static constexpr int ReplyTimeoutMs = 5000;

    explicit CameraController(DeviceService *service, QObject *parent = nullptr);

    void connectCamera();
    void disconnectCamera();
    void test();
    // Writes the serial number and bind model into the module. False, with
    // nothing sent, when the command cannot be built.
    bool act(const QString &serialNumber, const QString &bindModel);
    // Saved test data back to its fields; empty when it cannot be read.
    QJsonObject decryptTestData(const QString &base64) const;
    bool isOnline() const { return m_online; }
    // The module's answer to a write that took.
    static bool isWriteSuccess(const QString &message) { return message == QLatin1String("11"); }

signals:
    void connectionStateChanged(bool online, QString message);
    void testResultReceived(QJsonObject result);
    void actResult(QString message);
    void connectTimeout();
    // The test or the write sent last had no answer within ReplyTimeoutMs.
    void testTimeout();
    void actTimeout();
    // How a write ended: once per write sent, whether the module answered,
    // stayed silent, or the link went first.
    void writeEnded(QString serialNumber, QString bindModel, bool written, QString reason);

private slots:
    void onCameraConnectResponse(QString message);
    void onCameraTestResponse(QJsonObject testResult);
    void onCameraActResponse(QString message);
    void onConnectTimeout();
    void onReplyTimeout();

private:
    enum class Awaiting { Nothing, TestReply, ActReply };
    void await(Awaiting reply);
    // The link is gone, and every wait on the module with it.
    void dropLink();
    void endWrite(bool written, const QString &reason);

    DeviceService *m_deviceService;
    bool m_online = false;
    Awaiting m_awaiting = Awaiting::Nothing;
    // The write under way, until it ends.
    std::optional<std::pair<QString, QString>> m_write;
    QTimer *m_connectTimer;
    QTimer *m_replyTimer;
};
