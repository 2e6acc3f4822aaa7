#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

class QTextStream;

// How the command line shows its work: text for a person, JSON lines for a
// script. The formatting rules are plain functions; the board only keeps
// the lines of a terminal in place.
namespace flashreport {

// "[#########-----------]  45%  Transferring" for a bar `width` wide.
QString progressLine(const QString &device, const QString &phase, int percent, int width = 30);

// A table with a header row, columns padded to their widest cell.
QString table(const QStringList &header, const QList<QStringList> &rows);

// One compact JSON object and a line end.
QString jsonLine(const QJsonObject &object);

// "key=value key=value" and a line end, for a person who reads it and a
// script that splits it: an empty value shows as "-", one with blanks,
// quotes or "=" is quoted (a quote or backslash in it escaped by a
// backslash), and a line end within a value becomes a blank.
QString fieldLine(const QList<std::pair<QString, QString>> &fields);

// Every device's progress. On a terminal each device has one line, rewritten
// in place; elsewhere a line is written when a device's step changes; with
// JSON one object per change.
class ProgressBoard
{
public:
    enum class Style { Terminal, Lines, Json };

    ProgressBoard(QTextStream &out, Style style);

    int add(const QString &device, const QString &port);
    void update(int index, const QString &phase, int percent);

private:
    struct Row
    {
        QString device;
        QString port;
        QString phase;
        int percent = -1;
    };

    void redraw();

    QTextStream &m_out;
    Style m_style;
    QList<Row> m_rows;
    bool m_drawn = false;
};

} // namespace flashreport
