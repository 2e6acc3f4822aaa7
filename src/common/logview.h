#pragma once

#include <QColor>
#include <QString>

class QTextEdit;

// Appends to an operator's log, the main window's or a dialog's: a new
// paragraph when asked (never before the first), "[hh:mm:ss]: " when both a
// new line and a time stamp are asked, then the text in the given colour (an
// invalid colour keeps the log's own) and weight.
//
// A log keeps its most recent MaxLogParagraphs paragraphs; older ones are
// dropped from the top, so that a station logging for days keeps a steady
// cost per line and steady memory (and no undo history grows beside it).
inline constexpr int MaxLogParagraphs = 20000;
void appendLogText(QTextEdit *log, const QString &text, const QColor &color, bool bold,
                   bool newLine, bool timestamp);
