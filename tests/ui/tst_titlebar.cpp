/*
 * Tests the custom title bar and its title buttons: the placement of icon, title, changelog link
 * and buttons, and a background that comes from the bar's own sheet. It also covers retranslation,
 * the glyphs and hover fills each button paints per theme, which signal each button emits and
 * which mouse events open the changelog. Finally, it checks how pressing, dragging and
 * double-clicking move or maximise the window. A Host widget plays the top-level window that the
 * bar moves; it starts at (200, 150), which the drag tests compute from. Buttons are found by kind
 * and labels by object name. Painting is read back pixel by pixel from a double-density render.
 */
#include "ui/window/customtitlebar.h"
#include "ui/window/resources.h"
#include "ui/window/titlebutton.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QTranslator>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Same palette switch as the theme tests: only the Window role changes, to #202020 or #f0f0f0.
void useTheme(bool dark)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, dark ? QColor("#202020") : QColor("#f0f0f0"));
    QApplication::setPalette(palette);
}

// Stands in for the main window: a top-level that takes the mouse events the
// bar passes on, as a window does.
class Host : public QWidget
{
public:
    Host()
    {
        // Zero margins make the bar span the host's full width, which the layout test relies on
        // when it puts the close button's right edge at the bar's last pixel.
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(bar);
        layout->addStretch();
        resize(640, 120);
        // The position is set before any show. Most tests never show the host and still read pos()
        // against (200, 150).
        move(200, 150);
    }

    // The default member initialiser runs before the constructor body, so the bar already exists,
    // parented to the host, when the layout adds it.
    CustomTitleBar *bar = new CustomTitleBar(this);

protected:
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
};

// Returns the first child button of that kind, or null. The layout test verifies the result is
// non-null before using it.
TitleButton *button(CustomTitleBar *bar, int kind)
{
    for (TitleButton *b : bar->findChildren<TitleButton *>()) {
        if (b->kind() == kind)
            return b;
    }
    return nullptr;
}

// findChild searches all descendants and returns null when no QLabel has that object name.
QLabel *label(CustomTitleBar *bar, const char *name)
{
    return bar->findChild<QLabel *>(QLatin1String(name));
}

// Twice the device pixels, so the 1.5-pixel strokes through the glyph's
// centre cover whole pixels and read back as the pen's own colour.
QImage paint(TitleButton &b)
{
    // With a device pixel ratio of 2, widget point (23, 16) becomes image pixel (46, 32). The
    // transparent fill shows wherever the button paints nothing.
    QImage image(b.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    // The render flags are empty, so no window background is drawn and any fill read back comes
    // from the button's own painting.
    b.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

void hover(QWidget *widget, bool on)
{
    if (on) {
        const QPointF inside(5, 5);
        // The enter event carries the same point as local, scene and global position. It is sent
        // straight to the widget, which is never shown.
        QEnterEvent enter(inside, inside, widget->mapToGlobal(inside));
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

// Every other string returns empty, which counts as untranslated. isEmpty() reports false so that
// installTranslator accepts the translator and returns true.
class FakeChinese : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // Both the context and the source text must match exactly.
        if (QByteArray(context) == "CustomTitleBar" && QByteArray(sourceText) == "Update log")
            return QString::fromUtf8("更新日志");
        return {};
    }
    bool isEmpty() const override { return false; }
};

} // namespace

class TestTitleBar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void layout();
    void backgroundFromStyleSheet_data();
    void backgroundFromStyleSheet();
    void retranslate();

    void buttonPainting_data();
    void buttonPainting();
    void glyphsFollowTheSchemeLive();

    void buttonSignals_data();
    void buttonSignals();
    void changelogRelease_data();
    void changelogRelease();

    void dragMovesTheWindow();
    void dragOffset_data();
    void dragOffset();
    void doubleClick_data();
    void doubleClick();

private:
    QPalette m_originalPalette;
};

void TestTitleBar::initTestCase()
{
    initResources();
    // Saved so cleanup can undo the theme each test sets.
    m_originalPalette = QApplication::palette();
}

void TestTitleBar::cleanup()
{
    QApplication::setPalette(m_originalPalette);
}

void TestTitleBar::layout()
{
    Host host;
    CustomTitleBar *bar = host.bar;
    bar->setTitle("NORV K715 UpperComputer v1.1.7");
    bar->setIcon(QIcon(":/icons/NORV.png"));
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    QCOMPARE(bar->objectName(), "customTitleBar");
    // The bar's 32-pixel height matches the 46x32 buttons, which sit at y 0.
    QCOMPARE(bar->height(), 32);
    QVERIFY(bar->hasMouseTracking());

    QLabel *title = label(bar, "titleLabel");
    QLabel *changelog = label(bar, "changelogLabel");
    QLabel *icon = nullptr;
    // The icon is whichever other QLabel the bar holds; if there were several, the loop would keep
    // the last one.
    for (QLabel *l : bar->findChildren<QLabel *>()) {
        if (l != title && l != changelog)
            icon = l;
    }
    QVERIFY(icon && title && changelog);
    // The icon is centred vertically: (32 - 18) / 2 = 7. The title then starts after the 8-pixel
    // margin, the 18-pixel icon and a 6-pixel gap, at 32.
    QCOMPARE(icon->geometry(), QRect(8, 7, 18, 18));
    QVERIFY(!icon->pixmap().isNull());
    QCOMPARE(title->x(), 8 + 18 + 6);
    QCOMPARE(title->text(), "NORV K715 UpperComputer v1.1.7");
    QVERIFY(title->width() >= title->sizeHint().width()); // not clipped
    QCOMPARE(changelog->text(), "Update log");
    QCOMPARE(changelog->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(changelog->width() >= changelog->sizeHint().width());

    TitleButton *minimize = button(bar, TitleButton::Minimize);
    TitleButton *maximize = button(bar, TitleButton::Maximize);
    TitleButton *close = button(bar, TitleButton::Close);
    QVERIFY(minimize && maximize && close);
    for (TitleButton *b : {minimize, maximize, close}) {
        QCOMPARE(b->size(), QSize(46, 32));
        QCOMPARE(b->y(), 0);
        QVERIFY(b->text().isEmpty());
    }
    // From the right edge leftwards: close ends on the bar's last pixel, since right() is x +
    // width - 1. Maximise ends where close begins and minimise where maximise begins, and a
    // 12-pixel gap separates the link from minimise.
    QCOMPARE(close->geometry().right(), bar->width() - 1);
    QCOMPARE(maximize->geometry().right() + 1, close->x());
    QCOMPARE(minimize->geometry().right() + 1, maximize->x());
    QCOMPARE(changelog->geometry().right() + 1 + 12, minimize->x());
    QVERIFY(title->geometry().right() < changelog->x());
}

void TestTitleBar::backgroundFromStyleSheet_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("background");
    QTest::newRow("dark") << true << QColor("#2d2d2d");
    QTest::newRow("light") << false << QColor("#f8f9fa");
}

void TestTitleBar::backgroundFromStyleSheet()
{
    QFETCH(bool, dark);
    QFETCH(QColor, background);

    useTheme(dark);
    Host host;
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    // Between the title and the changelog link only the bar itself paints;
    // the host around it has the palette's own, different window colour.
    const QPoint inBar(host.bar->width() / 2, 16);
    QCOMPARE(host.grab().toImage().pixelColor(inBar), background);
    QVERIFY(host.grab().toImage().pixelColor(inBar.x(), 80) != background);

    // The sheet is set once: a later scheme change leaves the bar as it was.
    useTheme(!dark);
    QCOMPARE(host.grab().toImage().pixelColor(inBar), background);
}

void TestTitleBar::retranslate()
{
    // A bar with no parent is enough; it is never shown.
    CustomTitleBar bar;
    FakeChinese chinese;
    // Installing the translator alone leaves the text as it is until retranslate() is called.
    QVERIFY(QCoreApplication::installTranslator(&chinese));
    QCOMPARE(label(&bar, "changelogLabel")->text(), "Update log");

    bar.retranslate();
    QCOMPARE(label(&bar, "changelogLabel")->text(), QString::fromUtf8("更新日志"));

    // Once the translator is removed, retranslate() falls back to the source text.
    QCoreApplication::removeTranslator(&chinese);
    bar.retranslate();
    QCOMPARE(label(&bar, "changelogLabel")->text(), "Update log");
}

void TestTitleBar::buttonPainting_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("glyph");

    // Unhovered buttons paint no fill. Hovered minimise and maximise take a fill that depends on
    // the theme, and hovered close turns red with a white glyph.
    const QColor none(Qt::transparent);
    const QColor red("#e81123");
    const QColor white("#ffffff");
    for (bool dark : {true, false}) {
        const QColor pen(dark ? "#cccccc" : "#555555");
        const QColor hoverFill(dark ? "#3d3d3d" : "#e0e2e6");
        const char *t = dark ? "dark" : "light";
        // Kinds go in as 0, 1 and 2, matching the row names and the TitleButton kinds they are
        // compared with below.
        QTest::addRow("%s minimise", t) << dark << 0 << false << none << pen;
        QTest::addRow("%s minimise hovered", t) << dark << 0 << true << hoverFill << pen;
        QTest::addRow("%s maximise", t) << dark << 1 << false << none << pen;
        QTest::addRow("%s maximise hovered", t) << dark << 1 << true << hoverFill << pen;
        QTest::addRow("%s close", t) << dark << 2 << false << none << pen;
        QTest::addRow("%s close hovered", t) << dark << 2 << true << red << white;
    }
}

void TestTitleBar::buttonPainting()
{
    QFETCH(bool, dark);
    QFETCH(int, kind);
    QFETCH(bool, hovered);
    QFETCH(QColor, background);
    QFETCH(QColor, glyph);

    useTheme(dark);
    TitleButton b(kind);
    QCOMPARE(b.size(), QSize(46, 32));
    QVERIFY(b.isFlat());
    if (hovered)
        hover(&b, true);
    QCOMPARE(b.isHovered(), hovered);

    const QImage image = paint(b);
    // Device pixels; the glyph's centre is (23, 16) in widget pixels.
    const QPoint centre(46, 32);
    const QPoint corner(2, 2);
    // Maximise's square spans widget x 17 to 29 and y 10 to 22, so device pixel (46, 20) is on its
    // top side. Its other sides are checked at (46, 44), (34, 32) and (58, 32).
    const QPoint glyphPoint = kind == TitleButton::Maximize ? QPoint(46, 20) // top side
                                                            : centre;
    // Close's (46, 22) is widget point (23, 11), above the crossing and between the arms.
    // Minimise's (46, 24) is widget point (23, 12), four pixels above its line.
    const QPoint blank = kind == TitleButton::Close ? QPoint(46, 22)       // between the arms
                         : kind == TitleButton::Maximize ? centre           // inside the square
                                                         : QPoint(46, 24); // above the line

    QCOMPARE(image.pixelColor(corner), background);
    QCOMPARE(image.pixelColor(blank), background);
    QCOMPARE(image.pixelColor(glyphPoint), glyph);
    if (kind == TitleButton::Maximize) {
        // All four sides, the same square whatever the window state.
        QCOMPARE(image.pixelColor(46, 44), glyph);
        QCOMPARE(image.pixelColor(34, 32), glyph);
        QCOMPARE(image.pixelColor(58, 32), glyph);
    }
    if (kind == TitleButton::Close) {
        // Widget points (20, 13) and (26, 13) lie three pixels to the side of and above the
        // centre, one on each arm of the cross.
        QCOMPARE(image.pixelColor(40, 26), glyph); // on a diagonal
        QCOMPARE(image.pixelColor(52, 26), glyph);
    }
    if (kind == TitleButton::Minimize) {
        // 12 pixels long with round caps: (17, 16) to (29, 16) in widget pixels.
        QCOMPARE(image.pixelColor(33, 32), glyph);
        QCOMPARE(image.pixelColor(58, 32), glyph);
        QCOMPARE(image.pixelColor(31, 32), background);
        QCOMPARE(image.pixelColor(60, 32), background);
    }

    hover(&b, false);
    QVERIFY(!b.isHovered());
    // After leaving, the corner goes back to transparent whatever the kind, including close's red.
    QCOMPARE(paint(b).pixelColor(corner), QColor(Qt::transparent));
}

// One button is kept across a palette change, and each paint reflects the current theme without
// recreating the button.
void TestTitleBar::glyphsFollowTheSchemeLive()
{
    useTheme(true);
    TitleButton b(TitleButton::Minimize);
    hover(&b, true);
    QCOMPARE(paint(b).pixelColor(46, 32), QColor("#cccccc"));
    QCOMPARE(paint(b).pixelColor(2, 2), QColor("#3d3d3d"));

    useTheme(false);
    QCOMPARE(paint(b).pixelColor(46, 32), QColor("#555555"));
    QCOMPARE(paint(b).pixelColor(2, 2), QColor("#e0e2e6"));
}

void TestTitleBar::buttonSignals_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("signal");
    // SIGNAL() strings are compared against the same strings in the all array.
    QTest::newRow("minimise") << 0 << QByteArray(SIGNAL(minimizeClicked()));
    QTest::newRow("maximise") << 1 << QByteArray(SIGNAL(maximizeClicked()));
    QTest::newRow("close") << 2 << QByteArray(SIGNAL(closeClicked()));
}

void TestTitleBar::buttonSignals()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, signal);

    Host host;
    const QByteArray all[] = {SIGNAL(changelogClicked()), SIGNAL(minimizeClicked()),
                              SIGNAL(maximizeClicked()), SIGNAL(closeClicked())};
    // Held through unique_ptr because QSignalSpy cannot be copied.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const QByteArray &s : all)
        spies.push_back(std::make_unique<QSignalSpy>(host.bar, s.constData()));

    // Only the spy for the clicked button's signal may count one emission. The press on a button
    // must also not start a drag of the window.
    QTest::mouseClick(button(host.bar, kind), Qt::LeftButton);

    for (std::size_t i = 0; i < spies.size(); ++i)
        QCOMPARE(spies[i]->count(), all[i] == signal ? 1 : 0);
    QCOMPARE(host.pos(), QPoint(200, 150));
}

void TestTitleBar::changelogRelease_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("opens");

    using E = QEvent;
    // A release of any button opens the link. Presses, double clicks and moves do not.
    QTest::newRow("left release") << int(E::MouseButtonRelease) << int(Qt::LeftButton) << true;
    QTest::newRow("right release") << int(E::MouseButtonRelease) << int(Qt::RightButton) << true;
    QTest::newRow("middle release") << int(E::MouseButtonRelease) << int(Qt::MiddleButton) << true;
    QTest::newRow("left press") << int(E::MouseButtonPress) << int(Qt::LeftButton) << false;
    QTest::newRow("double click") << int(E::MouseButtonDblClick) << int(Qt::LeftButton) << false;
    QTest::newRow("move") << int(E::MouseMove) << int(Qt::NoButton) << false;
}

void TestTitleBar::changelogRelease()
{
    QFETCH(int, type);
    QFETCH(int, button);
    QFETCH(bool, opens);

    const auto eventType = QEvent::Type(type);
    // The pure rule is checked first, then a real label receives the same event.
    QCOMPARE(changelogActivatedBy(eventType), opens);

    Host host;
    QLabel *changelog = label(host.bar, "changelogLabel");
    QLabel *title = label(host.bar, "titleLabel");
    QSignalSpy clicked(host.bar, &CustomTitleBar::changelogClicked);

    const auto mouseButton = Qt::MouseButton(button);
    // In a release event the buttons-held state no longer includes the released button; for the
    // other event types the button counts as held.
    const Qt::MouseButtons held = eventType == QEvent::MouseButtonRelease ? Qt::NoButton
                                                                          : Qt::MouseButtons(mouseButton);
    const QPointF at(4, 4);
    QMouseEvent onLink(eventType, at, changelog->mapToGlobal(at), mouseButton, held, Qt::NoModifier);
    QApplication::sendEvent(changelog, &onLink);
    QCOMPARE(clicked.count(), opens ? 1 : 0);

    // The title next to it is no link.
    QMouseEvent onTitle(eventType, at, title->mapToGlobal(at), mouseButton, held, Qt::NoModifier);
    QApplication::sendEvent(title, &onTitle);
    // The count must not change from the title's event.
    QCOMPARE(clicked.count(), opens ? 1 : 0);
}

void TestTitleBar::dragMovesTheWindow()
{
    Host host;
    CustomTitleBar *bar = host.bar;
    QCOMPARE(host.pos(), QPoint(200, 150));

    // The press at (100, 10) stores an offset of (100, 10) from the window. Moving to (160, 25)
    // shifts the host by (60, 15), to (260, 165).
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(100, 10));
    QTest::mouseMove(bar, QPoint(160, 25));
    QCOMPARE(host.pos(), QPoint(260, 165));
    // Where the bar now is, the same point under the cursor: the offset holds.
    QTest::mouseMove(bar, QPoint(90, 5));
    // (90, 5) now maps to global (350, 170), and (350, 170) - (100, 10) = (250, 160).
    QCOMPARE(host.pos(), QPoint(250, 160));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(90, 5));

    // Without the left button held the window stays put.
    QMouseEvent rightDrag(QEvent::MouseMove, QPointF(20, 20), bar->mapToGlobal(QPointF(20, 20)),
                          Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &rightDrag);
    QMouseEvent hoverMove(QEvent::MouseMove, QPointF(30, 20), bar->mapToGlobal(QPointF(30, 20)),
                          Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &hoverMove);
    QCOMPARE(host.pos(), QPoint(250, 160));

    // A right press leaves the stored offset alone.
    QTest::mousePress(bar, Qt::RightButton, {}, QPoint(5, 5));
    QTest::mouseRelease(bar, Qt::RightButton, {}, QPoint(5, 5));
    QMouseEvent leftDrag(QEvent::MouseMove, QPointF(100, 10), bar->mapToGlobal(QPointF(100, 10)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &leftDrag);
    // Global (350, 170) minus the kept offset (100, 10) is still (250, 160). Had the right press
    // stored (5, 5) instead, the host would have jumped to (345, 165).
    QCOMPARE(host.pos(), QPoint(250, 160));
}

void TestTitleBar::dragOffset_data()
{
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<QPointF>("moveTo");
    QTest::addColumn<QPoint>("window");

    // The window starts at (200, 150); offset = press - window, in whole pixels.
    QTest::newRow("inside the window") << QPointF(300, 160) << QPointF(310, 170) << QPoint(210, 160);
    QTest::newRow("press beyond the screen origin")
        << QPointF(-10, -20) << QPointF(0, 0) << QPoint(210, 170);
    QTest::newRow("fractional press") << QPointF(300.5, 160.5) << QPointF(310, 170)
                                      << QPoint(209, 159);
    QTest::newRow("fractional negative press")
        << QPointF(-10.5, -20.5) << QPointF(0, 0) << QPoint(211, 171);
    QTest::newRow("fractional move") << QPointF(300, 160) << QPointF(310.5, 169.4)
                                     << QPoint(211, 159);
}

void TestTitleBar::dragOffset()
{
    QFETCH(QPointF, press);
    QFETCH(QPointF, moveTo);
    QFETCH(QPoint, window);

    Host host;
    CustomTitleBar *bar = host.bar;
    // Both events share one local position, so only the global press and move points decide the
    // window's position.
    const QPointF local(50, 10);
    QMouseEvent down(QEvent::MouseButtonPress, local, press, Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(bar, &down);
    QMouseEvent drag(QEvent::MouseMove, local, moveTo, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(bar, &drag);
    QCOMPARE(host.pos(), window);
}

void TestTitleBar::doubleClick_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("maximize");
    // Only a left double click maximises, and it does so once.
    QTest::newRow("left") << int(Qt::LeftButton) << 1;
    QTest::newRow("right") << int(Qt::RightButton) << 0;
}

void TestTitleBar::doubleClick()
{
    QFETCH(int, button);
    QFETCH(int, maximize);

    Host host;
    QSignalSpy maximizeSpy(host.bar, &CustomTitleBar::maximizeClicked);
    QSignalSpy changelogSpy(host.bar, &CustomTitleBar::changelogClicked);

    const auto mouseButton = Qt::MouseButton(button);
    QTest::mouseDClick(host.bar, mouseButton, {}, QPoint(120, 16));
    // The release completes the click sequence as a real mouse would send it.
    QTest::mouseRelease(host.bar, mouseButton, {}, QPoint(120, 16));

    QCOMPARE(maximizeSpy.count(), maximize);
    // A double click never opens the changelog.
    QCOMPARE(changelogSpy.count(), 0);
    // The double click's press must not move the window.
    QCOMPARE(host.pos(), QPoint(200, 150));
}

QTEST_MAIN(TestTitleBar)
#include "tst_titlebar.moc"
