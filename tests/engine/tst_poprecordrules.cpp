#include "poprecordrules.h"
#include "storedkeys.h"

#include <QtTest>

#include <algorithm>

// What the POP3 read record proves of the messages a server lists.
class TestPopRecordRules : public QObject
{
    Q_OBJECT

private slots:
    void records_data();
    void records();
    void repeatedUidlsInLongLists_data();
    void repeatedUidlsInLongLists();
};

void TestPopRecordRules::records_data()
{
    // The list as "uidl:size" (size -1: LIST gave none); the record as
    // "uidl:size" (-1: kept without a size); the states N(ew), R(ead),
    // C(heck by key).
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("recorded");
    QTest::addColumn<QString>("states");
    QTest::addColumn<bool>("repeated");
    QTest::addColumn<bool>("reused");
    QTest::newRow("nothing recorded") << QStringList{"a:10", "b:20"} << QStringList() << "NN" << false << false;
    QTest::newRow("recorded at their sizes, one new")
        << QStringList{"a:10", "b:20", "c:30"} << QStringList{"a:10", "b:20", "z:5"} << "RRN" << false << false;
    QTest::newRow("recorded without a size")
        << QStringList{"a:10", "b:20"} << QStringList{"a:-1", "b:20"} << "CR" << false << false;
    QTest::newRow("no size listed") << QStringList{"a:-1", "b:20"} << QStringList{"a:10", "b:20"} << "CR" << false
                                    << false;
    // Once one UIDL names another message, one at its old size may too.
    QTest::newRow("one at another size: every recorded one checked")
        << QStringList{"a:10", "b:21", "c:30", "d:40"} << QStringList{"a:10", "b:20", "c:30"} << "CCCN" << false
        << true;
    QTest::newRow("a UIDL listed twice") << QStringList{"a:10", "b:20", "a:30", "c:40"} << QStringList{"a:10", "b:20"}
                                         << "CCCC" << true << false;
}

void TestPopRecordRules::records()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, recorded);
    QFETCH(QString, states);
    QFETCH(bool, repeated);
    QFETCH(bool, reused);
    QList<QByteArray> uidls;
    QList<qint64> sizes;
    for (const QString &entry : listed) {
        uidls << entry.section(':', 0, 0).toLatin1();
        sizes << entry.section(':', 1).toLongLong();
    }
    // What StoredKeys::popRead gives: what the record holds of each listed one.
    QVector<qint64> record(uidls.size(), StoredKeys::notRecorded);
    for (const QString &entry : recorded) {
        for (int i = 0; i < uidls.size(); ++i) {
            if (uidls.at(i) == entry.section(':', 0, 0).toLatin1())
                record[i] = entry.section(':', 1).toLongLong();
        }
    }
    QVector<Pop3Message> messages(uidls.size());
    for (int i = 0; i < uidls.size(); ++i) {
        messages[i].uidl = std::string_view(uidls.at(i).constData(), size_t(uidls.at(i).size()));
        messages[i].size = sizes.at(i);
    }
    const PopRecordRules::Records out = PopRecordRules::records(messages, record);
    QString got;
    for (PopRecordRules::State state : out.states)
        got += state == PopRecordRules::New ? 'N' : state == PopRecordRules::Read ? 'R' : 'C';
    QCOMPARE(got, states);
    QCOMPARE(out.repeated, repeated);
    QCOMPARE(out.reused, reused);
}

void TestPopRecordRules::repeatedUidlsInLongLists_data()
{
    // A list of 5000 UIDLs as Dovecot makes them, with the entry at
    // position "at" (-1: none) made equal to the one at "of", in their
    // order or reversed.
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("of");
    QTest::addColumn<bool>("reversed");
    QTest::newRow("all distinct") << -1 << -1 << false;
    QTest::newRow("the last repeats the first") << 4999 << 0 << false;
    QTest::newRow("neighbours") << 2501 << 2500 << false;
    QTest::newRow("the first repeats the last") << 0 << 4999 << false;
    QTest::newRow("all distinct, reversed") << -1 << -1 << true;
    QTest::newRow("neighbours, reversed") << 2501 << 2500 << true;
}

void TestPopRecordRules::repeatedUidlsInLongLists()
{
    QFETCH(int, at);
    QFETCH(int, of);
    QFETCH(bool, reversed);
    QList<QByteArray> uidls;
    for (int i = 0; i < 5000; ++i)
        uidls << QByteArray::number(i + 1, 16).rightJustified(8, '0') + "6790ab12";
    if (at >= 0)
        uidls[at] = uidls.at(of);
    if (reversed)
        std::reverse(uidls.begin(), uidls.end());
    QVector<Pop3Message> listed(uidls.size());
    for (int i = 0; i < uidls.size(); ++i)
        listed[i].uidl = std::string_view(uidls.at(i).constData(), size_t(uidls.at(i).size()));
    QCOMPARE(PopRecordRules::anyRepeated(listed), at >= 0);
}

QTEST_GUILESS_MAIN(TestPopRecordRules)
#include "tst_poprecordrules.moc"
