/*
 * Draws a flat 46×32 title-bar button that paints its own background and glyph by kind: a line, a
 * square or a cross. enterEvent and leaveEvent set a hover flag and ask for a repaint. paintEvent
 * reads that flag and the current theme on every paint to choose the colours, and the close kind
 * gets its own hover background with a white glyph.
 */
#include "ui/window/titlebutton.h"

#include "ui/theme/theme.h"

#include <QPainter>

TitleButton::TitleButton(int kind, QWidget *parent)
    : QPushButton(parent)
    , m_kind(kind)
{
    setFixedSize(46, 32);
    setFlat(true);
}

void TitleButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void TitleButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

void TitleButton::paintEvent(QPaintEvent *)
{
    // Asked on every paint, so the glyphs follow the system scheme live.
    const bool dark = isDarkTheme();
    const bool closing = m_kind == Close;

    QColor background(Qt::transparent);
    if (m_hovered)
        background = QColor(closing ? "#e81123" : dark ? "#3d3d3d" : "#e0e2e6");
    const QColor glyph(closing && m_hovered ? "#ffffff" : dark ? "#cccccc" : "#555555");

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), background);
    painter.setPen(QPen(glyph, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));

    // Glyphs are centred: the line is 12 px long, the square 12 px a side and the cross 10 px
    // across.
    const QPoint c(width() / 2, height() / 2);
    switch (m_kind) {
    case Minimize:
        painter.drawLine(c + QPoint(-6, 0), c + QPoint(6, 0));
        break;
    case Maximize:
        painter.drawLine(c + QPoint(-6, -6), c + QPoint(6, -6));
        painter.drawLine(c + QPoint(6, -6), c + QPoint(6, 6));
        painter.drawLine(c + QPoint(6, 6), c + QPoint(-6, 6));
        painter.drawLine(c + QPoint(-6, 6), c + QPoint(-6, -6));
        break;
    case Close:
        painter.drawLine(c + QPoint(-5, -5), c + QPoint(5, 5));
        painter.drawLine(c + QPoint(5, -5), c + QPoint(-5, 5));
        break;
    // Any other kind paints only the background.
    default:
        break;
    }
}
