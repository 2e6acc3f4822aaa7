#include "common/logview.h"

#include <QBrush>
#include <QFont>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>

void appendLogText(QTextEdit *log, const QString &text, const QColor &color, bool bold,
                   bool newLine, bool timestamp)
{
    QTextCursor cursor = log->textCursor();
    cursor.movePosition(QTextCursor::End);
    if (newLine || timestamp) {
        if (!log->document()->isEmpty())
            cursor.insertBlock();
        if (newLine && timestamp) {
            cursor.insertText(QTime::currentTime().toString(QStringLiteral("[hh:mm:ss]: ")),
                              QTextCharFormat());
        }
    }
    QTextCharFormat format;
    if (color.isValid())
        format.setForeground(QBrush(color));
    if (bold)
        format.setFontWeight(QFont::Bold);
    cursor.insertText(text, format);
    log->setTextCursor(cursor);
}
