#pragma once

#include <QColor>
#include <QPalette>

// A dark palette like the operating system's dark scheme, for showing and
// testing the dark theme where the system offers none.
inline QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor("#2d2d2d"));
    palette.setColor(QPalette::WindowText, QColor("#e0e0e0"));
    palette.setColor(QPalette::Base, QColor("#252525"));
    palette.setColor(QPalette::AlternateBase, QColor("#2d2d2d"));
    palette.setColor(QPalette::Text, QColor("#e0e0e0"));
    palette.setColor(QPalette::Button, QColor("#3d3d3d"));
    palette.setColor(QPalette::ButtonText, QColor("#e0e0e0"));
    palette.setColor(QPalette::Highlight, QColor("#4a6fa5"));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}
