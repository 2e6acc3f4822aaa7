// A port this account may not open, met for real: root gives the simulator's
// pty to an owner and group with a mode, and this same program, started
// again as nobody under setpriv, opens it and says what it got.

#include "core/serial/serialmanager.h"
#include "devicesimulator.h"
#include "flashoptions.h"
#include "flashrun.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set in the unprivileged run: the port to open, and with a serial number,
// run k715-flash's info on that port listed under it instead.
constexpr char kPortVariable[] = "K715_DENIED_PORT";
constexpr char kSerialVariable[] = "K715_DENIED_SERIAL";
constexpr int kRunMs = 30000;

// The unprivileged half: what the open gave, as one JSON line.
int reportOpen(const QString &port)
{
    QJsonObject result;
    const QString serial = qEnvironmentVariable(kSerialVariable);
    if (serial.isEmpty()) {
        SerialManager manager;
        result.insert("opened", manager.openPort(port, SerialManager::DeviceBaudRate));
        result.insert("error", int(manager.openError()));
        if (const auto &denial = manager.openDenial()) {
            result.insert("user", denial->user);
            result.insert("group", denial->group);
            result.insert("needsRule", denial->needsRule);
            result.insert("remedy", denial->remedy());
        }
    } else {
        SerialManager::setPortLister([port, serial] { return QList<PortEntry>{{port, serial}}; });
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        result.insert("status", flash::run({"info", "--port", port}, outStream, errStream, false));
        outStream.flush();
        errStream.flush();
        result.insert("output", out + err);
    }
    QTextStream(stdout) << QJsonDocument(result).toJson(QJsonDocument::Compact) << '\n';
    return 0;
}

gid_t groupId(const char *name)
{
    const group *entry = ::getgrnam(name);
    return entry ? entry->gr_gid : gid_t(-1);
}

} // namespace

class TestPortAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openSaysWhyAndWhatLetsIt_data();
    void openSaysWhyAndWhatLetsIt();
    void flashGivesTheRemedyAsNoDevice();

private:
    // Hands the pty to root and this group with this mode.
    bool givePty(const char *groupName, mode_t mode);
    // This program again, as nobody, on the simulator's port.
    QJsonObject runAsNobody(const QString &serial = QString());

    QTemporaryDir m_folder;
    QString m_program;
    DeviceSimulator *m_device = nullptr;
};

// Where nobody can reach it: the build tree may sit below a folder closed to
// other accounts, so the program runs from a copy in an open folder.
void TestPortAccess::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("Only root can hand a pty to another account and become nobody to open it.");
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty())
        QSKIP("setpriv (util-linux) is not installed.");
    if (groupId("tty") == gid_t(-1) || groupId("dialout") == gid_t(-1))
        QSKIP("The system has no tty or dialout group to give the pty to.");
    QVERIFY(m_folder.isValid());
    QVERIFY(QFile::setPermissions(m_folder.path(), QFile::ReadOwner | QFile::WriteOwner
                                                       | QFile::ExeOwner | QFile::ReadOther
                                                       | QFile::ExeOther));
    m_program = m_folder.filePath("portaccess");
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), m_program));
}

void TestPortAccess::init()
{
    m_device = new DeviceSimulator(this);
    QVERIFY(m_device->plug());
}

void TestPortAccess::cleanup()
{
    delete m_device;
    m_device = nullptr;
}

bool TestPortAccess::givePty(const char *groupName, mode_t mode)
{
    const QByteArray path = QFile::encodeName(m_device->portPath());
    return ::chown(path.constData(), 0, groupId(groupName)) == 0
           && ::chmod(path.constData(), mode) == 0;
}

QJsonObject TestPortAccess::runAsNobody(const QString &serial)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kPortVariable, m_device->portName());
    if (!serial.isEmpty())
        environment.insert(kSerialVariable, serial);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                              "--inh-caps=-all", m_program});
    if (!process.waitForFinished(kRunMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning().noquote() << process.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

void TestPortAccess::openSaysWhyAndWhatLetsIt_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("held"); // root has the port open already
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("joins"); // the group the remedy names; empty: no refusal
    QTest::addColumn<bool>("needsRule");

    QTest::newRow("open to all") << QByteArray("tty") << 0666 << false << int(QSerialPort::NoError)
                                 << "" << false;
    // Qt says PermissionError for a port in use as well, but nothing refused it.
    QTest::newRow("held by another program") << QByteArray("tty") << 0666 << true
                                             << int(QSerialPort::PermissionError) << "" << false;
    // The node's own group, whichever it is, not the usual one.
    QTest::newRow("its group may use it") << QByteArray("tty") << 0660 << false
                                          << int(QSerialPort::PermissionError) << "tty" << false;
    QTest::newRow("only its owner may") << QByteArray("tty") << 0600 << false
                                        << int(QSerialPort::PermissionError) << "dialout" << true;
    // Joining root's group is no remedy to offer.
    QTest::newRow("its group is root's") << QByteArray("root") << 0660 << false
                                         << int(QSerialPort::PermissionError) << "dialout" << true;
}

void TestPortAccess::openSaysWhyAndWhatLetsIt()
{
    QFETCH(QByteArray, group);
    QFETCH(int, mode);
    QFETCH(bool, held);
    QFETCH(int, error);
    QFETCH(QString, joins);
    QFETCH(bool, needsRule);

    QVERIFY(givePty(group.constData(), mode_t(mode)));
    SerialManager holder;
    if (held)
        QVERIFY(holder.openPort(m_device->portName(), SerialManager::DeviceBaudRate));

    const QJsonObject result = runAsNobody();
    QVERIFY2(!result.isEmpty(), "the run as nobody said nothing");
    QCOMPARE(result.value("opened").toBool(), error == QSerialPort::NoError);
    QCOMPARE(result.value("error").toInt(), error);
    QCOMPARE(result.value("group").toString(), joins);
    if (joins.isEmpty())
        return;
    QCOMPARE(result.value("user").toString(), QString("nobody"));
    QCOMPARE(result.value("needsRule").toBool(), needsRule);
    const QString remedy = result.value("remedy").toString();
    QVERIFY2(remedy.startsWith("Permission denied on " + m_device->portPath() + ": "),
             qPrintable(remedy));
    QVERIFY2(remedy.contains("sudo usermod -aG " + joins + " nobody"), qPrintable(remedy));
    QCOMPARE(remedy.contains(PortDenial::RuleFile), needsRule);
}

// k715-flash finds the device listed and cannot open it: the exit status is
// the one for no device, and the words say what to do.
void TestPortAccess::flashGivesTheRemedyAsNoDevice()
{
    QVERIFY(givePty("dialout", 0660));
    const QJsonObject result = runAsNobody(m_device->usbSerialNumber());
    QVERIFY2(!result.isEmpty(), "the run as nobody said nothing");
    QCOMPARE(result.value("status").toInt(), int(flash::ExitNoDevice));
    const QString output = result.value("output").toString();
    QVERIFY2(output.contains("Permission denied on " + m_device->portPath()
                             + ": this account (nobody) is not in the group dialout. Run: sudo "
                               "usermod -aG dialout nobody, then log out and in again."),
             qPrintable(output));
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QString port = qEnvironmentVariable(kPortVariable);
    if (!port.isEmpty())
        return reportOpen(port);
    TestPortAccess test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_portaccess.moc"
