#pragma once

#include <QEvent>
#include <QPoint>
#include <QWidget>

class QIcon;
class QLabel;
class TitleButton;

// Whether an event on the "Update log" text opens the changelog: a release
// of any mouse button does, nothing else.
bool changelogActivatedBy(QEvent::Type type);

// The title strip of the frameless main window: icon, title, the changelog
// link and the three window buttons. The window is dragged by it and a
// double click toggles maximisation.
class CustomTitleBar : public QWidget
{
    Q_OBJECT

public:
    explicit CustomTitleBar(QWidget *parent = nullptr);

    void setTitle(const QString &text);
    void setIcon(const QIcon &icon);
    void retranslate();

signals:
    void changelogClicked();
    void minimizeClicked();
    void maximizeClicked();
    void closeClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QLabel *m_iconLabel;
    QLabel *titleLabel;
    QLabel *changelogLabel;
    TitleButton *m_minimizeButton;
    TitleButton *m_maximizeButton;
    TitleButton *m_closeButton;
    QPoint m_dragOffset;
};
