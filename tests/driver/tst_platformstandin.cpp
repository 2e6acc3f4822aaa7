#include "core/platform/platform.h"
#include "standinscript.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Whether a process still runs (a zombie has ended; it only waits to be
// reaped by whoever inherited it).
bool running(const QByteArray &pid)
{
    // The pid comes from a file written by echo, so it carries a trailing newline; trimmed()
    // removes it before it goes into the path.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.trimmed())));
    // A missing /proc entry means the process has ended and been reaped, so a failed open answers
    // false.
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The state field follows the last ')', because the command name in parentheses may itself
    // hold ')' or spaces. For "123 (sleep) S 1 …" the ')' is at index 10 and the state 'S' at 12,
    // two past it.
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
}

// Gives empty bytes when the file cannot be opened, which the time-out test reads as the script
// never having written it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each *_data slot feeds its rows to the test slot of the same name.
class TestPlatformStandIn : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void driverPresence_data();
    void driverPresence();
    void administrator_data();
    void administrator();
    void installerProgram();
    void exitCodes_data();
    void exitCodes();
    void streamsKeptApartAndRaw();
    void argumentsArriveIntact();
    void missingProgramDoesNotStart();
    void floodIsCutToItsTail_data();
    void floodIsCutToItsTail();
    void timeOutKillsTheProgramAndWhatItStarted();
    void aChildLeftBehindDoesNotHoldTheRun();

private:
    // Holds the scripts of the run tests for the whole life of the test object; the rows of one
    // test rewrite the same script name.
    QTemporaryDir m_dir;
};

// QtTest calls this after every test function, so no test's overrides reach the next. The -1
// answer and the empty path hand the decision back to the real system, as administrator and
// installerProgram show.
void TestPlatformStandIn::cleanup()
{
    platform::standin::setSystemRoot("/");
    platform::standin::setAdministrator(-1);
    platform::standin::setInstallerProgram(std::wstring());
}

void TestPlatformStandIn::driverPresence_data()
{
    QTest::addColumn<QStringList>("paths"); // below the root; a trailing slash makes a folder
    QTest::addColumn<bool>("present");

    // kernelVersion ties the module folder to the running kernel, so only modules installed for it
    // count, as the "module of another kernel" row checks.
    const QString modules = QStringLiteral("lib/modules/%1/kernel/drivers/usb/serial/")
                                .arg(QSysInfo::kernelVersion());
    QTest::newRow("nothing") << QStringList() << false;
    QTest::newRow("registered with the USB serial core")
        << QStringList{QStringLiteral("sys/bus/usb-serial/drivers/ftdi_sio/")} << true;
    QTest::newRow("module loaded") << QStringList{QStringLiteral("sys/module/ftdi_sio/")} << true;
    QTest::newRow("module installed, compressed")
        << QStringList{modules + QStringLiteral("ftdi_sio.ko.xz")} << true;
    QTest::newRow("module installed, plain") << QStringList{modules + QStringLiteral("ftdi_sio.ko")}
                                             << true;
    // Only the looked-for driver counts: another serial driver, registered and installed, still
    // gives false.
    QTest::newRow("another serial driver only")
        << QStringList{QStringLiteral("sys/bus/usb-serial/drivers/pl2303/"),
                       modules + QStringLiteral("pl2303.ko.xz")}
        << false;
    QTest::newRow("module of another kernel")
        << QStringList{QStringLiteral("lib/modules/0.0.0-other/kernel/drivers/usb/serial/ftdi_sio.ko")}
        << false;
}

void TestPlatformStandIn::driverPresence()
{
    QFETCH(QStringList, paths);
    QFETCH(bool, present);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Builds the fake tree under a fresh root. Files are left empty, since only their presence is
    // looked at, and their parent folders are made first.
    for (const QString &path : paths) {
        const QString full = root.filePath(path);
        if (path.endsWith('/')) {
            QVERIFY(QDir().mkpath(full));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(full).path()));
            QFile file(full);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
    // The root is redirected for this row only; cleanup puts it back to "/".
    platform::standin::setSystemRoot(root.path().toStdString());
    QCOMPARE(platform::ftdiDriverPresent(), present);
}

void TestPlatformStandIn::administrator_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("administrator");

    // -1 defers to the real effective user id, so this row's expectation is computed the same way
    // on whatever machine runs it.
    QTest::newRow("the effective user id decides") << -1 << (::geteuid() == 0);
    QTest::newRow("told no") << 0 << false;
    QTest::newRow("told yes") << 1 << true;
}

void TestPlatformStandIn::administrator()
{
    QFETCH(int, answer);
    QFETCH(bool, administrator);
    platform::standin::setAdministrator(answer);
    QCOMPARE(platform::runningAsAdministrator(), administrator);
}

void TestPlatformStandIn::installerProgram()
{
    // With nothing set, the default name comes back, and an empty path restores it after an
    // override.
    QCOMPARE(platform::installerProgram(), std::wstring(L"pnputil.exe"));
    platform::standin::setInstallerProgram(L"/opt/stand-in");
    QCOMPARE(platform::installerProgram(), std::wstring(L"/opt/stand-in"));
    platform::standin::setInstallerProgram(std::wstring());
    QCOMPARE(platform::installerProgram(), std::wstring(L"pnputil.exe"));
}

void TestPlatformStandIn::exitCodes_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("success") << QByteArray("exit 0\n") << 0;
    QTest::newRow("failure") << QByteArray("exit 1\n") << 1;
    QTest::newRow("highest") << QByteArray("exit 255\n") << 255;
    // kill -TERM $$ ends the shell by signal 15 before sleep can run. The run still counts as
    // finished and reports 128 plus the signal number, 143.
    QTest::newRow("ended by a signal") << QByteArray("kill -TERM $$\nsleep 5\n") << 128 + 15;
}

void TestPlatformStandIn::exitCodes()
{
    QFETCH(QByteArray, body);
    QFETCH(int, exitCode);
    const QString script = writeScript(m_dir.filePath(QStringLiteral("exit.sh")), body);
    const platform::ProgramRun run = platform::runProgram(script.toStdWString(), {}, 5000, 1024);
    QVERIFY(run.started);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
}

void TestPlatformStandIn::streamsKeptApartAndRaw()
{
    // printf's \377 and \000 emit the bytes 0xff and 0x00, and the middle line goes to standard
    // error, so both streams can be checked on their own.
    const QString script = writeScript(
        m_dir.filePath(QStringLiteral("streams.sh")),
        "printf 'out \\377\\000 one\\r\\n'\nprintf 'err two\\n' >&2\nprintf 'out three' \nexit 4\n");
    const platform::ProgramRun run = platform::runProgram(script.toStdWString(), {}, 5000, 1024);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 4);
    // The explicit length 21 is needed because the literal holds a NUL: "out \xff\0 one\r\n" is 12
    // bytes and "out three" is 9. The CR LF and NUL come back unchanged.
    QCOMPARE(QByteArray::fromStdString(run.output), QByteArray("out \xff\0 one\r\nout three", 21));
    QCOMPARE(QByteArray::fromStdString(run.errors), QByteArray("err two\n"));
    QVERIFY(!run.outputCut);
    QVERIFY(!run.errorsCut);
}

void TestPlatformStandIn::argumentsArriveIntact()
{
    // The script prints each argument followed by '|', so an empty argument shows as "||" and any
    // splitting, quoting or expansion would change the line.
    const QString script = writeScript(m_dir.filePath(QStringLiteral("args.sh")),
                                       "for a in \"$@\"; do printf '%s|' \"$a\"; done\n");
    const std::vector<std::wstring> arguments = {
        L"/add-driver", L"C:/Program Files (x86)/K715/drivers/ftdibus.inf", L"",
        L"\"quoted\" and \\\"escaped\\\"", L"$HOME `id` ; & | *", L"\x9a71\x52a8 \xe9t\xe9",
        L"/install"};
    // 4096 bytes keep the whole reply uncut, and decoding it as UTF-8 checks that the non-ASCII
    // argument arrived as UTF-8.
    const platform::ProgramRun run =
        platform::runProgram(script.toStdWString(), arguments, 5000, 4096);
    QVERIFY(run.finished);
    QCOMPARE(QString::fromUtf8(run.output.data(), qsizetype(run.output.size())),
             QStringLiteral(u"/add-driver|C:/Program Files (x86)/K715/drivers/ftdibus.inf||"
                            u"\"quoted\" and \\\"escaped\\\"|$HOME `id` ; & | *|驱动 été|/install|"));
}

void TestPlatformStandIn::missingProgramDoesNotStart()
{
    const platform::ProgramRun run =
        platform::runProgram(m_dir.filePath(QStringLiteral("absent")).toStdWString(), {}, 5000, 64);
    QVERIFY(!run.started);
    QVERIFY(!run.finished);
    QVERIFY(run.output.empty());

    // Relies on the default installer name not being runnable on the test machine; the failed
    // start shows in started.
    platform::standin::setInstallerProgram(std::wstring());
    QVERIFY(!platform::runProgram(platform::installerProgram(), {}, 5000, 64).started);
}

void TestPlatformStandIn::floodIsCutToItsTail_data()
{
    QTest::addColumn<QByteArray>("body");

    // Standard error first: a reader that waited for the end of standard
    // output before reading the other would stall with the program.
    QTest::newRow("errors first") << QByteArray(
        "yes 0123456789abcdef | head -c 2992000 >&2\nprintf 'last error\\n' >&2\n"
        "yes fedcba9876543210 | head -c 2992000\nprintf 'last output\\n'\n");
    // The mirror row catches a reader that waits for standard error to end before draining
    // standard output.
    QTest::newRow("output first") << QByteArray(
        "yes fedcba9876543210 | head -c 2992000\nprintf 'last output\\n'\n"
        "yes 0123456789abcdef | head -c 2992000 >&2\nprintf 'last error\\n' >&2\n");
}

void TestPlatformStandIn::floodIsCutToItsTail()
{
    QFETCH(QByteArray, body);
    const QString script = writeScript(m_dir.filePath(QStringLiteral("flood.sh")), body);
    // Each yes line is 17 bytes, and 2992000 is exactly 176000 of them, so head stops on a line
    // end. The kept 4096-byte tail therefore ends with a whole pattern line and then the last
    // line.
    const platform::ProgramRun run = platform::runProgram(script.toStdWString(), {}, 20000, 4096);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output.size(), std::size_t(4096));
    QCOMPARE(run.errors.size(), std::size_t(4096));
    QVERIFY(run.outputCut);
    QVERIFY(run.errorsCut);
    const QByteArray output = QByteArray::fromStdString(run.output);
    const QByteArray errors = QByteArray::fromStdString(run.errors);
    QVERIFY(output.endsWith("fedcba9876543210\nlast output\n"));
    QVERIFY(errors.endsWith("0123456789abcdef\nlast error\n"));
    // Neither tail holds the other stream's pattern, so the streams were never mixed.
    QVERIFY(!output.contains("0123"));
    QVERIFY(!errors.contains("fedc"));
}

void TestPlatformStandIn::timeOutKillsTheProgramAndWhatItStarted()
{
    // The script writes its own pid and its child's pid before printing "started", so seeing
    // "started" in the output means both files exist.
    const QString pids = m_dir.filePath(QStringLiteral("pids"));
    const QString script = writeScript(
        m_dir.filePath(QStringLiteral("slow.sh")),
        "sleep 30 &\necho $! > '" + pids.toUtf8() + ".child'\necho $$ > '" + pids.toUtf8()
            + "'\necho started\nwait\n");
    QElapsedTimer clock;
    clock.start();
    // 300 ms is far less than the 30 s sleep, so only the time limit can end the run.
    const platform::ProgramRun run = platform::runProgram(script.toStdWString(), {}, 300, 1024);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(run.started);
    QVERIFY(!run.finished);
    QCOMPARE(QByteArray::fromStdString(run.output), QByteArray("started\n"));
    const QByteArray shell = readAll(pids);
    const QByteArray child = readAll(pids + QStringLiteral(".child"));
    QVERIFY(!shell.isEmpty());
    QVERIFY(!child.isEmpty());
    // The shell must be gone as soon as runProgram returns; a zombie counts as gone. The
    // background sleep gets up to 5 s to end, which shows the ending reached what the script
    // started.
    QVERIFY(!running(shell));
    QTRY_VERIFY_WITH_TIMEOUT(!running(child), 5000);
}

void TestPlatformStandIn::aChildLeftBehindDoesNotHoldTheRun()
{
    // The background sleep keeps the output pipe open after the script has
    // ended; the run ends with the script all the same.
    const QString script = writeScript(m_dir.filePath(QStringLiteral("leaves.sh")),
                                       "sleep 3 &\necho done\nexit 3\n");
    QElapsedTimer clock;
    clock.start();
    const platform::ProgramRun run = platform::runProgram(script.toStdWString(), {}, 10000, 1024);
    // This limit is well under the 3 s the background sleep holds the pipe, so the run ended with
    // the script rather than with the pipe.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(QByteArray::fromStdString(run.output), QByteArray("done\n"));
}

QTEST_GUILESS_MAIN(TestPlatformStandIn)
#include "tst_platformstandin.moc"
