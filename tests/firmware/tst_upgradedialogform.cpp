// The firmware upgrade dialog's form and texts: what it shows of the
// controller's reports, its buttons, the local file choice, the language
// switch and its looks in each theme.

#include "boxanswerer.h"
#include "core/app/application.h"
#include "core/common/debugflags.h"
#include "core/firmware/firmwarecontroller.h"
#include "core/serial/serialmanager.h"
#include "darkpalette.h"
#include "firmwareimages.h"
#include "linktrio.h"
#include "ui/firmware/firmwareupgradedialog.h"
#include "ui/window/languagemanager.h"
#include "ui/window/resources.h"
#include "upgradedialogrig.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <memory>

using Status = FirmwareController::Status;
using Buttons = FirmwareController::ButtonsState;

namespace {

// Answers the next file dialog with a path, or cancels it for an empty one.
class FileDialogAnswerer : public QObject
{
public:
    // The answerer has to exist before the click that opens the file dialog, because that click
    // blocks inside the dialog's own event loop. The 10 ms timer keeps firing inside that loop,
    // and it runs for as long as the object lives.
    explicit FileDialogAnswerer(const QString &path)
        : m_path(path)
    {
        connect(&m_timer, &QTimer::timeout, this, &FileDialogAnswerer::poll);
        m_timer.start(10);
    }

    // These are filled from the file dialog that poll() finds visible. The test reads them after
    // the click has returned.
    bool seen = false;
    QString caption;
    QStringList filters;

private:
    // Any other modal window, such as a message box, is ignored, and so is a file dialog that is
    // not yet visible. Either way the poll waits for the next tick. Once the dialog is answered it
    // hides, so later ticks find nothing to do.
    void poll()
    {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        seen = true;
        caption = dialog->windowTitle();
        filters = dialog->nameFilters();
        // An empty path means cancel. reject() closes the dialog without a selection, so the
        // caller gets an empty file name.
        if (m_path.isEmpty()) {
            dialog->reject();
        } else {
            // As typed: selectFile() leaves a focused name field alone.
            dialog->selectFile(m_path);
            // If no child has this object name, only the selectFile() call above sets the chosen
            // name.
            if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(m_path);
            // QFileDialog hides accept(); the slot is what its OK button calls.
            QMetaObject::invokeMethod(dialog, "accept");
        }
    }

    QString m_path;
    QTimer m_timer;
};

// Renders this dialog's texts recognisably, to see what a language switch
// re-translates; other contexts stay as they are.
class MarkingTranslator : public QTranslator
{
public:
    // An empty result makes Qt treat the text as untranslated, so it falls back to the source
    // text. Every other context therefore stays English. For example, "Close" in the dialog's
    // context becomes "<Close>". The disambiguation and plural count are ignored.
    QString translate(const char *context, const char *sourceText, const char *,
                      int) const override
    {
        if (qstrcmp(context, "FirmwareUpgradeDialog") != 0)
            return QString();
        return QStringLiteral("<%1>").arg(QString::fromUtf8(sourceText));
    }
    // A translator with nothing loaded would report itself empty. This one has no catalogue but
    // must count as usable, because the test checks the result of installTranslator().
    bool isEmpty() const override { return false; }
};

// A point in widget coordinates is mapped into the grabbed root widget and then scaled by the
// image's pixel ratio. On a ratio-2 screen, point (4, 10) of a button placed at (20, 300) in the
// dialog reads pixel (48, 620).
QColor pixelAt(const QImage &image, const QWidget *widget, const QWidget *root, QPoint inWidget)
{
    const QPoint at = widget->mapTo(root, inWidget) * image.devicePixelRatio();
    return image.pixelColor(at);
}

} // namespace

class TestUpgradeDialogForm : public QObject
{
    Q_OBJECT

private slots:
    void builtLateShowsWhereTheControllerStands();
    void initTestCase();
    void init();
    void cleanup();

    void statusTexts_data();
    void statusTexts();
    void buttonStates_data();
    void buttonStates();
    void progressAndInfo();
    void selectButtonFollowsDebugMode_data();
    void selectButtonFollowsDebugMode();
    void localFile_data();
    void localFile();
    void languageChange_data();
    void languageChange();
    void looks_data();
    void looks();

private:
    // This folder lives for the whole test case, so TMPDIR stays valid and the image files written
    // into it stay valid too.
    std::unique_ptr<QTemporaryDir> m_temp;
    // The application palette as it was at start-up. cleanup() restores it after the dark-theme
    // rows.
    QPalette m_palette;
};

void TestUpgradeDialogForm::initTestCase()
{
    // Test mode keeps standard locations, and so any settings written there, apart from the user's
    // own.
    QStandardPaths::setTestModeEnabled(true);
    app::setIdentity();
    initResources();
    m_palette = QApplication::palette();
    // Downloads land in the temporary folder; keep ours apart from other tests.
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    qputenv("TMPDIR", QFile::encodeName(m_temp->path()));
}

void TestUpgradeDialogForm::init()
{
    // Each test starts in normal mode with no serial ports listed. The controller therefore finds
    // no device unless a test provides one.
    debugModeEnabled = false;
    SerialManager::setPortLister([] { return QList<PortEntry>(); });
}

void TestUpgradeDialogForm::cleanup()
{
    // cleanup() undoes whatever a row may have changed: the Chinese language from looks(), the
    // debug flag, the port stub and the dark palette.
    LanguageManager::instance()->switchToEnglish();
    debugModeEnabled = false;
    SerialManager::setPortLister({});
    QApplication::setPalette(m_palette);
}

// ---------------------------------------------------------------- following the controller

void TestUpgradeDialogForm::statusTexts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("param");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("upgradeVersion");

    // The table is indexed by status value, so the loop below relies on the enum's values 0 to 31
    // following this order. The expected upgrade version "-" means the label keeps its
    // placeholder.
    const char *const texts[] = {
        "Idle", "Establishing connection...", "Getting version info...",
        "Rebooting to upgrade mode...", "Searching upgrade port...", "Searching next port...",
        "Searching system port...", "Testing port...", "Verifying upgrade mode...",
        "Starting upgrade...", "Transferring firmware...", "Finishing upgrade...",
        "Upgrade successful", "Upgrade failed", "Waiting for device reboot...",
        "Connected to system port", "Port open failed", "No device response", "No response",
        "Version retrieval failed", "BOOT mode detected", "Firmware file loaded",
        "Firmware file load failed", "Downloading...", "Download complete",
        "Downloading firmware...", "Checking for update...", "New version available",
        "Already latest version", "Check Failed", "Upgrade port not found",
        "System port not found"};
    for (int value = 0; value <= 31; ++value) {
        // Row names come from the enum's meta-object, for example "0 Idle". This ties each row's
        // name to the value it tests.
        const QByteArray name = QMetaEnum::fromType<Status>().valueToKey(value);
        QTest::addRow("%d %s", value, name.constData())
            << value << QString() << QString::fromLatin1(texts[value]) << "-";
    }
    // After the upgrade the device says what it runs.
    QTest::newRow("33 VerifyingFirmware") << int(FirmwareController::VerifyingFirmware) << ""
                                          << "Verifying new firmware..." << "-";
    QTest::newRow("34 UpgradeConfirmed") << int(FirmwareController::UpgradeConfirmed) << "1.2.0"
                                         << "Upgrade confirmed: V1.2.0" << "-";
    QTest::newRow("35 FirmwareNotStarted") << int(FirmwareController::FirmwareNotStarted) << ""
                                           << "New firmware did not start" << "-";
    QTest::newRow("36 VersionMismatch") << int(FirmwareController::VersionMismatch) << ""
                                        << "Version mismatch" << "-";
    // The parameter names the catalogue version only for the two downloads.
    QTest::newRow("Downloading with version") << int(FirmwareController::Downloading) << "1.3.0"
                                              << "Downloading..." << "V1.3.0";
    QTest::newRow("DownloadingFirmware with version")
        << int(FirmwareController::DownloadingFirmware) << "1.3.0" << "Downloading firmware..."
        << "V1.3.0";
    QTest::newRow("Idle with a parameter") << int(FirmwareController::Idle) << "1.3.0" << "Idle"
                                           << "-";
    // For Custom, the parameter itself is the status text. An empty parameter therefore gives an
    // empty status line.
    QTest::newRow("Custom") << int(FirmwareController::Custom) << "Transferring... (40%)"
                            << "Transferring... (40%)" << "-";
    QTest::newRow("Custom, empty") << int(FirmwareController::Custom) << "" << "" << "-";
    // Value 63 matches no case, so both the label and statusText() give an empty string.
    QTest::newRow("unknown value") << 63 << "x" << "" << "-";
}

void TestUpgradeDialogForm::statusTexts()
{
    QFETCH(int, status);
    QFETCH(QString, param);
    QFETCH(QString, text);
    QFETCH(QString, upgradeVersion);

    // A fresh rig per row. Before any status arrives, the label shows the form's waiting text, not
    // the Idle text.
    UpgradeDialogRig rig;
    QCOMPARE(rig.text("lblStatus"), "Waiting for firmware selection");
    // The signal is emitted directly on the controller, so only the dialog's slot reacts, not any
    // controller logic.
    emit rig.controller.statusChanged(Status(status), param);
    QCOMPARE(rig.text("lblStatus"), text);
    QCOMPARE(rig.text("lblUpgradeVersion"), upgradeVersion);
    // The static statusText() must agree with what the label shows, without needing a dialog.
    QCOMPARE(FirmwareUpgradeDialog::statusText(Status(status), param), text);
}

void TestUpgradeDialogForm::buttonStates_data()
{
    QTest::addColumn<Buttons>("state");
    QTest::newRow("ready") << kReady;
    // The arguments of buttons() follow the order used at the first emit: start, cancel, select,
    // close, download.
    QTest::newRow("not loaded") << buttons(false, false, true, true, true);
    QTest::newRow("checking") << buttons(true, false, true, true, false);
    QTest::newRow("downloading for upgrade") << buttons(false, false, false, true, false);
    QTest::newRow("upgrading") << kUpgrading;
    QTest::newRow("none") << buttons(false, false, false, false, false);
}

void TestUpgradeDialogForm::buttonStates()
{
    QFETCH(Buttons, state);

    debugModeEnabled = true;
    UpgradeDialogRig rig;
    // Start from the opposite of every flag, so that each must change.
    emit rig.controller.buttonsStateChanged(buttons(!state.startEnabled, !state.cancelEnabled,
                                                    !state.selectEnabled, !state.closeEnabled,
                                                    !state.downloadEnabled));
    // Each flag was first set to its opposite, so every QCOMPARE below proves that the second emit
    // changed that button.
    emit rig.controller.buttonsStateChanged(state);
    QCOMPARE(rig.button("btnStartUpgrade")->isEnabled(), state.startEnabled);
    QCOMPARE(rig.button("btnCancelUpgrade")->isEnabled(), state.cancelEnabled);
    QCOMPARE(rig.button("btnSelectFirmware")->isEnabled(), state.selectEnabled);
    QCOMPARE(rig.button("btnClose")->isEnabled(), state.closeEnabled);
    QCOMPARE(rig.button("btnDownloadFirmware")->isEnabled(), state.downloadEnabled);
}

void TestUpgradeDialogForm::progressAndInfo()
{
    UpgradeDialogRig rig;
    BoxAnswerer boxes;
    QCOMPARE(rig.progressBar()->value(), 0);
    QVERIFY(!rig.button("btnStartUpgrade")->isEnabled());
    QVERIFY(!rig.button("btnCancelUpgrade")->isEnabled());

    // Download and transfer progress share one bar, and it shows whichever value was reported
    // last.
    emit rig.controller.downloadProgress(37);
    QCOMPARE(rig.progressBar()->value(), 37);
    emit rig.controller.transferProgress(80);
    QCOMPARE(rig.progressBar()->value(), 80);

    // The second argument is the size in KB, shown as it comes: 1 becomes "1 KB". Versions get a
    // "V" prefix.
    emit rig.controller.firmwareInfoLoaded("1.2.0", 1);
    emit rig.controller.deviceVersionDetected("1.1.9");
    emit rig.controller.firmwarePathChanged("Downloaded (ready to upgrade)");
    QCOMPARE(rig.text("lblUpgradeVersion"), "V1.2.0");
    QCOMPARE(rig.text("lblSize"), "1 KB");
    QCOMPARE(rig.text("lblCurrentVersion"), "V1.1.9");
    QCOMPARE(rig.text("lblFirmwarePath"), "Downloaded (ready to upgrade)");

    // A catalogue answer without a version leaves the shown one alone.
    emit rig.controller.firmwareCheckResult(0, "", "", "");
    QCOMPARE(rig.text("lblUpgradeVersion"), "V1.2.0");
    emit rig.controller.firmwareCheckResult(1, "1.4.0", "", "");
    QCOMPARE(rig.text("lblUpgradeVersion"), "V1.4.0");
    QVERIFY(boxes.seen.isEmpty());

    // Download resets the bar and asks the controller, which finds no
    // device to ask the catalogue for.
    rig.button("btnDownloadFirmware")->click();
    // The bar goes back to 0 as soon as the button is clicked, before the controller answers. The
    // box comes later, so the next check waits for it.
    QCOMPARE(rig.progressBar()->value(), 0);
    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.at(0).icon, QMessageBox::Warning);
    QCOMPARE(boxes.seen.at(0).title, "Check failed");
    QCOMPARE(boxes.seen.at(0).text, "Please connect device first");
    // The status line reads "Check Failed" with a capital F, while the box title is "Check
    // failed".
    QCOMPARE(rig.text("lblStatus"), "Check Failed");
    // Nothing clears what was reported.
    QCOMPARE(rig.text("lblSize"), "1 KB");
    QCOMPARE(rig.text("lblCurrentVersion"), "V1.1.9");
}

void TestUpgradeDialogForm::selectButtonFollowsDebugMode_data()
{
    QTest::addColumn<bool>("debugMode");
    QTest::newRow("normal") << false;
    QTest::newRow("debug mode") << true;
}

void TestUpgradeDialogForm::selectButtonFollowsDebugMode()
{
    QFETCH(bool, debugMode);

    debugModeEnabled = debugMode;
    UpgradeDialogRig rig;
    // isVisible() is true only for a widget whose window is shown. The dialog must be shown and
    // exposed before its buttons can be checked.
    rig.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.dialog));
    // kReady is emitted, so the Select button's visibility is checked with the buttons enabled.
    emit rig.controller.buttonsStateChanged(kReady);
    QCOMPARE(rig.button("btnSelectFirmware")->isVisible(), debugMode);
    // The rest of the row is there either way.
    QVERIFY(rig.button("btnDownloadFirmware")->isVisible());
    QVERIFY(rig.button("btnStartUpgrade")->isVisible());
    QVERIFY(rig.button("btnClose")->isVisible());
}

void TestUpgradeDialogForm::localFile_data()
{
    QTest::addColumn<QByteArray>("image"); // empty: the file dialog is cancelled
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("upgradeVersion");
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("startEnabled");

    // 2047 bytes is shown as 1 KB, because the size is rounded down to whole KB (2047 / 1024 = 1).
    // The "version1.2.0" tag gives "V1.2.0".
    QTest::newRow("2047-byte image")
        << firmwareimages::image(2047, "VK_M_K715_version1.2.0") << "Firmware file loaded"
        << "V1.2.0" << "1 KB" << true;
    // Without the word "version", the whole tag becomes the version behind the "V" prefix. 4352
    // bytes is 4 KB (4352 / 1024 = 4.25, rounded down).
    QTest::newRow("version without the word") << firmwareimages::image(4352, "VK_M_K715_2.0.1")
                                              << "Firmware file loaded"
                                              << "VVK_M_K715_2.0.1" << "4 KB" << true;
    // A file that is all 'x' fails to load, so the labels keep "-" and Start stays disabled.
    QTest::newRow("bad header") << QByteArray(4352, 'x') << "Firmware file load failed" << "-"
                                << "-" << false;
    // An empty image writes no file. The answerer then cancels the dialog, and the form keeps its
    // initial texts.
    QTest::newRow("cancelled") << QByteArray() << "Waiting for firmware selection" << "-" << "-"
                               << false;
}

void TestUpgradeDialogForm::localFile()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, status);
    QFETCH(QString, upgradeVersion);
    QFETCH(QString, size);
    QFETCH(bool, startEnabled);

    // writeFile() returns an empty path on failure. The next line tells that apart from a
    // deliberately cancelled row.
    const QString path = image.isEmpty() ? QString() : writeFile(*m_temp, "local.bin", image);
    QVERIFY(image.isEmpty() || !path.isEmpty());

    // Debug mode makes the Select button visible; see selectButtonFollowsDebugMode.
    debugModeEnabled = true;
    UpgradeDialogRig rig;
    rig.dialog.show();
    // The spy is set up before the click, so it shows whether cancelling emits any status at all.
    QSignalSpy statuses(&rig.controller, &FirmwareController::statusChanged);
    FileDialogAnswerer files(path);
    // click() returns only after the modal file dialog has been answered, so every check below
    // sees the finished result.
    rig.button("btnSelectFirmware")->click();

    QVERIFY(files.seen);
    QCOMPARE(files.caption, "Select Firmware File");
    QCOMPARE(files.filters, QStringList({"Firmware Files (*.bin)", "All Files (*.*)"}));
    if (image.isEmpty())
        QVERIFY(statuses.isEmpty());
    // For a cancelled dialog the controller keeps an empty path.
    QCOMPARE(rig.controller.firmwarePath(), path);
    // The path stays shown even when the file would not load.
    QCOMPARE(rig.text("lblFirmwarePath"), image.isEmpty() ? QStringLiteral("File:") : path);
    QCOMPARE(rig.text("lblStatus"), status);
    QCOMPARE(rig.text("lblUpgradeVersion"), upgradeVersion);
    QCOMPARE(rig.text("lblSize"), size);
    QCOMPARE(rig.button("btnStartUpgrade")->isEnabled(), startEnabled);
}

// ---------------------------------------------------------------- language

void TestUpgradeDialogForm::languageChange_data()
{
    QTest::addColumn<bool>("reported"); // the controller filled the labels before
    QTest::addColumn<int>("status");    // -1: none received
    QTest::addColumn<QString>("param");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("englishStatus"); // after the translator is gone again

    // With no status received, retranslating shows the Idle text, not the form's initial waiting
    // text.
    QTest::newRow("placeholders, no status") << false << -1 << "" << "<Idle>" << "Idle";
    QTest::newRow("reported, transferring") << true << int(FirmwareController::Transferring) << ""
                                            << "<Transferring firmware...>"
                                            << "Transferring firmware...";
    // The controller's own text is shown as it came, in any language.
    QTest::newRow("reported, custom text") << true << int(FirmwareController::Custom)
                                           << "Transferring... (40%)" << "Transferring... (40%)"
                                           << "Transferring... (40%)";
}

void TestUpgradeDialogForm::languageChange()
{
    QFETCH(bool, reported);
    QFETCH(int, status);
    QFETCH(QString, param);
    QFETCH(QString, statusText);
    QFETCH(QString, englishStatus);

    UpgradeDialogRig rig;
    rig.dialog.show();
    // These values come from the controller, not from translation. They must survive the switch
    // unchanged.
    if (reported) {
        emit rig.controller.firmwarePathChanged("/images/k715.bin");
        emit rig.controller.deviceVersionDetected("1.1.9");
        emit rig.controller.firmwareInfoLoaded("1.2.0", 6);
    }
    if (status >= 0)
        emit rig.controller.statusChanged(Status(status), param);

    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // Everything follows once the language-change event arrives.
    QTRY_COMPARE(rig.dialog.windowTitle(), "<Firmware Upgrade>");
    QCOMPARE(rig.text("btnStartUpgrade"), "<Start Upgrade>");
    QCOMPARE(rig.text("btnClose"), "<Close>");
    QCOMPARE(rig.text("groupBoxInfo"), "<Firmware Info>");
    QCOMPARE(rig.text("lblCurrentVersionTitle"), "<Current Version:>");
    QCOMPARE(rig.text("lblStatus"), statusText);
    // Only the "File:" placeholder is translated. A real path is shown as it is.
    QCOMPARE(rig.text("lblFirmwarePath"), reported ? "/images/k715.bin" : "<File:>");
    QCOMPARE(rig.text("lblCurrentVersion"), reported ? "V1.1.9" : "-");
    QCOMPARE(rig.text("lblUpgradeVersion"), reported ? "V1.2.0" : "-");
    QCOMPARE(rig.text("lblSize"), reported ? "6 KB" : "-");

    QCoreApplication::removeTranslator(&translator);
    // Removing the translator posts another language-change event, and the dialog goes back to the
    // source texts.
    QTRY_COMPARE(rig.dialog.windowTitle(), "Firmware Upgrade");
    QCOMPARE(rig.text("lblStatus"), englishStatus);
}

// ---------------------------------------------------------------- looks

void TestUpgradeDialogForm::looks_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("buttonBackground");
    QTest::addColumn<QString>("accent");
    QTest::addColumn<bool>("chinese");
    // The columns are the theme, the expected dialog fill, the fill of an enabled button, the
    // progress accent and the language.
    QTest::newRow("light") << false << "#f8f9fa" << "#e8eaed" << "#4a90d9" << false;
    QTest::newRow("dark") << true << "#2d2d2d" << "#3d3d3d" << "#4a6fa5" << false;
    // The Chinese rows expect the same colours. They check that the longer or wider texts still
    // fit.
    QTest::newRow("light, Chinese") << false << "#f8f9fa" << "#e8eaed" << "#4a90d9" << true;
    QTest::newRow("dark, Chinese") << true << "#2d2d2d" << "#3d3d3d" << "#4a6fa5" << true;
}

// Built in each theme and filled as during a transfer: every text fits its
// widget, every status text fits the status line, and the theme's colours
// are on screen. With K715_SCREENSHOT_DIR set, the pictures are kept there.
void TestUpgradeDialogForm::looks()
{
    QFETCH(bool, dark);
    QFETCH(QString, background);
    QFETCH(QString, buttonBackground);
    QFETCH(QString, accent);
    QFETCH(bool, chinese);

    // cleanup() switches back to English after this row.
    if (chinese) {
        LanguageManager::instance()->switchToChinese();
        QCOMPARE(LanguageManager::instance()->currentLanguage(), int(LanguageManager::Chinese));
    }
    if (dark) {
        // The dark palette is set before the rig builds the dialog, so the dialog is created under
        // it.
        QApplication::setPalette(darkPalette());
    }
    debugModeEnabled = true;
    UpgradeDialogRig rig;
    rig.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.dialog));
    const QString dir = qEnvironmentVariable("K715_SCREENSHOT_DIR");
    // Together with the state, this names each picture, for example
    // fwdialog-dark-zh-transferring.png.
    const QString theme = QString(dark ? "dark" : "light") + (chinese ? "-zh" : "");
    auto save = [&](QWidget *widget, const QString &state) {
        if (!dir.isEmpty())
            widget->grab().save(QStringLiteral("%1/fwdialog-%2-%3.png").arg(dir, theme, state));
    };
    save(&rig.dialog, "initial");

    QLabel *status = rig.dialog.findChild<QLabel *>("lblStatus");
    // Each of the first 32 statuses is shown in turn. Its text must fit the status label's current
    // height at its current width. On failure the message names the offending text.
    for (int value = 0; value <= 31; ++value) {
        emit rig.controller.statusChanged(Status(value));
        // The layout updates through events, so sizes are compared only after processing them.
        QApplication::processEvents();
        QVERIFY2(status->heightForWidth(status->width()) <= status->height(),
                 qPrintable(status->text()));
    }

    // The long path and the custom status make the labels as wide as they get during a transfer.
    emit rig.controller.firmwarePathChanged("/home/service/firmware/K715_V1.2.0.bin");
    emit rig.controller.deviceVersionDetected("1.1.9");
    emit rig.controller.firmwareInfoLoaded("1.2.0", 118);
    emit rig.controller.buttonsStateChanged(kUpgrading);
    emit rig.controller.transferProgress(45);
    emit rig.controller.statusChanged(FirmwareController::Custom, "Transferring... (45%)");
    QApplication::processEvents();

    // One grab is taken after everything is filled. All the pixel checks below read this same
    // image.
    const QImage shot = rig.dialog.grab().toImage();
    save(&rig.dialog, "transferring");
    for (QLabel *label : rig.dialog.findChildren<QLabel *>()) {
        // A wrapped label may grow downwards, so its height is checked. A label that does not wrap
        // must be wide enough for its minimum size.
        if (label->wordWrap()) {
            QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                     qPrintable(label->objectName()));
        } else {
            QVERIFY2(label->minimumSizeHint().width() <= label->width(),
                     qPrintable(label->objectName()));
        }
    }
    for (QPushButton *button : rig.dialog.findChildren<QPushButton *>()) {
        QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(button->objectName()));
        QVERIFY2(button->sizeHint().height() <= button->height(), qPrintable(button->objectName()));
        // Inside the border, left of the text: the theme's button fill.
        const QColor fill = pixelAt(shot, button, &rig.dialog, QPoint(4, button->height() / 2));
        // With kUpgrading some buttons are disabled. These get a fixed grey for the theme instead
        // of the row's button colour.
        const QString expected = button->isEnabled() ? buttonBackground
                                                     : QString(dark ? "#333333" : "#f0f0f0");
        QCOMPARE(fill.name(), expected);
    }
    const QWidget *group = rig.dialog.findChild<QGroupBox *>("groupBoxProgress");
    // The dialog's fill is read 3 px below its top edge, and the progress group's fill 4 px above
    // its bottom edge.
    QCOMPARE(pixelAt(shot, &rig.dialog, &rig.dialog, QPoint(rig.dialog.width() / 2, 3)).name(),
             background);
    QCOMPARE(pixelAt(shot, group, &rig.dialog, QPoint(group->width() / 2, group->height() - 4))
                 .name(),
             background);
    // The bar's filled part, a little in from its left end, in the accent.
    QProgressBar *bar = rig.progressBar();
    // At 45 % progress, one fifth of the bar's width lies inside the filled part.
    QCOMPARE(pixelAt(shot, bar, &rig.dialog, QPoint(bar->width() / 5, bar->height() / 2)).name(),
             accent);

    // A box takes the dialog's look.
    BoxAnswerer boxes;
    // onBox runs while the box is shown, so its own grab shows the dialog's background 3 px below
    // its top.
    boxes.onBox = [&](QMessageBox *box) {
        save(box, "box");
        const QImage boxShot = box->grab().toImage();
        QCOMPARE(boxShot.pixelColor(box->width() / 2, 3).name(), background);
    };
    emit rig.controller.notification(FirmwareController::Warning, "Timeout",
                                     "Upgrade port not found after reboot.\nPlease enter upgrade "
                                     "mode manually and retry.");
    // The Warning notification opens a box. The test waits until the answerer has recorded it.
    QTRY_COMPARE(boxes.seen.size(), 1);
}

// A dialog rebuilt in the middle of the controller's work (after a language
// switch) starts from what the controller last said, not from its form.
void TestUpgradeDialogForm::builtLateShowsWhereTheControllerStands()
{
    LinkTrio link;
    const QString path = writeFile(*m_temp, "late.bin", firmwareimages::image(4352));
    // The file is loaded before the dialog exists, so the dialog gets none of the signals this
    // load emits.
    QVERIFY(link.controller.loadFirmwareFile(path));
    FirmwareUpgradeDialog dialog(&link.controller);
    // Start is enabled and the status reads "loaded" without any signal after construction. The
    // dialog read both from the controller when it was built.
    QVERIFY(dialog.findChild<QPushButton *>("btnStartUpgrade")->isEnabled());
    QCOMPARE(dialog.findChild<QLabel *>("lblStatus")->text(), "Firmware file loaded");
}

QTEST_MAIN(TestUpgradeDialogForm)
#include "tst_upgradedialogform.moc"
