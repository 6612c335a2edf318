#include "columnfit.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QtTest>

// A schedule table kept fitted as its width and font change: which column
// gets what, from wide to too narrow for every text.
class TestColumnFit : public QObject
{
    Q_OBJECT
private slots:
    void widths_data();
    void widths();
};

namespace {
int hint(QTableWidget &table, int column)
{
    return static_cast<QAbstractItemView &>(table).sizeHintForColumn(column);
}
}

void TestColumnFit::widths_data()
{
    QTest::addColumn<int>("width");     // of the table's viewport, beyond what the columns want
    QTest::addColumn<int>("pixelSize"); // 0: the font the platform hands over
    QTest::newRow("room to spare") << 200 << 13;
    QTest::newRow("just enough") << 0 << 13;
    QTest::newRow("narrower: the schedule wraps") << -120 << 13;
    QTest::newRow("narrower, larger font") << -120 << 24;
    QTest::newRow("room to spare, the platform's font") << 200 << 0;
    QTest::newRow("narrower, the platform's font") << -120 << 0;
    // Less than the titles need: they stay whole, a scroll bar shows.
    QTest::newRow("too narrow for the titles") << -600 << 13;
}

void TestColumnFit::widths()
{
    QFETCH(int, width);
    QFETCH(int, pixelSize);
    QTableWidget table(2, 4);
    table.setHorizontalHeaderLabels({"Enabled", "Account(s)", "Schedule", "Status"});
    table.horizontalHeader()->setStretchLastSection(true);
    table.horizontalHeader()->setSortIndicatorShown(true);
    table.verticalHeader()->hide();
    table.setItem(0, 1, new QTableWidgetItem("Home, \nArchive of the office"));
    table.setItem(0, 2, new QTableWidgetItem("Weekly on Monday, Wednesday, and Friday at 6:00:00 pm"));
    table.setItem(0, 3, new QTableWidgetItem(QIcon(":/lightRed"), QString()));
    ColumnFit::install(&table, {1, 2});
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    if (pixelSize > 0) {
        QFont font = table.font();
        font.setPixelSize(pixelSize);
        table.setFont(font);
        table.horizontalHeader()->setFont(font);
    }

    QHeaderView *header = table.horizontalHeader();
    int wanted = 0;
    for (int column = 0; column < 4; ++column)
        wanted += qMax(header->sectionSizeHint(column), hint(table, column));
    const int frame = table.width() - table.viewport()->width();
    table.resize(wanted + width + frame, 300);
    QTRY_COMPARE(table.viewport()->width(), wanted + width);
    QTest::qWait(50);

    int used = 0;
    for (int column = 0; column < 4; ++column) {
        const int size = header->sectionSize(column);
        used += size;
        QVERIFY2(size >= header->sectionSizeHint(column), qPrintable(QString("title %1 cut").arg(column)));
        // Enabled and Status whole always; the texts whole where there is room.
        if (column == 0 || column == 3 || width >= 0 || (width == -120 && column == 1))
            QVERIFY2(size >= hint(table, column), qPrintable(QString("column %1 cut").arg(column)));
    }
    if (width >= -120) {
        QCOMPARE(used, table.viewport()->width());
        QTRY_VERIFY(!table.horizontalScrollBar()->isVisible());
    }
    if (width >= 0) // the spare width goes to the text columns, not to Status
        QCOMPARE(header->sectionSize(3), qMax(header->sectionSizeHint(3), hint(table, 3)));
    if (width == -120) {
        QVERIFY(header->sectionSize(2) < hint(table, 2));
        // The row grows to the lines the schedule now wraps onto.
        QVERIFY(table.rowHeight(0) >= static_cast<QAbstractItemView &>(table).sizeHintForRow(0));
    }
    if (width == -600) {
        for (int column : {1, 2})
            QCOMPARE(header->sectionSize(column), qMax(header->sectionSizeHint(column), header->minimumSectionSize()));
    }
}

QTEST_MAIN(TestColumnFit)
#include "tst_columnfit.moc"
