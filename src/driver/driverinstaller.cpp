/*
 * Answers whether the FTDI driver is present through the platform layer, and styles the status-bar
 * button by that state. An installation first checks for administrator rights and for both INF
 * files, then opens a modal progress dialog. It runs the installer for the bus INF and then the
 * port INF, appending each report to one log that is shown after each step. The dialog then shows
 * the verdict and stays until the operator closes it; it is deleted at the end unless its parent
 * took it earlier.
 */
#include "driver/driverinstaller.h"

#include "common/modal.h"
#include "driver/pnputilreport.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Resolved against the executable's folder by driverDirectory().
const char kPackageFolder[] = "drivers/FTDI_Driver_2.12.36.20";
const char kBusInf[] = "ftdibus/ftdibus.inf";
const char kPortInf[] = "ftdiport/ftdiport.inf";

// The progress dialog. The installer runs block the event loop, and events
// are let through between the steps; until both runs have ended the dialog
// cannot be closed, neither by Escape nor by the window's own close button.
class InstallDialog : public QDialog
{
public:
    using QDialog::QDialog;

    bool busy = true;

    void reject() override
    {
        // Escape, the Close button and the window's close button all reach reject(), so returning
        // here is what keeps the dialog open.
        if (!busy)
            QDialog::reject();
    }
};

// Guarded: the events let through may take the dialog with its parent.
struct InstallView
{
    QPointer<QLabel> label;
    QPointer<QTextEdit> text;

    void show(const QString &log, bool processEvents = true) const
    {
        // The guarded pointer turns null when the text box has gone with the dialog.
        if (!text)
            return;
        text->setPlainText(log);
        text->moveCursor(QTextCursor::End);
        // Lets the dialog repaint between the blocking runs.
        if (processEvents)
            QCoreApplication::processEvents();
    }
};

QString stepHeader(int step, const char *driver, const QString &infPath)
{
    // Step 1 of the bus package gives "[1/2] Installing ftdibus driver...", then the command line
    // with the quoted path, then a blank line.
    return QStringLiteral("[%1/2] Installing %2 driver...\n").arg(step).arg(QLatin1String(driver))
        + QStringLiteral("  pnputil /add-driver \"%1\" /install\n").arg(infPath)
        + QLatin1Char('\n');
}

} // namespace

DriverInstaller::DriverInstaller(QObject *parent)
    : QObject(parent)
{
}

bool DriverInstaller::isDriverInstalled()
{
    return platform::ftdiDriverPresent();
}

int DriverInstaller::driverState() const
{
    // Yields only 0 or 1; stateText and stateStyleSheet map any other value to "Driver Check" in
    // gray.
    return isDriverInstalled() ? 0 : 1;
}

QString DriverInstaller::stateText(int state) const
{
    switch (state) {
    case 0:
        return tr("Driver OK");
    case 1:
        return tr("Install Driver");
    default:
        return tr("Driver Check");
    }
}

QString DriverInstaller::stateStyleSheet(int state)
{
    const char *colour = state == 0 ? "green" : state == 1 ? "orange" : "gray";
    return QStringLiteral("color: %1; font-size: 11px; text-decoration: underline;")
        .arg(QLatin1String(colour));
}

void DriverInstaller::applyButtonState(QPushButton *button, int state) const
{
    button->setText(stateText(state));
    button->setEnabled(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(stateStyleSheet(state));
}

void DriverInstaller::refreshButton(QPushButton *button) const
{
    applyButtonState(button, driverState());
}

bool DriverInstaller::isRunningAsAdmin()
{
    return platform::runningAsAdministrator();
}

QString DriverInstaller::driverDirectory()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kPackageFolder));
}

bool DriverInstaller::runPnputil(const QString &infPath, QString *log, int timeoutMs)
{
    QString discarded;
    // With a null log the report goes into a local string and is lost.
    QString &report = log ? *log : discarded;
    const platform::ProgramRun run = platform::runProgram(
        platform::installerProgram(),
        {L"/add-driver", QDir::toNativeSeparators(infPath).toStdWString(), L"/install"},
        timeoutMs, kOutputLimit);
    // Not started and not finished in time end alike: nothing was installed.
    if (!run.started || !run.finished) {
        report += tr("  Error: Installation timed out.\n");
        return false;
    }
    report += pnputilreport::report(run.exitCode,
                                    pnputilreport::decode(run.output, run.outputCut),
                                    pnputilreport::decode(run.errors, run.errorsCut));
    // Success is judged by the exit code alone; the decoded streams only feed the report.
    return pnputilreport::succeeded(run.exitCode);
}

bool DriverInstaller::installDriver(QWidget *parent)
{
    const QString title = tr("Install Driver");
    if (!isRunningAsAdmin()) {
        modal::showBox(parent, QMessageBox::Warning, title,
                       tr("Please run this application as administrator to install the driver."));
        return false;
    }

    const QDir folder(driverDirectory());
    // Backslashes on Windows: the form the installer and the operator expect.
    const QString busInf = QDir::toNativeSeparators(folder.filePath(QLatin1String(kBusInf)));
    const QString portInf = QDir::toNativeSeparators(folder.filePath(QLatin1String(kPortInf)));
    // Both files are checked before any run, so a missing one stops the installation before
    // anything is installed.
    if (!QFileInfo(busInf).isFile() || !QFileInfo(portInf).isFile()) {
        modal::showBox(parent, QMessageBox::Critical, title,
                       tr("Driver files not found.\n\nExpected path:\n%1")
                           .arg(QDir::toNativeSeparators(folder.path())));
        return false;
    }

    // On the heap and guarded: the parent may go while the dialog runs.
    QPointer<InstallDialog> dialog = new InstallDialog(parent);
    dialog->setObjectName(QStringLiteral("DriverInstallDialog"));
    dialog->setWindowTitle(title);
    dialog->resize(520, 340);
    // Modal from the start, so that the events let through between the steps
    // cannot reach the main window and start a second installation.
    dialog->setWindowModality(Qt::ApplicationModal);
    auto *layout = new QVBoxLayout(dialog);
    InstallView view;
    view.label = new QLabel(tr("Installing driver..."), dialog);
    view.label->setObjectName(QStringLiteral("lblInstallStatus"));
    view.text = new QTextEdit(dialog);
    view.text->setObjectName(QStringLiteral("txtInstallLog"));
    view.text->setReadOnly(true);
    view.text->setFont(QFont(QStringLiteral("Consolas"), 9));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    QPushButton *close = buttons->button(QDialogButtonBox::Close);
    // Enabled again only after the verdict is shown.
    close->setEnabled(false);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(view.label);
    layout->addWidget(view.text, 1);
    layout->addWidget(buttons);
    dialog->show();
    // Lets the dialog appear before the first blocking run.
    QCoreApplication::processEvents();

    QString log = stepHeader(1, "ftdibus", busInf);
    view.show(log);
    QString out;
    const bool busInstalled = runPnputil(busInf, &out);
    log += out + QLatin1Char('\n');
    view.show(log);

    log += stepHeader(2, "ftdiport", portInf);
    view.show(log);
    out.clear();
    // The port run happens even when the bus run failed; the verdict needs both to succeed.
    const bool portInstalled = runPnputil(portInf, &out);
    log += out + QLatin1Char('\n');
    view.show(log);

    const bool installed = busInstalled && portInstalled;
    // The events let through may have deleted the dialog with its parent; in that case no widget
    // is touched and the result is returned.
    if (!dialog)
        return installed;
    if (installed) {
        view.label->setText(tr("Installation completed successfully."));
        view.label->setStyleSheet(QStringLiteral("color: green;"));
        log += tr("Result: SUCCESS\n");
        view.show(log);
        log += tr("Please reconnect the device.");
        // No events are processed here: the single processEvents call below follows either branch.
        view.show(log, false);
    } else {
        view.label->setText(tr("Installation failed."));
        view.label->setStyleSheet(QStringLiteral("color: red;"));
        log += tr("Result: FAILED");
        view.show(log, false);
    }
    QCoreApplication::processEvents();
    if (!dialog)
        return installed;
    // Cleared before exec, so Close, Escape and the window's close button all work.
    dialog->busy = false;
    close->setEnabled(true);
    dialog->exec();
    // If the dialog went with its parent during exec, the guarded pointer is null and deleting it
    // does nothing.
    delete dialog;
    return installed;
}
