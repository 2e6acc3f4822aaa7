/*
 * Decides this run's debug flags from a marker file inside the ".temp" folder beside the
 * executable, and destroys that marker when the run ends. initDebugMode hides the folder, sets the
 * log flag if the marker exists, and sets the mode flag only when the marker's content deciphers
 * to the running version. cleanupDebugMode clears both flags whatever the marker held.
 */
#include "core/app/debugmarker.h"

#include "core/common/debugflags.h"
#include "core/crypto/aes.h"
#include "core/platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {

// Key passed to aesDecryptBase64 for the marker's content.
constexpr char kMarkerKey[] = "Hn3Zp8Qw5Ej1Uc6Y";

} // namespace

QString tempDirPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(".temp"));
}

QString debugMarkerPath()
{
    return QDir(tempDirPath()).filePath(QStringLiteral(".debug"));
}

void initDebugMode()
{
    const QString temp = tempDirPath();
    // The folder is hidden only when it exists.
    if (QFileInfo::exists(temp))
        platform::hidePath(QDir::toNativeSeparators(temp).toStdWString());

    const QString marker = debugMarkerPath();
    if (!QFileInfo(marker).isFile())
        return;
    // The marker's presence alone enables logging, even if it cannot be read or deciphered.
    debugLogEnabled = true;

    QFile file(marker);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    file.close();

    const QByteArray plain = aesDecryptBase64(kMarkerKey, text);
    // An empty result is taken as a content that did not decipher.
    if (plain.isEmpty())
        return;
    // Trimmed and compared without regard to case.
    if (QString::fromUtf8(plain).trimmed().compare(QCoreApplication::applicationVersion(),
                                                   Qt::CaseInsensitive) == 0) {
        debugModeEnabled = true;
    }
}

void cleanupDebugMode()
{
    const QString marker = debugMarkerPath();
    if (QFileInfo(marker).isFile()) {
        // Emptied first, so that nothing of it survives a failed delete.
        QFile file(marker);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.close();
        QFile::remove(marker);
    }
    debugLogEnabled = false;
    debugModeEnabled = false;
}
