/*
 * Checks the icon resources that initResources registers. Each listed entry must exist
 * uncompressed, have the expected pixel size or default SVG size, and draw something that is
 * neither empty nor a filled square. The chevron tests sample single pixels of a 24×24 rendering
 * to pin the stroke colour and shape. The WiFi tests count the fill attributes in the four level
 * icons, then swap those exact texts for pure red and blue and render, to see that each colour
 * reaches the canvas. initTestCase runs before the rows, so the ':/icons' paths resolve.
 */
#include "ui/window/resources.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QResource>
#include <QSvgRenderer>
#include <QtTest>

class TestUiResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void icons_data();
    void icons();
    void chevrons_data();
    void chevrons();
    void wifiLevels_data();
    void wifiLevels();
};

void TestUiResources::initTestCase()
{
    // The second call checks that repeated registration leaves the resources usable; every later
    // test reads ':/icons' paths.
    initResources();
    initResources(); // a second call is harmless
}

void TestUiResources::icons_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("application icon") << ":/icons/NORV.png" << QSize(16, 16);
    QTest::newRow("update badge") << ":/icons/update.png" << QSize(16, 16);
    QTest::newRow("light chevron") << ":/icons/chevron_down_white.svg" << QSize(24, 24);
    QTest::newRow("dark chevron") << ":/icons/chevron_down_dark.svg" << QSize(24, 24);
    // Adds four rows, WiFi 1 to WiFi 4, each naming ':/icons/WiFi_N.svg' at 16×16; the .svg suffix
    // routes them through the renderer branch in icons().
    for (int level = 1; level <= 4; ++level)
        QTest::addRow("WiFi %d", level) << QStringLiteral(":/icons/WiFi_%1.svg").arg(level)
                                        << QSize(16, 16);
}

void TestUiResources::icons()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    QResource resource(path);
    QVERIFY(resource.isValid());
    // Requires the entry to be stored uncompressed, so a resource built with compression fails
    // here even though it would still decode.
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);

    QImage image;
    // An SVG has no pixel size of its own: its declared default size is compared, then it is drawn
    // onto a transparent canvas of that size, so the same opacity count below applies to both
    // formats.
    if (path.endsWith(".svg")) {
        QSvgRenderer renderer(path);
        QVERIFY(renderer.isValid());
        QCOMPARE(renderer.defaultSize(), size);
        image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
    } else {
        // A raster icon must load at exactly the listed size and carry alpha; without alpha every
        // pixel would count as opaque below.
        QVERIFY(image.load(path));
        QCOMPARE(image.size(), size);
        QVERIFY(image.hasAlphaChannel());
    }
    // Something is drawn, and not edge to edge.
    int opaque = 0;
    // Counts pixels whose alpha exceeds 128. For a 16×16 icon the result must lie between 9 and
    // 255: some real drawing, but not the whole square.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) > 128;
    // The failure message carries the count, so a near miss shows in the test log.
    QVERIFY2(opaque > 8, qPrintable(QString::number(opaque)));
    QVERIFY(opaque < image.width() * image.height());
}

void TestUiResources::chevrons_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QColor>("stroke");
    QTest::newRow("white") << ":/icons/chevron_down_white.svg" << QColor("#F0F0F0");
    QTest::newRow("dark") << ":/icons/chevron_down_dark.svg" << QColor("#404040");
}

void TestUiResources::chevrons()
{
    QFETCH(QString, path);
    QFETCH(QColor, stroke);

    QSvgRenderer renderer(path);
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // Ending the painter finishes the drawing before any pixel is read.
    painter.end();

    // The polyline's corner (12, 15) and its two ends, nothing far off it.
    QCOMPARE(image.pixelColor(12, 14), stroke);
    // The arm ends only need some coverage, since antialiasing can leave them partly transparent,
    // while the corner must match the stroke colour exactly.
    QCOMPARE(image.pixelColor(6, 9).alpha() > 0, true);
    QCOMPARE(image.pixelColor(17, 9).alpha() > 0, true);
    // (12, 9) lies between the arms above the corner and (12, 19) below it; any ink there means
    // the chevron is filled or drawn elsewhere.
    QCOMPARE(image.pixelColor(12, 9).alpha(), 0);
    QCOMPARE(image.pixelColor(12, 19).alpha(), 0);
}

void TestUiResources::wifiLevels_data()
{
    QTest::addColumn<int>("level");
    for (int level = 1; level <= 4; ++level)
        QTest::addRow("level %d", level) << level;
}

void TestUiResources::wifiLevels()
{
    QFETCH(int, level);

    QFile file(QStringLiteral(":/icons/WiFi_%1.svg").arg(level));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString svg = QString::fromUtf8(file.readAll());

    // Four shapes, dot first: those up to the level white, the rest grey. The
    // signal icons recolour exactly these attribute texts.
    QCOMPARE(svg.count(QStringLiteral("fill=\"white\"")), level);
    // With level 2, for example, the file must hold two white fills and two grey ones; the regex
    // count below then rules out a fifth fill of any other colour.
    QCOMPARE(svg.count(QStringLiteral("fill=\"#9A9A9A\"")), 4 - level);
    static const QRegularExpression fill(QStringLiteral("fill=\"([^\"]*)\""));
    QCOMPARE(svg.count(fill), 4);

    // Recoloured as the signal icons do it, each colour really shows.
    QString recoloured = svg;
    // Replaces exactly the attribute texts counted above; a fill spelled differently would stay
    // unchanged and would already have failed those counts.
    recoloured.replace(QStringLiteral("fill=\"white\""), QStringLiteral("fill=\"#ff0000\""));
    recoloured.replace(QStringLiteral("fill=\"#9A9A9A\""), QStringLiteral("fill=\"#0000ff\""));
    // The QByteArray constructor parses the recoloured text in memory instead of reading a file.
    QSvgRenderer renderer(recoloured.toUtf8());
    QVERIFY(renderer.isValid());
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    // Only pixels exactly equal to opaque red or blue are counted, so blended edge pixels are
    // ignored and just solid interiors register.
    int red = 0;
    int blue = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            red += p == qRgb(255, 0, 0);
            blue += p == qRgb(0, 0, 255);
        }
    }
    QVERIFY(red > 0);
    // At level 4 every shape was white, now red, so no blue may appear; at levels 1 to 3 at least
    // one grey shape must show as blue.
    QCOMPARE(blue > 0, level < 4);
}

QTEST_MAIN(TestUiResources)
#include "tst_uiresources.moc"
