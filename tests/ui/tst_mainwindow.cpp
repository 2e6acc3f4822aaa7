// The main window itself: its text rules, the log, the frame's mask, the
// debug file on closing, the language switch and the driver button.

#include "boxanswerer.h"
#include "core/app/application.h"
#include "core/device/versiontext.h"
#include "core/driver/driverinstaller.h"
#include "core/platform/platform.h"
#include "core/serial/serialmanager.h"
#include "mainwindowrig.h"
#include "ui/common/logview.h"
#include "ui/window/languagemanager.h"
#include "ui/window/mainwindow.h"
#include "ui/window/textrules.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void stripVersion_data();
    void stripVersion();
    void portIdentity_data();
    void portIdentity();

    void logParagraphs();
    void logFormats();
    void logKeepsItsMostRecentParagraphs();
    void maskFollowsMaximisation();
    void closingRemovesDebugFile();

    void languageSwitch();
    void driverButtonFollowsTheDriver();
};

void TestMainWindow::initTestCase()
{
    prepareWindowTests();
}

void TestMainWindow::cleanup()
{
    // Resets the static port lister and the language after every test, failed or not, so neither
    // carries into the next test.
    SerialManager::setPortLister({});
    LanguageManager::instance()->switchToEnglish();
}

void TestMainWindow::stripVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("stripped");
    // Drops the first lowercase "version" and everything before it. "Version1.2" has no lowercase
    // match and stays whole; "version1version2" is cut only once, giving "1version2".
    QTest::newRow("word in front") << "version1.2.3" << "1.2.3";
    QTest::newRow("device line") << "VK_M_K715_version1.0.3" << "1.0.3";
    QTest::newRow("no word") << "1.2.3" << "1.2.3";
    QTest::newRow("case-sensitive") << "Version1.2" << "Version1.2";
    QTest::newRow("first occurrence") << "version1version2" << "1version2";
}

void TestMainWindow::stripVersion()
{
    QFETCH(QString, version);
    QFETCH(QString, stripped);
    QCOMPARE(::stripVersion(version), stripped);
}

void TestMainWindow::portIdentity_data()
{
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("serial");
    // The serial number splits at underscores: the name is the second field and the serial is
    // everything after the second underscore. A number without that shape falls back to the name
    // "K715" and the serial "-", and an empty one gives "-" for both.
    QTest::newRow("device") << "NORV_K715_000123" << "K715" << "000123";
    QTest::newRow("rest keeps its underscores") << "NORV_K7_00_1" << "K7" << "00_1";
    QTest::newRow("no second underscore") << "NORV_K715" << "K715" << "-";
    QTest::newRow("other number") << "ABC" << "K715" << "-";
    QTest::newRow("none") << "" << "-" << "-";
}

void TestMainWindow::portIdentity()
{
    QFETCH(QString, serialNumber);
    QFETCH(QString, name);
    QFETCH(QString, serial);
    const PortIdentity identity = portIdentityFromSerialNumber(serialNumber);
    QCOMPARE(identity.name, name);
    QCOMPARE(identity.serial, serial);
}

void TestMainWindow::logParagraphs()
{
    MainWindow window;
    // The stamp is "[hh:mm:ss]: " at the very start of a paragraph.
    const QRegularExpression stamped("^\\[\\d\\d:\\d\\d:\\d\\d\\]: ");

    window.mainLogSlot("first");
    QCOMPARE(log(window)->blockCount(), 1);
    QVERIFY(stamped.match(log(window)->firstBlock().text()).hasMatch());
    QVERIFY(log(window)->firstBlock().text().endsWith("]: first"));

    // With both trailing flags false, the text continues the current paragraph with no new stamp.
    // Setting either flag starts a new paragraph, and neither of those paragraphs gets a stamp.
    window.mainLogSlot(" more", QColor(), false, false, false);
    QCOMPARE(log(window)->blockCount(), 1);
    QVERIFY(log(window)->lastBlock().text().endsWith("]: first more"));

    window.mainLogSlot("no stamp", QColor(), false, false, true);
    QCOMPARE(log(window)->blockCount(), 2);
    QCOMPARE(log(window)->lastBlock().text(), "no stamp");

    window.mainLogSlot("plain", QColor(), false, true, false);
    QCOMPARE(log(window)->blockCount(), 3);
    QCOMPARE(log(window)->lastBlock().text(), "plain");
}

// A log that runs for days keeps its newest paragraphs and no undo history.
void TestMainWindow::logKeepsItsMostRecentParagraphs()
{
    QTextEdit log;
    const auto append = [&log](int line) {
        appendLogText(&log, QString::number(line), QColor(), false, true, false);
    };
    // Trimming waits until kFull paragraphs are reached and then drops LogTrimParagraphs at once.
    // With, say, 1000 and 100, 1099 lines stay; the 1100th leaves 1000 lines, starting at "100".
    constexpr int kFull = MaxLogParagraphs + LogTrimParagraphs;
    for (int i = 0; i < kFull - 1; ++i)
        append(i);
    QCOMPARE(log.document()->blockCount(), kFull - 1);
    QCOMPARE(log.document()->firstBlock().text(), "0");

    // The next line fills it: the oldest paragraphs go together.
    append(kFull - 1);
    QCOMPARE(log.document()->blockCount(), MaxLogParagraphs);
    QCOMPARE(log.document()->firstBlock().text(), QString::number(LogTrimParagraphs));
    QCOMPARE(log.document()->lastBlock().text(), QString::number(kFull - 1));
    // characterCount() counts the final paragraph separator, so minus one is the end of the text,
    // where the cursor is left.
    QCOMPARE(log.textCursor().position(), log.document()->characterCount() - 1);
    QVERIFY(!log.document()->isUndoRedoEnabled());
}

// The time stamp keeps the log's own format; only the text is coloured or bold.
void TestMainWindow::logFormats()
{
    MainWindow window;
    // The third argument makes "x" bold. The first block should split into two fragments, the
    // plain stamp and the red bold text.
    window.mainLogSlot("x", Qt::red, true);
    window.mainLogSlot("y");

    const auto fragments = [](const QTextBlock &block) {
        QList<QTextFragment> list;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            list.append(it.fragment());
        return list;
    };
    const QList<QTextFragment> first = fragments(log(window)->firstBlock());
    QCOMPARE(first.size(), 2);
    QCOMPARE(first.at(1).text(), "x");
    QCOMPARE(first.at(1).charFormat().foreground().color(), QColor(Qt::red));
    QCOMPARE(first.at(1).charFormat().fontWeight(), int(QFont::Bold));
    QVERIFY(first.at(0).charFormat().fontWeight() != int(QFont::Bold));
    QCOMPARE(first.at(0).charFormat().foreground().style(), Qt::NoBrush);

    const QList<QTextFragment> second = fragments(log(window)->lastBlock());
    // Time stamp and text share the default format, so they make one fragment.
    QVERIFY(second.last().text().endsWith("]: y"));
    QCOMPARE(second.last().charFormat().foreground().style(), Qt::NoBrush);
    QVERIFY(second.last().charFormat().fontWeight() != int(QFont::Bold));
}

void TestMainWindow::maskFollowsMaximisation()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The mask is set after the window is shown, hence QTRY. The corner point lying outside the
    // mask while the centre lies inside shows the corners are cut out.
    QTRY_VERIFY(!window.mask().isEmpty());
    QVERIFY(!window.mask().contains(QPoint(0, 0)));
    QVERIFY(window.mask().contains(QPoint(window.width() / 2, window.height() / 2)));

    window.showMaximized();
    QTRY_VERIFY(window.isMaximized());
    // A maximised window drops its mask entirely, and restoring it brings the mask back.
    QTRY_VERIFY(window.mask().isEmpty());

    window.showNormal();
    QTRY_VERIFY(!window.mask().isEmpty());
    QVERIFY(!window.mask().contains(QPoint(0, 0)));
}

void TestMainWindow::closingRemovesDebugFile()
{
    // The debug file is created before the window exists, so only closing the window can remove
    // it.
    QFile file(app::debugFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    MainWindow window;
    window.show();
    QVERIFY(window.close());
    QVERIFY(!QFileInfo::exists(app::debugFilePath()));
}

// The window title loses the maker's word after a switch; the title bar keeps
// it. Dialogs are dropped so that they are rebuilt in the new language.
void TestMainWindow::languageSwitch()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), "NORV K715 UpperComputer v1.1.7");
    // Opens the firmware dialog through the window's own slot. QPointer turns null when the
    // language switch deletes the dialog.
    QVERIFY(QMetaObject::invokeMethod(&window, "on_btnFirmwareUpgrade_clicked"));
    QPointer<QDialog> dialog = window.findChild<QDialog *>("FirmwareUpgradeDialog");
    QVERIFY(dialog);

    QComboBox *language = nullptr;
    // The language box is taken as the combo box that is not the port list; if there were several,
    // the last one found would win.
    for (QComboBox *combo : window.findChildren<QComboBox *>()) {
        if (combo->objectName() != "cbPorts")
            language = combo;
    }
    QVERIFY(language);
    QCOMPARE(language->currentIndex(), 0);
    // Index 1 selects Chinese, matching the manager's currentLanguage() of 1.
    language->setCurrentIndex(1);
    QCOMPARE(LanguageManager::instance()->currentLanguage(), 1);
    QTRY_VERIFY(dialog.isNull());
    // Qt delivers the language change event to the widgets a moment later.
    QTRY_COMPARE(window.findChild<QPushButton *>("btnConnect")->text(), "连接");
    QCOMPARE(text(window, "lblStatus"), "未连接");

    language->setCurrentIndex(0);
    // The title is updated from the change event, so it is polled; after a switch back it lacks
    // "NORV", while the title bar label keeps it.
    QTRY_COMPARE(window.windowTitle(), "K715 UpperComputer v1.1.7");
    const QLabel *title = window.findChild<QLabel *>("titleLabel");
    QVERIFY(title);
    QCOMPARE(title->text(), "NORV K715 UpperComputer v1.1.7");
    QCOMPARE(window.findChild<QPushButton *>("btnConnect")->text(), "Connect");
}

// The status bar's button shows the driver's state at start, after an
// installation attempt and in the new language; a click always installs.
void TestMainWindow::driverButtonFollowsTheDriver()
{
    QTemporaryDir root; // a system without the FTDI driver, until it is "installed"
    QVERIFY(root.isValid());
    platform::standin::setSystemRoot(root.path().toStdString());
    platform::standin::setAdministrator(0);
    MainWindow window;
    auto *button = window.findChild<QPushButton *>("btnDriverStatus");
    QCOMPARE(button->text(), "Install Driver");
    QCOMPARE(button->styleSheet(), "color: orange; font-size: 11px; text-decoration: underline;");
    QVERIFY(button->isEnabled());
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);

    // Not elevated: the warning, and the state read again afterwards.
    QVERIFY(QDir().mkpath(root.filePath("sys/module/ftdi_sio")));
    // Records and answers each message box, so the click does not block and the warning's text can
    // be checked.
    BoxAnswerer boxes;
    button->click();
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().text,
             "Please run this application as administrator to install the driver.");
    QCOMPARE(button->text(), "Driver OK");
    QCOMPARE(button->styleSheet(), "color: green; font-size: 11px; text-decoration: underline;");

    LanguageManager::instance()->switchToChinese();
    // DriverInstaller::tr gives the translated text under the Chinese catalogue; the next check
    // proves it really differs from the English one.
    QTRY_COMPARE(button->text(), DriverInstaller::tr("Driver OK"));
    QVERIFY(button->text() != "Driver OK");
    QCOMPARE(button->styleSheet(), "color: green; font-size: 11px; text-decoration: underline;");
    platform::standin::setSystemRoot("/");
    platform::standin::setAdministrator(-1);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
