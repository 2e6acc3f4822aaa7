// The main window's reactions to the device: the port list, connecting and
// disconnecting, the identity and version replies, and the firmware
// upgrade's dialog and question.

#include "ui/window/mainwindow.h"
#include "ui_mainwindow.h"

#include "core/boot/bootprotocol.h"
#include "core/common/debugflags.h"
#include "core/device/deviceservice.h"
#include "core/device/jsonprotocol.h"
#include "core/device/uartprotocol.h"
#include "core/device/versiontext.h"
#include "core/firmware/firmwarecontroller.h"
#include "core/serial/serialmanager.h"
#include "ui/firmware/firmwareupgradedialog.h"
#include "ui/window/textrules.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

// Gap between the CPU-id request and the boot-protocol version request in onPortOpened.
constexpr int kVersionRequestDelayMs = 500;

} // namespace

// ---------------------------------------------------------------- port list and connection

void MainWindow::on_btnRefreshPorts_clicked()
{
    // Asks the system afresh through the static listing, unlike onPortsChanged, which reuses the
    // manager's last list.
    showPorts(SerialManager::listPorts());
}

// Each entry shows the port's description and carries its system name as
// item data: opening goes by the name, never by reading it out of the text.
void MainWindow::showPorts(const QList<PortEntry> &ports)
{
    // Clearing drops the selection; onPortsChanged puts it back by item data.
    ui->cbPorts->clear();
    for (const PortEntry &port : ports) {
        const QString description = SerialManager::describePort(port.serialNumber, port.portName);
        // A port with an empty description is left out, so it can never be selected or opened.
        if (!description.isEmpty())
            ui->cbPorts->addItem(description, port.portName);
    }
}

// The signal carries descriptions only; the names come with the manager's
// own list, which that same look brought up to date.
void MainWindow::onPortsChanged(QStringList)
{
    // The selection is remembered by port name. If that port has gone, findData gives -1 and the
    // combo keeps the first item added to it, if there is one.
    const QVariant selected = ui->cbPorts->currentData();
    showPorts(m_serialManager->lastListedPorts());
    const int index = ui->cbPorts->findData(selected);
    if (index >= 0)
        ui->cbPorts->setCurrentIndex(index);
}

void MainWindow::on_btnConnect_clicked()
{
    // Empty when the list has no entry, since an invalid QVariant converts to an empty string.
    const QString port = ui->cbPorts->currentData().toString();
    // A click while the port is open does nothing, so an open link is never reopened.
    if (port.isEmpty() || m_serialManager->isOpen())
        return;
    // On failure the manager's denial, when it has one, supplies the text that tells the operator
    // what to do; otherwise the port name is reported.
    if (m_serialManager->openPort(port, SerialManager::DeviceBaudRate))
        onPortOpened();
    else if (const auto &denial = m_serialManager->openDenial())
        mainLogSlot(denial->remedy(), Qt::red, true);
    else
        mainLogSlot(tr("Failed to open port %1").arg(port), Qt::red, true);
}

// What every successful open leads to, by the button or after an upgrade.
void MainWindow::onPortOpened()
{
    // Shared by the Connect button and onFirmwareReconnected, so both leave the window in the same
    // state.
    setStatus(Status::Connected);
    setConnectedLook(true);
    showDeviceFromSerialNumber();
    mainLogSlot(tr("Serial port connected"), Qt::green);
    // The CPU id is asked for at once and the version 500 ms later. The timer's context is this
    // window, so the timer dies with it. The lambda checks isOpen again because the port may have
    // closed during the wait.
    m_deviceService->requestCpuId();
    QTimer::singleShot(kVersionRequestDelayMs, Qt::PreciseTimer, this, [this] {
        if (m_serialManager->isOpen())
            m_deviceService->bootProtocol()->requestVersion();
    });
}

void MainWindow::on_btnDisconnect_clicked()
{
    // Nothing happens when the port is already closed.
    if (!m_serialManager->isOpen())
        return;
    m_serialManager->closePort();
    setStatus(Status::NotConnected);
    setConnectedLook(false);
    // Clearing the version also makes onFirmwareCheckResult ignore any answer still in flight.
    ui->lblDeviceVersion->setText(QStringLiteral("-"));
    m_deviceVersion.clear();
}

void MainWindow::onConnected()
{
    setStatus(Status::Connected);
    setButtonState(ui->btnConnect, false);
    setButtonState(ui->btnDisconnect, true);
}

void MainWindow::onDisconnected()
{
    // Only the WiFi and camera dialogs go; the firmware dialog is kept.
    setStatus(Status::NotConnected);
    ui->btnConnect->setEnabled(true);
    ui->btnDisconnect->setEnabled(true);
    setConnectedLook(false);
    // The firmware dialog stays: an upgrade closes and reopens the port itself.
    closeDialog(m_wifiDialog);
    closeDialog(m_cameraDialog);
    for (QLabel *label : {ui->lblDeviceName, ui->lblSerialNumber, ui->lblDeviceVersion})
        label->setText(QStringLiteral("-"));
    // Cleared so that a late firmware-check answer is treated as one for a device that has gone.
    m_deviceVersion.clear();
}

void MainWindow::onErrorOccurred(QString error)
{
    mainLogSlot(tr("Error: ") + error, Qt::red, true);
}

void MainWindow::onDataReceived(QByteArray data)
{
    // Only with the debug flag set; bytes that are not valid UTF-8 show as replacement characters.
    if (debugLogEnabled)
        mainLogSlot(QStringLiteral("[Debug] Received: ") + QString::fromUtf8(data), Qt::blue);
}

// ---------------------------------------------------------------- device requests and replies

void MainWindow::on_btnGetInfo_clicked()
{
    // While the port is closed the click sends nothing and logs nothing; the reply arrives through
    // onDeviceInfoReceived.
    if (m_serialManager->isOpen())
        m_deviceService->jsonProtocol()->requestDeviceInfo();
}

void MainWindow::on_btnOnline_clicked()
{
    if (m_serialManager->isOpen())
        m_deviceService->jsonProtocol()->requestOnline();
}

void MainWindow::on_btnUnonline_clicked()
{
    if (m_serialManager->isOpen())
        m_deviceService->jsonProtocol()->requestUnonline();
}

// Only the sending is logged here; nothing in this slot waits for the camera's answer.
void MainWindow::on_btnCameraOnline_clicked()
{
    if (!m_serialManager->isOpen())
        return;
    m_deviceService->uartProtocol()->sendCameraConnect();
    mainLogSlot(tr("Camera connect command sent"));
}

void MainWindow::on_btnCameraOffline_clicked()
{
    if (!m_serialManager->isOpen())
        return;
    m_deviceService->uartProtocol()->sendCameraDisconnect();
    mainLogSlot(tr("Camera disconnect command sent"));
}

// Both version arguments are ignored. The serial label is also written by onCpuIdReceived, so
// whichever reply comes last is shown.
void MainWindow::onDeviceInfoReceived(QString deviceName, QString serialNumber, QString, QString)
{
    ui->lblDeviceName->setText(deviceName);
    ui->lblSerialNumber->setText(serialNumber);
}

void MainWindow::onOnlineStatusChanged(bool online)
{
    // A reported offline state is kept apart from NotConnected, because the port is still open.
    setStatus(online ? Status::Online : Status::OfflineReport);
}

void MainWindow::onCpuIdReceived(QString cpuId)
{
    // Shown upper-case: "ab12cd" is displayed as "AB12CD".
    ui->lblSerialNumber->setText(cpuId.toUpper());
}

void MainWindow::onDeviceVersionReceived(QString version)
{
    // An empty reply keeps the previous version and starts no check.
    if (version.isEmpty())
        return;
    m_deviceVersion = version;
    // The stripped form is what the label shows after a "V" and what onFirmwareCheckResult
    // compares with the catalogue's latest version.
    const QString stripped = stripVersion(version);
    ui->lblDeviceVersion->setText(QStringLiteral("V%1").arg(stripped));
    mainLogSlot(tr("Firmware version: %1").arg(stripped));
    // While an upgrade asks the device its own questions, the catalogue is
    // asked once the upgrade has its verdict.
    if (m_firmwareController->isUpgrading())
        m_checkAfterUpgrade = true;
    else
        m_deviceService->autoCheckFirmware();
}

// ---------------------------------------------------------------- firmware upgrade

void MainWindow::on_btnFirmwareUpgrade_clicked()
{
    // Clears the badge that onFirmwareCheckResult sets when newer firmware is offered.
    ui->btnFirmwareUpgrade->setIcon(QIcon());
    // Built once and shown again each time; it is rebuilt only after the QPointer has gone null.
    if (!m_firmwareDialog)
        m_firmwareDialog = new FirmwareUpgradeDialog(m_firmwareController, this);
    m_firmwareDialog->show();
}

// The controller has reopened the device's port after an upgrade: show the
// device as after a connect by hand.
void MainWindow::onFirmwareReconnected(QString portName)
{
    // The port may come back under another name. It is selected by the name the controller
    // reports, or else by the manager's serial number. If neither is found, the first listed port
    // stays selected and onPortOpened runs anyway.
    on_btnRefreshPorts_clicked();
    const auto select = [this](const QString &port) {
        const int index = ui->cbPorts->findData(port);
        if (index >= 0)
            ui->cbPorts->setCurrentIndex(index);
        return index >= 0;
    };
    if (!select(portName) && !m_serialManager->serialNumber().isEmpty()) {
        const QString found = m_serialManager->findPortBySerialNumber(m_serialManager->serialNumber());
        if (!found.isEmpty())
            select(found);
    }
    onPortOpened();
}

void MainWindow::onFirmwareCheckResult(int code, QString latestVersion, QString url, QString desc)
{
    // An answer for a device that has gone since is no question any more.
    if (!m_serialManager->isOpen() || m_deviceVersion.isEmpty())
        return;
    // Stored even for a failure, so that a later showFirmwarePrompt sees the non-zero code and
    // declines.
    m_firmwareCheckCode = code;
    m_latestFirmwareVersion = latestVersion;
    m_firmwareUrl = url;
    m_firmwareDesc = desc;
    // A failure with no description is dropped without a log line.
    if (code != 0 && !desc.isEmpty())
        mainLogSlot(tr("Firmware check failed: %1").arg(desc), Qt::red);
    if (code != 0 || url.isEmpty())
        return;
    // Any difference counts, not only a newer version: a stripped "1.2.0" against "1.2.0" in any
    // letter case stops here, while "1.2.0" against "1.1.0" still badges.
    if (stripVersion(m_deviceVersion).compare(latestVersion, Qt::CaseInsensitive) == 0)
        return;
    ui->btnFirmwareUpgrade->setIcon(m_updateIcon);
    // With the upgrade dialog already visible only the badge is set; no question is asked.
    if (!m_firmwareDialog || !m_firmwareDialog->isVisible())
        showFirmwarePrompt();
}

QString MainWindow::firmwarePromptText() const
{
    // The device service's notes are preferred, and the catalogue's description is used only when
    // they are empty.
    QString notes = m_deviceService->firmwareDescription();
    if (notes.isEmpty())
        notes = m_firmwareDesc;
    return tr("Device new firmware detected available!\n\nCurrent: V%1\nLatest:  V%2\n\n"
              "Log:\n%3\n\nDo you want to upgrade?")
        .arg(stripVersion(m_deviceVersion), m_latestFirmwareVersion, notes);
}

void MainWindow::showFirmwarePrompt()
{
    // Both stored conditions must hold again, because the stored answer may differ from the one
    // that was first shown.
    if (m_firmwareCheckCode != 0 || m_firmwareUrl.isEmpty())
        return;
    auto *box = new QMessageBox(QMessageBox::Question, tr("Firmware Update"), firmwarePromptText(),
                                QMessageBox::Yes | QMessageBox::No, this);
    // The box deletes itself when closed, which nulls m_firmwarePromptBox; after exec() only its
    // return value is used.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->button(QMessageBox::Yes)->setText(tr("Yes"));
    box->button(QMessageBox::No)->setText(tr("No"));
    m_firmwarePromptBox = box;
    // exec() runs a nested loop, during which retranslateFirmwarePrompt may rewrite the box.
    if (box->exec() != QMessageBox::Yes)
        return;
    // The button handler builds or shows the dialog, and the download uses the stored version and
    // URL rather than anything read back from the box.
    on_btnFirmwareUpgrade_clicked();
    if (m_firmwareDialog)
        m_firmwareDialog->downloadNewFirmware(m_latestFirmwareVersion, m_firmwareUrl);
}

void MainWindow::retranslateFirmwarePrompt()
{
    // Without a visible question there is nothing to retranslate.
    if (!m_firmwarePromptBox || !m_firmwarePromptBox->isVisible())
        return;
    m_firmwarePromptBox->setWindowTitle(tr("Firmware Update"));
    m_firmwarePromptBox->setText(firmwarePromptText());
    m_firmwarePromptBox->button(QMessageBox::Yes)->setText(tr("Yes"));
    m_firmwarePromptBox->button(QMessageBox::No)->setText(tr("No"));
}
