#pragma once

#include <QColor>
#include <QString>

class QTextEdit;

// Appends to an operator's log, the main window's or a dialog's: a new
// paragraph when asked (never before the first), "[hh:mm:ss]: " when both a
// new line and a time stamp are asked, then the text in the given colour (an
// invalid colour keeps the log's own) and weight.
void appendLogText(QTextEdit *log, const QString &text, const QColor &color, bool bold,
                   bool newLine, bool timestamp);
