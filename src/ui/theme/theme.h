#pragma once

#include <QString>

#include <optional>

class QColor;
class QWidget;

// The application's two looks. Nothing is cached: every caller asks anew,
// so custom painting follows a change of the system colour scheme while
// style sheets keep the look they were built with.

// What the system says of its colour scheme, where Qt can tell (6.5 on).
enum class ColorScheme { Unknown, Light, Dark };

// The decision: a scheme the system reports wins; without one, a window
// colour of HSL lightness below 128 is dark.
bool darkThemeFor(ColorScheme scheme, const QColor &window);

// The system's scheme, or the one put in its place; nothing gives the
// system's back. Tests and the demo choose the look with it, whatever the
// machine they run on reports.
ColorScheme colorScheme();
void overrideColorScheme(std::optional<ColorScheme> scheme);

// True for the dark look: darkThemeFor() on the current scheme and the
// application palette's window colour.
bool isDarkTheme();

// Style-sheet parts, in the variant of the current theme or of the one given.
QString dialogStyle();
QString buttonStyle();
QString groupBoxStyle();
QString lineEditStyle();
QString comboBoxStyle();
QString listWidgetStyle();

QString dialogStyle(bool dark);
QString buttonStyle(bool dark);
QString groupBoxStyle(bool dark);
QString lineEditStyle(bool dark);
QString comboBoxStyle(bool dark);
QString listWidgetStyle(bool dark);
QString scrollBarStyle(bool dark);

// The assembled sheets.
QString dialogStyleSheet(bool dark);
QString mainWindowStyleSheet(bool dark);
QString titleBarStyleSheet(bool dark);

// Set the matching sheet once, in the current theme; null is ignored.
void applyDialogStyle(QWidget *dialog);
void applyMainWindowStyle(QWidget *window);
void applyTitleBarStyle(QWidget *titleBar);
