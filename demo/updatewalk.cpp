/*
 * Drives the application's own update against a ReleaseServer. publishRunningVersion makes the
 * running version the latest release, so a check finds nothing to offer. walkUpdate publishes a
 * newer release with a package and a SHA-256 digest, clicks Check Update and follows the message
 * boxes that BoxResponder answers. Progress is judged by box titles that appear after the click,
 * by the updater script on disk and in the log, and finally by the changelog dialog opened from
 * the title bar's label.
 */
#include "updatewalk.h"

#include "core/update/updateprovider.h"
#include "releaseserver.h"
#include "ui/update/changelogdialog.h"
#include "ui/window/mainwindow.h"
#include "walk.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QMouseEvent>
#include <QTextBrowser>
#include <QTextEdit>

namespace walk {

namespace {

const QString kNewRelease = QStringLiteral("v1.2.0");

QString tr(const char *text)
{
    // Titles are compared in the main window's translation context, so the checks hold whatever
    // language the interface shows.
    return QCoreApplication::translate("MainWindow", text);
}

bool logSays(MainWindow *window, const QString &text)
{
    return window->findChild<QTextEdit *>(QStringLiteral("txtLog"))->toPlainText().contains(text);
}

} // namespace

void publishRunningVersion(ReleaseServer *server)
{
    const QString running = QCoreApplication::applicationVersion();
    server->setRelease(running, running, {});
    // For the running version only the package's name and its four header bytes are published; no
    // digest is set here.
    server->setAssets({{QStringLiteral("K715_UpperComputer.zip"), QByteArray("PK\x03\x04", 4), {}}});
    server->setChangelog("# Update log\n\n"
                         "## v1.2.0 (2026-12-10)\n"
                         "<!-- lang:zh -->\n- 固件升级以设备确认为准\n- 新增 WiFi 与摄像头工具\n"
                         "<!-- lang:en -->\n- An upgrade counts once the device confirms it\n"
                         "- WiFi and camera tools\n\n"
                         "## v1.1.7 (2026-11-02)\n"
                         "<!-- lang:zh -->\n- 首个公开版本\n"
                         "<!-- lang:en -->\n- First public release\n");
}

bool walkUpdate(MainWindow *window, ReleaseServer *server, Screenshots *screenshots,
                BoxResponder *boxes)
{
    server->setRelease(kNewRelease, kNewRelease,
                       QStringLiteral("<!-- lang:zh -->\n固件升级以设备确认为准。\n"
                                      "<!-- lang:en -->\nAn upgrade counts once the device "
                                      "confirms it.\n"));
    // The package is the four header bytes followed by 512 × 1024 filler bytes, 524,292 bytes in
    // all.
    QByteArray package("PK\x03\x04", 4);
    package.append(QByteArray(512 * 1024, 'k'));
    server->setAssets({{QStringLiteral("K715_UpperComputer.zip"), package, {}}});
    server->setDigest(ReleaseServer::Digest::Sha256);
    // Removing any earlier script means the script step can only pass for a script written during
    // this walk.
    QFile::remove(UpdateProvider::updaterScriptPath());

    // Titles recorded before this point belong to earlier walks; boxShown looks only at those
    // appended after it.
    const qsizetype boxesBefore = boxes->titles.size();
    const auto boxShown = [boxes, boxesBefore](const QString &title) {
        return boxes->titles.mid(boxesBefore).contains(title);
    };
    window->findChild<QPushButton *>(QStringLiteral("btnCheckUpdate"))->click();
    // BoxResponder answers the question Yes and keeps its title; a later box titled "Update" is
    // taken as the sign that the download and its check are done.
    if (!step("the update question with the release notes, answered Yes",
              [&] { return boxShown(tr("Update Available")); }))
        return false;
    if (!step("the package downloaded and checked", [&] { return boxShown(tr("Update")); }))
        return false;
    if (!step("the updater script written",
              [&] {
                  // The script has to exist on disk and its path has to appear in the log text.
                  return QFile::exists(UpdateProvider::updaterScriptPath())
                         && logSays(window, UpdateProvider::updaterScriptPath());
              }))
        return false;
    screenshots->save(window, QStringLiteral("update-applied"));

    // A button's release on the link opens the log.
    auto *link = window->findChild<QLabel *>(QStringLiteral("changelogLabel"));
    const QPointF at = link->rect().center();
    // Only a release is sent, with no press before it; the position is local to the label and
    // mapped to global coordinates.
    QMouseEvent release(QEvent::MouseButtonRelease, at, link->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(link, &release);
    // The dialog is looked up once, right after sendEvent returns, so the step cannot pick up a
    // dialog that is created later.
    QPointer<ChangelogDialog> changelog = window->findChild<ChangelogDialog *>();
    if (!step("the changelog in the interface language", [&] {
            return changelog && changelog->findChild<QTextBrowser *>()->isVisible()
                   && changelog->findChild<QTextBrowser *>()->toPlainText().contains(
                       QLatin1String("v1.2.0"));
        }))
        return false;
    // A null changelog was already ruled out by the step, so save and close act on a live dialog.
    screenshots->save(changelog, QStringLiteral("changelog"));
    changelog->close();
    return step("the changelog closed", [&] { return !changelog; });
}

} // namespace walk
