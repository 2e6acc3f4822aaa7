#pragma once

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// What a message box showed.
struct SeenBox
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QStringList buttons; // sorted
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers every message box that comes up and records what it showed: OK
// where that is the only choice, otherwise the next queued answer (No when
// nothing is queued). Polls, because the boxes run their own event loops.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(QList<QMessageBox::StandardButton> answers = {})
        : m_answers(std::move(answers))
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::poll);
        m_timer.start(10);
    }

    QList<SeenBox> seen;
    // The answers to the next boxes that ask, in order.
    QList<QMessageBox::StandardButton> &answers() { return m_answers; }
    // Runs before the box is answered; it may delete the box.
    std::function<void(QMessageBox *)> onBox;

    const SeenBox *find(const QString &title) const
    {
        for (const SeenBox &box : seen) {
            if (box.title == title)
                return &box;
        }
        return nullptr;
    }

    static bool anyBoxVisible()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox *>(widget) && widget->isVisible())
                return true;
        }
        return false;
    }

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        SeenBox record;
        record.icon = box->icon();
        record.title = box->windowTitle();
        record.text = box->text();
        for (QAbstractButton *button : box->buttons())
            record.buttons << button->text();
        record.buttons.sort();
        if (box->defaultButton())
            record.defaultButton = box->standardButton(box->defaultButton());
        seen << record;
        QPointer<QMessageBox> guard(box);
        if (onBox)
            onBox(box);
        if (!guard)
            return;

        QAbstractButton *choice = box->button(QMessageBox::Ok);
        if (!choice) {
            const QMessageBox::StandardButton answer = m_answers.isEmpty() ? QMessageBox::No : m_answers.takeFirst();
            choice = box->button(answer);
        }
        if (choice)
            choice->click();
        else
            box->reject();
    }

    QList<QMessageBox::StandardButton> m_answers;
    QTimer m_timer;
};
