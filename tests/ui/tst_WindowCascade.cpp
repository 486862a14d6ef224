/*
 * Tests WindowCascade::place, which gives the top-left point for the window in a given slot within
 * an available area: every placed window must fit inside the area and no two slots may share a
 * corner, on screens of several sizes and offsets.
 */
#include "ui/WindowCascade.h"

#include <QSet>
#include <QtTest>

class tst_WindowCascade : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void windowsStayInsideTheAreaAndApart_data();
    void windowsStayInsideTheAreaAndApart();
    void firstWindowAtTheAreasCorner();
};

void tst_WindowCascade::windowsStayInsideTheAreaAndApart_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("windows");
    QTest::newRow("large screen") << QRect(0, 0, 1920, 1050) << QSize(360, 200) << 9;
    // 40 windows of 360x200 on an 800x576 area give many slots little room.
    QTest::newRow("small screen, many") << QRect(0, 24, 800, 576) << QSize(360, 200) << 40;
    QTest::newRow("second screen") << QRect(1920, 0, 1280, 1024) << QSize(360, 220) << 12;
    QTest::newRow("panel on the left") << QRect(64, 0, 1216, 800) << QSize(360, 220) << 25;
}

void tst_WindowCascade::windowsStayInsideTheAreaAndApart()
{
    QFETCH(QRect, area);
    QFETCH(QSize, size);
    QFETCH(int, windows);
    QSet<QPoint> corners;
    for (int slot = 0; slot < windows; ++slot) {
        const QRect placed(WindowCascade::place(area, size, slot), size);
        QVERIFY2(area.contains(placed), qPrintable(QStringLiteral("window %1 leaves the area").arg(slot)));
        corners.insert(placed.topLeft());
    }
    // Equal corners would merge in the set, so the count shows each slot got its own.
    QCOMPARE(corners.size(), windows);
}

void tst_WindowCascade::firstWindowAtTheAreasCorner()
{
    const QRect area(100, 40, 1000, 700);
    // Slot 0 sits at the area's top-left, not at the screen's origin.
    QCOMPARE(WindowCascade::place(area, QSize(360, 200), 0), area.topLeft());
    // A window larger than the area keeps to the corner rather than leave it on the left or top.
    QCOMPARE(WindowCascade::place(area, QSize(2000, 900), 3), area.topLeft());
}

QTEST_GUILESS_MAIN(tst_WindowCascade)
#include "tst_WindowCascade.moc"
