#pragma once

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

// Keeps a test program's files apart from the user's and from other test
// programs running at the same time: downloads and scripts land in the given
// folder, settings and data in Qt's test locations.
inline void keepFilesIn(const QTemporaryDir &folder)
{
    qputenv("TMPDIR", QFile::encodeName(folder.path()));
    QStandardPaths::setTestModeEnabled(true);
}
