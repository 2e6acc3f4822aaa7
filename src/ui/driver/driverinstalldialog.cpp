/*
 * Runs the driver installation in a small modal log window. It first checks for administrator
 * rights and for both INF files. It then builds the dialog and runs the installer on the bus INF
 * and then on the port INF, adding each run's output to one log and letting events through between
 * the steps. Those events can delete the dialog along with its parent, so every later touch goes
 * through a QPointer check. Only after both runs does it clear m_busy, enable Close and wait in
 * exec. The two static helpers paint the status-bar button from an installer state.
 */
#include "ui/driver/driverinstalldialog.h"

#include "core/driver/driverinstaller.h"
#include "ui/common/modal.h"

#include <QCoreApplication>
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

// Guarded: the events let through may take the dialog with its parent.
struct InstallView
{
    // These are QPointers so that, after processEvents, a widget deleted with the dialog reads as
    // null instead of dangling.
    QPointer<QLabel> label;
    QPointer<QTextEdit> text;

    void show(const QString &log, bool processEvents = true) const
    {
        // With the log widget gone, nothing is shown, but the caller still builds the log and the
        // installation result.
        if (!text)
            return;
        text->setPlainText(log);
        // The whole log is set each time and then scrolled to its end, so the newest output stays
        // in view.
        text->moveCursor(QTextCursor::End);
        if (processEvents)
            QCoreApplication::processEvents();
    }
};

} // namespace

DriverInstallDialog::DriverInstallDialog(QWidget *parent)
    : QDialog(parent)
{
}

void DriverInstallDialog::reject()
{
    // m_busy starts true and is cleared only in install after both runs, so until then Escape and
    // the window's close button are swallowed here.
    if (!m_busy)
        QDialog::reject();
}

void DriverInstallDialog::applyButtonState(const DriverInstaller &installer, QPushButton *button,
                                           int state)
{
    button->setText(installer.stateText(state));
    button->setEnabled(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(DriverInstaller::stateStyleSheet(state));
}

void DriverInstallDialog::refreshButton(const DriverInstaller &installer, QPushButton *button)
{
    // Asks the installer for the driver's state on every call; nothing is cached.
    applyButtonState(installer, button, installer.driverState());
}

bool DriverInstallDialog::install(DriverInstaller *installer, QWidget *parent)
{
    const QString title = tr("Install Driver");
    // Checked before anything is built, so neither this failure nor the missing-file one opens the
    // install dialog.
    if (!DriverInstaller::isRunningAsAdmin()) {
        modal::showBox(parent, QMessageBox::Warning, title,
                       tr("Please run this application as administrator to install the driver."));
        return false;
    }

    // Backslashes on Windows: the form the installer and the operator expect.
    const QString busInf = DriverInstaller::busInfPath();
    const QString portInf = DriverInstaller::portInfPath();
    if (!QFileInfo(busInf).isFile() || !QFileInfo(portInf).isFile()) {
        modal::showBox(parent, QMessageBox::Critical, title,
                       tr("Driver files not found.\n\nExpected path:\n%1")
                           .arg(QDir::toNativeSeparators(DriverInstaller::driverDirectory())));
        return false;
    }

    // On the heap and guarded: the parent may go while the dialog runs.
    QPointer<DriverInstallDialog> dialog = new DriverInstallDialog(parent);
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
    // Close stays disabled for as long as m_busy is true; both are released together at the end.
    close->setEnabled(false);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(view.label);
    layout->addWidget(view.text, 1);
    layout->addWidget(buttons);
    dialog->show();
    // Lets the dialog paint before the first installer run blocks the event loop.
    QCoreApplication::processEvents();

    QString log = DriverInstaller::stepHeader(1, "ftdibus", busInf);
    view.show(log);
    QString out;
    const bool busInstalled = installer->runPnputil(busInf, &out);
    log += out + QLatin1Char('\n');
    view.show(log);

    log += DriverInstaller::stepHeader(2, "ftdiport", portInf);
    view.show(log);
    out.clear();
    // The port run happens even when the bus run failed; the result needs both to succeed.
    const bool portInstalled = installer->runPnputil(portInf, &out);
    log += out + QLatin1Char('\n');
    view.show(log);

    const bool installed = busInstalled && portInstalled;
    // If the dialog went with its parent during a step, the result is still returned and the
    // now-null view label is not touched.
    if (!dialog)
        return installed;
    if (installed) {
        view.label->setText(tr("Installation completed successfully."));
        view.label->setStyleSheet(QStringLiteral("color: green;"));
        log += tr("Result: SUCCESS\n");
        view.show(log);
        log += tr("Please reconnect the device.");
        // No event pass here, because the one after the branch serves both outcomes.
        view.show(log, false);
    } else {
        view.label->setText(tr("Installation failed."));
        view.label->setStyleSheet(QStringLiteral("color: red;"));
        log += tr("Result: FAILED");
        view.show(log, false);
    }
    QCoreApplication::processEvents();
    // That last event pass can also take the dialog with its parent.
    if (!dialog)
        return installed;
    dialog->m_busy = false;
    close->setEnabled(true);
    dialog->exec();
    // If the parent took the dialog during exec, the QPointer is null and this delete does
    // nothing.
    delete dialog;
    return installed;
}
