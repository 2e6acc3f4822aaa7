/*
 * Turns the outcomes that the firmware, camera and Wi-Fi controllers signal into entries kept
 * through OperationRecord, each stamped with the bench's current USB serial number and the CPU
 * identifier last seen for it. An upgrade spans several signals: CheckingImage opens the entry,
 * version reads before Transferring fill the old version, UpgradeConfirmed fills the new one, and
 * upgradeFinished keeps it. A camera write note set beforehand is used by the next write only.
 */
#include "operationrecorder.h"

#include "core/camera/cameracontroller.h"
#include "core/device/deviceservice.h"
#include "core/serial/serialmanager.h"
#include "core/wifi/wificontroller.h"
#include "operationrecord.h"

#include <utility>

using record::Entry;
using record::Operation;

OperationRecorder::OperationRecorder(OperationRecord *record, DeviceService *service,
                                     QObject *parent)
    : QObject(parent)
    , m_record(record)
    , m_service(service)
{
    // Kept by USB serial number: a device's identifier stays its own when
    // its port goes, and is never lent to the next device on the bench.
    connect(service, &DeviceService::cpuIdReceived, this, [this](const QString &cpuId) {
        // Upper-cased so that the same identifier read twice maps to one value; a later read for
        // the same serial replaces the earlier one.
        m_cpuIds.insert(m_service->serialManager()->serialNumber(), cpuId.toUpper());
    });
}

Entry OperationRecorder::entryForDevice(Operation operation) const
{
    Entry entry;
    entry.operation = operation;
    entry.usbSerial = m_service->serialManager()->serialNumber();
    // A serial with no identifier seen yet yields an empty cpuId.
    entry.cpuId = m_cpuIds.value(entry.usbSerial);
    return entry;
}

void OperationRecorder::keep(const Entry &entry)
{
    QString error;
    // The entry is not kept again; listeners get the error to show.
    if (!m_record->add(entry, &error))
        emit recordFailed(error);
}

void OperationRecorder::watch(FirmwareController *controller)
{
    connect(controller, &FirmwareController::stateChanged, this,
            &OperationRecorder::onUpgradeState);
    connect(controller, &FirmwareController::deviceVersionDetected, this,
            [this](const QString &version) {
                // The first version seen in an upgrade is the one it replaces.
                if (m_upgrading && !m_imageSent && m_upgrade.versionBefore.isEmpty())
                    m_upgrade.versionBefore = version;
            });
    connect(controller, &FirmwareController::statusChanged, this,
            [this](FirmwareController::Status status, const QString &param) {
                if (m_upgrading && status == FirmwareController::UpgradeConfirmed)
                    m_upgrade.versionAfter = param;
            });
    connect(controller, &FirmwareController::upgradeFinished, this,
            [this](bool success, const QString &message) {
                // A finish without a CheckingImage before it records nothing.
                if (!m_upgrading)
                    return;
                m_upgrading = false;
                m_upgrade.verdict = success ? record::verdict::kDone : record::verdict::kFailed;
                m_upgrade.reason = success ? QString() : message;
                keep(m_upgrade);
            });
}

void OperationRecorder::onUpgradeState(FirmwareController::State state)
{
    using State = FirmwareController::State;
    // Ignored while an upgrade is already under way, so a repeated check does not reset the
    // versions gathered so far.
    if (state == State::CheckingImage && !m_upgrading) {
        m_upgrading = true;
        m_imageSent = false;
        m_upgrade = entryForDevice(Operation::Upgrade);
    }
    // Once the image is on its way, a version read is the new one's.
    if (state == State::Transferring)
        m_imageSent = true;
}

void OperationRecorder::watch(CameraController *controller)
{
    connect(controller, &CameraController::writeEnded, this,
            [this](const QString &serial, const QString &bindModel, bool written,
                   const QString &reason) {
                Entry entry = entryForDevice(Operation::CameraWrite);
                entry.cameraSerial = serial;
                entry.bindModel = bindModel;
                entry.verdict = written ? record::verdict::kDone : record::verdict::kFailed;
                // Taken and cleared at once, so a note applies to one write only.
                const QString note = std::exchange(m_writeNote, QString());
                // Joined with "; " only when both are present: note "a" and reason "b" give "a;
                // b", while an empty note leaves just "b".
                entry.reason = note.isEmpty() || reason.isEmpty()
                    ? note + reason
                    : note + QStringLiteral("; ") + reason;
                keep(entry);
            });
}

QString OperationRecorder::currentCpuId() const
{
    return m_cpuIds.value(m_service->serialManager()->serialNumber());
}

void OperationRecorder::recordDeclinedWrite(const QString &cameraSerial, const QString &bindModel,
                                            const QString &why)
{
    Entry entry = entryForDevice(Operation::CameraWrite);
    entry.cameraSerial = cameraSerial;
    entry.bindModel = bindModel;
    // Recorded even though no write took place, so the record shows the refusal and its reason.
    entry.verdict = record::verdict::kDeclined;
    entry.reason = why;
    keep(entry);
}

void OperationRecorder::watch(WifiController *controller)
{
    connect(controller, &WifiController::stationWriteEnded, this,
            [this](const QString &ssid, bool joined, const QString &reason) {
                Entry entry = entryForDevice(Operation::WifiStation);
                entry.ssid = ssid;
                // A failed join is still kept, with the controller's reason.
                entry.verdict = joined ? record::verdict::kDone : record::verdict::kFailed;
                entry.reason = reason;
                keep(entry);
            });
}
