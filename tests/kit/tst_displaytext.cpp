/*
 * Tests DisplayText::printable, for both QString and QByteArray input, by comparing each row's
 * text with what a single log line should show. Each line break, control character and Unicode
 * line separator becomes one space, so "\r\n" gives two. Printable text around them, such as the
 * "[2J" after an escape, and non-ASCII letters stay as they are.
 */
#include "displaytext.h"

#include <QtTest>

// Server-made text on one log line: the one rule for kit and engine.
class TestDisplayText : public QObject
{
    Q_OBJECT

private slots:
    void printable_data();
    void printable();
    void printableBytes_data();
    void printableBytes();
};

void TestDisplayText::printable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "Work/Projects"
                           << "Work/Projects";
    QTest::newRow("non-ASCII") << "Entw\u00fcrfe"
                               << "Entw\u00fcrfe";
    QTest::newRow("line breaks") << "Bad\r\nWARNING: forged"
                                 << "Bad  WARNING: forged";
    // The NUL is appended as a QChar because a NUL inside the C string would end it before
    // fromUtf8 read it.
    QTest::newRow("escape, NUL, tab") << QString::fromUtf8("a\x1b[2Jb\tc") + QChar(0) << "a [2Jb c ";
    QTest::newRow("Unicode line separators") << "a\u2028b\u2029c\u0085d"
                                             << "a b c d";
}

void TestDisplayText::printable()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(DisplayText::printable(text), shown);
}

void TestDisplayText::printableBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("UTF-8") << QByteArray("Entw\xc3\xbc"
                                         "rfe\r\n")
                           << "Entw\u00fcrfe  ";
    // "\xc2\x85" is one decoded character and gives one space, so bytes are read as UTF-8 before
    // they are replaced.
    QTest::newRow("DEL and C1 next line") << QByteArray("a\x7f"
                                                        "b\xc2\x85"
                                                        "c")
                                          << "a b c";
    // Bytes that are no UTF-8 stay visible as replacement characters.
    QTest::newRow("not UTF-8") << QByteArray("a\xff\nb") << "a\ufffd b";
}

void TestDisplayText::printableBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(DisplayText::printable(bytes), shown);
}

QTEST_GUILESS_MAIN(TestDisplayText)
#include "tst_displaytext.moc"
