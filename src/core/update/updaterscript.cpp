/*
 * Builds the Windows batch text that finishes a self-update from three paths. compose refuses any
 * path that cannot be quoted and turns slashes into backslashes. It then places each path in a
 * fixed list of lines, using the escape helpers that fit its context: forCmd alone inside cmd
 * double quotes, and forPowerShellQuote then forCmd inside PowerShell single quotes that sit
 * within a cmd command line. Percent doubling comes last because cmd reads the line before
 * PowerShell does.
 */
#include "core/update/updaterscript.h"

#include <QStringList>

namespace updaterscript {

namespace {

// A double quote would end the cmd quoting around a path, and nothing here escapes one, so such a
// path is refused rather than written.
bool quotable(const QString &path)
{
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString windowsPath(QString path)
{
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// Inside a batch file "%" starts a variable even between double quotes.
QString forCmd(QString text)
{
    return text.replace(QLatin1Char('%'), QLatin1String("%%"));
}

// PowerShell ends a single-quoted string at any of its single-quote forms;
// doubling one keeps it.
QString forPowerShellQuote(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        out += c;
        if (c == QLatin1Char('\'') || c == QChar(0x2018) || c == QChar(0x2019)
            || c == QChar(0x201A) || c == QChar(0x201B)) {
            out += c;
        }
    }
    return out;
}

// -Path reads "[" and "]" as a wildcard set.
QString pathParameter(const QString &path)
{
    const bool wild = path.contains(QLatin1Char('[')) || path.contains(QLatin1Char(']'));
    // Example: after windowsPath, "C:/a[1]/p.zip" gives -LiteralPath 'C:\a[1]\p.zip', and a name
    // holding "50%" is written with "50%%", so cmd hands PowerShell a single "%".
    return (wild ? QStringLiteral("-LiteralPath '") : QStringLiteral("-Path '"))
        + forCmd(forPowerShellQuote(path)) + QLatin1Char('\'');
}

} // namespace

std::optional<QString> compose(const Paths &paths)
{
    if (!quotable(paths.executable) || !quotable(paths.package) || !quotable(paths.appDir))
        return std::nullopt;
    const QString executable = windowsPath(paths.executable);
    const QString package = windowsPath(paths.package);
    const QString appDir = windowsPath(paths.appDir);
    // tasklist lists bare file names, so the wait loop matches on this: "C:\app\tool.exe" gives
    // "tool.exe".
    const QString executableName = executable.split(QLatin1Char('\\')).constLast();

    const QStringList lines{
        QString(),
        QStringLiteral("@echo off"),
        QStringLiteral("chcp 65001 >nul"),
        QStringLiteral("title K715 UpperComputer Updater"),
        QString(),
        QStringLiteral("echo Waiting for application to exit..."),
        QStringLiteral(":wait"),
        QStringLiteral("tasklist | find \"%1\" >nul 2>&1").arg(forCmd(executableName)),
        QStringLiteral("if %errorlevel% equ 0 ("),
        QStringLiteral("    timeout /t 1 /nobreak >nul"),
        QStringLiteral("    goto wait"),
        QStringLiteral(")"),
        QString(),
        QStringLiteral("echo Extracting update package..."),
        QStringLiteral("powershell -Command \"Expand-Archive %1 -DestinationPath '%2' -Force\"")
            .arg(pathParameter(package), forCmd(forPowerShellQuote(appDir))),
        QString(),
        QStringLiteral("if %errorlevel% neq 0 ("),
        QStringLiteral("    echo Extract failed: %errorlevel%"),
        QStringLiteral("    pause"),
        QStringLiteral("    exit /b 1"),
        QStringLiteral(")"),
        QString(),
        QStringLiteral("echo Starting application..."),
        QStringLiteral("start \"\" \"%1\"").arg(forCmd(executable)),
        QString(),
        QStringLiteral("echo Cleaning up..."),
        QStringLiteral("del \"%1\"").arg(forCmd(package)),
        QStringLiteral("del \"%~f0\""),
    };
    // The extra CR LF ends the last command's line too; the leading empty entry makes the text
    // begin with a blank line.
    return lines.join(QLatin1String("\r\n")) + QLatin1String("\r\n");
}

} // namespace updaterscript
