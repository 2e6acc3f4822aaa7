// The main window's side of the application's self-update: the check, the
// question with the release notes, the download's progress and the
// replacement of the installation; and the changelog behind the title bar.

#include "ui/window/mainwindow.h"
#include "ui_mainwindow.h"

#include "core/update/changelogtext.h"
#include "core/update/updatecontroller.h"
#include "ui/common/modal.h"
#include "ui/update/changelogdialog.h"
#include "ui/window/languagemanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

void MainWindow::on_btnCheckUpdate_clicked()
{
    // The button stays disabled until onNoUpdateAvailable, onUpdateCheckFailed or
    // onUpdateAvailable enables it again.
    ui->btnCheckUpdate->setIcon(QIcon());
    ui->btnCheckUpdate->setEnabled(false);
    mainLogSlot(tr("Checking for updates..."));
    m_updateController->checkForUpdate();
}

void MainWindow::onNoUpdateAvailable(QString currentVersion)
{
    ui->btnCheckUpdate->setEnabled(true);
    mainLogSlot(tr("Already up to date (current: %1)").arg(currentVersion));
}

void MainWindow::onUpdateCheckFailed(QString error)
{
    ui->btnCheckUpdate->setEnabled(true);
    mainLogSlot(tr("Update check failed: %1").arg(error), Qt::red);
}

void MainWindow::onUpdateAvailable(QString version, QString desc, QString downloadUrl)
{
    ui->btnCheckUpdate->setEnabled(true);
    ui->btnCheckUpdate->setIcon(m_updateIcon);
    mainLogSlot(tr("New version found: %1").arg(version));
    // A second answer while the operator decides on the first, or while its
    // package comes down, asks nothing more.
    if (m_updatePromptBox || m_progressDialog)
        return;
    // The release-notes section is picked in Chinese only when that is the current language.
    const QString notes = changelogtext::releaseNotesSection(
        desc, LanguageManager::instance()->currentLanguage() == LanguageManager::Chinese);
    auto *box = new QMessageBox(
        QMessageBox::Question, tr("Update Available"),
        tr("New version available!\n\nCurrent: %1\nLatest:  %2\n\n%3\n\nDownload and install?")
            .arg(QCoreApplication::applicationVersion(), version, notes),
        QMessageBox::Yes | QMessageBox::No, this);
    box->button(QMessageBox::Yes)->setText(tr("Yes"));
    box->button(QMessageBox::No)->setText(tr("No"));
    m_updatePromptBox = box;
    // The download starts only on Yes and with a non-empty URL; otherwise nothing is logged.
    if (modal::runBox(box) == QMessageBox::Yes && !downloadUrl.isEmpty())
        startUpdateDownload(downloadUrl, version);
}

// The progress dialog is created before the download starts, so no progress report can arrive
// without a dialog to show it.
void MainWindow::startUpdateDownload(const QString &url, const QString &version)
{
    mainLogSlot(tr("Downloading update %1...").arg(version));
    // The range 0 to 100 matches the percentages that onUpdateDownloadProgress passes in.
    auto *progress =
        new QProgressDialog(tr("Downloading update..."), tr("Cancel"), 0, 100, this);
    progress->setWindowTitle(tr("Update"));
    progress->setWindowModality(Qt::WindowModal);
    // With auto close and auto reset, reaching 100 resets and hides the dialog. A minimum duration
    // of 0 makes it appear at once.
    progress->setAutoClose(true);
    progress->setAutoReset(true);
    progress->setMinimumDuration(0);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setValue(0);
    progress->show();
    // While this pointer is set, a second onUpdateAvailable asks nothing.
    m_progressDialog = progress;
    // The cancel button stops the controller's download, logs it and closes the dialog.
    connect(progress, &QProgressDialog::canceled, this, [this] {
        m_updateController->cancelDownload();
        mainLogSlot(tr("Update download cancelled"));
        closeProgressDialog();
    });
    m_updateController->startDownload(url, version);
}

// Closing a progress dialog reports a cancel of its own: it is let go of
// first, so that the end of a download never reads as the operator's cancel.
void MainWindow::closeProgressDialog()
{
    const QPointer<QProgressDialog> progress = m_progressDialog;
    m_progressDialog.clear();
    if (!progress)
        return;
    disconnect(progress, &QProgressDialog::canceled, this, nullptr);
    progress->close();
}

void MainWindow::onUpdateDownloadProgress(int percent)
{
    // Reports that arrive after a cancel or a close find no dialog and are dropped.
    if (m_progressDialog)
        m_progressDialog->setValue(percent);
}

void MainWindow::onUpdateDownloadFinished()
{
    closeProgressDialog();
    mainLogSlot(tr("Download complete. Applying update..."), Qt::green);
    // The operator is told before applyUpdate runs. A WrittenOnly result means the script exists
    // but never ran, so its path and the start error are logged. Every other result is left
    // without a log line here.
    modal::showBox(this, QMessageBox::Information, tr("Update"),
                   tr("Download complete. The application will now restart to apply the update."));
    const UpdateProvider::Applied applied = m_updateController->applyUpdate();
    if (applied.result == UpdateProvider::ApplyResult::WrittenOnly)
        mainLogSlot(tr("The updater script is written to %1, but it could not be started (%2): "
                       "the application keeps running.")
                        .arg(QDir::toNativeSeparators(UpdateProvider::updaterScriptPath()),
                             applied.startError),
                    Qt::red);
}

void MainWindow::onUpdateDownloadError(QString error)
{
    // The progress dialog is released first so that closing it is not taken as a cancel.
    closeProgressDialog();
    mainLogSlot(tr("Download failed: %1").arg(error), Qt::red);
    modal::showBox(this, QMessageBox::Critical, tr("Update Failed"),
                   tr("Failed to download update:\n%1").arg(error));
}

void MainWindow::onUpdateApplyFailed(QString error)
{
    // Only logged; no box is shown for a failed apply.
    mainLogSlot(tr("Update failed: %1").arg(error), Qt::red, true);
}

void MainWindow::onChangelogClicked()
{
    // A new changelog dialog on every click; it deletes itself when closed.
    auto *dialog = new ChangelogDialog(m_updateController->provider(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}
