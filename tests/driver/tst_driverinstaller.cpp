/*
 * Tests DriverInstaller and DriverInstallDialog against a shell script set as the installer
 * program through platform::standin hooks. The script appends each run's arguments to a runs file
 * in a temporary directory and then runs a body that mimics the installer's output and exit code.
 * DialogWatcher polls the modal dialog on a zero-interval timer, records what it shows, presses
 * Escape while it runs, and clicks Close once enabled. cleanup resets the system root,
 * administrator flag and installer program, and removes the driver package and runs file, so each
 * test starts from the same state.
 */
#include "boxanswerer.h"
#include "core/driver/driverinstaller.h"
#include "core/platform/platform.h"
#include "standinscript.h"
#include "ui/driver/driverinstalldialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

namespace {

// The installer's report on an English Windows, CR LF line ends included.
const QByteArray kInstalled =
    "printf 'Microsoft PnP Utility\\r\\n\\r\\nAdding driver package:  %s\\r\\n"
    "Driver package added successfully.\\r\\nPublished Name:         oem12.inf\\r\\n\\r\\n"
    "Total driver packages:  1\\r\\nAdded driver packages:  1\\r\\n' \"${2##*/}\"\n"
    "exit 0\n";
// The expected report starts with the exit code and keeps only some of the script's lines, with
// CRs and blank lines gone; only the first kept line gets the two-space indent.
const QString kInstalledReport = QStringLiteral("  Exit code: 0\n"
                                                "  Microsoft PnP Utility\n"
                                                "Driver package added successfully.\n"
                                                "Total driver packages:  1\n");
// Standard output here contributes no line to the report, while both standard error lines appear
// under Error with a four-space indent.
const QByteArray kRefused = "echo 'Adding driver package:  ftdibus.inf'\n"
                            "printf 'Access is denied.\\nNothing was installed.\\n' >&2\n"
                            "exit 5\n";
const QString kRefusedReport =
    QStringLiteral("  Exit code: 5\n  Error:\n    Access is denied.\n    Nothing was installed.\n");
// The same text is expected both when the script outlives the timeout and when no program exists
// at the set path.
const QString kNotRun = QStringLiteral("  Error: Installation timed out.\n");

QString header(int step, const QString &driver, const QString &inf)
{
    // The inf path is filled by the same arg call as the driver name, in one pass, so a % sequence
    // inside either is not taken as a marker.
    return QStringLiteral("[%1/2] Installing %2 driver...\n  pnputil /add-driver \"%3\" /install\n\n")
        .arg(step)
        .arg(driver, inf);
}

// What the installation dialog showed each time events were let through.
struct Sight
{
    QString title;
    QString label;
    QString labelStyle;
    QString log;
    bool closeEnabled = false;
    // Defaults to true because no Escape is pressed once Close is enabled.
    bool survivedEscape = true;

    // survivedEscape is left out, so the watcher decides separately whether a sight with a lost
    // Escape is recorded.
    bool operator==(const Sight &other) const
    {
        return title == other.title && label == other.label && labelStyle == other.labelStyle
            && log == other.log && closeEnabled == other.closeEnabled;
    }
};

// Watches the installation dialog at every pass of the event loop (the
// installer lets events through between its steps) and closes it once its
// Close button is enabled. While the runs go on, it tries Escape too.
class DialogWatcher : public QObject
{
public:
    DialogWatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, &DialogWatcher::poll);
        // A zero-interval timer fires on every pass of the event loop, including the passes the
        // installer allows between its steps.
        m_timer.start(0);
    }

    QList<Sight> seen;

private:
    void poll()
    {
        // Only the visible modal widget named DriverInstallDialog with all three named children
        // counts; anything else is skipped until a later pass.
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog || dialog->objectName() != QLatin1String("DriverInstallDialog")
            || !dialog->isVisible())
            return;
        auto *label = dialog->findChild<QLabel *>(QStringLiteral("lblInstallStatus"));
        auto *text = dialog->findChild<QTextEdit *>(QStringLiteral("txtInstallLog"));
        auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        if (!label || !text || !box)
            return;
        QPushButton *close = box->button(QDialogButtonBox::Close);
        Sight sight{dialog->windowTitle(), label->text(), label->styleSheet(),
                    text->toPlainText(), close && close->isEnabled()};
        // Escape is pressed only while Close is disabled, and the dialog must still be visible
        // afterwards for the sight to count as survived.
        if (!sight.closeEnabled) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            sight.survivedEscape = dialog->isVisible();
        }
        // A sight is appended only when it differs from the previous one, or when Escape closed
        // the dialog, so that failure is never folded into a duplicate.
        if (seen.isEmpty() || !(seen.last() == sight) || !sight.survivedEscape)
            seen << sight;
        // Clicking Close here is what ends DriverInstallDialog::install in the install tests.
        if (sight.closeEnabled)
            close->click();
    }

    QTimer m_timer;
};

} // namespace

class TestDriverInstaller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void buttonState_data();
    void buttonState();
    void driverStateFollowsTheSystem();
    void driverDirectory();
    void runPnputil_data();
    void runPnputil();
    void runPnputilFloodStaysBounded();
    void refused_data();
    void refused();
    void install_data();
    void install();

private:
    QString writeInstaller(const QByteArray &body);
    void placePackage(bool bus, bool port);
    QStringList recordedRuns() const;

    // Holds the script and its runs file for the whole test case; each test's runs are cleared in
    // cleanup.
    QTemporaryDir m_dir;
    QString m_busInf;
    QString m_portInf;
};

void TestDriverInstaller::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Both INF paths are fixed once from driverDirectory, which placePackage and the expected runs
    // and log text rely on.
    m_busInf = DriverInstaller::driverDirectory() + QStringLiteral("/ftdibus/ftdibus.inf");
    m_portInf = DriverInstaller::driverDirectory() + QStringLiteral("/ftdiport/ftdiport.inf");
}

void TestDriverInstaller::cleanup()
{
    platform::standin::setSystemRoot("/");
    platform::standin::setAdministrator(-1);
    platform::standin::setInstallerProgram(std::wstring());
    // placePackage writes under the application directory, so the package is deleted here or it
    // would leak into later tests.
    QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/drivers")).removeRecursively();
    QFile::remove(m_dir.filePath(QStringLiteral("runs")));
}

// The stand-in installer: records its arguments, one run per line, then
// does what the body says.
QString TestDriverInstaller::writeInstaller(const QByteArray &body)
{
    // The script prints each argument followed by a bar, then a newline, into the runs file, so
    // one line per run reads /add-driver|path|/install|. The body runs after that, and
    // platform::standin is pointed at the script.
    const QString path = writeScript(
        m_dir.filePath(QStringLiteral("pnputil")),
        "printf '%s|' \"$@\" >> '" + m_dir.filePath(QStringLiteral("runs")).toUtf8()
            + "'\necho >> '" + m_dir.filePath(QStringLiteral("runs")).toUtf8() + "'\n" + body);
    platform::standin::setInstallerProgram(path.toStdWString());
    return path;
}

void TestDriverInstaller::placePackage(bool bus, bool port)
{
    // Only the wanted INF files are created, each with a minimal Version section; the bus and port
    // flags build the partial packages.
    for (const auto &[wanted, inf] : {std::pair{bus, m_busInf}, std::pair{port, m_portInf}}) {
        if (!wanted)
            continue;
        QVERIFY(QDir().mkpath(QFileInfo(inf).path()));
        QFile file(inf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Version]\r\nSignature=\"$Windows NT$\"\r\n");
    }
}

QStringList TestDriverInstaller::recordedRuns() const
{
    QFile file(m_dir.filePath(QStringLiteral("runs")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Returns an empty list when the file is missing, which is how the tests tell that the
    // installer never ran.
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

void TestDriverInstaller::buttonState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("styleSheet");

    // States 0 and 1 have their own text and color, and every other value, negative included,
    // falls back to Driver Check in gray.
    QTest::newRow("present") << 0 << "Driver OK"
                             << "color: green; font-size: 11px; text-decoration: underline;";
    QTest::newRow("missing") << 1 << "Install Driver"
                             << "color: orange; font-size: 11px; text-decoration: underline;";
    QTest::newRow("any other") << 2 << "Driver Check"
                               << "color: gray; font-size: 11px; text-decoration: underline;";
    QTest::newRow("negative") << -1 << "Driver Check"
                              << "color: gray; font-size: 11px; text-decoration: underline;";
}

void TestDriverInstaller::buttonState()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(QString, styleSheet);

    DriverInstaller installer;
    QCOMPARE(installer.stateText(state), text);
    QPushButton button(QStringLiteral("before"));
    button.setEnabled(false);
    // Starting from a disabled button with other text shows that applyButtonState sets the text,
    // enables it and sets the cursor and style for every state.
    DriverInstallDialog::applyButtonState(installer, &button, state);
    QCOMPARE(button.text(), text);
    QVERIFY(button.isEnabled());
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(button.styleSheet(), styleSheet);
}

void TestDriverInstaller::driverStateFollowsTheSystem()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // An empty temporary system root makes the driver absent until the module directory is created
    // under it.
    platform::standin::setSystemRoot(root.path().toStdString());
    DriverInstaller installer;
    QPushButton button;

    QVERIFY(!DriverInstaller::isDriverInstalled());
    QCOMPARE(installer.driverState(), 1);
    DriverInstallDialog::refreshButton(installer, &button);
    QCOMPARE(button.text(), QStringLiteral("Install Driver"));

    // Creating sys/module/ftdi_sio under the root alone flips isDriverInstalled to true and
    // driverState to 0, with no new DriverInstaller needed.
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("sys/module/ftdi_sio"))));
    QVERIFY(DriverInstaller::isDriverInstalled());
    QCOMPARE(installer.driverState(), 0);
    DriverInstallDialog::refreshButton(installer, &button);
    QCOMPARE(button.text(), QStringLiteral("Driver OK"));
    QCOMPARE(button.styleSheet(),
             QStringLiteral("color: green; font-size: 11px; text-decoration: underline;"));
}

void TestDriverInstaller::driverDirectory()
{
    QCOMPARE(DriverInstaller::driverDirectory(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/drivers/FTDI_Driver_2.12.36.20"));
}

void TestDriverInstaller::runPnputil_data()
{
    QTest::addColumn<QByteArray>("body"); // empty: no installer to start
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("succeeded");

    // Each row gives a script body, a timeout, the exact text appended to the log, and the
    // expected return value.
    QTest::newRow("installed") << kInstalled << 5000 << kInstalledReport << true;
    QTest::newRow("refused, two lines of standard error")
        << kRefused << 5000 << kRefusedReport << false;
    QTest::newRow("Chinese summary")
        << QStringLiteral(u"printf 'Microsoft PnP 工具\\r\\n已成功添加驱动程序包。\\r\\n发布名称: oem3.inf\\r\\n"
                   u"驱动程序包总数:  1\\r\\n'\n").toUtf8()
        << 5000
        << QStringLiteral(u"  Exit code: 0\n  Microsoft PnP 工具\n已成功添加驱动程序包。\n驱动程序包总数:  1\n")
        << true;
    QTest::newRow("no keyword, failure by exit code")
        << QByteArray("echo 'Adding driver package'\nexit 2\n") << 5000
        << QStringLiteral("  Exit code: 2\n") << false;
    QTest::newRow("bytes that are not UTF-8")
        << QByteArray("printf '\\377\\376 added\\r\\n'\nprintf 'bad \\300\\001 byte\\n' >&2\n") << 5000
        << QStringLiteral(u"  Exit code: 0\n  \ufffd\ufffd added\n  Error:\n    bad \ufffd\ufffd byte\n")
        << true;
    QTest::newRow("still running at the limit")
        << QByteArray("echo 'Total driver packages: 1'\nexec sleep 30\n") << 300 << kNotRun << false;
    QTest::newRow("no installer to start") << QByteArray() << 5000 << kNotRun << false;
}

void TestDriverInstaller::runPnputil()
{
    QFETCH(QByteArray, body);
    QFETCH(int, timeoutMs);
    QFETCH(QString, report);
    QFETCH(bool, succeeded);

    // An empty body points the installer program at a path where nothing exists, so the program
    // fails to start.
    if (body.isEmpty())
        platform::standin::setInstallerProgram(m_dir.filePath(QStringLiteral("absent")).toStdWString());
    else
        writeInstaller(body);
    DriverInstaller installer;
    QString log = QStringLiteral("before\n");
    QElapsedTimer clock;
    clock.start();
    // The path has spaces, parentheses and an apostrophe; the recorded run shows it arrived as one
    // argument unchanged.
    QCOMPARE(installer.runPnputil(QStringLiteral("/opt/K715 (x86)/drivers/it's.inf"), &log, timeoutMs),
             succeeded);
    // The 300 ms row has a script that sleeps 30 s, so this bound shows runPnputil stops it at its
    // timeout instead of waiting it out.
    QVERIFY(clock.elapsed() < timeoutMs + 3000);
    QCOMPARE(log, QStringLiteral("before\n") + report);
    if (!body.isEmpty())
        QCOMPARE(recordedRuns(), QStringList{"/add-driver|/opt/K715 (x86)/drivers/it's.inf|/install|"});
}

void TestDriverInstaller::runPnputilFloodStaysBounded()
{
    // Megabytes of summary lines and of undecodable errors: the report keeps
    // the last part of each stream only, and says so for the errors.
    writeInstaller("yes 'package added' | head -c 2800000\necho 'Total driver packages: 1'\n"
                   "yes \"$(printf 'x\\377')\" | head -c 3000000 >&2\necho 'last error' >&2\n"
                   "exit 1\n");
    DriverInstaller installer;
    QString log;
    // The script writes about 2.8 MB of output and 3 MB of errors, then exits 1, so the run must
    // fail and the log must stay bounded.
    QVERIFY(!installer.runPnputil(m_busInf, &log));
    // At most the limit of each stream, with the errors' indentation.
    QVERIFY2(log.size() < 6 * qsizetype(DriverInstaller::kOutputLimit),
             qPrintable(QString::number(log.size())));
    // Only the first kept output line carries the two-space indent; the lines after it are written
    // unindented.
    QVERIFY(log.startsWith(QStringLiteral("  Exit code: 1\n  package added\npackage added\n")));
    QVERIFY(log.contains(QStringLiteral("package added\nTotal driver packages: 1\n  Error:\n"
                                        "    [earlier output left out]\n    x\ufffd\n")));
    // Each undecodable error line x followed by byte 377 appears as x and U+FFFD under the
    // four-space error indent.
    QVERIFY(log.endsWith(QStringLiteral("    x\ufffd\n    last error\n")));
}

void TestDriverInstaller::refused_data()
{
    QTest::addColumn<int>("administrator");
    QTest::addColumn<bool>("bus");
    QTest::addColumn<bool>("port");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");

    const QString notElevated =
        QStringLiteral("Please run this application as administrator to install the driver.");
    const QString notFound = QStringLiteral("Driver files not found.\n\nExpected path:\n")
        + DriverInstaller::driverDirectory();
    // Without administrator rights the warning comes first, whether or not the package exists;
    // with rights, a missing bus or port INF gives the critical box with the expected path.
    QTest::newRow("not administrator") << 0 << true << true << int(QMessageBox::Warning) << notElevated;
    QTest::newRow("not administrator, no package either")
        << 0 << false << false << int(QMessageBox::Warning) << notElevated;
    QTest::newRow("no package") << 1 << false << false << int(QMessageBox::Critical) << notFound;
    QTest::newRow("bus INF only") << 1 << true << false << int(QMessageBox::Critical) << notFound;
    QTest::newRow("port INF only") << 1 << false << true << int(QMessageBox::Critical) << notFound;
}

// One box, no dialog, no installer run.
void TestDriverInstaller::refused()
{
    QFETCH(int, administrator);
    QFETCH(bool, bus);
    QFETCH(bool, port);
    QFETCH(int, icon);
    QFETCH(QString, text);

    platform::standin::setAdministrator(administrator);
    placePackage(bus, port);
    writeInstaller(kInstalled);
    DriverInstaller installer;
    BoxAnswerer boxes;
    DialogWatcher watcher;
    // A null parent is passed, and a refusal must return false before the dialog opens or the
    // script runs.
    QVERIFY(!DriverInstallDialog::install(&installer, nullptr));
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(int(boxes.seen.first().icon), icon);
    QCOMPARE(boxes.seen.first().title, QStringLiteral("Install Driver"));
    QCOMPARE(boxes.seen.first().text, text);
    QVERIFY(watcher.seen.isEmpty());
    QVERIFY(recordedRuns().isEmpty());
}

void TestDriverInstaller::install_data()
{
    QTest::addColumn<QByteArray>("busBody");
    QTest::addColumn<QByteArray>("portBody");
    QTest::addColumn<QString>("busReport");
    QTest::addColumn<QString>("portReport");
    QTest::addColumn<bool>("installed");

    QTest::newRow("both installed")
        << kInstalled << kInstalled << kInstalledReport << kInstalledReport << true;
    QTest::newRow("first refused, second installed: both run, failure")
        << kRefused << kInstalled << kRefusedReport << kInstalledReport << false;
    QTest::newRow("first installed, second refused")
        << kInstalled << kRefused << kInstalledReport << kRefusedReport << false;
}

void TestDriverInstaller::install()
{
    QFETCH(QByteArray, busBody);
    QFETCH(QByteArray, portBody);
    QFETCH(QString, busReport);
    QFETCH(QString, portReport);
    QFETCH(bool, installed);

    platform::standin::setAdministrator(1);
    placePackage(true, true);
    // The case branch on the second argument, the INF path, lets the bus and port runs of one
    // script behave differently.
    writeInstaller("case \"$2\" in\n*ftdibus.inf)\n" + busBody + ";;\n*)\n" + portBody + ";;\nesac\n");
    QWidget window;
    window.show();
    DriverInstaller installer(&window);
    BoxAnswerer boxes;
    DialogWatcher watcher;
    // BoxAnswerer and DialogWatcher must exist before this call, since install blocks in its own
    // loop while they act.
    QCOMPARE(DriverInstallDialog::install(&installer, &window), installed);

    QVERIFY(boxes.seen.isEmpty());
    QCOMPARE(recordedRuns(), (QStringList{"/add-driver|" + m_busInf + "|/install|",
                                          "/add-driver|" + m_portInf + "|/install|"}));
    // The expected log is header 1, the bus report, a blank line, header 2, the port report,
    // another blank line, then the result text. firstHalf and secondHalf are the texts shown while
    // each run was under way.
    const QString firstHalf = header(1, "ftdibus", m_busInf);
    const QString secondHalf = firstHalf + busReport + '\n' + header(2, "ftdiport", m_portInf);
    const QString log = secondHalf + portReport + '\n'
        + (installed ? QStringLiteral("Result: SUCCESS\nPlease reconnect the device.")
                     : QStringLiteral("Result: FAILED"));

    // The dialog was seen at every step; Close and Escape did nothing until
    // both runs had ended, and it closed from its Close button.
    QVERIFY(watcher.seen.size() >= 4);
    const Sight &last = watcher.seen.last();
    QCOMPARE(last.title, QStringLiteral("Install Driver"));
    QCOMPARE(last.log, log);
    QCOMPARE(last.label, installed ? QStringLiteral("Installation completed successfully.")
                                   : QStringLiteral("Installation failed."));
    QCOMPARE(last.labelStyle, installed ? QStringLiteral("color: green;") : QStringLiteral("color: red;"));
    QVERIFY(last.closeEnabled);
    QStringList logsWhileRunning;
    // Every sight but the last was taken while running: Close disabled and Escape ignored. The
    // label reads Installing driver... until the result line appears.
    for (qsizetype i = 0; i + 1 < watcher.seen.size(); ++i) {
        const Sight &sight = watcher.seen.at(i);
        QVERIFY(!sight.closeEnabled);
        QVERIFY(sight.survivedEscape);
        if (!sight.log.contains(QStringLiteral("Result:")))
            QCOMPARE(sight.label, QStringLiteral("Installing driver..."));
        logsWhileRunning << sight.log;
    }
    // These two checks show the dialog refreshed between the runs and not only at the end.
    QVERIFY(logsWhileRunning.contains(firstHalf));
    QVERIFY(logsWhileRunning.contains(secondHalf));
    // The dialog is a child of the window and must be gone once Close was clicked.
    QTRY_VERIFY(window.findChildren<QDialog *>().isEmpty());
}

QTEST_MAIN(TestDriverInstaller)
#include "tst_driverinstaller.moc"
