#include "core/update/updaterscript.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <array>
#include <functional>

// The composed updater script, run by Wine's cmd.exe against a real folder
// tree in a Wine prefix, for ordinary and hostile folder names. The programs
// the script calls are stand-ins (standin.cpp) that record each call; the
// run must replace the installation in exactly the named folder, start the
// new program from exactly there, remove the package and the script, and
// run nothing else.
//
// Started by run.sh, which builds the stand-in, prepares the prefix and
// sets: K715_WINE and K715_WINESERVER (Wine's loader and server),
// WINEPREFIX, K715_WINE_STANDIN (the stand-in program), K715_WINE_WORK (a
// folder for the records).
class TestUpdaterWine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void script_data();
    void script();
    void nothingRanAfterwards();

private:
    QString m_wine;
    QString m_wineserver;
    QString m_driveC;
    QString m_standin;
    QString m_work;
    QSet<QString> m_wineOwn;                // what Wine keeps on C:, left alone
    QMap<QString, QByteArray> m_records;    // record file, its text after its row
};

namespace {

const QString kProgram = QStringLiteral("K715_UpperComputer.exe");
const QString kPackageName = QStringLiteral("K715_UpperComputer_update.zip");
const QString kScriptName = QStringLiteral("K715_UpperComputer_updater.bat");
const QString kStandins = QStringLiteral("C:\\standins");

quint32 crc32(const QByteArray &data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void put16(QByteArray &out, quint32 v)
{
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}

void put32(QByteArray &out, quint32 v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

using Entries = QList<QPair<QString, QByteArray>>;

// A zip archive with stored (uncompressed) entries, as PKZIP lays it out:
// local headers and data, the central directory, its end record.
QByteArray zipStored(const Entries &entries)
{
    QByteArray out;
    QByteArray central;
    for (const auto &[name, data] : entries) {
        const QByteArray utf8 = name.toUtf8();
        const quint32 offset = quint32(out.size());
        const quint32 crc = crc32(data);
        put32(out, 0x04034b50);
        put16(out, 10);     // version needed
        put16(out, 0x0800); // names in UTF-8
        put16(out, 0);      // stored
        put32(out, 0x00210000); // 1980-01-01 00:00
        put32(out, crc);
        put32(out, quint32(data.size()));
        put32(out, quint32(data.size()));
        put16(out, quint32(utf8.size()));
        put16(out, 0);
        out += utf8 + data;

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 10);
        put16(central, 0x0800);
        put16(central, 0);
        put32(central, 0x00210000);
        put32(central, crc);
        put32(central, quint32(data.size()));
        put32(central, quint32(data.size()));
        put16(central, quint32(utf8.size()));
        put32(central, 0); // extra and comment lengths
        put32(central, 0); // disk, internal attributes
        put32(central, 0); // external attributes
        put32(central, offset);
        central += utf8;
    }
    const quint32 centralOffset = quint32(out.size());
    out += central;
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, quint32(entries.size()));
    put16(out, quint32(entries.size()));
    put32(out, quint32(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Wine maps C: to the prefix's drive_c; every path here is below it.
QString unixPath(const QString &driveC, const QString &windowsPath)
{
    Q_ASSERT(windowsPath.startsWith(QLatin1String("C:\\")));
    return driveC + QLatin1Char('/') + windowsPath.mid(3).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Every file and folder on C: but Wine's own, with a digest of each file's
// bytes: what the run changed anywhere shows as a difference.
using Tree = QMap<QString, QByteArray>;

Tree snapshot(const QString &driveC, const QSet<QString> &skip)
{
    Tree tree;
    QDirIterator it(driveC, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(driveC).relativeFilePath(path);
        if (skip.contains(relative.section(QLatin1Char('/'), 0, 0)))
            continue;
        const QFileInfo info = it.fileInfo();
        tree.insert(relative, info.isDir() ? QByteArray("folder")
                                           : QCryptographicHash::hash(readFile(path),
                                                                      QCryptographicHash::Sha1)
                                                 .toHex());
    }
    return tree;
}

QString treeDifference(const Tree &expected, const Tree &actual)
{
    QStringList lines;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (!actual.contains(it.key()))
            lines << QStringLiteral("missing: ") + it.key();
        else if (actual.value(it.key()) != it.value())
            lines << QStringLiteral("other content: ") + it.key();
    }
    for (auto it = actual.cbegin(); it != actual.cend(); ++it) {
        if (!expected.contains(it.key()))
            lines << QStringLiteral("unexpected: ") + it.key();
    }
    return lines.join(QLatin1Char('\n'));
}

QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// The stand-in program with the tag it reports when started as the
// application.
QByteArray tagged(const QByteArray &standin, const char *tag)
{
    return standin + "\nK715TAG=" + tag + "\n";
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Whether a copy of the program still runs, the one the last row started
// included: under Wine each Windows process is a Linux one that shows its
// Windows command line.
bool programRunning()
{
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toInt() > 0
            && readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains(kProgram.toUtf8()))
            return true;
    }
    return false;
}

} // namespace

void TestUpdaterWine::initTestCase()
{
    const QByteArray prefix = qgetenv("WINEPREFIX");
    m_wine = qEnvironmentVariable("K715_WINE");
    m_wineserver = qEnvironmentVariable("K715_WINESERVER");
    m_standin = qEnvironmentVariable("K715_WINE_STANDIN");
    m_work = qEnvironmentVariable("K715_WINE_WORK");
    QVERIFY2(!prefix.isEmpty() && !m_wine.isEmpty() && !m_wineserver.isEmpty()
                 && !m_standin.isEmpty() && !m_work.isEmpty(),
             "run through tests/updaterwine/run.sh, which sets up Wine");
    m_driveC = QString::fromLocal8Bit(prefix) + QStringLiteral("/drive_c");
    QVERIFY2(QFileInfo(m_driveC).isDir(), "the Wine prefix has no drive C:");

    // What Wine put on C: when the prefix was made (listed by run.sh then).
    const QString own =
        QString::fromUtf8(readFile(QString::fromLocal8Bit(prefix) + QStringLiteral("/wine-own.txt")));
    for (const QString &name : own.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        m_wineOwn.insert(name);
    QVERIFY2(m_wineOwn.contains(QStringLiteral("windows")), "the prefix lists no folders of Wine's own");
    const QString standins = unixPath(m_driveC, kStandins);

    // The programs the script calls, first on its PATH (WINEPATH puts this
    // folder before Wine's own), and a trap for what a broken line would run.
    const QByteArray standin = readFile(m_standin);
    QVERIFY(!standin.isEmpty());
    for (const char *name : {"powershell.exe", "timeout.exe", "tasklist.exe", "trap.exe"})
        QVERIFY(writeFile(standins + QLatin1Char('/') + QLatin1String(name), standin));
    QDir(m_work).removeRecursively();
    QVERIFY(QDir().mkpath(m_work + QStringLiteral("/records")));
}

void TestUpdaterWine::script_data()
{
    QTest::addColumn<QString>("appDir");
    QTest::addColumn<QString>("tempDir");  // holds the package and the script
    QTest::addColumn<QStringList>("decoys"); // folders a broken line would reach instead
    QTest::addColumn<bool>("running");     // the old program still runs when the script starts

    const QString temp = QStringLiteral("C:\\Temp");
    QTest::newRow("ordinary") << "C:\\Apps\\Tool" << temp << QStringList() << true;
    QTest::newRow("blanks") << "C:\\Apps\\My Tools\\K715 Upper" << temp
                            << QStringList{"C:\\Apps\\My", "C:\\Apps\\My Tools\\K715"} << false;
    QTest::newRow("single quote")
        << "C:\\Apps\\O'Brien" << "C:\\Profiles\\O'Brien\\AppData\\Local\\Temp"
        << QStringList{"C:\\Apps\\O", "C:\\Profiles\\O"} << false;
    QTest::newRow("typographic quote")
        << QStringLiteral("C:\\Apps\\Bob’s Tools") << temp << QStringList{"C:\\Apps\\Bob"} << false;
    QTest::newRow("percent") << "C:\\Apps\\100%" << "C:\\Temp\\50% off"
                             << QStringList{"C:\\Apps\\100", "C:\\Temp\\50"} << false;
    QTest::newRow("variable") << "C:\\Apps\\%PATH%" << "C:\\Temp\\%TEMP%"
                              << QStringList{"C:\\Apps\\PATH", "C:\\Temp\\TEMP"} << false;
    QTest::newRow("ampersand") << "C:\\Apps\\a&trap&b" << "C:\\Temp\\t&trap&u"
                               << QStringList{"C:\\Apps\\a", "C:\\Temp\\t"} << false;
    QTest::newRow("caret") << "C:\\Apps\\b^c" << temp
                           << QStringList{"C:\\Apps\\b", "C:\\Apps\\bc"} << false;
    QTest::newRow("bang") << "C:\\Apps\\wow!" << "C:\\Temp\\!x!"
                          << QStringList{"C:\\Apps\\wow", "C:\\Temp\\x"} << false;
    QTest::newRow("parentheses") << "C:\\Apps\\Tools (x86)\\K715" << "C:\\Temp\\(1)"
                                 << QStringList{"C:\\Apps\\Tools"} << false;
    // With -Path, PowerShell would read "[v2]" as one character out of "v2"
    // and unpack C:\Tempv's package instead.
    QTest::newRow("brackets") << "C:\\Apps\\[v2]" << "C:\\Temp[v2]"
                              << QStringList{"C:\\Apps\\v", "C:\\Tempv"} << false;
    QTest::newRow("semicolon") << "C:\\Apps\\semi;colon" << "C:\\Temp\\a;b"
                               << QStringList{"C:\\Apps\\semi", "C:\\Temp\\a"} << false;
    QTest::newRow("comma, equals") << "C:\\Apps\\a,b=c" << "C:\\Temp\\x=y,z"
                                   << QStringList{"C:\\Apps\\a", "C:\\Temp\\x"} << false;
    QTest::newRow("chinese") << QStringLiteral("C:\\Apps\\上位机 工具")
                             << QStringLiteral("C:\\Temp\\更新")
                             << QStringList{QStringLiteral("C:\\Apps\\上位机")} << false;
    QTest::newRow("powershell statement")
        << "C:\\Apps\\x'; trap; 'y" << "C:\\Temp\\p'+(trap)+'q"
        << QStringList{"C:\\Apps\\x", "C:\\Temp\\p"} << false;
    QTest::newRow("all at once")
        << "C:\\Apps\\O'Brien & Sons 100% (x86) [v2]!^;b"
        << "C:\\Profiles\\O'Brien & Sons\\Temp [1] %OS%!"
        << QStringList{"C:\\Apps\\O", "C:\\Apps\\O'Brien", "C:\\Profiles\\O"} << true;
    QTest::newRow("double quote, refused") << "C:\\Apps\\say \"hi\"" << temp << QStringList() << false;
}

void TestUpdaterWine::script()
{
    QFETCH(QString, appDir);
    QFETCH(QString, tempDir);
    QFETCH(QStringList, decoys);
    QFETCH(bool, running);

    const QString package = tempDir + QLatin1Char('\\') + kPackageName;
    const QString executable = appDir + QLatin1Char('\\') + kProgram;
    const std::optional<QString> script = updaterscript::compose({executable, package, appDir});
    if (appDir.contains(QLatin1Char('"'))) {
        QVERIFY(!script);
        return;
    }
    QVERIFY(script);

    // A fresh tree: the installation, the package beside the script, and
    // decoys that look like both.
    for (const QString &name : QDir(m_driveC).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (!m_wineOwn.contains(name) && name != QLatin1String("standins"))
            QVERIFY(QDir(m_driveC + QLatin1Char('/') + name).removeRecursively());
    }
    const QByteArray standin = readFile(m_standin);
    const auto install = [&](const QString &dir, const char *tag) {
        const QString root = unixPath(m_driveC, dir);
        return writeFile(root + QLatin1Char('/') + kProgram, tagged(standin, tag))
            && writeFile(root + QStringLiteral("/data.txt"), QByteArray("old data ") + tag)
            && writeFile(root + QStringLiteral("/settings.ini"), "kept");
    };
    const Entries newFiles{{kProgram, tagged(standin, "new")},
                           {QStringLiteral("data.txt"), "new data"},
                           {QStringLiteral("translations/lang_zh_CN.qm"), "new catalogue"}};
    QVERIFY(install(appDir, "old"));
    QVERIFY(writeFile(unixPath(m_driveC, package), zipStored(newFiles)));
    QVERIFY(writeFile(unixPath(m_driveC, tempDir) + QLatin1Char('/') + kScriptName, script->toUtf8()));
    for (const QString &decoy : decoys) {
        QVERIFY(install(decoy, "decoy"));
        QVERIFY(writeFile(unixPath(m_driveC, decoy) + QLatin1Char('/') + kPackageName,
                          zipStored({{kProgram, tagged(standin, "decoy")}, {"data.txt", "decoy"}})));
    }

    // What the run may change: the installation's files, and the package
    // and the script gone.
    Tree expected = snapshot(m_driveC, m_wineOwn);
    const QString installed = QDir(m_driveC).relativeFilePath(unixPath(m_driveC, appDir));
    for (const auto &[name, data] : newFiles)
        expected.insert(installed + QLatin1Char('/') + name, digest(data));
    expected.insert(installed + QStringLiteral("/translations"), "folder");
    const QString tempRelative = QDir(m_driveC).relativeFilePath(unixPath(m_driveC, tempDir));
    expected.remove(tempRelative + QLatin1Char('/') + kPackageName);
    expected.remove(tempRelative + QLatin1Char('/') + kScriptName); // checked on its own below

    const QString recordPath =
        m_work + QStringLiteral("/records/%1.txt").arg(QTest::currentDataTag()).replace(' ', '-');
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPATH"), kStandins);
    env.insert(QStringLiteral("K715_WINE_RECORD"),
               QStringLiteral("Z:") + QString(recordPath).replace(QLatin1Char('/'), QLatin1Char('\\')));
    const auto records = [&] {
        return QString::fromUtf8(readFile(recordPath)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };

    // The application the script waits for: the old program, staying a
    // while; otherwise none at all.
    QVERIFY2(waitFor([] { return !programRunning(); }, 10000), "a program from before still runs");
    QProcess old;
    if (running) {
        old.setProcessEnvironment(env);
        old.start(m_wine, {unixPath(m_driveC, executable), QStringLiteral("--linger-ms"),
                           QStringLiteral("1500")});
        QVERIFY(waitFor([&] { return records().contains(QStringLiteral("running|old")); }, 60000));
    }

    QProcess cmd;
    cmd.setProcessEnvironment(env);
    cmd.setWorkingDirectory(unixPath(m_driveC, tempDir));
    cmd.setProcessChannelMode(QProcess::MergedChannels);
    cmd.setStandardInputFile(QProcess::nullDevice());
    cmd.start(m_wine, {QStringLiteral("cmd"), QStringLiteral("/c"), kScriptName});
    const bool finished = cmd.waitForFinished(60000);
    if (!finished)
        cmd.kill();
    const QString console = QString::fromUtf8(cmd.readAll());
    QVERIFY2(finished, qPrintable(console));

    // The new program was started detached: wait for its line, or for the
    // line that says why none will come.
    const QRegularExpression outcome(
        QStringLiteral("^(app|TRAP|powershell-failed|powershell-refused)\\|"));
    waitFor([&] { return !records().filter(outcome).isEmpty(); }, 10000);
    if (running) {
        QVERIFY(old.state() == QProcess::NotRunning || old.waitForFinished(30000));
        QCOMPARE(old.exitCode(), 0);
    }
    const QStringList calls = records();
    m_records.insert(recordPath, readFile(recordPath));
    const QString context = QStringLiteral("console:\n%1\nrecord:\n%2")
                                .arg(console, calls.join(QLatin1Char('\n')));
    QVERIFY2(!calls.filter(QRegularExpression(QStringLiteral("^(app|TRAP)\\|"))).isEmpty(),
             qPrintable(context));

    // The wait loop asked for the process list, and slept only while the
    // old program was still there.
    QStringList sequence;
    int listings = 0;
    int sleeps = 0;
    for (const QString &call : calls) {
        if (call == QLatin1String("tasklist"))
            ++listings;
        else if (call == QLatin1String("timeout|1"))
            ++sleeps;
        else
            sequence << call;
    }
    QVERIFY2(listings >= 1, qPrintable(context));
    QVERIFY2(running ? sleeps >= 1 : sleeps == 0, qPrintable(context));

    // PowerShell received exactly this package and folder and unpacked
    // that package there; then one program ran, and nothing else.
    QStringList want;
    if (running)
        want << QStringLiteral("running|old") << QStringLiteral("exit|old");
    const QString received = sequence.value(want.size());
    const QString parameter = received.section(QLatin1Char('|'), 1, 1);
    QVERIFY2(parameter == QLatin1String("-Path") || parameter == QLatin1String("-LiteralPath"),
             qPrintable(context));
    want << QStringLiteral("powershell|%1|%2|%3").arg(parameter, package, appDir)
         << QStringLiteral("extracted|%1|%2").arg(package, appDir);
    QCOMPARE(sequence.mid(0, want.size()), want);
    QCOMPARE(sequence.size(), want.size() + 1);

    // That program is the new one, started from exactly its folder, in the
    // script's working folder.
    QEXPECT_FAIL("semicolon",
                 "Wine's start.exe looks for a program named with its folder along that "
                 "folder split at ';' as if it were PATH, and runs C:\\Apps\\semi's copy",
                 Continue);
    QCOMPARE(sequence.constLast(), QStringLiteral("app|new|%1|%2").arg(executable, tempDir));

    // The files changed exactly as planned, and nowhere else.
    const QString scriptPath = unixPath(m_driveC, tempDir) + QLatin1Char('/') + kScriptName;
    Tree actual = snapshot(m_driveC, m_wineOwn);
    const bool scriptLeft = actual.remove(QDir(m_driveC).relativeFilePath(scriptPath)) > 0;
    const QString difference = treeDifference(expected, actual);
    QVERIFY2(difference.isEmpty(), qPrintable(difference + QLatin1Char('\n') + context));

    // The script removed itself.
    if (tempDir.contains(QLatin1Char('%'))) {
        QEXPECT_FAIL("", "Wine's cmd expands the path %~f0 gives once more (Windows expands a "
                         "line once), so del looks for another name and the script stays",
                     Continue);
    }
    QVERIFY2(!scriptLeft, qPrintable(context));
}

// A program a broken line started in the background could write after its
// row was checked: once every Wine process has ended, no record has grown.
void TestUpdaterWine::nothingRanAfterwards()
{
    QVERIFY(!m_records.isEmpty());
    QProcess server;
    server.start(m_wineserver, {QStringLiteral("-w")});
    QVERIFY(server.waitForFinished(60000));
    for (auto it = m_records.cbegin(); it != m_records.cend(); ++it)
        QCOMPARE(readFile(it.key()), it.value());
}

QTEST_GUILESS_MAIN(TestUpdaterWine)
#include "tst_updaterwine.moc"
