#include "core/serial/portaccess.h"

#ifdef Q_OS_LINUX
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString PortDenial::command() const
{
    return QStringLiteral("sudo usermod -aG %1 %2").arg(group, user);
}

QString PortDenial::remedy() const
{
    if (needsRule) {
        return tr("Permission denied on %1: no group may use it. Add the udev rule from the "
                  "README (%2), then run: %3, and log out and in again.")
            .arg(device, QString::fromLatin1(RuleFile), command());
    }
    return tr("Permission denied on %1: this account (%2) is not in the group %3. "
              "Run: %4, then log out and in again.")
        .arg(device, user, group, command());
}

#ifdef Q_OS_LINUX

namespace {

// The node a port name stands for, as QSerialPort opens it: "ttyUSB0" and
// "pts/3" below /dev, a path as it is.
QString devicePath(const QString &portName)
{
    const bool path = portName.startsWith(QLatin1Char('/'))
                      || portName.startsWith(QLatin1String("./"))
                      || portName.startsWith(QLatin1String("../"));
    return path ? portName : QLatin1String("/dev/") + portName;
}

// A name for usermod; the number where the system has none.
QString accountName(uid_t uid)
{
    const passwd *entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

QString groupName(gid_t gid)
{
    const group *entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

} // namespace

std::optional<PortDenial> portDenial(const QString &portName, QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::PermissionError)
        return std::nullopt;
    const QString device = devicePath(portName);
    const QByteArray path = QFile::encodeName(device);
    // A busy or locked port fails with the same error; only a node this
    // account may not read and write is a refusal.
    if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) == 0 || errno != EACCES)
        return std::nullopt;
    struct stat node;
    if (::stat(path.constData(), &node) != 0)
        return std::nullopt;

    const uid_t uid = ::geteuid();
    // Joining the node's group helps only when that group may read and
    // write it, the account is not its owner (whose bits come first), and
    // the group is not root's.
    constexpr mode_t groupReadWrite = S_IRGRP | S_IWGRP;
    const bool groupMay = (node.st_mode & groupReadWrite) == groupReadWrite && node.st_uid != uid
                          && node.st_gid != 0;

    PortDenial denial;
    denial.device = device;
    denial.user = accountName(uid);
    denial.group = groupMay ? groupName(node.st_gid) : QString::fromLatin1(PortDenial::RuleGroup);
    denial.needsRule = !groupMay;
    return denial;
}

#else

std::optional<PortDenial> portDenial(const QString &, QSerialPort::SerialPortError)
{
    return std::nullopt;
}

#endif
