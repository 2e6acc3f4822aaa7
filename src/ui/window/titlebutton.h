#pragma once

#include <QPushButton>

// A window button of the custom title bar. It paints its glyph itself, in
// the colours of the theme current at each paint.
class TitleButton : public QPushButton
{
    Q_OBJECT

public:
    enum Kind { Minimize = 0, Maximize = 1, Close = 2 };

    explicit TitleButton(int kind, QWidget *parent = nullptr);

    int kind() const { return m_kind; }
    bool isHovered() const { return m_hovered; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_kind;
    bool m_hovered = false;
};
