/*
 * Shows and drives a firmware upgrade without holding any of its logic: each button forwards to
 * the FirmwareController, and each controller signal updates one part of the form. Texts the
 * controller reports go through showReported, which also keeps them in m_reported. The last status
 * and its parameter are kept too, so a language change can re-run retranslateUi and then restore
 * the reported texts and a freshly translated status. Messages open as boxes that do not wait;
 * only the cancel question waits for an answer, and that wait can end with the dialog gone.
 */
#include "ui/firmware/firmwareupgradedialog.h"
#include "ui_firmwareupgradedialog.h"

#include "core/common/debugflags.h"
#include "ui/common/modal.h"
#include "ui/theme/theme.h"

#include <QEvent>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The dialog sheet leaves progress bars to the platform style, which paints
// its own colours whatever the theme; the bar takes the main window's look.
QString progressBarStyle(bool dark)
{
    // Two fixed sheets, dark and light, that differ in border, text and chunk colours. The
    // constructor picks one from isDarkTheme(), and nothing restyles the bar afterwards.
    return dark ? QStringLiteral("QProgressBar { border: 1px solid #555555; border-radius: 4px; "
                                 "text-align: center; color: #e0e0e0 }"
                                 "QProgressBar::chunk { background-color: #4a6fa5; "
                                 "border-radius: 4px }")
                : QStringLiteral("QProgressBar { border: 1px solid #b0b0b0; border-radius: 4px; "
                                 "text-align: center; color: #1a1a1a }"
                                 "QProgressBar::chunk { background-color: #4a90d9; "
                                 "border-radius: 4px }");
}

} // namespace

FirmwareUpgradeDialog::FirmwareUpgradeDialog(FirmwareController *controller, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::FirmwareUpgradeDialog)
    , m_controller(controller)
{
    // setupUi must come first, because every later line reaches the widgets through ui.
    ui->setupUi(this);
    applyDialogStyle(this);
    ui->progressBar->setStyleSheet(progressBarStyle(isDarkTheme()));

    // The signals are connected before the current state is read below, so any change reported
    // from here on reaches the slots.
    connect(m_controller, &FirmwareController::statusChanged, this,
            &FirmwareUpgradeDialog::onStatusChanged);
    connect(m_controller, &FirmwareController::transferProgress, this,
            &FirmwareUpgradeDialog::onTransferProgress);
    connect(m_controller, &FirmwareController::downloadProgress, this,
            &FirmwareUpgradeDialog::onDownloadProgress);
    connect(m_controller, &FirmwareController::firmwareInfoLoaded, this,
            &FirmwareUpgradeDialog::onFirmwareInfoLoaded);
    connect(m_controller, &FirmwareController::deviceVersionDetected, this,
            &FirmwareUpgradeDialog::onDeviceVersionDetected);
    connect(m_controller, &FirmwareController::firmwarePathChanged, this,
            &FirmwareUpgradeDialog::onFirmwarePathChanged);
    connect(m_controller, &FirmwareController::buttonsStateChanged, this,
            &FirmwareUpgradeDialog::onButtonsStateChanged);
    connect(m_controller, &FirmwareController::upgradeFinished, this,
            &FirmwareUpgradeDialog::onUpgradeFinished);
    connect(m_controller, &FirmwareController::notification, this,
            &FirmwareUpgradeDialog::onNotification);
    connect(m_controller, &FirmwareController::firmwareCheckResult, this,
            &FirmwareUpgradeDialog::onFirmwareCheckResult);
    connect(m_controller, &FirmwareController::firmwareDownloadError, this,
            &FirmwareUpgradeDialog::onFirmwareDownloadError);

    // Local image files are for debugging; normally images come from the
    // catalogue. The flag does not change while the application runs.
    ui->btnSelectFirmware->setVisible(debugModeEnabled);

    // A dialog built while the controller is at work shows where it stands.
    onButtonsStateChanged(m_controller->buttonsState());
    // An idle controller leaves the form's own status text in place. Any other status is shown at
    // once, with its parameter, as if it had just been reported.
    if (m_controller->status() != FirmwareController::Idle)
        onStatusChanged(m_controller->status(), m_controller->statusParam());
}

FirmwareUpgradeDialog::~FirmwareUpgradeDialog()
{
    // ui is a plain owning pointer created in the initializer list, and it is freed only here.
    delete ui;
}

void FirmwareUpgradeDialog::downloadNewFirmware(const QString &version, const QString &url)
{
    m_controller->downloadNewFirmware(version, url);
}

QString FirmwareUpgradeDialog::statusText(FirmwareController::Status status, const QString &param)
{
    // Maps each listed status to its translated text. Two cases use param: UpgradeConfirmed with
    // param 2.4 gives "Upgrade confirmed: V2.4", while Custom returns param unchanged.
    switch (status) {
    case FirmwareController::Idle:
        return tr("Idle");
    case FirmwareController::Connecting:
        return tr("Establishing connection...");
    case FirmwareController::GettingVersion:
        return tr("Getting version info...");
    case FirmwareController::RebootingToBoot:
        return tr("Rebooting to upgrade mode...");
    case FirmwareController::SearchingUpgradePort:
        return tr("Searching upgrade port...");
    case FirmwareController::SearchingNextPort:
        return tr("Searching next port...");
    case FirmwareController::SearchingSystemPortStatus:
        return tr("Searching system port...");
    case FirmwareController::TestingPort:
        return tr("Testing port...");
    case FirmwareController::VerifyingBootMode:
        return tr("Verifying upgrade mode...");
    case FirmwareController::StartingUpgrade:
        return tr("Starting upgrade...");
    case FirmwareController::Transferring:
        return tr("Transferring firmware...");
    case FirmwareController::Finishing:
        return tr("Finishing upgrade...");
    case FirmwareController::UpgradeSucceeded:
        return tr("Upgrade successful");
    case FirmwareController::UpgradeFailed:
        return tr("Upgrade failed");
    case FirmwareController::WaitingForReboot:
        return tr("Waiting for device reboot...");
    case FirmwareController::ConnectedToSystem:
        return tr("Connected to system port");
    case FirmwareController::PortOpenFailed:
        return tr("Port open failed");
    case FirmwareController::NoDeviceResponse:
        return tr("No device response");
    case FirmwareController::NoResponse:
        return tr("No response");
    case FirmwareController::VersionFailed:
        return tr("Version retrieval failed");
    case FirmwareController::BootModeDetected:
        return tr("BOOT mode detected");
    case FirmwareController::FirmwareLoaded:
        return tr("Firmware file loaded");
    case FirmwareController::FirmwareLoadFailed:
        return tr("Firmware file load failed");
    case FirmwareController::Downloading:
        return tr("Downloading...");
    case FirmwareController::DownloadComplete:
        return tr("Download complete");
    case FirmwareController::DownloadingFirmware:
        return tr("Downloading firmware...");
    case FirmwareController::CheckingUpdate:
        return tr("Checking for update...");
    case FirmwareController::NewVersionAvailable:
        return tr("New version available");
    case FirmwareController::AlreadyLatest:
        return tr("Already latest version");
    case FirmwareController::CheckFailed:
        return tr("Check Failed");
    case FirmwareController::UpgradePortNotFound:
        return tr("Upgrade port not found");
    case FirmwareController::SystemPortNotFound:
        return tr("System port not found");
    case FirmwareController::Custom:
        // The controller's own text, already in the interface language.
        return param;
    case FirmwareController::VerifyingFirmware:
        return tr("Verifying new firmware...");
    case FirmwareController::UpgradeConfirmed:
        return tr("Upgrade confirmed: V%1").arg(param);
    case FirmwareController::FirmwareNotStarted:
        return tr("New firmware did not start");
    case FirmwareController::VersionMismatch:
        return tr("Version mismatch");
    case FirmwareController::ImageTransferred:
        return tr("Image transferred, device restarting...");
    }
    // Reached only for a value outside the listed enumerators, which then shows as an empty label.
    return QString();
}

// ---------------------------------------------------------------- buttons

void FirmwareUpgradeDialog::on_btnDownloadFirmware_clicked()
{
    // The shared bar is set back to zero before a new check, so an old percentage does not stand
    // during it.
    ui->progressBar->setValue(0);
    m_controller->checkFirmwareUpdate(true);
}

void FirmwareUpgradeDialog::on_btnSelectFirmware_clicked()
{
    const QString path =
        modal::openFileName(this, tr("Select Firmware File"),
                            tr("Firmware Files (*.bin);;All Files (*.*)"));
    // An empty name means the chooser was cancelled, and nothing is loaded.
    if (!path.isEmpty())
        m_controller->loadFirmwareFile(path);
}

void FirmwareUpgradeDialog::on_btnStartUpgrade_clicked()
{
    // The controller is not started without an image. The warning box does not wait, so the method
    // returns at once.
    if (m_controller->firmwarePath().isEmpty()) {
        modal::openBox(this, QMessageBox::Warning, tr("Warning"), tr("Please select firmware file first"));
        return;
    }
    m_controller->startUpgrade();
}

void FirmwareUpgradeDialog::on_btnCancelUpgrade_clicked()
{
    // With nothing to cancel, no question is asked.
    if (!m_controller->isUpgrading())
        return;
    // Cancels only on Yes. A false result also covers the dialog having gone during the question,
    // and then nothing of it is touched.
    if (askYesNo(tr("Confirm Cancel"), tr("Cancel upgrade?")))
        m_controller->cancelUpgrade();
}

void FirmwareUpgradeDialog::on_btnClose_clicked()
{
    // Refused while an upgrade runs, so the operator must cancel first. The box opened here does
    // not block.
    if (m_controller->isUpgrading()) {
        modal::openBox(this, QMessageBox::Warning, tr("Warning"),
                       tr("Upgrade in progress, please cancel first"));
        return;
    }
    close();
}

// False also when the dialog went away while the question was open, so the
// caller touches nothing of it afterwards.
bool FirmwareUpgradeDialog::askYesNo(const QString &title, const QString &text)
{
    // Parented to this dialog so that it goes with it. In that case runBox deletes the box and
    // returns -1, which never equals Yes.
    auto *box = new QMessageBox(QMessageBox::Question, title, text,
                                QMessageBox::Yes | QMessageBox::No, this);
    // The button texts come from this dialog's own translations.
    box->button(QMessageBox::Yes)->setText(tr("Yes"));
    box->button(QMessageBox::No)->setText(tr("No"));
    return modal::runBox(box) == QMessageBox::Yes;
}

// ---------------------------------------------------------------- language

void FirmwareUpgradeDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        // retranslateUi puts the form's placeholder texts back into the labels, so the reported
        // texts are restored after it. For example, a device version reported as V1.3 reappears
        // instead of the placeholder.
        ui->retranslateUi(this);
        // The form's placeholders stand only until the controller reports.
        for (auto it = m_reported.cbegin(); it != m_reported.cend(); ++it)
            it.key()->setText(it.value());
        // The status is rebuilt from the kept status and parameter, so it follows the new
        // language.
        ui->lblStatus->setText(statusText(m_status, m_statusParam));
    }
    QDialog::changeEvent(event);
}

// ---------------------------------------------------------------- controller reports

void FirmwareUpgradeDialog::showReported(QLabel *label, const QString &text)
{
    label->setText(text);
    // insert replaces any earlier entry for the same label, so only the latest text for each label
    // is restored.
    m_reported.insert(label, text);
}

void FirmwareUpgradeDialog::onStatusChanged(FirmwareController::Status status, QString param)
{
    // Kept for changeEvent, which re-translates the status from these two values.
    m_status = status;
    m_statusParam = param;
    // These two carry the catalogue version being fetched.
    if ((status == FirmwareController::Downloading
         || status == FirmwareController::DownloadingFirmware)
        && !param.isEmpty()) {
        showReported(ui->lblUpgradeVersion, tr("V%1").arg(param));
    }
    // The status label is never stored in m_reported; its text is always derived from m_status.
    ui->lblStatus->setText(statusText(status, param));
}

// One bar serves downloads and upgrades alike.
void FirmwareUpgradeDialog::onTransferProgress(int percent)
{
    ui->progressBar->setValue(percent);
}

void FirmwareUpgradeDialog::onDownloadProgress(int percent)
{
    ui->progressBar->setValue(percent);
}

// For example, version 3.0 and a size of 512 give "V3.0" and "512 KB"; the KB form is not
// translated.
void FirmwareUpgradeDialog::onFirmwareInfoLoaded(QString version, uint fileSizeKB)
{
    showReported(ui->lblUpgradeVersion, tr("V%1").arg(version));
    showReported(ui->lblSize, QStringLiteral("%1 KB").arg(fileSizeKB));
}

void FirmwareUpgradeDialog::onDeviceVersionDetected(QString version)
{
    showReported(ui->lblCurrentVersion, tr("V%1").arg(version));
}

void FirmwareUpgradeDialog::onFirmwarePathChanged(QString text)
{
    showReported(ui->lblFirmwarePath, text);
    // A long path is cut off at the label's edge; the whole of it stays at hand.
    ui->lblFirmwarePath->setToolTip(text);
}

void FirmwareUpgradeDialog::onButtonsStateChanged(FirmwareController::ButtonsState state)
{
    // Each flag maps to one button. Enabling the select button does not make it visible when debug
    // mode has hidden it.
    ui->btnStartUpgrade->setEnabled(state.startEnabled);
    ui->btnCancelUpgrade->setEnabled(state.cancelEnabled);
    ui->btnSelectFirmware->setEnabled(state.selectEnabled);
    ui->btnClose->setEnabled(state.closeEnabled);
    ui->btnDownloadFirmware->setEnabled(state.downloadEnabled);
}

// The verdict, the operator's one click of an upgrade. Nothing waits on it.
void FirmwareUpgradeDialog::onUpgradeFinished(bool success, QString message)
{
    // Both boxes open without waiting, and the message is the controller's own text.
    if (success)
        modal::openBox(this, QMessageBox::Information, tr("Upgrade Success"), message);
    else
        modal::openBox(this, QMessageBox::Critical, tr("Upgrade Failed"), message);
}

// The controller's boxes are told, not asked: nothing waits on them, so the
// workflow goes on while one stands open.
void FirmwareUpgradeDialog::onNotification(FirmwareController::NotificationType type,
                                           QString title, QString text)
{
    // A type outside these three opens no box.
    switch (type) {
    case FirmwareController::Info:
        modal::openBox(this, QMessageBox::Information, title, text);
        return;
    case FirmwareController::Warning:
        modal::openBox(this, QMessageBox::Warning, title, text);
        return;
    case FirmwareController::Error:
        modal::openBox(this, QMessageBox::Critical, title, text);
        return;
    }
}

void FirmwareUpgradeDialog::onFirmwareCheckResult(int code, QString version, QString url,
                                                  QString desc)
{
    // Only the version is used; an empty one leaves the version label as it is.
    Q_UNUSED(code)
    Q_UNUSED(url)
    Q_UNUSED(desc)
    if (!version.isEmpty())
        showReported(ui->lblUpgradeVersion, tr("V%1").arg(version));
}

// The operator learns that the download failed; the network reason stays out of the box.
void FirmwareUpgradeDialog::onFirmwareDownloadError(QString error)
{
    // The error text is not shown; the box carries a fixed translated message.
    Q_UNUSED(error)
    modal::openBox(this, QMessageBox::Critical, tr("Download Failed"), tr("Failed to download firmware"));
}
