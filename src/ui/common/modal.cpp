/*
 * Wraps message boxes, file choosers and text input. The file chooser and text asker are
 * function-local statics that the set functions replace; when they are empty, the Qt dialogs are
 * used. Blocking boxes go through runBox, which copes with a box deleted while it runs.
 */
#include "ui/common/modal.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QPointer>
#include <QPushButton>

namespace modal {

namespace {

FileChooser &chooser()
{
    // Created on first use and empty until setFileChooser gives it a function.
    static FileChooser instance;
    return instance;
}

TextAsker &asker()
{
    static TextAsker instance;
    return instance;
}

QString chooseFile(QWidget *parent, FileMode mode, const QString &caption, const QString &filter)
{
    // An empty chooser falls back to the Qt file dialogs with the given parent.
    if (chooser())
        return chooser()(mode, caption, filter);
    return mode == FileMode::Open
        ? QFileDialog::getOpenFileName(parent, caption, QString(), filter)
        : QFileDialog::getSaveFileName(parent, caption, QString(), filter);
}

} // namespace

int runBox(QMessageBox *box)
{
    QPointer<QMessageBox> guard(box);
    const int answer = box->exec();
    // The box was deleted during exec(), for example along with its parent, so it must not be
    // deleted again; -1 matches no button.
    if (!guard)
        return -1;
    delete box;
    return answer;
}

void showBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    runBox(new QMessageBox(icon, title, text, QMessageBox::Ok, parent));
}

// Returns at once without waiting for an answer; WA_DeleteOnClose frees the box when it is closed.
void openBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool askYesNo(QWidget *parent, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Question, title, text,
                                QMessageBox::Yes | QMessageBox::No, parent);
    box->button(QMessageBox::Yes)->setText(QCoreApplication::translate("modal", "Yes"));
    box->button(QMessageBox::No)->setText(QCoreApplication::translate("modal", "No"));
    // A box deleted while open returns -1, which is not Yes, so the answer is false, the same as
    // No.
    box->setDefaultButton(QMessageBox::No);
    return runBox(box) == QMessageBox::Yes;
}

void setFileChooser(FileChooser newChooser)
{
    chooser() = std::move(newChooser);
}

QString openFileName(QWidget *parent, const QString &caption, const QString &filter)
{
    return chooseFile(parent, FileMode::Open, caption, filter);
}

QString saveFileName(QWidget *parent, const QString &caption, const QString &filter)
{
    return chooseFile(parent, FileMode::Save, caption, filter);
}

void setTextAsker(TextAsker newAsker)
{
    asker() = std::move(newAsker);
}

QString askText(QWidget *parent, const QString &title, const QString &label,
                QLineEdit::EchoMode echo, bool *ok)
{
    bool answered = false;
    // An installed asker replaces QInputDialog and reports through answered in the same way.
    const QString text = asker() ? asker()(title, label, echo, &answered)
                                 : QInputDialog::getText(parent, title, label, echo, QString(),
                                                         &answered);
    if (ok)
        *ok = answered;
    // A cancelled prompt returns an empty string even if text was typed, and *ok is set only when
    // a pointer is given.
    return answered ? text : QString();
}

} // namespace modal
