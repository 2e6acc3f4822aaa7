#pragma once

#include "core/firmware/firmwarecontroller.h"
#include "recordentry.h"

#include <QHash>
#include <QObject>
#include <QString>

class CameraController;
class DeviceService;
class OperationRecord;
class WifiController;

// Writes each operation on the device of one service to the record as it
// ends: an upgrade at its verdict, a camera write at the module's answer
// (or its absence), a WiFi station when the module joins it or cannot.
// Which device it was (USB serial number, CPU identifier) is taken when the
// operation starts, since an upgrade moves the device between ports.
class OperationRecorder : public QObject
{
    Q_OBJECT

public:
    OperationRecorder(OperationRecord *record, DeviceService *service, QObject *parent = nullptr);

    void watch(FirmwareController *controller);
    void watch(CameraController *controller);
    void watch(WifiController *controller);

    // A camera write the operator refused, on being told where its serial
    // number went before; `why` says so.
    void recordDeclinedWrite(const QString &cameraSerial, const QString &bindModel,
                             const QString &why);
    // Goes into the reason of the next camera write's entry: the operator's
    // word that let it go.
    void noteNextWrite(const QString &note) { m_writeNote = note; }

    OperationRecord *record() const { return m_record; }
    // The CPU identifier of the device on the port now; empty if unknown.
    QString currentCpuId() const;

signals:
    // An entry could not be kept; the operation itself went on.
    void recordFailed(QString error);

private:
    record::Entry entryForDevice(record::Operation operation) const;
    void keep(const record::Entry &entry);
    void onUpgradeState(FirmwareController::State state);

    OperationRecord *m_record;
    DeviceService *m_service;
    QHash<QString, QString> m_cpuIds;
    QString m_writeNote;
    // The upgrade under way, from its start to its verdict.
    record::Entry m_upgrade;
    bool m_upgrading = false;
    bool m_imageSent = false;
};
