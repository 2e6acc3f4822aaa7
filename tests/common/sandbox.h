#pragma once

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

// Keeps a test program's files apart from the user's and from other test
// programs running at the same time: downloads and scripts land in the given
// folder, and settings and data (the operations record among them) in Qt's
// test locations under it.
inline void keepFilesIn(const QTemporaryDir &folder)
{
    qputenv("TMPDIR", QFile::encodeName(folder.path()));
    qputenv("HOME", QFile::encodeName(folder.path()));
    for (const char *variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qunsetenv(variable);
    QStandardPaths::setTestModeEnabled(true);
}
