#pragma once

#include <QLineEdit>
#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// Modal pieces that the dialogs share.
namespace modal {

// Runs a heap-allocated box and deletes it. The box is guarded: its parent
// can be deleted while the box runs its event loop (a language switch, a
// disconnection), and a box on the stack would then be deleted twice.
// Returns the box's result, or -1 when it went with its parent.
int runBox(QMessageBox *box);

// A box with one OK button.
void showBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text);
// The same box, window-modal but not waited on: the caller goes on at once,
// and the box deletes itself when answered (or goes with its parent).
void openBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text);

// A question whose default is No, for a step that cannot be taken back.
// True only for Yes; false also when the box went with its parent.
bool askYesNo(QWidget *parent, const QString &title, const QString &text);

// File choice. Normally the platform's file dialogs; tests and the demo put
// a chooser of their own in their place, so that nothing waits on a native
// dialog. An empty name means the operator chose nothing.
enum class FileMode { Open, Save };
using FileChooser = std::function<QString(FileMode mode, const QString &caption,
                                          const QString &filter)>;
void setFileChooser(FileChooser chooser); // empty: the platform's dialogs again
QString openFileName(QWidget *parent, const QString &caption, const QString &filter);
QString saveFileName(QWidget *parent, const QString &caption, const QString &filter);

// One line of text from the operator. Normally the platform's input dialog;
// tests and the demo answer in its place, as for the file choice. `ok` tells
// a cancel from an empty answer.
using TextAsker = std::function<QString(const QString &title, const QString &label,
                                        QLineEdit::EchoMode echo, bool *ok)>;
void setTextAsker(TextAsker asker); // empty: the platform's dialog again
QString askText(QWidget *parent, const QString &title, const QString &label,
                QLineEdit::EchoMode echo, bool *ok);

} // namespace modal
