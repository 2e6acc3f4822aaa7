/*
 * Sets up a private PostgreSQL cluster for one test and gives its connection URL. The constructor
 * finds the server programs, hands the temporary folder to nobody when running as root, and runs
 * initdb. The caller then checks error(), calls start(), and connects through url(). The
 * destructor stops the server if start() succeeded. Every program runs through run(), which resets
 * m_error each time, so error() always describes the most recent step.
 */
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

// A PostgreSQL server of the test's own: a cluster made in a temporary
// folder, listening only on a Unix socket there, stopped and removed with
// the rig. PostgreSQL refuses to run as root, so under root it runs as
// `nobody`, through setpriv.
class PgServer
{
public:
    PgServer()
    {
        // An empty result means neither search in findBinaries found pg_ctl, so every later run()
        // would fail.
        m_bin = findBinaries();
        if (m_bin.isEmpty()) {
            m_error = "no PostgreSQL server programs (initdb, pg_ctl) here";
            return;
        }
        if (geteuid() == 0) {
            const passwd *nobody = getpwnam("nobody");
            if (!nobody) {
                m_error = "no account 'nobody' to run the server as";
                return;
            }
            m_uid = nobody->pw_uid;
            m_gid = nobody->pw_gid;
            // m_dir already exists here, because members are built before this body runs. The
            // folder must belong to nobody, or initdb running as nobody could not create the data
            // folder inside it.
            if (chown(QFile::encodeName(m_dir.path()).constData(), m_uid, m_gid) != 0) {
                m_error = "cannot hand the server's folder to nobody";
                return;
            }
        }
        const QString out = run("initdb", {"-D", dataPath(), "-U", "k715", "-A", "trust",
                                           "--no-sync", "-E", "UTF8", "--locale=C"});
        // run() cleared m_error before starting initdb, so a non-empty value here can only come
        // from initdb.
        if (!m_error.isEmpty())
            m_error = "initdb failed: " + out;
    }

    ~PgServer()
    {
        if (m_running)
            stop();
    }

    // Why there is no server; empty when there is one.
    QString error() const { return m_error; }

    bool start()
    {
        // With listen_addresses empty there is no TCP listener. -k puts the socket in the
        // temporary folder, and kPort only names the socket file. -w makes pg_ctl wait up to 30 s
        // for the server to be ready.
        const QString out = run("pg_ctl", {"-D", dataPath(), "-w", "-t", "30", "-l",
                                           m_dir.filePath("server.log"), "-o",
                                           QString("-k %1 -c listen_addresses='' -p %2 "
                                                   "-c fsync=off")
                                               .arg(m_dir.path())
                                               .arg(kPort),
                                           "start"});
        m_running = m_error.isEmpty();
        if (!m_running)
            m_error = "the server did not start: " + out;
        return m_running;
    }

    bool stop()
    {
        run("pg_ctl", {"-D", dataPath(), "-w", "-m", "fast", "stop"});
        m_running = false;
        // m_running is cleared even when pg_ctl fails, so the destructor never tries a second
        // stop.
        return m_error.isEmpty();
    }

    QString url(const QString &database = "postgres") const
    {
        // A host parameter that is a directory makes libpq use the Unix socket there. The user
        // k715 matches initdb's -U, and trust authentication needs no password.
        return QString("postgresql://k715@localhost:%1/%2?host=%3")
            .arg(kPort)
            .arg(database, m_dir.path());
    }

private:
    static constexpr int kPort = 5432;

    static QString findBinaries()
    {
        // This first looks for a PATH install, which counts only if initdb sits beside pg_ctl.
        const QString inPath = QStandardPaths::findExecutable("pg_ctl");
        if (!inPath.isEmpty()
            && QFileInfo::exists(QFileInfo(inPath).absolutePath() + "/initdb"))
            return QFileInfo(inPath).absolutePath();
        QDir versions("/usr/lib/postgresql");
        // Version folders are tried in descending name order, so "16" is tried before "15". The
        // first one that has pg_ctl wins.
        for (const QString &version : versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot,
                                                         QDir::Name | QDir::Reversed)) {
            const QString bin = versions.filePath(version + "/bin");
            if (QFileInfo::exists(bin + "/pg_ctl"))
                return bin;
        }
        return QString();
    }

    QString dataPath() const { return m_dir.filePath("data"); }

    // Runs one of the server's programs, as nobody when we are root; sets
    // the error when it fails, and returns what it said.
    QString run(const QString &program, const QStringList &arguments)
    {
        m_error.clear();
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LC_ALL", "C");
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(m_dir.path());
        const QString path = m_bin + "/" + program;
        // m_uid is set only in the root branch of the constructor. There, setpriv drops to
        // nobody's user and group and clears the supplementary groups before running the program.
        if (m_uid >= 0) {
            process.start("setpriv", QStringList{"--reuid", QString::number(m_uid), "--regid",
                                                 QString::number(m_gid), "--clear-groups", path}
                                         + arguments);
        } else {
            process.start(path, arguments);
        }
        // A timeout, a crash or a non-zero exit all count as failure. Either way, the merged
        // output is still returned so the caller can report it.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            m_error = program + " failed";
        }
        return QString::fromLocal8Bit(process.readAll());
    }

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_error;
    int m_uid = -1;
    int m_gid = -1;
    bool m_running = false;
};
