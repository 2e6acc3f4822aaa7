/*
 * Sets the application's identity and finds or deletes the "debug" file beside the executable.
 */
#include "core/app/application.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace app {

void setIdentity()
{
    QCoreApplication::setApplicationName(QLatin1String(kApplicationName));
    QCoreApplication::setApplicationVersion(QLatin1String(kApplicationVersion));
}

QString debugFilePath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("debug"));
}

void removeDebugFile()
{
    const QString path = debugFilePath();
    // A missing file is not an error; nothing happens then.
    if (QFile::exists(path))
        QFile::remove(path);
}

} // namespace app
