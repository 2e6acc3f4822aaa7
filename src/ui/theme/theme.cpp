/*
 * Builds Qt style sheets from tables of rules whose declarations name colours as @token. render()
 * turns a table into text and renderRule() turns one rule. substitute() replaces each token with
 * its dark or light value from kColours, and drops any declaration whose value is missing in that
 * look. The public functions join these pieces into the dialog, main-window and title-bar sheets,
 * some with only chosen rules. Whether the look is dark comes from isDarkTheme(): it reads the
 * system scheme or a process-wide override, and falls back to the palette's window colour.
 */
#include "ui/theme/theme.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QStringList>
#include <QStyleHints>
#include <QWidget>

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Both looks differ only in these values; rules name them as @token.
// A colour missing from one look drops the declarations that use it there.
struct Colour
{
    // The token is stored without the "@", so a rule's "@accent" matches "accent".
    const char *token;
    const char *dark;
    const char *light;
};

// Every @token used in the rule tables must appear here, because an unknown one stops the program
// in colourValue(). Values are inserted as plain text, which is why the chevron's resource path
// works inside url().
constexpr Colour kColours[] = {
    {"window", "#2d2d2d", "#f8f9fa"},
    {"text", "#e0e0e0", "#1a1a1a"},
    {"border", "#555555", "#b0b0b0"},
    {"dialogBorder", "#444444", "#c0c0c0"},
    {"button", "#3d3d3d", "#e8eaed"},
    {"buttonHover", "#4d4d4d", "#d0d4d9"},
    {"buttonPressed", "#555555", "#c8cdd3"},
    {"buttonHoverBorder", "#666666", "#909090"},
    {"disabledBackground", "#333333", "#f0f0f0"},
    {"disabledText", "#888888", "#999999"},
    {"disabledBorder", "#444444", "#d8d8d8"},
    {"accent", "#4a6fa5", "#4a90d9"},
    {"activeBorder", "#5a7fb5", "#3a80c9"},
    {"inactiveBackground", "#333333", "#d8d8da"},
    {"inactiveText", "#888888", "#999999"},
    {"inactiveBorder", "#444444", "#c8c8ca"},
    {"input", "#3a3a3a", "#ffffff"},
    {"listBackground", "#333333", "#ffffff"},
    {"itemHover", "#3d3d3d", "#e8f0fe"},
    {"focus", "#6aafdb", "#4a90d9"},
    {"dropDown", "#444444", "#ececec"},
    {"chevron", ":/icons/chevron_down_white.svg", ":/icons/chevron_down_dark.svg"},
    {"onAccent", "#ffffff", "#ffffff"},
    // The dark pop-up keeps the style's own selection text colour.
    {"popupSelectionText", nullptr, "#ffffff"},
    {"titleText", "#e0e0e0", "#1a1a1a"},
    {"link", "#6aafdb", "#4a90d9"},
    {"linkHover", "#8ac8f2", "#3a80c9"},
};

struct Rule
{
    const char *selector;
    // The declarations are split on ";" when rendered, so a value must not contain one.
    const char *declarations; // "name: value; name: value"
};

constexpr Rule kDialogFrameRules[] = {
    {"QDialog", "background-color: @window; border: 1px solid @dialogBorder; border-radius: 10px"},
    {"QLabel", "color: @text; font-size: 13px"},
};

constexpr Rule kGroupBoxRules[] = {
    {"QGroupBox",
     "color: @text; font-weight: bold; font-size: 13px; border: 1px solid @border; "
     "border-radius: 8px; margin-top: 14px; padding-top: 20px; padding-left: 10px; "
     "padding-right: 10px; padding-bottom: 10px; background-color: @window"},
    {"QGroupBox::title",
     "subcontrol-origin: margin; left: 10px; padding: 0 4px; background-color: @window"},
};

// The [state=...] rules match the "state" property that WifiSettingsDialog::setButtonState sets.
// Buttons without that property take only the plain rules.
constexpr Rule kButtonRules[] = {
    {"QPushButton",
     "background-color: @button; color: @text; border: 1px solid @border; border-radius: 6px; "
     "padding: 4px 10px; font-size: 12px; min-height: 24px"},
    {"QPushButton:hover", "background-color: @buttonHover; border-color: @buttonHoverBorder"},
    {"QPushButton:pressed", "background-color: @buttonPressed"},
    {"QPushButton:disabled",
     "background-color: @disabledBackground; color: @disabledText; border-color: @disabledBorder"},
    {"QPushButton[state=\"active\"]",
     "background-color: @accent; color: @onAccent; border-color: @activeBorder"},
    {"QPushButton[state=\"inactive\"]",
     "background-color: @inactiveBackground; color: @inactiveText; border-color: @inactiveBorder"},
};

constexpr Rule kLineEditRules[] = {
    {"QLineEdit",
     "background-color: @input; color: @text; border: 1px solid @border; border-radius: 6px; "
     "padding: 4px 8px; font-size: 13px; min-height: 24px"},
    {"QLineEdit:focus", "border-color: @focus"},
};

constexpr Rule kComboBoxRules[] = {
    {"QComboBox",
     "background-color: @input; color: @text; border: 1px solid @border; border-radius: 6px; "
     "padding: 4px 32px 4px 8px; min-height: 24px"},
    {"QComboBox:focus", "border-color: @focus"},
    {"QComboBox::drop-down",
     "subcontrol-origin: padding; subcontrol-position: top right; width: 24px; "
     "border-left: 1px solid @border; border-top-right-radius: 6px; "
     "border-bottom-right-radius: 6px; background-color: @dropDown"},
    {"QComboBox::drop-down:hover", "background-color: @accent"},
    {"QComboBox::down-arrow", "image: url(@chevron); width: 14px; height: 14px"},
    {"QComboBox::down-arrow:on", "image: url(@chevron)"},
    {"QComboBox QAbstractItemView",
     "background-color: @input; color: @text; border: 1px solid @border; "
     "selection-background-color: @accent; outline: 0; selection-color: @popupSelectionText"},
};

constexpr Rule kListRules[] = {
    {"QListWidget",
     "background-color: @listBackground; color: @text; border: 1px solid @border; "
     "border-radius: 6px; padding: 4px; font-size: 13px"},
    {"QListWidget::item", "padding: 6px; border-radius: 4px"},
    {"QListWidget::item:selected", "background-color: @accent; color: @onAccent"},
    {"QListWidget::item:hover", "background-color: @itemHover"},
};

// Rules only the main window carries, in the order they appear there.
constexpr Rule kMainWindowRule[] = {
    {"QMainWindow", "background-color: @window"},
    // The window's own boxes (questions, progress) take its label colour, so
    // they need its background too: the system palette may be light while
    // the theme is dark, which left light text on a light box.
    {"QDialog", "background-color: @window"},
};

constexpr Rule kTextEditRule[] = {
    {"QTextEdit",
     "background-color: @listBackground; color: @text; border: 1px solid @border; "
     "border-radius: 6px; padding: 4px; font-size: 13px"},
};

constexpr Rule kProgressRules[] = {
    {"QProgressBar",
     "border: 1px solid @border; border-radius: 4px; text-align: center; color: @text"},
    {"QProgressBar::chunk", "background-color: @accent; border-radius: 4px"},
};

// Without these the log's and the lists' scroll bars keep the platform's
// light look, glaring on the dark theme.
constexpr Rule kScrollBarRules[] = {
    {"QScrollBar:vertical", "background: @listBackground; width: 10px; margin: 0px; border: none"},
    {"QScrollBar:horizontal",
     "background: @listBackground; height: 10px; margin: 0px; border: none"},
    {"QScrollBar::handle", "background: @border; border-radius: 4px"},
    {"QScrollBar::handle:vertical", "min-height: 24px"},
    {"QScrollBar::handle:horizontal", "min-width: 24px"},
    {"QScrollBar::handle:hover", "background: @buttonHoverBorder"},
    {"QScrollBar::add-line, QScrollBar::sub-line", "width: 0px; height: 0px; border: none"},
    {"QScrollBar::add-page, QScrollBar::sub-page", "background: none"},
};

constexpr Rule kTitleBarRules[] = {
    {"QWidget#customTitleBar", "background-color: @window"},
    {"QLabel#titleLabel", "color: @titleText; font-size: 12px"},
    {"QLabel#changelogLabel", "color: @link; font-size: 12px; padding: 0 6px"},
    {"QLabel#changelogLabel:hover", "color: @linkHover"},
};

// This is a linear search of the table. A nullptr return is a real answer, meaning the token has
// no value in this look. A token not in the table ends the program through qFatal.
const char *colourValue(QStringView token, bool dark)
{
    for (const Colour &colour : kColours) {
        if (token == QLatin1String(colour.token))
            return dark ? colour.dark : colour.light;
    }
    qFatal("theme: unknown colour token @%s", qPrintable(token.toString()));
    return nullptr;
}

// Replaces every @token by its value; false when a value is missing in
// this look, so the caller leaves the declaration out.
bool substitute(QString &declaration, bool dark)
{
    QString out;
    // Characters are copied one by one. At an "@", the token is the run of letters after it, so
    // "url(@chevron)" stops at ")" and "@border;" stops at ";". An "@" followed by no letter looks
    // up an empty token and aborts.
    for (qsizetype i = 0; i < declaration.size();) {
        if (declaration.at(i) != QLatin1Char('@')) {
            out += declaration.at(i++);
            continue;
        }
        qsizetype end = i + 1;
        while (end < declaration.size() && declaration.at(end).isLetter())
            ++end;
        // For example, in the light look "border: 1px solid @border" becomes "border: 1px solid
        // #b0b0b0".
        const char *value = colourValue(QStringView(declaration).mid(i + 1, end - i - 1), dark);
        if (!value)
            return false;
        out += QLatin1String(value);
        i = end;
    }
    declaration = out;
    return true;
}

QString renderRule(const Rule &rule, bool dark)
{
    QString text = QLatin1String(rule.selector) + QLatin1String(" {\n");
    // SkipEmptyParts drops the empty piece a trailing ";" would leave. Each kept declaration goes
    // on its own indented line, so the dark "QLabel" rule renders as "QLabel {", "color:
    // #e0e0e0;", "font-size: 13px;" and "}".
    const QStringList declarations =
        QString::fromLatin1(rule.declarations).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString declaration : declarations) {
        declaration = declaration.trimmed();
        if (substitute(declaration, dark))
            text += QLatin1String("    ") + declaration + QLatin1String(";\n");
    }
    return text + QLatin1String("}\n");
}

// keep decides for each rule whether it is rendered. The table's order is kept, which matters
// because between two rules of equal weight the later one wins.
template <std::size_t N, typename Keep>
QString render(const Rule (&rules)[N], bool dark, Keep keep)
{
    QString text;
    for (const Rule &rule : rules) {
        if (keep(rule))
            text += renderRule(rule, dark);
    }
    return text;
}

template <std::size_t N>
QString render(const Rule (&rules)[N], bool dark)
{
    return render(rules, dark, [](const Rule &) { return true; });
}

using Selectors = std::vector<const char *>;

// Whole selector strings are matched exactly. A combined selector such as "QScrollBar::add-line,
// QScrollBar::sub-line" must therefore be named in full, and a name missing from the table matches
// nothing.
auto selectorIn(Selectors selectors)
{
    return [selectors = std::move(selectors)](const Rule &rule) {
        for (const char *selector : selectors) {
            if (std::strcmp(rule.selector, selector) == 0)
                return true;
        }
        return false;
    };
}

auto selectorNotIn(Selectors selectors)
{
    return [in = selectorIn(std::move(selectors))](const Rule &rule) { return !in(rule); };
}

std::optional<ColorScheme> &schemeOverride()
{
    // There is one value for the whole process, and an empty optional means no override.
    static std::optional<ColorScheme> scheme;
    return scheme;
}

} // namespace

bool darkThemeFor(ColorScheme scheme, const QColor &window)
{
    switch (scheme) {
    case ColorScheme::Dark:
        return true;
    case ColorScheme::Light:
        return false;
    case ColorScheme::Unknown:
        break;
    }
    // Dark means below 128 on QColor's 0 to 255 lightness scale: the dark window #2d2d2d gives 45,
    // the light #f8f9fa about 248.
    return window.lightness() < 128;
}

ColorScheme colorScheme()
{
    // An override set by overrideColorScheme() wins over the system even when it is Unknown, and
    // Unknown then sends darkThemeFor() to the palette.
    if (schemeOverride())
        return *schemeOverride();
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // Before Qt 6.5 there is no such hint and the answer is always Unknown, so the palette
    // decides. A reported Unknown also lands on the default branch.
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
        return ColorScheme::Dark;
    case Qt::ColorScheme::Light:
        return ColorScheme::Light;
    default:
        break;
    }
#endif
    return ColorScheme::Unknown;
}

void overrideColorScheme(std::optional<ColorScheme> scheme)
{
    // Passing an empty optional clears the override, so colorScheme() asks the system again.
    schemeOverride() = scheme;
}

bool isDarkTheme()
{
    return darkThemeFor(colorScheme(), QGuiApplication::palette().brush(QPalette::Window).color());
}

QString dialogStyle(bool dark)
{
    return render(kDialogFrameRules, dark) + groupBoxStyle(dark);
}

QString buttonStyle(bool dark)
{
    return render(kButtonRules, dark);
}

QString groupBoxStyle(bool dark)
{
    return render(kGroupBoxRules, dark);
}

QString lineEditStyle(bool dark)
{
    return render(kLineEditRules, dark);
}

QString comboBoxStyle(bool dark)
{
    return render(kComboBoxRules, dark);
}

QString scrollBarStyle(bool dark)
{
    return render(kScrollBarRules, dark);
}

QString listWidgetStyle(bool dark)
{
    return render(kListRules, dark);
}

QString dialogStyle()
{
    return dialogStyle(isDarkTheme());
}

QString buttonStyle()
{
    return buttonStyle(isDarkTheme());
}

QString groupBoxStyle()
{
    return groupBoxStyle(isDarkTheme());
}

QString lineEditStyle()
{
    return lineEditStyle(isDarkTheme());
}

QString comboBoxStyle()
{
    return comboBoxStyle(isDarkTheme());
}

QString listWidgetStyle()
{
    return listWidgetStyle(isDarkTheme());
}

QString dialogStyleSheet(bool dark)
{
    // The group-box rules come twice: once inside the dialog part, once on
    // their own; the later copy wins, and both are the same.
    return dialogStyle(dark) + buttonStyle(dark) + groupBoxStyle(dark) + lineEditStyle(dark)
        + comboBoxStyle(dark) + listWidgetStyle(dark) + scrollBarStyle(dark);
}

QString mainWindowStyleSheet(bool dark)
{
    // The main window takes only parts of some tables. From the dialog frame it takes only the
    // label rule, so no QDialog border or radius. It takes buttons without the disabled rule, and
    // lists without item padding or hover.
    return render(kMainWindowRule, dark)
        + render(kDialogFrameRules, dark, selectorIn({"QLabel"}))
        + render(kButtonRules, dark, selectorNotIn({"QPushButton:disabled"}))
        + comboBoxStyle(dark) + groupBoxStyle(dark) + lineEditStyle(dark)
        + render(kTextEditRule, dark)
        + render(kListRules, dark, selectorIn({"QListWidget", "QListWidget::item:selected"}))
        + render(kProgressRules, dark) + scrollBarStyle(dark);
}

QString titleBarStyleSheet(bool dark)
{
    return render(kTitleBarRules, dark);
}

void applyDialogStyle(QWidget *dialog)
{
    // The theme is read once, here. A later scheme change leaves the sheet as built until this is
    // called again.
    if (dialog)
        dialog->setStyleSheet(dialogStyleSheet(isDarkTheme()));
}

void applyMainWindowStyle(QWidget *window)
{
    if (window)
        window->setStyleSheet(mainWindowStyleSheet(isDarkTheme()));
}

void applyTitleBarStyle(QWidget *titleBar)
{
    if (titleBar)
        titleBar->setStyleSheet(titleBarStyleSheet(isDarkTheme()));
}
