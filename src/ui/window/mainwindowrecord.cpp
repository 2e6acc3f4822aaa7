// The main window's record: every upgrade, camera write and WiFi station
// made from here is kept, a record that cannot keep them says so in the
// log, and the status bar's Record opens its view.

#include "ui/window/mainwindow.h"

#include "core/record/operationrecord.h"
#include "core/record/operationrecorder.h"
#include "ui/record/recorddialog.h"

void MainWindow::keepRecord()
{
    m_record = new OperationRecord(OperationRecord::savedPlace(), this);
    m_recorder = new OperationRecorder(m_record, m_deviceService, this);
    m_recorder->watch(m_firmwareController);
    m_recorder->watch(m_cameraController);
    m_recorder->watch(m_wifiController);
    const auto complain = [this](const QString &error) {
        mainLogSlot(tr("The operations record cannot keep entries: %1").arg(error), Qt::red, true);
    };
    if (!m_record->error().isEmpty())
        complain(m_record->error());
    connect(m_recorder, &OperationRecorder::recordFailed, this, complain);
}

// The view follows a language switch by itself, so nothing here closes it.
void MainWindow::on_btnRecord_clicked()
{
    auto *dialog = new RecordDialog(m_record, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}
