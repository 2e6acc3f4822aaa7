#include "ui/window/mainwindow.h"
#include "ui_mainwindow.h"

#include "core/app/application.h"
#include "core/camera/cameracontroller.h"
#include "core/common/debugflags.h"
#include "core/device/deviceservice.h"
#include "core/device/jsonprotocol.h"
#include "core/device/uartprotocol.h"
#include "core/device/versiontext.h"
#include "core/driver/driverinstaller.h"
#include "core/firmware/bootprotocol.h"
#include "core/firmware/firmwarecontroller.h"
#include "core/serial/serialmanager.h"
#include "core/update/updatecontroller.h"
#include "core/wifi/wificontroller.h"
#include "ui/camera/cameradialog.h"
#include "ui/common/logview.h"
#include "ui/driver/driverinstalldialog.h"
#include "ui/firmware/firmwareupgradedialog.h"
#include "ui/theme/theme.h"
#include "ui/wifi/wifisettingsdialog.h"
#include "ui/window/customtitlebar.h"
#include "ui/window/languagemanager.h"
#include "ui/window/textrules.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

constexpr int kVersionRequestDelayMs = 500;
constexpr int kCornerRadius = 10;
constexpr int kFirstUpdateCheckDelayMs = 3000;

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    ui->setupUi(this);
    applyMainWindowStyle(this);

    m_titleBar = new CustomTitleBar(this);
    m_titleBar->setIcon(QIcon(QStringLiteral(":/icons/NORV.png")));
    m_titleBar->setTitle(windowTitleText(true));
    ui->verticalLayout->insertWidget(0, m_titleBar);
    connect(m_titleBar, &CustomTitleBar::minimizeClicked, this, &QWidget::showMinimized);
    connect(m_titleBar, &CustomTitleBar::maximizeClicked, this,
            [this] { isMaximized() ? showNormal() : showMaximized(); });
    connect(m_titleBar, &CustomTitleBar::closeClicked, this, &QWidget::close);
    m_updateController = new UpdateController(this);
    connect(m_titleBar, &CustomTitleBar::changelogClicked, this, &MainWindow::onChangelogClicked);

    m_serialManager = new SerialManager(this);
    m_deviceService = new DeviceService(m_serialManager, this);
    // Connected ahead of the firmware question's retranslation below, which
    // re-reads the release notes in the new language.
    const auto handLanguageToDevice = [this] {
        m_deviceService->setChineseInterface(LanguageManager::instance()->currentLanguage()
                                             == LanguageManager::Chinese);
    };
    handLanguageToDevice();
    connect(LanguageManager::instance(), &LanguageManager::languageChanged, this,
            handLanguageToDevice);
    m_firmwareController = new FirmwareController(m_deviceService, this);
    m_cameraController = new CameraController(m_deviceService, this);
    m_wifiController = new WifiController(m_deviceService, this);

    connect(m_serialManager, &SerialManager::connected, this, &MainWindow::onConnected);
    connect(m_serialManager, &SerialManager::disconnected, this, &MainWindow::onDisconnected);
    connect(m_serialManager, &SerialManager::errorOccurred, this, &MainWindow::onErrorOccurred);
    connect(m_serialManager, &SerialManager::dataReceived, this, &MainWindow::onDataReceived);
    connect(m_deviceService, &DeviceService::deviceInfoReceived, this,
            &MainWindow::onDeviceInfoReceived);
    connect(m_deviceService, &DeviceService::onlineStatusChanged, this,
            &MainWindow::onOnlineStatusChanged);
    connect(m_deviceService, &DeviceService::cpuIdReceived, this, &MainWindow::onCpuIdReceived);

    m_languageCombo = new QComboBox(this);
    m_languageCombo->addItem(QStringLiteral("English"));
    m_languageCombo->addItem(QStringLiteral("中文"));
    m_languageCombo->setCurrentIndex(
        LanguageManager::instance()->currentLanguage() == LanguageManager::Chinese ? 1 : 0);
    connect(m_languageCombo, &QComboBox::currentIndexChanged, this, &MainWindow::onLanguageChanged);
    ui->groupBox->layout()->addWidget(m_languageCombo);

    setWindowTitle(windowTitleText(true));
    m_titleBar->setTitle(windowTitleText(true));

    connect(m_serialManager, &SerialManager::portsChanged, this, &MainWindow::onPortsChanged);
    showPorts(m_serialManager->lastListedPorts());

    m_driverInstaller = new DriverInstaller(this);
    m_driverButton = ui->btnDriverStatus;
    DriverInstallDialog::refreshButton(*m_driverInstaller, m_driverButton);
    // A present driver can be installed again.
    connect(m_driverButton, &QPushButton::clicked, this, [this] {
        DriverInstallDialog::install(m_driverInstaller, this);
        DriverInstallDialog::refreshButton(*m_driverInstaller, m_driverButton);
    });

    setButtonState(ui->btnConnect, true);
    setButtonState(ui->btnDisconnect, false);

    setWindowIcon(QIcon(QStringLiteral(":/icons/NORV.png")));
    m_updateIcon = QIcon(QPixmap(QStringLiteral(":/icons/update.png"))
                             .scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    for (QPushButton *button : {ui->btnFirmwareUpgrade, ui->btnCheckUpdate}) {
        button->setIconSize(QSize(16, 16));
        // The badge goes after the text. Style sheets have no property for
        // that ("icon-position" is unknown to Qt and only warned about); a
        // right-to-left button lays its icon out on the right.
        button->setLayoutDirection(Qt::RightToLeft);
    }

    connect(m_deviceService, &DeviceService::deviceVersionReceived, this,
            &MainWindow::onDeviceVersionReceived);
    connect(m_deviceService, &DeviceService::firmwareCheckResult, this,
            &MainWindow::onFirmwareCheckResult);
    connect(LanguageManager::instance(), &LanguageManager::languageChanged, this,
            &MainWindow::retranslateFirmwarePrompt);
    connect(m_deviceService, &DeviceService::deviceMainLog, this, &MainWindow::mainLogSlot);

    // The upgrade's course reaches the window from the controller itself, so
    // that it does not hang on a dialog that a language switch may rebuild.
    connect(m_firmwareController, &FirmwareController::reconnectedToSystem, this,
            &MainWindow::onFirmwareReconnected);
    connect(m_firmwareController, &FirmwareController::autoStartUpgradeRequested, this, [this] {
        on_btnFirmwareUpgrade_clicked();
        m_firmwareController->startUpgrade();
    });
    connect(m_firmwareController, &FirmwareController::upgradeFinished, this,
            [this](bool confirmed, const QString &text) {
                // Each line of the verdict is a log line of its own, time-stamped.
                for (const QString &line : text.split(QLatin1Char('\n')))
                    mainLogSlot(line, confirmed ? Qt::green : Qt::red, !confirmed);
                if (std::exchange(m_checkAfterUpgrade, false) && m_serialManager->isOpen())
                    m_deviceService->autoCheckFirmware();
            });

    connect(m_updateController, &UpdateController::updateAvailable, this,
            &MainWindow::onUpdateAvailable);
    connect(m_updateController, &UpdateController::noUpdateAvailable, this,
            &MainWindow::onNoUpdateAvailable);
    connect(m_updateController, &UpdateController::checkFailed, this,
            &MainWindow::onUpdateCheckFailed);
    connect(m_updateController, &UpdateController::downloadProgress, this,
            &MainWindow::onUpdateDownloadProgress);
    connect(m_updateController, &UpdateController::downloadFinished, this,
            &MainWindow::onUpdateDownloadFinished);
    connect(m_updateController, &UpdateController::downloadError, this,
            &MainWindow::onUpdateDownloadError);
    connect(m_updateController->provider(), &UpdateProvider::updateApplyFailed, this,
            &MainWindow::onUpdateApplyFailed);
    // The first check is quiet: no log line, the button left alone.
    auto *firstCheck = new QTimer(this);
    firstCheck->setObjectName(QStringLiteral("firstUpdateCheckTimer"));
    firstCheck->setSingleShot(true);
    firstCheck->setTimerType(Qt::CoarseTimer);
    firstCheck->setInterval(kFirstUpdateCheckDelayMs);
    connect(firstCheck, &QTimer::timeout, m_updateController, &UpdateController::checkForUpdate);
    firstCheck->start();
}

// The dialogs are children of the window and go with it.
MainWindow::~MainWindow()
{
    delete ui;
}

QString MainWindow::windowTitleText(bool withMaker) const
{
    const QString version = QCoreApplication::applicationVersion();
    return withMaker ? tr("NORV K715 UpperComputer %1").arg(version)
                     : tr("K715 UpperComputer %1").arg(version);
}

// ---------------------------------------------------------------- the log

void MainWindow::mainLogSlot(QString text, QColor color, bool bold, bool newLine, bool timestamp)
{
    appendLogText(ui->txtLog, text, color, bold, newLine, timestamp);
}

// ---------------------------------------------------------------- window frame

void MainWindow::paintEvent(QPaintEvent *)
{
    const bool dark = isDarkTheme();
    const QColor background(dark ? "#2d2d2d" : "#f8f9fa");
    const QColor frame(dark ? "#444444" : "#d0d0d0");

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isMaximized()) {
        painter.fillRect(rect(), background);
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect().adjusted(1, 1, -1, -1)), kCornerRadius, kCornerRadius);
    painter.fillPath(path, background);
    painter.setPen(QPen(frame, 1));
    painter.drawPath(path);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (isMaximized()) {
        clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    app::removeDebugFile();
    event->accept();
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        ui->lblStatus->setText(m_serialManager->isOpen() ? tr("Connected") : tr("Not Connected"));
        setWindowTitle(windowTitleText(false));
        m_titleBar->setTitle(windowTitleText(true));
        m_titleBar->retranslate();
        DriverInstallDialog::refreshButton(*m_driverInstaller, m_driverButton);
    }
    QMainWindow::changeEvent(event);
}

// ---------------------------------------------------------------- look

void MainWindow::setStatus(Status status)
{
    struct Look
    {
        QString text;
        const char *style;
    };
    const Look look = [this, status]() -> Look {
        switch (status) {
        case Status::Connected:
            return {tr("Connected"), "color: green"};
        case Status::Online:
            return {tr("Online"), "color: green"};
        case Status::OfflineReport:
            return {tr("Not Connected"), "color: orange"};
        case Status::NotConnected:
            break;
        }
        return {tr("Not Connected"), "color: red"};
    }();
    ui->lblStatus->setText(look.text);
    ui->lblStatus->setStyleSheet(QLatin1String(look.style));
}

void MainWindow::setButtonState(QWidget *button, bool active)
{
    button->setProperty("state", active ? "active" : "inactive");
    button->style()->unpolish(button);
    button->style()->polish(button);
}

void MainWindow::setConnectedLook(bool connected)
{
    setButtonState(ui->btnConnect, !connected);
    setButtonState(ui->btnDisconnect, connected);
    ui->cbPorts->setEnabled(!connected);
}

void MainWindow::showDeviceFromSerialNumber()
{
    const PortIdentity identity = portIdentityFromSerialNumber(m_serialManager->serialNumber());
    ui->lblDeviceName->setText(identity.name);
    ui->lblSerialNumber->setText(identity.serial);
}

void MainWindow::onLanguageChanged(int index)
{
    if (index == 0)
        LanguageManager::instance()->switchToEnglish();
    else
        LanguageManager::instance()->switchToChinese();
    // Rebuilt in the new language when next opened.
    closeDialog(m_wifiDialog);
    // A dialog at work re-translates itself; deleting it would lose what it
    // shows of the upgrade.
    if (!m_firmwareController->isBusy())
        delete m_firmwareDialog.data();
    closeDialog(m_cameraDialog);
}

// Closed before it goes, so that it ends what it holds open (the camera
// link). Let go of first: closing runs the dialog's own code, which may lead
// back here.
void MainWindow::closeDialog(QPointer<QDialog> &dialog)
{
    const QPointer<QDialog> closing = dialog;
    dialog.clear();
    if (!closing)
        return;
    closing->close();
    disposeDialog(closing);
}

// A box, file choice or input box of the dialog may be running its own loop
// further down the stack, with the dialog's code waiting on it: each is
// ended (nothing chosen), and the dialog goes only once the last of them is
// gone, from the loop that code returns to, never under it.
void MainWindow::disposeDialog(QDialog *dialog)
{
    if (!dialog || dialog->property("disposing").toBool())
        return;
    dialog->setProperty("disposing", true);
    QList<QDialog *> running;
    for (QDialog *nested : dialog->findChildren<QDialog *>()) {
        if (nested->isVisible())
            running << nested;
    }
    if (running.isEmpty()) {
        dialog->deleteLater();
        return;
    }
    auto left = std::make_shared<qsizetype>(running.size());
    for (QDialog *nested : std::as_const(running)) {
        connect(nested, &QObject::destroyed, dialog, [dialog, left] {
            if (--*left == 0)
                dialog->deleteLater();
        });
        nested->reject();
    }
}

// ---------------------------------------------------------------- port list and connection

void MainWindow::on_btnRefreshPorts_clicked()
{
    showPorts(SerialManager::listPorts());
}

// Each entry shows the port's description and carries its system name as
// item data: opening goes by the name, never by reading it out of the text.
void MainWindow::showPorts(const QList<PortEntry> &ports)
{
    ui->cbPorts->clear();
    for (const PortEntry &port : ports) {
        const QString description = SerialManager::describePort(port.serialNumber, port.portName);
        if (!description.isEmpty())
            ui->cbPorts->addItem(description, port.portName);
    }
}

// The signal carries descriptions only; the names come with the manager's
// own list, which that same look brought up to date.
void MainWindow::onPortsChanged(QStringList)
{
    const QVariant selected = ui->cbPorts->currentData();
    showPorts(m_serialManager->lastListedPorts());
    const int index = ui->cbPorts->findData(selected);
    if (index >= 0)
        ui->cbPorts->setCurrentIndex(index);
}

void MainWindow::on_btnConnect_clicked()
{
    const QString port = ui->cbPorts->currentData().toString();
    if (port.isEmpty() || m_serialManager->isOpen())
        return;
    if (m_serialManager->openPort(port, SerialManager::DeviceBaudRate))
        onPortOpened();
    else
        mainLogSlot(tr("Failed to open port %1").arg(port), Qt::red, true);
}

// What every successful open leads to, by the button or after an upgrade.
void MainWindow::onPortOpened()
{
    setStatus(Status::Connected);
    setConnectedLook(true);
    showDeviceFromSerialNumber();
    mainLogSlot(tr("Serial port connected"), Qt::green);
    m_deviceService->requestCpuId();
    QTimer::singleShot(kVersionRequestDelayMs, Qt::PreciseTimer, this, [this] {
        if (m_serialManager->isOpen())
            m_deviceService->bootProtocol()->requestVersion();
    });
}

void MainWindow::on_btnDisconnect_clicked()
{
    if (!m_serialManager->isOpen())
        return;
    m_serialManager->closePort();
    setStatus(Status::NotConnected);
    setConnectedLook(false);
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
    setStatus(Status::NotConnected);
    ui->btnConnect->setEnabled(true);
    ui->btnDisconnect->setEnabled(true);
    setConnectedLook(false);
    // The firmware dialog stays: an upgrade closes and reopens the port itself.
    closeDialog(m_wifiDialog);
    closeDialog(m_cameraDialog);
    for (QLabel *label : {ui->lblDeviceName, ui->lblSerialNumber, ui->lblDeviceVersion})
        label->setText(QStringLiteral("-"));
    m_deviceVersion.clear();
}

void MainWindow::onErrorOccurred(QString error)
{
    mainLogSlot(tr("Error: ") + error, Qt::red, true);
}

void MainWindow::onDataReceived(QByteArray data)
{
    if (debugLogEnabled)
        mainLogSlot(QStringLiteral("[Debug] Received: ") + QString::fromUtf8(data), Qt::blue);
}

// ---------------------------------------------------------------- device requests and replies

void MainWindow::on_btnGetInfo_clicked()
{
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

void MainWindow::onDeviceInfoReceived(QString deviceName, QString serialNumber, QString, QString)
{
    ui->lblDeviceName->setText(deviceName);
    ui->lblSerialNumber->setText(serialNumber);
}

void MainWindow::onOnlineStatusChanged(bool online)
{
    setStatus(online ? Status::Online : Status::OfflineReport);
}

void MainWindow::onCpuIdReceived(QString cpuId)
{
    ui->lblSerialNumber->setText(cpuId.toUpper());
}

void MainWindow::onDeviceVersionReceived(QString version)
{
    if (version.isEmpty())
        return;
    m_deviceVersion = version;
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

// ---------------------------------------------------------------- WiFi

// Kept and shown again until a disconnection or a language switch drops it.
// It makes itself modal; show() keeps this slot from waiting on it.
void MainWindow::on_btnWifiSettings_clicked()
{
    if (!m_wifiDialog)
        m_wifiDialog = new WifiSettingsDialog(m_wifiController, this);
    m_wifiDialog->show();
}

// ---------------------------------------------------------------- camera

// Each opening builds the dialog anew; a finished one goes, rather than
// piling up hidden until the window closes.
void MainWindow::on_btnCameraDialog_clicked()
{
    if (!m_cameraDialog) {
        auto *dialog = new CameraDialog(m_cameraController, this);
        m_cameraDialog = dialog;
        connect(dialog, &QDialog::finished, this, [this, dialog] {
            if (m_cameraDialog == dialog)
                m_cameraDialog.clear();
            disposeDialog(dialog);
        });
    }
    // It may go while it runs; exec() returns then, and nothing of it is
    // touched afterwards.
    m_cameraDialog->exec();
}

// ---------------------------------------------------------------- firmware upgrade

void MainWindow::on_btnFirmwareUpgrade_clicked()
{
    ui->btnFirmwareUpgrade->setIcon(QIcon());
    if (!m_firmwareDialog)
        m_firmwareDialog = new FirmwareUpgradeDialog(m_firmwareController, this);
    m_firmwareDialog->show();
}

// The controller has reopened the device's port after an upgrade: show the
// device as after a connect by hand.
void MainWindow::onFirmwareReconnected(QString portName)
{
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
    m_firmwareCheckCode = code;
    m_latestFirmwareVersion = latestVersion;
    m_firmwareUrl = url;
    m_firmwareDesc = desc;
    if (code != 0 && !desc.isEmpty())
        mainLogSlot(tr("Firmware check failed: %1").arg(desc), Qt::red);
    if (code != 0 || url.isEmpty())
        return;
    if (stripVersion(m_deviceVersion).compare(latestVersion, Qt::CaseInsensitive) == 0)
        return;
    ui->btnFirmwareUpgrade->setIcon(m_updateIcon);
    if (!m_firmwareDialog || !m_firmwareDialog->isVisible())
        showFirmwarePrompt();
}

QString MainWindow::firmwarePromptText() const
{
    QString notes = m_deviceService->firmwareDescription();
    if (notes.isEmpty())
        notes = m_firmwareDesc;
    return tr("Device new firmware detected available!\n\nCurrent: V%1\nLatest:  V%2\n\n"
              "Log:\n%3\n\nDo you want to upgrade?")
        .arg(stripVersion(m_deviceVersion), m_latestFirmwareVersion, notes);
}

void MainWindow::showFirmwarePrompt()
{
    if (m_firmwareCheckCode != 0 || m_firmwareUrl.isEmpty())
        return;
    auto *box = new QMessageBox(QMessageBox::Question, tr("Firmware Update"), firmwarePromptText(),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->button(QMessageBox::Yes)->setText(tr("Yes"));
    box->button(QMessageBox::No)->setText(tr("No"));
    m_firmwarePromptBox = box;
    if (box->exec() != QMessageBox::Yes)
        return;
    on_btnFirmwareUpgrade_clicked();
    if (m_firmwareDialog)
        m_firmwareDialog->downloadNewFirmware(m_latestFirmwareVersion, m_firmwareUrl);
}

void MainWindow::retranslateFirmwarePrompt()
{
    if (!m_firmwarePromptBox || !m_firmwarePromptBox->isVisible())
        return;
    m_firmwarePromptBox->setWindowTitle(tr("Firmware Update"));
    m_firmwarePromptBox->setText(firmwarePromptText());
    m_firmwarePromptBox->button(QMessageBox::Yes)->setText(tr("Yes"));
    m_firmwarePromptBox->button(QMessageBox::No)->setText(tr("No"));
}
