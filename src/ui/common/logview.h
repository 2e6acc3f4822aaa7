#pragma once

#include <QColor>
#include <QString>

class QTextEdit;

// Appends to an operator's log, the main window's or a dialog's: a new
// paragraph when asked (never before the first), "[hh:mm:ss]: " when both a
// new line and a time stamp are asked, then the text in the given colour (an
// invalid colour keeps the log's own) and weight.
//
// A log keeps its most recent paragraphs, so that a station logging for days
// keeps a steady cost per line and steady memory. Once it holds
// MaxLogParagraphs + LogTrimParagraphs, the oldest LogTrimParagraphs go in
// one edit: the editor lays the whole document out again after every removal
// at the top, so dropping one paragraph per line would cost that each time.
inline constexpr int MaxLogParagraphs = 20000;
inline constexpr int LogTrimParagraphs = 1000;
void appendLogText(QTextEdit *log, const QString &text, const QColor &color, bool bold,
                   bool newLine, bool timestamp);
