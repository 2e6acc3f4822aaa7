#include "flashreport.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>

namespace flashreport {

QString progressLine(const QString &device, const QString &phase, int percent, int width)
{
    const int shown = std::clamp(percent, 0, 100);
    const int filled = shown * width / 100;
    return QStringLiteral("%1 [%2%3] %4%  %5")
        .arg(device, QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('-')))
        .arg(shown, 3)
        .arg(phase);
}

QString table(const QStringList &header, const QList<QStringList> &rows)
{
    QList<qsizetype> widths(header.size(), 0);
    const auto measure = [&widths](const QStringList &row) {
        for (qsizetype i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], row.at(i).size());
    };
    measure(header);
    for (const QStringList &row : rows)
        measure(row);
    const auto line = [&widths](const QStringList &row) {
        QString text;
        for (qsizetype i = 0; i < widths.size(); ++i)
            text += row.value(i).leftJustified(widths.at(i) + 2);
        // No trailing blanks, whichever cells are empty.
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text + QLatin1Char('\n');
    };
    QString text = line(header);
    for (const QStringList &row : rows)
        text += line(row);
    return text;
}

QString jsonLine(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))
        + QLatin1Char('\n');
}

QString fieldLine(const QList<std::pair<QString, QString>> &fields)
{
    static const QRegularExpression needsQuotes(QStringLiteral("[\\s\"=\\\\]"));
    QStringList parts;
    for (const auto &[key, raw] : fields) {
        QString value = raw;
        value.replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (value.isEmpty()) {
            value = QStringLiteral("-");
        } else if (value.contains(needsQuotes)) {
            value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
            value.replace(QLatin1Char('"'), QStringLiteral("\\\""));
            value = QLatin1Char('"') + value + QLatin1Char('"');
        }
        parts << key + QLatin1Char('=') + value;
    }
    return parts.join(QLatin1Char(' ')) + QLatin1Char('\n');
}

ProgressBoard::ProgressBoard(QTextStream &out, Style style)
    : m_out(out)
    , m_style(style)
{
}

int ProgressBoard::add(const QString &device, const QString &port)
{
    m_rows.append(Row{device, port, QString(), -1});
    return int(m_rows.size()) - 1;
}

void ProgressBoard::update(int index, const QString &phase, int percent)
{
    Row &row = m_rows[index];
    if (row.phase == phase && row.percent == percent)
        return;
    const bool newPhase = row.phase != phase;
    row.phase = phase;
    row.percent = percent;
    switch (m_style) {
    case Style::Terminal:
        redraw();
        break;
    case Style::Lines:
        if (newPhase)
            m_out << row.device << QLatin1String(": ") << phase << QLatin1Char('\n');
        break;
    case Style::Json:
        m_out << jsonLine({{QStringLiteral("device"), row.device},
                           {QStringLiteral("port"), row.port},
                           {QStringLiteral("phase"), phase},
                           {QStringLiteral("percent"), percent}});
        break;
    }
    m_out.flush();
}

void ProgressBoard::redraw()
{
    // Back to the first device's line, then every line anew.
    if (m_drawn)
        m_out << QStringLiteral("\x1b[%1A").arg(m_rows.size());
    m_drawn = true;
    for (const Row &row : m_rows) {
        m_out << QLatin1String("\r\x1b[2K")
              << progressLine(row.device, row.phase, std::max(row.percent, 0))
              << QLatin1Char('\n');
    }
}

} // namespace flashreport
