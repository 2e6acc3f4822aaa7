#pragma once

#include <QString>

class QWidget;

// The application's two looks. Nothing is cached: every caller asks anew,
// so custom painting follows a change of the system colour scheme while
// style sheets keep the look they were built with.

// True for the dark look: the system colour scheme where Qt reports one,
// otherwise the lightness of the application palette's window colour.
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

// The assembled sheets.
QString dialogStyleSheet(bool dark);
QString mainWindowStyleSheet(bool dark);
QString titleBarStyleSheet(bool dark);

// Set the matching sheet once, in the current theme; null is ignored.
void applyDialogStyle(QWidget *dialog);
void applyMainWindowStyle(QWidget *window);
void applyTitleBarStyle(QWidget *titleBar);
