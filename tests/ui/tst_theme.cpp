/*
 * Tests the theme module in four ways: the rule that chooses dark or light from a reported colour
 * scheme and the palette's window colour, the exact assembly of each widget style sheet from its
 * parts, the form of every sheet, and the colours the sheets actually paint. A small regex reader
 * splits the flat sheets into selectors and declarations, so tests can compare rule lists instead
 * of raw text. initTestCase sets the scheme override to Unknown so that the palette set by
 * useTheme decides the theme. cleanup restores both the palette and the override after each test,
 * so no test's theme leaks into the next.
 */
#include "ui/theme/theme.h"
#include "ui/window/resources.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Only the Window role is replaced; the other roles of the current application palette are kept as
// they are.
void setWindowColour(const QColor &colour)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, colour);
    QApplication::setPalette(palette);
}

// With the override left at Unknown, lightness decides: #202020 has lightness 32, which reads as
// dark, and #f0f0f0 has lightness 240, which reads as light.
void useTheme(bool dark)
{
    setWindowColour(dark ? QColor("#202020") : QColor("#f0f0f0"));
}

// A selector is kept as one string even when it is a comma group such as "QScrollBar::add-line,
// QScrollBar::sub-line". Declarations keep their sheet order.
struct ParsedRule
{
    QString selector;
    QStringList declarations;
};

// A small reader for the flat sheets built here (no nesting, no comments).
QList<ParsedRule> parse(const QString &sheet)
{
    QList<ParsedRule> rules;
    // Group 1 is the text between one closing brace and the next opening brace, which is why it is
    // trimmed. Group 2 is the body. The expression is static so it is compiled once.
    static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^{}]*)\\}"));
    for (const QRegularExpressionMatch &m : rule.globalMatch(sheet)) {
        ParsedRule parsed{m.captured(1).trimmed(), {}};
        // simplified() collapses inner whitespace, so "color:  #fff" becomes "color: #fff". A part
        // made only of whitespace, such as the newline after a final ';', simplifies to empty and
        // is dropped.
        for (const QString &declaration : m.captured(2).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString simplified = declaration.simplified();
            if (!simplified.isEmpty())
                parsed.declarations << simplified;
        }
        rules << parsed;
    }
    return rules;
}

// Selectors come back in sheet order with duplicates kept, which lets the dialog test see the
// group-box rules appear twice.
QStringList selectors(const QString &sheet)
{
    QStringList list;
    for (const ParsedRule &rule : parse(sheet))
        list << rule.selector;
    return list;
}

// Only the first rule with this exact selector text counts. When there is none, a one-entry marker
// list is returned, so a failing comparison prints which selector was absent.
QStringList declarationsOf(const QString &sheet, const QString &selector)
{
    for (const ParsedRule &rule : parse(sheet)) {
        if (rule.selector == selector)
            return rule.declarations;
    }
    return {QStringLiteral("<no rule %1>").arg(selector)};
}

// Integer halves are used, so a 120x40 button is sampled at (60, 20).
QColor centrePixel(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// The expected selector lists are compared as ordered lists, so moving a rule inside a theme part
// fails these tests even when no declaration changes.
const QStringList kButtonSelectors = {
    "QPushButton", "QPushButton:hover", "QPushButton:pressed", "QPushButton:disabled",
    "QPushButton[state=\"active\"]", "QPushButton[state=\"inactive\"]"};
const QStringList kGroupBoxSelectors = {"QGroupBox", "QGroupBox::title"};
const QStringList kLineEditSelectors = {"QLineEdit", "QLineEdit:focus"};
const QStringList kComboSelectors = {
    "QComboBox", "QComboBox:focus", "QComboBox::drop-down", "QComboBox::drop-down:hover",
    "QComboBox::down-arrow", "QComboBox::down-arrow:on", "QComboBox QAbstractItemView"};
const QStringList kListSelectors = {
    "QListWidget", "QListWidget::item", "QListWidget::item:selected", "QListWidget::item:hover"};
// The grouped selectors stay single entries because the reader never splits on commas.
const QStringList kScrollBarSelectors = {"QScrollBar:vertical",
                                         "QScrollBar:horizontal",
                                         "QScrollBar::handle",
                                         "QScrollBar::handle:vertical",
                                         "QScrollBar::handle:horizontal",
                                         "QScrollBar::handle:hover",
                                         "QScrollBar::add-line, QScrollBar::sub-line",
                                         "QScrollBar::add-page, QScrollBar::sub-page"};

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void darkDecision_data();
    void darkDecision();

    void dialogSheetIsTheSixParts_data();
    void dialogSheetIsTheSixParts();
    void mainWindowSheetAssembly_data();
    void mainWindowSheetAssembly();
    void titleBarSheet_data();
    void titleBarSheet();
    void tellingDetails_data();
    void tellingDetails();
    void sheetsAreComplete_data();
    void sheetsAreComplete();

    void applyFollowsTheCurrentTheme_data();
    void applyFollowsTheCurrentTheme();
    void sheetsTakeEffect_data();
    void sheetsTakeEffect();

private:
    // Captured before any test touches the palette, and put back by cleanup.
    QPalette m_originalPalette;
};

// Needed so ColorScheme can be a QTest column and be read back with QFETCH.
Q_DECLARE_METATYPE(ColorScheme)

void TestTheme::initTestCase()
{
    initResources();
    // Saved after the resources are set up and before any row changes the application palette.
    m_originalPalette = QApplication::palette();
    // The palette chooses the look here, whatever the machine reports.
    overrideColorScheme(ColorScheme::Unknown);
}

void TestTheme::cleanup()
{
    QApplication::setPalette(m_originalPalette);
    // darkDecision sets the override for each row, so it is reset here as well as the palette.
    overrideColorScheme(ColorScheme::Unknown);
}

void TestTheme::darkDecision_data()
{
    QTest::addColumn<ColorScheme>("scheme");
    QTest::addColumn<QColor>("window");
    QTest::addColumn<bool>("dark");

    using S = ColorScheme;
    // A scheme the system reports wins over the palette.
    QTest::newRow("dark scheme, white window") << S::Dark << QColor(Qt::white) << true;
    // In this row and the one above, the palette says the opposite of the scheme, so only a
    // reported scheme that takes priority gives the expected answer.
    QTest::newRow("light scheme, black window") << S::Light << QColor(Qt::black) << false;
    // Without one, the window colour's lightness decides.
    QTest::newRow("black") << S::Unknown << QColor(Qt::black) << true;
    QTest::newRow("white") << S::Unknown << QColor(Qt::white) << false;
    QTest::newRow("dark theme window") << S::Unknown << QColor("#2d2d2d") << true;
    QTest::newRow("light theme window") << S::Unknown << QColor("#f8f9fa") << false;
    // The boundary: grey 127 has lightness 127 and is dark, grey 128 has lightness 128 and is
    // light, so dark means lightness below 128.
    QTest::newRow("grey lightness 127") << S::Unknown << QColor(127, 127, 127) << true;
    QTest::newRow("grey lightness 128") << S::Unknown << QColor(128, 128, 128) << false;
    // HSL lightness, not luma: full blue looks dark but sits at lightness
    // 128, exactly as full yellow does.
    QTest::newRow("full blue") << S::Unknown << QColor(0, 0, 255) << false;
    QTest::newRow("full yellow") << S::Unknown << QColor(255, 255, 0) << false;
    // Pale blue has HSL lightness (255 + 128) / 2, about 191, so it is light. Deep red's lightness
    // is (200 + 20) / 2 = 110, so it is dark.
    QTest::newRow("pale blue") << S::Unknown << QColor(128, 128, 255) << false;
    QTest::newRow("deep red") << S::Unknown << QColor(200, 20, 20) << true;
}

// The rule itself, and the application's answer with the scheme put in the
// system's place and the palette set.
void TestTheme::darkDecision()
{
    QFETCH(ColorScheme, scheme);
    QFETCH(QColor, window);
    QFETCH(bool, dark);

    // The pure rule is checked first, then the application's answer after feeding it the same
    // scheme and window colour. The two must agree.
    QCOMPARE(darkThemeFor(scheme, window), dark);
    overrideColorScheme(scheme);
    setWindowColour(window);
    QCOMPARE(isDarkTheme(), dark);
}

void TestTheme::dialogSheetIsTheSixParts_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark") << true;
    QTest::newRow("light") << false;
}

void TestTheme::dialogSheetIsTheSixParts()
{
    QFETCH(bool, dark);

    // The combined sheet must be exactly these seven strings in this order, because a later rule
    // overrides an earlier one of equal specificity.
    QCOMPARE(dialogStyleSheet(dark),
             dialogStyle(dark) + buttonStyle(dark) + groupBoxStyle(dark) + lineEditStyle(dark)
                 + comboBoxStyle(dark) + listWidgetStyle(dark) + scrollBarStyle(dark));

    // The dialog part ends in the group-box part, so the sheet carries those
    // rules twice, identically.
    QVERIFY(dialogStyle(dark).endsWith(groupBoxStyle(dark)));
    // Because the dialog part ends in the group-box part, its selectors are QDialog and QLabel
    // followed by the two group-box selectors.
    QCOMPARE(selectors(dialogStyle(dark)),
             QStringList({"QDialog", "QLabel"}) + kGroupBoxSelectors);
    QCOMPARE(selectors(buttonStyle(dark)), kButtonSelectors);
    QCOMPARE(selectors(groupBoxStyle(dark)), kGroupBoxSelectors);
    QCOMPARE(selectors(lineEditStyle(dark)), kLineEditSelectors);
    QCOMPARE(selectors(comboBoxStyle(dark)), kComboSelectors);
    QCOMPARE(selectors(listWidgetStyle(dark)), kListSelectors);
    QCOMPARE(selectors(scrollBarStyle(dark)), kScrollBarSelectors);
}

void TestTheme::mainWindowSheetAssembly_data()
{
    // Reuses the same two rows, dark and light.
    dialogSheetIsTheSixParts_data();
}

void TestTheme::mainWindowSheetAssembly()
{
    QFETCH(bool, dark);
    const QString sheet = mainWindowStyleSheet(dark);

    // The main-window sheet has every button rule except the disabled one. Its combo part comes
    // before the group-box part, and it takes only three of the list-widget rules plus its own
    // text-edit and progress-bar rules.
    QStringList buttonsWithoutDisabled = kButtonSelectors;
    buttonsWithoutDisabled.removeAll("QPushButton:disabled");
    QCOMPARE(selectors(sheet),
             QStringList({"QMainWindow", "QDialog", "QLabel"}) + buttonsWithoutDisabled + kComboSelectors
                 + kGroupBoxSelectors + kLineEditSelectors
                 + QStringList({"QTextEdit", "QListWidget", "QListWidget::item:selected",
                                "QProgressBar", "QProgressBar::chunk"})
                 + kScrollBarSelectors);

    // Whole parts appear verbatim, and borrowed rules read as in their part.
    QVERIFY(sheet.contains(comboBoxStyle(dark) + groupBoxStyle(dark) + lineEditStyle(dark)));
    const QString dialog = dialogStyleSheet(dark);
    // Each rule that also exists in the dialog sheet must carry the same declarations in both
    // sheets.
    for (const char *borrowed : {"QLabel", "QPushButton", "QPushButton[state=\"active\"]",
                                 "QPushButton[state=\"inactive\"]", "QListWidget",
                                 "QListWidget::item:selected"}) {
        QCOMPARE(declarationsOf(sheet, borrowed), declarationsOf(dialog, borrowed));
    }
    // The single declaration here uses the same background colours that sheetsTakeEffect and the
    // title-bar tests expect to see painted.
    QCOMPARE(declarationsOf(sheet, "QMainWindow"),
             QStringList({QStringLiteral("background-color: %1").arg(dark ? "#2d2d2d" : "#f8f9fa")}));
}

void TestTheme::titleBarSheet_data()
{
    dialogSheetIsTheSixParts_data();
}

void TestTheme::titleBarSheet()
{
    QFETCH(bool, dark);
    const QString sheet = titleBarStyleSheet(dark);

    // The title-bar sheet holds exactly these four rules, each keyed by an object name.
    QCOMPARE(selectors(sheet),
             QStringList({"QWidget#customTitleBar", "QLabel#titleLabel", "QLabel#changelogLabel",
                          "QLabel#changelogLabel:hover"}));
    QCOMPARE(declarationsOf(sheet, "QLabel#changelogLabel:hover"),
             QStringList({QStringLiteral("color: %1").arg(dark ? "#8ac8f2" : "#3a80c9")}));
}

// Each row names one declaration that must, or must not, appear in one rule of the dialog sheet.
void TestTheme::tellingDetails_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("declaration");
    QTest::addColumn<bool>("present");

    const QString popup = "QComboBox QAbstractItemView";
    QTest::newRow("light pop-up selection text is white")
        << false << popup << "selection-color: #ffffff" << true;
    QTest::newRow("light pop-up selection background")
        << false << popup << "selection-background-color: #4a90d9" << true;
    QTest::newRow("dark pop-up selection background")
        << true << popup << "selection-background-color: #4a6fa5" << true;
    QTest::newRow("dark pop-up sets no selection text")
        << true << popup << "selection-color: #ffffff" << false;
    QTest::newRow("light pop-up outline off")
        << false << popup << "outline: 0" << true;
    QTest::newRow("dark arrow is the light chevron")
        << true << "QComboBox::down-arrow" << "image: url(:/icons/chevron_down_white.svg)" << true;
    QTest::newRow("light arrow is the dark chevron when open")
        << false << "QComboBox::down-arrow:on" << "image: url(:/icons/chevron_down_dark.svg)" << true;
    QTest::newRow("active button text is white in the dark")
        << true << "QPushButton[state=\"active\"]" << "color: #ffffff" << true;
    QTest::newRow("inactive button border in the light")
        << false << "QPushButton[state=\"inactive\"]" << "border-color: #c8c8ca" << true;
    QTest::newRow("dialog border differs from control border")
        << false << "QDialog" << "border: 1px solid #c0c0c0" << true;
    QTest::newRow("group title sits on the window colour")
        << true << "QGroupBox::title" << "background-color: #2d2d2d" << true;
    QTest::newRow("dark combo focus")
        << true << "QComboBox:focus" << "border-color: #6aafdb" << true;
}

void TestTheme::tellingDetails()
{
    QFETCH(bool, dark);
    QFETCH(QString, selector);
    QFETCH(QString, declaration);
    QFETCH(bool, present);

    // The lookup stops at the first rule with the selector. For the group-box rules, which appear
    // twice identically, either copy gives the same answer.
    QCOMPARE(declarationsOf(dialogStyleSheet(dark), selector).contains(declaration), present);
}

void TestTheme::sheetsAreComplete_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<bool>("dark");
    for (bool dark : {true, false}) {
        const char *variant = dark ? "dark" : "light";
        // The sheets are built here, in the data function, so each row carries the finished text.
        QTest::addRow("dialog %s", variant) << dialogStyleSheet(dark) << dark;
        QTest::addRow("main window %s", variant) << mainWindowStyleSheet(dark) << dark;
        QTest::addRow("title bar %s", variant) << titleBarStyleSheet(dark) << dark;
    }
}

void TestTheme::sheetsAreComplete()
{
    QFETCH(QString, sheet);
    QFETCH(bool, dark);

    // A finished sheet contains no '@' character at all.
    QVERIFY(!sheet.contains(QLatin1Char('@')));
    // parse() silently skips text that has no matching brace, so unbalanced braces are caught here
    // by counting.
    QCOMPARE(sheet.count(QLatin1Char('{')), sheet.count(QLatin1Char('}')));

    // A declaration needs a lowercase, hyphenated property, a colon, one space and a non-blank
    // value. For example, "border-color: #c8c8ca" passes and "Color:#fff" fails. The reader has
    // already collapsed doubled spaces.
    static const QRegularExpression wellFormed(QStringLiteral("^[a-z-]+: \\S.*$"));
    for (const ParsedRule &rule : parse(sheet)) {
        // An empty rule body fails, and the message names its selector.
        QVERIFY2(!rule.declarations.isEmpty(), qPrintable(rule.selector));
        for (const QString &declaration : rule.declarations) {
            QVERIFY2(wellFormed.match(declaration).hasMatch(),
                     qPrintable(rule.selector + ": " + declaration));
            // The dark pop-up leaves the selection text colour to the style.
            if (dark)
                QVERIFY2(!declaration.startsWith("selection-color:"), qPrintable(rule.selector));
        }
    }

    // Every url() target must exist. The ':/icons' paths live in the Qt resource tree, which
    // initTestCase prepares first.
    static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    for (const QRegularExpressionMatch &m : url.globalMatch(sheet))
        QVERIFY2(QFile::exists(m.captured(1)), qPrintable(m.captured(1)));
}

void TestTheme::applyFollowsTheCurrentTheme_data()
{
    // The number indexes the apply and build arrays: 0 is the dialog sheet, 1 the main-window
    // sheet and 2 the title-bar sheet.
    QTest::addColumn<int>("sheet");
    QTest::addColumn<bool>("dark");
    for (bool dark : {true, false}) {
        const char *variant = dark ? "dark" : "light";
        QTest::addRow("dialog %s", variant) << 0 << dark;
        QTest::addRow("main window %s", variant) << 1 << dark;
        QTest::addRow("title bar %s", variant) << 2 << dark;
    }
}

void TestTheme::applyFollowsTheCurrentTheme()
{
    QFETCH(int, sheet);
    QFETCH(bool, dark);

    using Apply = void (*)(QWidget *);
    using Build = QString (*)(bool);
    // Both arrays must stay in the same order so that one index pairs an apply function with its
    // builder.
    const Apply apply[] = {applyDialogStyle, applyMainWindowStyle, applyTitleBarStyle};
    const Build build[] = {dialogStyleSheet, mainWindowStyleSheet, titleBarStyleSheet};

    useTheme(dark);
    QWidget widget;
    apply[sheet](&widget);
    QCOMPARE(widget.styleSheet(), build[sheet](dark));
    // This also requires the dark and light variants of each sheet to differ.
    QVERIFY(widget.styleSheet() != build[sheet](!dark));

    // The test only needs this call to return without crashing.
    apply[sheet](nullptr); // ignored
}

void TestTheme::sheetsTakeEffect_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("button");
    QTest::addColumn<QColor>("active");
    QTest::addColumn<QColor>("inactive");
    QTest::addColumn<QColor>("scrollPage");
    // The colours each widget should show at its centre once the sheet is applied. The dark
    // inactive button and the dark scroll page share one colour.
    QTest::newRow("dark") << true << QColor("#3d3d3d") << QColor("#4a6fa5") << QColor("#333333")
                          << QColor("#333333");
    QTest::newRow("light") << false << QColor("#e8eaed") << QColor("#4a90d9")
                           << QColor("#d8d8da") << QColor("#ffffff");
}

void TestTheme::sheetsTakeEffect()
{
    QFETCH(bool, dark);
    QFETCH(QColor, button);
    QFETCH(QColor, active);
    QFETCH(QColor, inactive);
    QFETCH(QColor, scrollPage);

    // Qt reports a sheet it cannot read as a warning and ignores it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("parse")));
    useTheme(dark);

    // Pass 0 builds a QDialog. Pass 1 builds a QMainWindow, which gets a central widget because a
    // main window already manages its own layout.
    for (int window = 0; window < 2; ++window) {
        QScopedPointer<QWidget> host(window == 0 ? static_cast<QWidget *>(new QDialog)
                                                 : new QMainWindow);
        // After setCentralWidget the central widget belongs to the host. The scoped pointer
        // deletes the host, and with it every child, at the end of each pass.
        auto *central = window == 0 ? host.data() : new QWidget;
        if (window == 1)
            static_cast<QMainWindow *>(host.data())->setCentralWidget(central);
        auto *layout = new QVBoxLayout(central);
        auto *plain = new QPushButton;
        auto *on = new QPushButton;
        auto *off = new QPushButton;
        on->setProperty("state", "active");
        off->setProperty("state", "inactive");
        auto *combo = new QComboBox;
        combo->addItems({"one", "two"});
        for (QWidget *w : {static_cast<QWidget *>(plain), static_cast<QWidget *>(on),
                           static_cast<QWidget *>(off), static_cast<QWidget *>(combo)}) {
            // The buttons have no text and a fixed size, so the centre sample falls on plain fill.
            w->setFixedSize(120, 40);
            layout->addWidget(w);
        }
        auto *log = new QTextEdit;
        log->setFixedSize(200, 80);
        // 200 lines in an 80-pixel-high box force a vertical scroll bar to appear.
        log->setPlainText(QStringLiteral("line\n").repeated(200));
        layout->addWidget(log);
        // The sheet is set on the host after all its children exist.
        if (window == 0)
            applyDialogStyle(host.data());
        else
            applyMainWindowStyle(host.data());
        host->show();
        // Waiting for exposure makes the grabs below show the polished, styled widgets.
        QVERIFY(QTest::qWaitForWindowExposed(host.data()));

        QCOMPARE(centrePixel(plain), button);
        QCOMPARE(centrePixel(on), active);
        QCOMPARE(centrePixel(off), inactive);
        // Scrolled to the top, the handle is up there and the middle is page.
        QCOMPARE(centrePixel(log->verticalScrollBar()), scrollPage);
        const QColor background(dark ? "#2d2d2d" : "#f8f9fa");
        // A point four pixels in from the host's right edge at mid-height, expected to show the
        // window's background colour.
        QCOMPARE(host->grab().toImage().pixelColor(host->width() - 4, host->height() / 2),
                 background);
        // A box of the window's own wears the window's background.
        QMessageBox box(QMessageBox::Information, "Title", "Text", QMessageBox::Ok, host.data());
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCOMPARE(box.grab().toImage().pixelColor(2, 2), background);
    }
}

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
