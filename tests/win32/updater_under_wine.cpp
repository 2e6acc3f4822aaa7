// The updater script, really run by Wine's cmd.exe, for folder names that
// try its quoting: single and typographic quotes, %, &, ^, !, blanks,
// brackets, parentheses, Chinese. A host program (Qt Core): it composes each
// script as the application does, lays out an installation, a package and
// the script inside the Wine prefix, runs the script and checks what came
// of it through the stand-ins that record every call (script_standin.cpp).
//
// Usage: updater_under_wine WINE PREFIX STANDIN_EXE

#include "update/updaterscript.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <cstdio>

namespace {

// Shared by every case; main turns a non-zero failure count into exit status 1, so one failed
// check anywhere fails the whole run.
int passed = 0;
int failed = 0;

// A pass is only counted, while a failure prints its description at once, so a case carries on
// after a failing check and reports every mismatch it finds rather than stopping at the first.
void check(bool ok, const QString &what)
{
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAIL: %s\n", qPrintable(what));
}

const QString kBase = QStringLiteral("k715-updater");

// One hostile folder name to try; an empty scriptFolder means the script goes into the case's own
// temp folder beside the package.
struct Case
{
    const char *name;
    QString folder; // the hostile part of every path
    bool linger;    // the application is still running when the script starts
    // Where the script lies when not beside the package: Wine's cmd expands
    // variables again inside what %~f0 gave (Windows makes one pass), so a
    // script in a folder holding "%" cannot be run here.
    QString scriptFolder = {};
};

// A file that cannot be opened reads as empty, so a record file that was never written reads as no
// calls at all.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// One entry per recorded call; SkipEmptyParts drops the empty piece after the final newline.
QStringList recordedLines(const QString &path)
{
    return QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class Runner
{
public:
    // A Windows path "C:/x" and the host path m_drive + "/x" name the same file, which run relies
    // on when it builds root and windowsRoot side by side.
    Runner(QString wine, QString prefix, QString standin)
        : m_wine(std::move(wine)), m_drive(std::move(prefix) + QStringLiteral("/drive_c")),
          m_standin(std::move(standin))
    {
    }

    bool prepare()
    {
        const QString bin = m_drive + '/' + kBase + QStringLiteral("/bin");
        QDir(m_drive + '/' + kBase).removeRecursively();
        if (!QDir().mkpath(bin))
            return false;
        for (const char *name : {"tasklist.exe", "timeout.exe", "powershell.exe", "K715_UpperComputer.exe"}) {
            if (!QFile::copy(m_standin, bin + '/' + QLatin1String(name)))
                return false;
        }
        return true;
    }

    void run(const Case &c)
    {
        std::printf("-- %s: %s\n", c.name, c.folder.toUtf8().constData());
        // windowsRoot is the path the script sees and root the host's view of the same folder;
        // both end in the case's folder name.
        const QString windowsRoot = QStringLiteral("C:/") + kBase + '/' + c.folder;
        const QString root = m_drive + '/' + kBase + '/' + c.folder;
        const QString record = m_drive + '/' + kBase + QStringLiteral("/record.txt");
        // Cleared before each case so that both the calls check and waitFor see only this case's
        // lines.
        QFile::remove(record);
        const bool laid = QDir().mkpath(root + QStringLiteral("/app"))
            && QDir().mkpath(root + QStringLiteral("/temp"))
            && QFile::copy(m_standin, root + QStringLiteral("/app/K715_UpperComputer.exe"))
            && writeFile(root + QStringLiteral("/app/keep.txt"), "installed file")
            && writeFile(root + QStringLiteral("/temp/keep.txt"), "another file")
            && writeFile(root + QStringLiteral("/temp/K715_UpperComputer_update.zip"), "PK\x05\x06 package");
        check(laid, QStringLiteral("%1: installation laid out").arg(c.name));

        const updaterscript::Paths paths{windowsRoot + QStringLiteral("/app/K715_UpperComputer.exe"),
                                         windowsRoot + QStringLiteral("/temp/K715_UpperComputer_update.zip"),
                                         windowsRoot + QStringLiteral("/app")};
        const std::optional<QString> script = updaterscript::compose(paths);
        check(script.has_value(), QStringLiteral("%1: script composed").arg(c.name));
        // The failure is already counted; with no script or no installation nothing further can be
        // checked.
        if (!script || !laid)
            return;
        const QString scriptFolder = c.scriptFolder.isEmpty()
            ? root + QStringLiteral("/temp")
            : m_drive + '/' + kBase + '/' + c.scriptFolder;
        QDir().mkpath(scriptFolder);
        const QString scriptPath = scriptFolder + QStringLiteral("/K715_UpperComputer_updater.bat");
        writeFile(scriptPath, script->toUtf8());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WINEPATH"), QStringLiteral("C:\\") + kBase + QStringLiteral("\\bin"));
        environment.insert(QStringLiteral("K715_RECORD"), QStringLiteral("C:\\") + kBase + QStringLiteral("\\record.txt"));

        QProcess lingering;
        // The lingering application is awaited until it has recorded itself, so the script's first
        // tasklist finds it running; it exits by itself after 3 s.
        if (c.linger) {
            lingering.setProcessEnvironment(environment);
            lingering.start(m_wine, {QStringLiteral("C:\\") + kBase + QStringLiteral("\\bin\\K715_UpperComputer.exe"),
                                     QStringLiteral("linger")});
            waitFor(record, QStringLiteral("linger"), 20000);
        }

        // Started from its own folder, by a plain name: %~f0 must still
        // name the script in full.
        QProcess cmd;
        cmd.setProcessEnvironment(environment);
        cmd.setWorkingDirectory(scriptFolder);
        cmd.start(m_wine, {QStringLiteral("cmd"), QStringLiteral("/c"),
                           QStringLiteral("K715_UpperComputer_updater.bat")});
        cmd.closeWriteChannel(); // a "pause" after a failure returns at once
        // Bounded at 60 s; on a hang the process is killed and reaped so its output can still be
        // read and the check count stays meaningful.
        const bool ended = cmd.waitForFinished(60000);
        check(ended, QStringLiteral("%1: script ended").arg(c.name));
        if (!ended) {
            cmd.kill();
            cmd.waitForFinished();
        }
        const QByteArray out = cmd.readAllStandardOutput();
        const QByteArray err = cmd.readAllStandardError();
        // The started application records itself a moment later.
        const bool started = waitFor(record, QStringLiteral("started|"), 20000);
        if (c.linger)
            lingering.waitForFinished(20000);

        check(cmd.exitCode() == 0, QStringLiteral("%1: exit code %2").arg(c.name).arg(cmd.exitCode()));
        check(out == "Waiting for application to exit...\r\nExtracting update package...\r\n"
                     "Starting application...\r\nCleaning up...\r\n",
              QStringLiteral("%1: the script said [%2]").arg(c.name, QString::fromUtf8(out)));
        check(err.isEmpty(), QStringLiteral("%1: nothing went wrong [%2]").arg(c.name, QString::fromUtf8(err)));

        const QString windowsApp = QString(paths.appDir).replace('/', '\\');
        const QString windowsZip = QString(paths.package).replace('/', '\\');
        const QString windowsExe = QString(paths.executable).replace('/', '\\');
        const bool brackets = c.folder.contains('[') || c.folder.contains(']');
        QStringList expected;
        // With a running application, the record opens with its own line, then one round of
        // tasklist and a one-second timeout, before the final tasklist that no longer finds it.
        if (c.linger)
            expected << QStringLiteral("linger") << QStringLiteral("tasklist")
                     << QStringLiteral("timeout|/t|1|/nobreak");
        expected << QStringLiteral("tasklist")
                 << QStringLiteral("expand|%1|%2|%3")
                        .arg(brackets ? QStringLiteral("-LiteralPath") : QStringLiteral("-Path"),
                             windowsZip, windowsApp)
                 << QStringLiteral("started|") + windowsExe;
        QStringList calls = recordedLines(record);
        // The wait loop may go round more than once.
        const QStringList twoRounds{QStringLiteral("tasklist"), QStringLiteral("timeout|/t|1|/nobreak"),
                                    QStringLiteral("tasklist"), QStringLiteral("timeout|/t|1|/nobreak")};
        // Extra wait rounds are collapsed: e.g. linger, tasklist, timeout, tasklist, timeout,
        // tasklist, expand, started is 8 lines against 6 expected; entries 1 to 4 form two rounds,
        // so entries 1 and 2 are dropped once, leaving the expected 6.
        while (c.linger && calls.size() > expected.size() && calls.mid(1, 4) == twoRounds)
            calls.remove(1, 2);
        check(calls == expected, QStringLiteral("%1: calls\n    %2\n  expected\n    %3")
                                     .arg(c.name, calls.join(QStringLiteral("\n    ")),
                                          expected.join(QStringLiteral("\n    "))));
        check(started, QStringLiteral("%1: the application was started").arg(c.name));
        check(readFile(root + QStringLiteral("/app/extracted.txt")) == windowsZip.toUtf8(),
              QStringLiteral("%1: unpacked into the installation").arg(c.name));
        check(!QFile::exists(root + QStringLiteral("/temp/K715_UpperComputer_update.zip")),
              QStringLiteral("%1: package deleted").arg(c.name));
        check(!QFile::exists(scriptPath), QStringLiteral("%1: script deleted itself").arg(c.name));
        check(QFile::exists(root + QStringLiteral("/temp/keep.txt"))
                  && QFile::exists(root + QStringLiteral("/app/keep.txt"))
                  && QFile::exists(root + QStringLiteral("/app/K715_UpperComputer.exe")),
              QStringLiteral("%1: nothing else deleted").arg(c.name));
        QStringList temp = QDir(root + QStringLiteral("/temp")).entryList(QDir::Files);
        QStringList installed = QDir(root + QStringLiteral("/app")).entryList(QDir::Files);
        // Sorted so the comparison does not depend on directory order; temp must hold only
        // keep.txt, and app exactly the executable, keep.txt and extracted.txt.
        temp.sort();
        installed.sort();
        check(temp == QStringList{QStringLiteral("keep.txt")}
                  && installed == QStringList{QStringLiteral("K715_UpperComputer.exe"),
                                              QStringLiteral("extracted.txt"), QStringLiteral("keep.txt")},
              QStringLiteral("%1: no stray files [%2] [%3]")
                  .arg(c.name, temp.join(','), installed.join(',')));
    }

private:
    // The whole record is reread every 50 ms until some line begins with start or ms milliseconds
    // pass; matching a prefix lets "started|" accept any path.
    static bool waitFor(const QString &record, const QString &start, int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            for (const QString &line : recordedLines(record)) {
                if (line.startsWith(start))
                    return true;
            }
            QThread::msleep(50);
        }
        return false;
    }

    QString m_wine;
    QString m_drive;
    QString m_standin;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Exit 2 for wrong usage, distinct from 1 for failed checks.
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: updater_under_wine WINE PREFIX STANDIN_EXE\n");
        return 2;
    }
    Runner runner(args.at(1), args.at(2), args.at(3));
    if (!runner.prepare()) {
        std::printf("FAIL: stand-ins could not be laid out\n");
        return 1;
    }
    // ASCII names only: Wine's cmd reads a batch file in the OEM code page
    // whatever "chcp 65001" says (without a console it refuses the change
    // outright), so Chinese or typographic quotes in a path cannot be
    // checked here.
    const Case cases[] = {
        {"ordinary", QStringLiteral("Program Files (x86)/K715"), false},
        {"single quote", QStringLiteral("Bob's Tools"), false},
        {"percent", QStringLiteral("100%PATH% and %~f0 %1 %%"), false, QStringLiteral("script")},
        {"ampersand, caret, bang", QStringLiteral("A&B ^C !D! & echo hacked"), false},
        {"brackets", QStringLiteral("[beta] tools [1]"), false},
        {"parentheses and semicolons", QStringLiteral("x) & (y; z) $(echo no)"), false},
        {"all at once, the application still running",
         QStringLiteral("O'Brien's [new] A&B^C!D (x) ';calc;'"), true},
    };
    // Cases run one after another against the same Runner and share the record file, so they must
    // not run concurrently.
    for (const Case &c : cases)
        runner.run(c);
    // The summary prints even when every check passed; the exit status alone tells the build which
    // way it went.
    std::printf("updater script under Wine: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
