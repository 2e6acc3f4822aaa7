#include "core/camera/cameracontroller.h"

#include "core/camera/cameracodec.h"
#include "core/device/deviceservice.h"
#include "core/device/uartprotocol.h"
#include "core/serial/serialmanager.h"

#include <QRandomGenerator64>
#include <QTimer>

namespace {

quint8 randomByte()
{
    return quint8(QRandomGenerator64::global()->generate() >> 24);
}

} // namespace

CameraController::CameraController(DeviceService *service, QObject *parent)
    : QObject(parent)
    , m_deviceService(service)
    , m_connectTimer(new QTimer(this))
    , m_replyTimer(new QTimer(this))
{
    m_connectTimer->setObjectName(QStringLiteral("connectTimer"));
    m_connectTimer->setSingleShot(true);
    m_replyTimer->setObjectName(QStringLiteral("replyTimer"));
    m_replyTimer->setSingleShot(true);
    m_replyTimer->setInterval(ReplyTimeoutMs);

    connect(m_deviceService, &DeviceService::cameraConnectResponse, this,
            &CameraController::onCameraConnectResponse);
    connect(m_deviceService, &DeviceService::cameraTestResponse, this,
            &CameraController::onCameraTestResponse);
    connect(m_deviceService, &DeviceService::cameraActResponse, this,
            &CameraController::onCameraActResponse);
    connect(m_connectTimer, &QTimer::timeout, this, &CameraController::onConnectTimeout);
    connect(m_replyTimer, &QTimer::timeout, this, &CameraController::onReplyTimeout);
    // The module's link goes with the device's port, and any wait with it.
    connect(m_deviceService->serialManager(), &SerialManager::disconnected, this,
            &CameraController::dropLink);
}

void CameraController::dropLink()
{
    m_connectTimer->stop();
    await(Awaiting::Nothing);
    m_online = false;
    endWrite(false, QStringLiteral("The link to the module ended before it answered"));
}

void CameraController::endWrite(bool written, const QString &reason)
{
    if (!m_write)
        return;
    const auto [serialNumber, bindModel] = *std::exchange(m_write, std::nullopt);
    emit writeEnded(serialNumber, bindModel, written, reason);
}

void CameraController::await(Awaiting reply)
{
    m_awaiting = reply;
    if (reply == Awaiting::Nothing)
        m_replyTimer->stop();
    else
        m_replyTimer->start();
}

void CameraController::connectCamera()
{
    m_deviceService->uartProtocol()->sendCameraConnect();
    m_connectTimer->start(ConnectTimeoutMs);
}

void CameraController::disconnectCamera()
{
    dropLink();
    m_deviceService->uartProtocol()->sendCameraDisconnect();
    emit connectionStateChanged(false, QString());
}

void CameraController::test()
{
    m_deviceService->uartProtocol()->sendCameraTest();
    await(Awaiting::TestReply);
}

bool CameraController::act(const QString &serialNumber, const QString &bindModel)
{
    const QByteArray frame =
        cameracodec::writeFrame(serialNumber, bindModel, {randomByte(), randomByte(), randomByte()});
    if (frame.isEmpty())
        return false;
    // A write still unanswered is overtaken: its fate is unknown.
    endWrite(false, QStringLiteral("Another write was sent before the module answered"));
    m_deviceService->serialManager()->writeData(frame);
    m_write = std::make_pair(serialNumber, bindModel);
    await(Awaiting::ActReply);
    return true;
}

QJsonObject CameraController::decryptTestData(const QString &base64) const
{
    return cameracodec::decryptTestData(base64);
}

void CameraController::onCameraConnectResponse(QString message)
{
    m_connectTimer->stop();
    // Whatever follows the prefix is the module's own word on the link.
    if (message.startsWith(QLatin1String("Camera connect:")))
        m_online = true;
    else if (message.startsWith(QLatin1String("Camera disconnect:")))
        m_online = false;
    if (!m_online)
        await(Awaiting::Nothing);
    emit connectionStateChanged(m_online, message);
}

// A late answer is still the module's answer, and is shown as such.
void CameraController::onCameraTestResponse(QJsonObject testResult)
{
    if (m_awaiting == Awaiting::TestReply)
        await(Awaiting::Nothing);
    emit testResultReceived(testResult);
}

void CameraController::onCameraActResponse(QString message)
{
    if (m_awaiting == Awaiting::ActReply)
        await(Awaiting::Nothing);
    endWrite(isWriteSuccess(message),
             isWriteSuccess(message) ? QString()
                                     : QStringLiteral("The module answered %1").arg(message));
    emit actResult(message);
}

void CameraController::onConnectTimeout()
{
    if (!m_online)
        emit connectTimeout();
}

void CameraController::onReplyTimeout()
{
    const Awaiting missed = m_awaiting;
    m_awaiting = Awaiting::Nothing;
    if (missed == Awaiting::TestReply) {
        emit testTimeout();
    } else if (missed == Awaiting::ActReply) {
        endWrite(false, QStringLiteral("The module did not answer within %1 s")
                            .arg(ReplyTimeoutMs / 1000));
        emit actTimeout();
    }
}
