// Composes the updater script from three random paths and reads it back as
// cmd and PowerShell would: whatever the names, the script is the fixed list
// of commands, and each path reaches its command exactly as given. A path
// that cannot be carried is refused, never written.
#include "core/update/updaterscript.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The script cannot carry a double quote or a control character.
bool carriable(const QString &path)
{
    return std::none_of(path.begin(), path.end(), [](QChar c) {
        return c == QLatin1Char('"') || c.category() == QChar::Other_Control;
    });
}

// cmd within double quotes: "%%" is one "%", a lone "%" would start a
// variable, and a double quote would end the quoted text.
std::optional<QString> fromCmd(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('"'))
            return std::nullopt;
        if (text.at(i) == QLatin1Char('%')) {
            if (i + 1 >= text.size() || text.at(i + 1) != QLatin1Char('%'))
                return std::nullopt;
            ++i;
        }
        out += text.at(i);
    }
    return out;
}

bool isSingleQuote(QChar c)
{
    return c == QLatin1Char('\'') || c == QChar(0x2018) || c == QChar(0x2019)
        || c == QChar(0x201A) || c == QChar(0x201B);
}

// A PowerShell single-quoted string starting at `at` (just after its
// opening quote): its value, and where its closing quote stands.
std::optional<std::pair<QString, qsizetype>> singleQuoted(const QString &text, qsizetype at)
{
    QString value;
    for (qsizetype i = at; i < text.size(); ++i) {
        if (!isSingleQuote(text.at(i))) {
            value += text.at(i);
            continue;
        }
        if (i + 1 < text.size() && isSingleQuote(text.at(i + 1))) {
            value += text.at(i + 1);
            ++i;
            continue;
        }
        return std::make_pair(value, i);
    }
    return std::nullopt;
}

// `line` is `prefix`, a cmd-quoted field and `suffix`; the field as cmd reads it.
std::optional<QString> field(const QString &line, const QString &prefix, const QString &suffix)
{
    if (!line.startsWith(prefix) || !line.endsWith(suffix)
        || line.size() < prefix.size() + suffix.size())
        return std::nullopt;
    return fromCmd(line.mid(prefix.size(), line.size() - prefix.size() - suffix.size()));
}

void checkExtractLine(const QString &line, const QString &package, const QString &appDir)
{
    const QString head = QStringLiteral("powershell -Command \"Expand-Archive ");
    const QString tail = QStringLiteral("\"");
    const std::optional<QString> command = field(line, head, tail);
    check(command.has_value());
    const bool wild = package.contains(QLatin1Char('[')) || package.contains(QLatin1Char(']'));
    const QString path = wild ? QStringLiteral("-LiteralPath '") : QStringLiteral("-Path '");
    check(command->startsWith(path));
    const auto source = singleQuoted(*command, path.size());
    check(source && source->first == package);
    const QString middle = QStringLiteral("' -DestinationPath '");
    check(command->mid(source->second, middle.size()) == middle);
    const auto target = singleQuoted(*command, source->second + middle.size());
    check(target && target->first == appDir);
    check(command->mid(target->second) == QLatin1String("' -Force"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList parts = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size))
                                  .split(QChar(0));
    const updaterscript::Paths paths{parts.value(0), parts.value(1), parts.value(2)};
    const std::optional<QString> script = updaterscript::compose(paths);
    const bool carried =
        carriable(paths.executable) && carriable(paths.package) && carriable(paths.appDir);
    check(script.has_value() == carried);
    if (!script)
        return 0;

    check(script->endsWith(QLatin1String("\r\n")));
    QStringList lines = script->split(QLatin1String("\r\n"));
    lines.removeLast();
    check(lines.size() == 28);
    const auto backslashed = [](QString path) { return path.replace(u'/', u'\\'); };
    const QString executable = backslashed(paths.executable);
    const QString package = backslashed(paths.package);
    const QString appDir = backslashed(paths.appDir);
    const QString name = executable.split(QLatin1Char('\\')).constLast();

    const std::optional<QString> searched =
        field(lines.at(7), QStringLiteral("tasklist | find \""), QStringLiteral("\" >nul 2>&1"));
    check(searched == name);
    checkExtractLine(lines.at(14), package, appDir);
    check(field(lines.at(23), QStringLiteral("start \"\" \""), QStringLiteral("\"")) == executable);
    check(field(lines.at(26), QStringLiteral("del \""), QStringLiteral("\"")) == package);

    // Every other line is fixed text.
    const updaterscript::Paths plain{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    const QStringList fixed = updaterscript::compose(plain)->split(QLatin1String("\r\n"));
    for (int i = 0; i < lines.size(); ++i) {
        if (i != 7 && i != 14 && i != 23 && i != 26)
            check(lines.at(i) == fixed.at(i));
    }
    return 0;
}
