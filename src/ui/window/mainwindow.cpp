/*
 * Builds and wires the main window: a frameless, rounded frame with its own title bar, plus the
 * device stack, in which one serial manager feeds one device service and every controller
 * (firmware, camera, WiFi) is built on that service. The constructor connects serial, device,
 * firmware and update signals to the window's slots, which show status and write time-stamped
 * lines to the log. Language changes arrive first through the language manager, which hands the
 * new language to the device and retranslates the firmware prompt. They then arrive as
 * LanguageChange events, which retranslate the window. A single-shot timer starts a quiet update
 * check a few seconds after construction.
 */
#include "ui/window/mainwindow.h"
#include "ui_mainwindow.h"

#include "core/app/application.h"
#include "core/camera/cameracontroller.h"
#include "core/common/debugflags.h"
#include "core/device/deviceservice.h"
#include "core/device/uartprotocol.h"
#include "core/driver/driverinstaller.h"
#include "core/firmware/firmwarecontroller.h"
#include "core/serial/serialmanager.h"
#include "core/update/updatecontroller.h"
#include "core/wifi/wificontroller.h"
#include "ui/common/logview.h"
#include "ui/driver/driverinstalldialog.h"
#include "ui/firmware/firmwareupgradedialog.h"
#include "ui/theme/theme.h"
#include "ui/window/customtitlebar.h"
#include "ui/window/languagemanager.h"
#include "ui/window/textrules.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>

namespace {

// Used both for the painted outline and for the window mask, so the two corners line up.
constexpr int kCornerRadius = 10;
constexpr int kFirstUpdateCheckDelayMs = 3000;

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    // A frameless window with a translucent background leaves all the drawing to paintEvent, which
    // draws the rounded frame.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    ui->setupUi(this);
    applyMainWindowStyle(this);

    m_titleBar = new CustomTitleBar(this);
    m_titleBar->setIcon(QIcon(QStringLiteral(":/icons/NORV.png")));
    m_titleBar->setTitle(windowTitleText(true));
    // Index 0 puts the custom title bar above the content that the designer laid out.
    ui->verticalLayout->insertWidget(0, m_titleBar);
    connect(m_titleBar, &CustomTitleBar::minimizeClicked, this, &QWidget::showMinimized);
    connect(m_titleBar, &CustomTitleBar::maximizeClicked, this,
            [this] { isMaximized() ? showNormal() : showMaximized(); });
    connect(m_titleBar, &CustomTitleBar::closeClicked, this, &QWidget::close);
    m_updateController = new UpdateController(this);
    connect(m_titleBar, &CustomTitleBar::changelogClicked, this, &MainWindow::onChangelogClicked);

    m_serialManager = new SerialManager(this);
    // The order matters: the device service needs the serial manager, and each controller needs
    // the device service.
    m_deviceService = new DeviceService(m_serialManager, this);
    // Connected ahead of the firmware question's retranslation below, which
    // re-reads the release notes in the new language.
    const auto handLanguageToDevice = [this] {
        m_deviceService->setChineseInterface(LanguageManager::instance()->currentLanguage()
                                             == LanguageManager::Chinese);
    };
    // Called once now so the device starts with the current language, then on every change.
    handLanguageToDevice();
    connect(LanguageManager::instance(), &LanguageManager::languageChanged, this,
            handLanguageToDevice);
    m_firmwareController = new FirmwareController(m_deviceService, this);
    m_cameraController = new CameraController(m_deviceService, this);
    m_wifiController = new WifiController(m_deviceService, this);
    keepRecord();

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
    // The current index is set before the signal is connected, so this first selection does not
    // trigger a language switch.
    m_languageCombo->setCurrentIndex(
        LanguageManager::instance()->currentLanguage() == LanguageManager::Chinese ? 1 : 0);
    connect(m_languageCombo, &QComboBox::currentIndexChanged, this, &MainWindow::onLanguageChanged);
    ui->groupBox->layout()->addWidget(m_languageCombo);

    setWindowTitle(windowTitleText(true));
    m_titleBar->setTitle(windowTitleText(true));

    connect(m_serialManager, &SerialManager::portsChanged, this, &MainWindow::onPortsChanged);
    // Ports that were listed before the connection above are shown now; later lists arrive through
    // portsChanged.
    showPorts(m_serialManager->lastListedPorts());

    m_driverInstaller = new DriverInstaller(this);
    m_driverButton = ui->btnDriverStatus;
    DriverInstallDialog::refreshButton(*m_driverInstaller, m_driverButton);
    // A present driver can be installed again.
    connect(m_driverButton, &QPushButton::clicked, this, [this] {
        DriverInstallDialog::install(m_driverInstaller, this);
        DriverInstallDialog::refreshButton(*m_driverInstaller, m_driverButton);
    });

    // At start the Connect button looks active and the Disconnect button looks inactive;
    // setConnectedLook swaps them later.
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
    // Connected after handLanguageToDevice, and Qt calls a signal's slots in the order they were
    // connected, so the device already has the new language when the prompt is rebuilt.
    connect(LanguageManager::instance(), &LanguageManager::languageChanged, this,
            &MainWindow::retranslateFirmwarePrompt);
    connect(m_deviceService, &DeviceService::deviceMainLog, this, &MainWindow::mainLogSlot);

    // The upgrade's course reaches the window from the controller itself, so
    // that it does not hang on a dialog that a language switch may rebuild.
    connect(m_firmwareController, &FirmwareController::reconnectedToSystem, this,
            &MainWindow::onFirmwareReconnected);
    // The dialog is opened before the upgrade starts, so the dialog is up to show the upgrade from
    // its first step.
    connect(m_firmwareController, &FirmwareController::autoStartUpgradeRequested, this, [this] {
        on_btnFirmwareUpgrade_clicked();
        m_firmwareController->startUpgrade();
    });
    connect(m_firmwareController, &FirmwareController::upgradeFinished, this,
            [this](bool confirmed, const QString &text) {
                // Each line of the verdict is a log line of its own, time-stamped.
                for (const QString &line : text.split(QLatin1Char('\n')))
                    mainLogSlot(line, confirmed ? Qt::green : Qt::red, !confirmed);
                // std::exchange reads the flag and clears it, so a single upgrade triggers at most
                // one firmware check, and only while the port is still open.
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
    // After 3000 ms the timer calls checkForUpdate directly, without going through the window's
    // button handler.
    firstCheck->setInterval(kFirstUpdateCheckDelayMs);
    connect(firstCheck, &QTimer::timeout, m_updateController, &UpdateController::checkForUpdate);
    firstCheck->start();
}

// The dialogs are children of the window and go with it.
MainWindow::~MainWindow()
{
    // Only the designer form is deleted here; the remaining objects are children of the window and
    // Qt deletes them with it.
    delete ui;
}

QString MainWindow::windowTitleText(bool withMaker) const
{
    const QString version = QCoreApplication::applicationVersion();
    // withMaker picks the longer, branded title text; both forms end with the application version.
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
    // The background and frame colours follow the theme and are picked again on every paint, so a
    // theme switch shows up at the next repaint.
    const bool dark = isDarkTheme();
    const QColor background(dark ? "#2d2d2d" : "#f8f9fa");
    const QColor frame(dark ? "#444444" : "#d0d0d0");

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A maximised window fills its whole rectangle, with no rounded corners and no outline.
    if (isMaximized()) {
        painter.fillRect(rect(), background);
        return;
    }
    QPainterPath path;
    // The path is inset by 1 pixel so that the 1-pixel pen falls inside the widget and is not
    // clipped at the edges.
    path.addRoundedRect(QRectF(rect().adjusted(1, 1, -1, -1)), kCornerRadius, kCornerRadius);
    painter.fillPath(path, background);
    painter.setPen(QPen(frame, 1));
    painter.drawPath(path);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (isMaximized()) {
        // A maximised window drops the mask; otherwise the mask cuts away the corners outside the
        // rounded rectangle. Because the mask is built from a polygon, its edge is not
        // anti-aliased.
        clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Removes the debug file on every close and accepts the event.
    app::removeDebugFile();
    event->accept();
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        // retranslateUi puts the designer's text back into the status label, so the label is set
        // again from whether the port is open.
        ui->lblStatus->setText(m_serialManager->isOpen() ? tr("Connected") : tr("Not Connected"));
        setWindowTitle(windowTitleText(false));
        m_titleBar->setTitle(windowTitleText(true));
        m_titleBar->retranslate();
        // The driver button's text depends on the installer's state, so it is rebuilt rather than
        // retranslated.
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
        // NotConnected breaks out to the red fallback below, which also covers any value outside
        // the enum.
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
    // The style sheet selects on the dynamic "state" property. Unpolishing and polishing again
    // makes Qt re-read the property, which a plain property change would not do.
    button->setProperty("state", active ? "active" : "inactive");
    button->style()->unpolish(button);
    button->style()->polish(button);
}

void MainWindow::setConnectedLook(bool connected)
{
    setButtonState(ui->btnConnect, !connected);
    setButtonState(ui->btnDisconnect, connected);
    // The port combo box is locked while a port is open, so the port cannot be changed under an
    // open connection.
    ui->cbPorts->setEnabled(!connected);
}

void MainWindow::showDeviceFromSerialNumber()
{
    // The device name and serial number are both derived from the serial number of the open port.
    const PortIdentity identity = portIdentityFromSerialNumber(m_serialManager->serialNumber());
    ui->lblDeviceName->setText(identity.name);
    ui->lblSerialNumber->setText(identity.serial);
}

void MainWindow::onLanguageChanged(int index)
{
    // Index 0 is English and any other index is Chinese, matching the order in which the combo box
    // items were added.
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
    // The camera dialog is closed in the same way as the WiFi dialog.
    closeDialog(m_cameraDialog);
}
