/*
 * Appends formatted text to a log, capping its paragraph count on each call.
 */
#include "common/logview.h"

#include <QBrush>
#include <QFont>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTime>

void appendLogText(QTextEdit *log, const QString &text, const QColor &color, bool bold,
                   bool newLine, bool timestamp)
{
    QTextDocument *document = log->document();
    // Set only when it differs, so repeated calls do no work on the document.
    if (document->maximumBlockCount() != MaxLogParagraphs)
        document->setMaximumBlockCount(MaxLogParagraphs);
    QTextCursor cursor = log->textCursor();
    cursor.movePosition(QTextCursor::End);
    if (newLine || timestamp) {
        // An empty log starts at its first paragraph, with no blank line before it.
        if (!document->isEmpty())
            cursor.insertBlock();
        // A time stamp without a new line still opens a paragraph, but gets no stamp.
        if (newLine && timestamp) {
            // A plain format keeps the stamp out of the text's colour and weight.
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
    // Moves the widget's cursor to the end, after the inserted text.
    log->setTextCursor(cursor);
}
