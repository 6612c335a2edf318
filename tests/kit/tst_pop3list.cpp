/*
 * Checks Pop3List against the bodies of UIDL and LIST answers as servers send them. Each data row
 * feeds one body to readUidl and, unless its list is null, another to applySizes. It then compares
 * the numbers, ids and sizes that messages() yields, in order. Rows whose readUidl fails expect an
 * empty listing even after applySizes has run. A second test copies a listing, then clears and
 * refills the original, and checks that the copy still reads its own ids and sizes.
 */
#include "pop3list.h"

#include <QtTest>

#include <limits>

// The maildrop's list as servers send it, each quirk a row: the bodies of
// the UIDL and LIST answers (dot-unstuffed, the final dot taken off).
class TestPop3List : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatServersSend_data();
    void readsWhatServersSend();
    void copiesKeepTheirIds();
};

void TestPop3List::readsWhatServersSend_data()
{
    QTest::addColumn<QByteArray>("uidl");
    QTest::addColumn<QByteArray>("list"); // null: no sizes applied
    QTest::addColumn<QString>("error");   // of readUidl; empty when it lists
    // Expected message numbers in the order messages() gives them: ascending, whatever order the
    // UIDL lines came in.
    QTest::addColumn<QList<qint64>>("numbers");
    QTest::addColumn<QList<QByteArray>>("uidls");
    // -1 marks a message that no usable LIST line gave a size.
    QTest::addColumn<QList<qint64>>("sizes");

    // Sizes shared by the rows that list messages 1 to 3.
    const QByteArray sizes = "1 100\r\n2 200\r\n3 300\r\n";
    const QList<qint64> oneTwoThree{1, 2, 3};
    const QList<qint64> none;

    QTest::newRow("CRLF") << QByteArray("1 AAA\r\n2 BBB\r\n3 CCC\r\n") << sizes << QString() << oneTwoThree
                          << QList<QByteArray>{"AAA", "BBB", "CCC"} << QList<qint64>{100, 200, 300};
    QTest::newRow("LF") << QByteArray("1 AAA\n2 BBB\n3 CCC\n") << QByteArray("1 100\n2 200\n3 300\n") << QString()
                        << oneTwoThree << QList<QByteArray>{"AAA", "BBB", "CCC"} << QList<qint64>{100, 200, 300};
    // A null UIDL body is no error: readUidl returns true and lists nothing.
    QTest::newRow("an empty maildrop") << QByteArray() << QByteArray() << QString() << none << QList<QByteArray>()
                                       << none;
    // With applySizes never called, every size stays -1.
    QTest::newRow("no LIST") << QByteArray("1 AAA\r\n2 BBB\r\n") << QByteArray() << QString() << QList<qint64>{1, 2}
                             << QList<QByteArray>{"AAA", "BBB"} << QList<qint64>{-1, -1};
    // Empty lines, and lines holding only blanks and tabs, are skipped in both answers: they
    // neither fail nor add a message.
    QTest::newRow("blank lines") << QByteArray("\r\n1 AAA\r\n \t \r\n\r\n2 BBB\r\n\r\n")
                                 << QByteArray("\r\n1 100\r\n\r\n2 200\r\n") << QString() << QList<qint64>{1, 2}
                                 << QList<QByteArray>{"AAA", "BBB"} << QList<qint64>{100, 200};
    // Lines are read word by word, as blanks and tabs part them.
    QTest::newRow("words apart by blanks and tabs, a size missing")
        << QByteArray(" 1 \t AAA  \r\n2 BBB\r\n3 CCC more\r\n") << QByteArray("1  100\r\n3\t300 \r\n") << QString()
        << oneTwoThree << QList<QByteArray>{"AAA", "BBB", "CCC"} << QList<qint64>{100, -1, 300};
    // Long ids are read eight bytes at a time: a blank may stand anywhere
    // in a block, beside bytes above 127 and control bytes, which are none.
    QTest::newRow("long ids, blanks and other bytes anywhere")
        << QByteArray("1 abcdefghij klmnopqrstu\r\n2 \xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xff\x80x\r\n"
                      "3 abc\x01\x1f\x7f\x08\x0e"
                      "defghijkl\x0bmore\r\n4 abcdefghijklmnop\r\n")
        << QByteArray("1 100\r\n2 200\r\n3 300\r\n4 400\r\n") << QString() << QList<qint64>{1, 2, 3, 4}
        << QList<QByteArray>{"abcdefghij", "\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xff\x80x",
                             "abc\x01\x1f\x7f\x08\x0e"
                             "defghijkl",
                             "abcdefghijklmnop"}
        << QList<qint64>{100, 200, 300, 400};
    // 16 bytes repeated 20 times, so the id is 320 bytes long.
    const QByteArray longId = QByteArray("0123456789abcdef").repeated(20);
    // No length limit cuts the id: all 320 bytes come back, next to a one-byte id.
    QTest::newRow("an id past 70 bytes") << "1 " + longId + "\r\n2 B\r\n"
                                         << QByteArray("1 100\r\n2 200\r\n") << QString() << QList<qint64>{1, 2}
                                         << QList<QByteArray>{longId, "B"} << QList<qint64>{100, 200};
    // A broken server's repeated id: each message keeps its own number.
    QTest::newRow("a UIDL listed twice") << QByteArray("1 AAA\r\n2 BBB\r\n3 AAA\r\n") << sizes << QString()
                                         << oneTwoThree << QList<QByteArray>{"AAA", "BBB", "AAA"}
                                         << QList<qint64>{100, 200, 300};
    QTest::newRow("numbers out of order")
        << QByteArray("3 CCC\r\n1 AAA\r\n2 BBB\r\n") << sizes << QString() << oneTwoThree
        << QList<QByteArray>{"AAA", "BBB", "CCC"} << QList<qint64>{100, 200, 300};
    // A LIST line for a number the UIDL lacks (1 and 6) is dropped, and message 5, absent from
    // LIST, keeps -1.
    QTest::newRow("numbers with gaps, sizes for others")
        << QByteArray("2 BBB\r\n5 EEE\r\n9 III\r\n") << QByteArray("1 100\r\n2 200\r\n6 600\r\n9 900\r\n") << QString()
        << QList<qint64>{2, 5, 9} << QList<QByteArray>{"BBB", "EEE", "III"} << QList<qint64>{200, -1, 900};
    // A repeated number fails the whole answer even with other lines between; the error names the
    // number and nothing is listed.
    QTest::newRow("a number listed twice, apart")
        << QByteArray("3 CCC\r\n1 AAA\r\n2 BBB\r\n3 DDD\r\n") << sizes << "UIDL: message 3 listed twice" << none
        << QList<QByteArray>() << none;
    // A number without an id is malformed; the error quotes the line trimmed of its blank and line
    // end, so "2 " shows as "2".
    QTest::newRow("a UIDL line without its id")
        << QByteArray("1 AAA\r\n2 \r\n") << sizes << "UIDL: malformed line from the server: 2" << none
        << QList<QByteArray>() << none;
    QTest::newRow("a UIDL line that is no number")
        << QByteArray("1 AAA\r\nmessage BBB\r\n") << sizes << "UIDL: malformed line from the server: message BBB"
        << none << QList<QByteArray>() << none;
    // Numbers start at 1: zero is malformed, and so is a signed number (next row).
    QTest::newRow("number zero") << QByteArray("0 AAA\r\n1 BBB\r\n") << sizes
                                 << "UIDL: malformed line from the server: 0 AAA" << none << QList<QByteArray>()
                                 << none;
    QTest::newRow("a negative number") << QByteArray("-1 AAA\r\n") << sizes
                                       << "UIDL: malformed line from the server: -1 AAA" << none << QList<QByteArray>()
                                       << none;
    // The error quotes the line with the control byte shown as a blank, so the byte before "[2J"
    // appears as a space.
    QTest::newRow("a line with control bytes shown as blanks")
        << QByteArray("x\x1b[2J AAA\r\n") << sizes << "UIDL: malformed line from the server: x [2J AAA" << none
        << QList<QByteArray>() << none;
    // Numbers of up to 18 digits are read in one loop, longer ones checked
    // against the range.
    QTest::newRow("18 and 19 digits, leading zeros")
        << QByteArray("999999999999999999 A\r\n0000000000000000000001 B\r\n9223372036854775807 C\r\n")
        << QByteArray("1 100\r\n999999999999999999 18\r\n9223372036854775807 19\r\n") << QString()
        << QList<qint64>{1, 999999999999999999, std::numeric_limits<qint64>::max()} << QList<QByteArray>{"B", "A", "C"}
        << QList<qint64>{100, 18, 19};
    // One past qint64's maximum fails the line as malformed rather than wrapping to a negative
    // number.
    QTest::newRow("a number out of range")
        << QByteArray("9223372036854775808 AAA\r\n") << sizes
        << "UIDL: malformed line from the server: 9223372036854775808 AAA" << none << QList<QByteArray>() << none;
    // The first LIST line for a number wins, so "3 999" after "3 300" changes nothing; "+2 200"
    // still gives 200, so a plus sign is read there.
    QTest::newRow("sizes in another order, one number twice")
        << QByteArray("1 AAA\r\n2 BBB\r\n3 CCC\r\n") << QByteArray("3 300\r\n1 100\r\n3 999\r\n+2 200\r\n") << QString()
        << oneTwoThree << QList<QByteArray>{"AAA", "BBB", "CCC"} << QList<qint64>{100, 200, 300};
    // Sizes get the same range check as numbers: the maximum fits, and 24 digits with leading
    // zeros read as 200; one past the maximum leaves message 3 at -1 instead of failing.
    QTest::newRow("sizes at the range's end, with leading zeros")
        << QByteArray("1 AAA\r\n2 BBB\r\n3 CCC\r\n")
        << QByteArray("1 9223372036854775807\r\n2 000000000000000000000200\r\n3 9223372036854775808\r\n") << QString()
        << oneTwoThree << QList<QByteArray>{"AAA", "BBB", "CCC"}
        << QList<qint64>{std::numeric_limits<qint64>::max(), 200, -1};
    // Unusable LIST lines are skipped, not errors: a negative size, a missing size, a word for the
    // size or a word for the number each leave -1.
    QTest::newRow("LIST lines that are no number and size")
        << QByteArray("1 AAA\r\n2 BBB\r\n3 CCC\r\n4 DDD\r\n") << QByteArray("1 -5\r\n2\r\n3 lots\r\nfour 400\r\n")
        << QString() << QList<qint64>{1, 2, 3, 4} << QList<QByteArray>{"AAA", "BBB", "CCC", "DDD"}
        << QList<qint64>{-1, -1, -1, -1};
}

void TestPop3List::readsWhatServersSend()
{
    QFETCH(QByteArray, uidl);
    QFETCH(QByteArray, list);
    QFETCH(QString, error);
    QFETCH(QList<qint64>, numbers);
    QFETCH(QList<QByteArray>, uidls);
    QFETCH(QList<qint64>, sizes);
    Pop3List listing;
    QString why;
    // readUidl must return true exactly when no error is expected, and must leave the error string
    // empty on success.
    QCOMPARE(listing.readUidl(uidl, &why), error.isEmpty());
    QCOMPARE(why, error);
    if (!list.isNull())
        listing.applySizes(list);
    QList<qint64> listedNumbers;
    QList<QByteArray> listedUidls;
    QList<qint64> listedSizes;
    for (const Pop3Message &message : listing.messages()) {
        listedNumbers << message.number;
        listedUidls << message.uidlBytes();
        listedSizes << message.size;
    }
    QCOMPARE(listedNumbers, numbers);
    QCOMPARE(listedUidls, uidls);
    QCOMPARE(listedSizes, sizes);
}

// The ids are views into the answer the list keeps: a copy keeps them
// whatever becomes of the list it was made from.
void TestPop3List::copiesKeepTheirIds()
{
    Pop3List listing;
    QString error;
    QVERIFY(listing.readUidl("2 BBB\r\n1 AAA\r\n", &error));
    // The copy is taken once the listing holds messages 1 and 2, sorted from the "2, 1" answer.
    const Pop3List copy = listing;
    // Clearing, rereading and applying sizes to the original must not reach the copy: it keeps AAA
    // and BBB, and -1, since it never got sizes.
    listing.clear();
    QVERIFY(listing.readUidl("1 XXX\r\n", &error));
    listing.applySizes("1 10\r\n");
    QCOMPARE(copy.size(), 2);
    QCOMPARE(copy.at(0).uidlBytes(), QByteArray("AAA"));
    QCOMPARE(copy.at(1).uidlBytes(), QByteArray("BBB"));
    QCOMPARE(copy.at(0).size, qint64(-1));
}

// Runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(TestPop3List)
#include "tst_pop3list.moc"
