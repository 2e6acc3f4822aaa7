/*
 * Appends styled, optionally time-stamped paragraphs to a QTextEdit through one cursor edit, then
 * trims the document from the top once it has grown past its bound.
 */
#include "ui/common/logview.h"

#include <QBrush>
#include <QFont>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTime>

namespace {

void dropOldestParagraphs(QTextDocument *document)
{
    // Nothing is removed below 21000 paragraphs; at 21000 the first 1000 go, leaving 20000, so a
    // trim happens about once every 1000 lines.
    if (document->blockCount() < MaxLogParagraphs + LogTrimParagraphs)
        return;
    QTextCursor cursor(document);
    // The cursor starts at position 0, so the selection runs from the start to the start of block
    // 1000, covering blocks 0 to 999.
    cursor.setPosition(document->findBlockByNumber(LogTrimParagraphs).position(),
                       QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

} // namespace

void appendLogText(QTextEdit *log, const QString &text, const QColor &color, bool bold,
                   bool newLine, bool timestamp)
{
    QTextDocument *document = log->document();
    // A log is never undone; the history would grow with every line.
    document->setUndoRedoEnabled(false);
    QTextCursor cursor = log->textCursor();
    cursor.movePosition(QTextCursor::End);
    // One edit, so the editor lays the new paragraph out once.
    cursor.beginEditBlock();
    if (newLine || timestamp) {
        // The first text goes into the document's existing empty paragraph, so the log never
        // starts with a blank line.
        if (!document->isEmpty())
            cursor.insertBlock();
        // The time stamp is written only when a new line is also asked; a time stamp alone just
        // starts a paragraph.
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
    cursor.endEditBlock();
    log->setTextCursor(cursor);
    // Trimming runs after the edit block has closed, as a separate removal.
    dropOldestParagraphs(document);
}
