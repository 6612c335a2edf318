#include "fetchrules.h"
#include "imapclient.h"
#include "mailmessage.h"
#include "pop3client.h"

#include <QDirIterator>
#include <QFile>
#include <QtTest>

#include <algorithm>
#include <limits>

typedef QList<qint64> Numbers;

// The arithmetic of a fetch pass: start searches, chunk plans, progress.
class TestFetchRules : public QObject
{
    Q_OBJECT

private slots:
    void imapGallop_data();
    void imapGallop();
    void popGallop_data();
    void popGallop();
    void imapChunks_data();
    void imapChunks();
    void popBatches_data();
    void popBatches();
    void popRecords_data();
    void popRecords();
    void repeatedUidlsInLongLists_data();
    void repeatedUidlsInLongLists();
    void limitAcrossPasses_data();
    void limitAcrossPasses();
    void imapRecord_data();
    void imapRecord();
    void imapGuess_data();
    void imapGuess();
    void imapUidProven_data();
    void imapUidProven();
    void imapSearchBelieved_data();
    void imapSearchBelieved();
    void percent_data();
    void percent();
    void maxCount_data();
    void maxCount();
    void port_data();
    void port();
    void tlsByPort_data();
    void tlsByPort();
    void headerKeyEqualsMessageKey_data();
    void headerKeyEqualsMessageKey();
};

namespace {

Numbers range(qint64 from, qint64 to)
{
    Numbers out;
    for (qint64 i = from; i <= to; ++i)
        out << i;
    return out;
}

QString planText(const FetchRules::Plan &plan)
{
    QStringList parts;
    for (const FetchRules::Chunk &c : plan.chunks)
        parts << QStringLiteral("%1+%2>%3-%4").arg(c.first).arg(c.size).arg(c.next).arg(c.last);
    return parts.join(QLatin1Char(' '));
}

// What a server sends for BODY[HEADER] or TOP n 0: everything up to and
// including the empty line, or the whole text when there is none.
QByteArray headerBlock(const QByteArray &message)
{
    int end = -1;
    for (int i = 0; i < message.size(); ++i) {
        if (message.at(i) != '\n')
            continue;
        if (i + 1 < message.size() && message.at(i + 1) == '\n') {
            end = i + 2;
            break;
        }
        if (i + 2 < message.size() && message.at(i + 1) == '\r' && message.at(i + 2) == '\n') {
            end = i + 3;
            break;
        }
    }
    return end < 0 ? message : message.left(end);
}

QByteArray withCrlf(QByteArray text)
{
    text.replace("\r\n", "\n");
    text.replace("\n", "\r\n");
    return text;
}

}

void TestFetchRules::imapGallop_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<qint64>("archived"); // messages 1..archived are stored
    QTest::addColumn<qint64>("result");
    QTest::addColumn<Numbers>("probes");
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("worked example") << qint64(2500) << qint64(1234) << qint64(1235)
                                    << (Numbers() << 1000 << 2000 << 1100 << 1200 << 1300 << 1210 << 1220 << 1230
                                                  << 1240 << 1231 << 1232 << 1233 << 1234 << 1235)
                                    << (QStringList() << "0+1000"
                                                      << "1000+1000"
                                                      << "1000+100"
                                                      << "1100+100"
                                                      << "1200+100"
                                                      << "1200+10"
                                                      << "1210+10"
                                                      << "1220+10"
                                                      << "1230+10"
                                                      << "1230+1"
                                                      << "1231+1"
                                                      << "1232+1"
                                                      << "1233+1"
                                                      << "1234+1");
    QTest::newRow("none of 2500") << qint64(2500) << qint64(0) << qint64(1) << (Numbers() << 1000 << 100 << 10 << 1)
                                  << (QStringList() << "0+1000"
                                                    << "0+100"
                                                    << "0+10"
                                                    << "0+1");
    QTest::newRow("none of 5, steps past the end probe nothing")
        << qint64(5) << qint64(0) << qint64(1) << (Numbers() << 1)
        << (QStringList() << "0+1000"
                          << "0+100"
                          << "0+10"
                          << "0+1");
    QTest::newRow("4 of 5") << qint64(5) << qint64(4) << qint64(5) << range(1, 5)
                            << (QStringList() << "0+1000"
                                              << "0+100"
                                              << "0+10"
                                              << "0+1"
                                              << "1+1"
                                              << "2+1"
                                              << "3+1"
                                              << "4+1");
    QTest::newRow("all of 1000") << qint64(1000) << qint64(1000) << qint64(1001) << (Numbers() << 1000)
                                 << (QStringList() << "0+1000");
    QTest::newRow("1999 of 2000") << qint64(2000) << qint64(1999) << qint64(2000)
                                  << (Numbers() << 1000 << 2000 << 1100 << 1200 << 1300 << 1400 << 1500 << 1600 << 1700
                                                << 1800 << 1900 << 2000 << 1910 << 1920 << 1930 << 1940 << 1950 << 1960
                                                << 1970 << 1980 << 1990 << 2000 << 1991 << 1992 << 1993 << 1994 << 1995
                                                << 1996 << 1997 << 1998 << 1999 << 2000)
                                  << QStringList();
}

void TestFetchRules::imapGallop()
{
    QFETCH(qint64, n);
    QFETCH(qint64, archived);
    QFETCH(qint64, result);
    QFETCH(Numbers, probes);
    QFETCH(QStringList, steps);
    Numbers seen;
    QStringList logged;
    const qint64 got = FetchRules::imapGallop(
        n,
        [&](qint64 seq) {
            seen << seq;
            return seq <= archived;
        },
        [&](qint64 pos, qint64 step) { logged << QStringLiteral("%1+%2").arg(pos).arg(step); });
    QCOMPARE(got, result);
    QCOMPARE(seen, probes);
    if (!steps.isEmpty())
        QCOMPARE(logged, steps);
}

void TestFetchRules::popGallop_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<qint64>("archived"); // positions 0..archived-1 are stored
    QTest::addColumn<Numbers>("copies");  // later positions whose key is stored too
    QTest::addColumn<qint64>("result");
    QTest::addColumn<Numbers>("probes");

    QTest::newRow("empty mailbox") << qint64(0) << qint64(0) << Numbers() << qint64(0) << Numbers();
    QTest::newRow("empty archive, 2000") << qint64(2000) << qint64(0) << Numbers() << qint64(0)
                                         << (Numbers() << 1000 << 100 << 10 << 0);
    QTest::newRow("worked example shifted") << qint64(2500) << qint64(1234) << Numbers() << qint64(1234)
                                            << (Numbers() << 1000 << 2000 << 1100 << 1200 << 1300 << 1210 << 1220
                                                          << 1230 << 1240 << 1231 << 1232 << 1233 << 1234);
    QTest::newRow("all stored, the end is a miss without a probe")
        << qint64(65) << qint64(65) << Numbers() << qint64(65)
        << (Numbers() << 10 << 20 << 30 << 40 << 50 << 60 << 61 << 62 << 63 << 64);
    QTest::newRow("one, not stored") << qint64(1) << qint64(0) << Numbers() << qint64(0) << (Numbers() << 0);
    QTest::newRow("1 of 3") << qint64(3) << qint64(1) << Numbers() << qint64(1) << (Numbers() << 0 << 1);
    // The newest message a copy of a stored one says nothing of the rest.
    QTest::newRow("newest a copy, first pass cut") << qint64(45) << qint64(30) << (Numbers() << 44) << qint64(30)
                                                   << (Numbers() << 10 << 20 << 30 << range(21, 30));
    // Copies of the first and the last stored message around new ones.
    QTest::newRow("copies around new messages") << qint64(1102) << qint64(1000) << (Numbers() << 1000 << 1101)
                                                << qint64(1001) << (Numbers() << 1000 << 1100 << 1010 << 1001);
}

void TestFetchRules::popGallop()
{
    QFETCH(qint64, n);
    QFETCH(qint64, archived);
    QFETCH(Numbers, copies);
    QFETCH(qint64, result);
    QFETCH(Numbers, probes);
    Numbers seen;
    const qint64 got = FetchRules::popGallop(
        n,
        [&](qint64 pos) {
            seen << pos;
            return pos < archived || copies.contains(pos);
        },
        FetchRules::StepLog());
    QCOMPARE(got, result);
    QCOMPARE(seen, probes);
}

void TestFetchRules::imapChunks_data()
{
    QTest::addColumn<qint64>("seq");
    QTest::addColumn<qint64>("n");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("maxCount");
    QTest::addColumn<QString>("plan");
    QTest::addColumn<bool>("complete");

    QTest::newRow("25 new") << qint64(1) << qint64(25) << qint64(0) << qint64(1000)
                            << "1+10>11-10 11+10>21-20 21+5>26-25" << true;
    QTest::newRow("one new") << qint64(7) << qint64(7) << qint64(0) << qint64(1000) << "7+1>8-7" << true;
    QTest::newRow("exactly ten") << qint64(11) << qint64(20) << qint64(0) << qint64(1000) << "11+10>21-20" << true;
    QTest::newRow("nothing new") << qint64(26) << qint64(25) << qint64(0) << qint64(1000) << "" << true;
    QTest::newRow("empty mailbox") << qint64(0) << qint64(0) << qint64(0) << qint64(1000) << "" << true;
    QTest::newRow("limit reached before") << qint64(1) << qint64(5) << qint64(1000) << qint64(1000) << "" << false;
    QTest::newRow("limit passed inside a chunk")
        << qint64(1) << qint64(25) << qint64(995) << qint64(1000) << "1+10>11-10" << false;
    QTest::newRow("limit on the mailbox's last chunk")
        << qint64(1) << qint64(15) << qint64(985) << qint64(1000) << "1+10>11-10 11+5>16-15" << true;
}

void TestFetchRules::imapChunks()
{
    QFETCH(qint64, seq);
    QFETCH(qint64, n);
    QFETCH(qint64, count);
    QFETCH(qint64, maxCount);
    QFETCH(QString, plan);
    QFETCH(bool, complete);
    const FetchRules::Plan got = FetchRules::imapChunks(seq, n, count, maxCount);
    QCOMPARE(planText(got), plan);
    QCOMPARE(got.complete, complete);
}

void TestFetchRules::popBatches_data()
{
    QTest::addColumn<qint64>("s");
    QTest::addColumn<qint64>("n");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("maxCount");
    QTest::addColumn<QString>("plan"); // first+size>seqCntr-last
    QTest::addColumn<bool>("complete");

    QTest::newRow("65 new") << qint64(0) << qint64(65) << qint64(0) << qint64(1000)
                            << "0+30>30-59 30+30>60-64 60+5>90-65" << true;
    QTest::newRow("exactly 30 new") << qint64(35) << qint64(65) << qint64(0) << qint64(1000) << "35+30>65-65" << true;
    QTest::newRow("one new") << qint64(64) << qint64(65) << qint64(0) << qint64(1000) << "64+1>94-65" << true;
    QTest::newRow("all stored: one empty batch")
        << qint64(65) << qint64(65) << qint64(0) << qint64(1000) << "65+0>95-65" << true;
    QTest::newRow("empty mailbox") << qint64(0) << qint64(0) << qint64(0) << qint64(1000) << "0+0>30-0" << true;
    QTest::newRow("limit of 40") << qint64(0) << qint64(100) << qint64(0) << qint64(40) << "0+30>30-59 30+30>60-89"
                                 << false;
    QTest::newRow("limit reached before") << qint64(0) << qint64(10) << qint64(5) << qint64(5) << "" << false;
}

void TestFetchRules::popBatches()
{
    QFETCH(qint64, s);
    QFETCH(qint64, n);
    QFETCH(qint64, count);
    QFETCH(qint64, maxCount);
    QFETCH(QString, plan);
    QFETCH(bool, complete);
    const FetchRules::Plan got = FetchRules::popBatches(s, n, count, maxCount);
    QCOMPARE(planText(got), plan);
    QCOMPARE(got.complete, complete);
}

// Pass after pass, each starting behind what the one before requested.
void TestFetchRules::popRecords_data()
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

void TestFetchRules::popRecords()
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
    const FetchRules::PopRecords out = FetchRules::popRecords(messages, record);
    QString got;
    for (FetchRules::PopState state : out.states)
        got += state == FetchRules::PopNew ? 'N' : state == FetchRules::PopRead ? 'R' : 'C';
    QCOMPARE(got, states);
    QCOMPARE(out.repeated, repeated);
    QCOMPARE(out.reused, reused);
}

void TestFetchRules::repeatedUidlsInLongLists_data()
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

void TestFetchRules::repeatedUidlsInLongLists()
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
    QCOMPARE(FetchRules::anyRepeated(listed), at >= 0);
}

void TestFetchRules::limitAcrossPasses_data()
{
    QTest::addColumn<bool>("pop");
    QTest::addColumn<qint64>("n");
    QTest::addColumn<Numbers>("requested"); // per pass
    QTest::addColumn<Numbers>("chunks");    // per pass

    QTest::newRow("IMAP, 1005 new") << false << qint64(1005) << (Numbers() << 1000 << 5) << (Numbers() << 100 << 1);
    QTest::newRow("IMAP, 2500 new") << false << qint64(2500) << (Numbers() << 1000 << 1000 << 500)
                                    << (Numbers() << 100 << 100 << 50);
    QTest::newRow("POP3, 2500 new") << true << qint64(2500) << (Numbers() << 1020 << 1020 << 460)
                                    << (Numbers() << 34 << 34 << 16);
}

void TestFetchRules::limitAcrossPasses()
{
    QFETCH(bool, pop);
    QFETCH(qint64, n);
    QFETCH(Numbers, requested);
    QFETCH(Numbers, chunks);
    Numbers gotRequested;
    Numbers gotChunks;
    qint64 done = 0;
    for (int pass = 0; pass < 10; ++pass) {
        const FetchRules::Plan plan =
            pop ? FetchRules::popBatches(done, n, 0, 1000) : FetchRules::imapChunks(done + 1, n, 0, 1000);
        qint64 sum = 0;
        for (const FetchRules::Chunk &c : plan.chunks)
            sum += c.size;
        gotRequested << sum;
        gotChunks << plan.chunks.size();
        done += sum;
        if (plan.complete)
            break;
    }
    QCOMPARE(gotRequested, requested);
    QCOMPARE(gotChunks, chunks);
    QCOMPARE(done, n);
}

Q_DECLARE_METATYPE(FetchRules::ImapRecord)

void TestFetchRules::imapRecord_data()
{
    QTest::addColumn<qint64>("uid");      // recorded, UIDVALIDITY 7
    QTest::addColumn<qint64>("readTo");   // the recorded UIDNEXT
    QTest::addColumn<qint64>("validity"); // as the server gives it now
    QTest::addColumn<qint64>("uidNext");
    QTest::addColumn<FetchRules::ImapRecord>("says");

    typedef FetchRules::ImapRecord R;
    QTest::newRow("another UIDVALIDITY") << qint64(10) << qint64(11) << qint64(8) << qint64(11) << R::None;
    QTest::newRow("no UIDVALIDITY given") << qint64(10) << qint64(11) << qint64(0) << qint64(11) << R::None;
    QTest::newRow("read to its end") << qint64(10) << qint64(11) << qint64(7) << qint64(11) << R::NothingNew;
    // The newest messages went: UIDNEXT stays where the record has it.
    QTest::newRow("newest expunged") << qint64(8) << qint64(11) << qint64(7) << qint64(11) << R::NothingNew;
    QTest::newRow("the highest stored is the last")
        << qint64(10) << qint64(0) << qint64(7) << qint64(11) << R::NothingNew;
    QTest::newRow("new mail") << qint64(10) << qint64(11) << qint64(7) << qint64(14) << R::Search;
    QTest::newRow("cut at the limit") << qint64(10) << qint64(0) << qint64(7) << qint64(50) << R::Search;
    QTest::newRow("no UIDNEXT given") << qint64(10) << qint64(11) << qint64(7) << qint64(0) << R::Search;
    // The record holds more than the server ever gave: it is void.
    QTest::newRow("UIDNEXT at the recorded UID") << qint64(10) << qint64(0) << qint64(7) << qint64(10) << R::Void;
    QTest::newRow("record edited past UIDNEXT") << qint64(5000) << qint64(0) << qint64(7) << qint64(21) << R::Void;
    QTest::newRow("folder made anew, few messages") << qint64(20) << qint64(21) << qint64(7) << qint64(6) << R::Void;
    QTest::newRow("UIDNEXT fell below the recorded one")
        << qint64(20) << qint64(40) << qint64(7) << qint64(30) << R::Void;
    QTest::newRow("UID past any UID") << qint64(4000000000LL * 2) << qint64(0) << qint64(7) << qint64(0) << R::Void;
}

void TestFetchRules::imapRecord()
{
    QFETCH(qint64, uid);
    QFETCH(qint64, readTo);
    QFETCH(qint64, validity);
    QFETCH(qint64, uidNext);
    QFETCH(FetchRules::ImapRecord, says);
    StoredKeys::ImapRead read;
    read.known = true;
    read.uidValidity = 7;
    read.uid = uid;
    read.uidNext = readTo;
    QCOMPARE(int(FetchRules::imapRecord(read, validity, uidNext)), int(says));
    read.known = false;
    QCOMPARE(int(FetchRules::imapRecord(read, validity, uidNext)), int(FetchRules::ImapRecord::None));
}

void TestFetchRules::imapGuess_data()
{
    QTest::addColumn<FetchRules::ImapRecord>("byStatus");
    QTest::addColumn<qint64>("recorded"); // the record's UID; 0: no record
    QTest::addColumn<bool>("anyRows");
    QTest::addColumn<qint64>("messages"); // and UIDNEXT, as STATUS gives them
    QTest::addColumn<qint64>("uidNext");
    QTest::addColumn<qint64>("first"); // the guess; 0 for none
    QTest::addColumn<qint64>("end");
    QTest::addColumn<bool>("sure");

    typedef FetchRules::ImapRecord R;
    QTest::newRow("read for the first time")
        << R::None << qint64(0) << false << qint64(25) << qint64(26) << qint64(1) << qint64(26) << true;
    QTest::newRow("empty") << R::None << qint64(0) << false << qint64(0) << qint64(1) << qint64(0) << qint64(0)
                           << false;
    // Rows without a record (an earlier version's archive): the stored keys
    // place it.
    QTest::newRow("rows, no record") << R::None << qint64(0) << true << qint64(25) << qint64(26) << qint64(0)
                                     << qint64(0) << false;
    QTest::newRow("record voided, no rows")
        << R::Void << qint64(40) << false << qint64(25) << qint64(26) << qint64(1) << qint64(26) << true;
    // STATUS named another UIDVALIDITY: the EXAMINE's may still be the record's.
    QTest::newRow("record of another UIDVALIDITY, no rows")
        << R::None << qint64(20) << false << qint64(25) << qint64(26) << qint64(1) << qint64(26) << false;
    QTest::newRow("three new above the record")
        << R::Search << qint64(20) << true << qint64(25) << qint64(24) << qint64(23) << qint64(26) << false;
    QTest::newRow("ten UIDs above the record")
        << R::Search << qint64(20) << true << qint64(25) << qint64(31) << qint64(16) << qint64(26) << false;
    // Where UIDs may leave gaps, more would be read for nothing.
    QTest::newRow("eleven UIDs above the record")
        << R::Search << qint64(20) << true << qint64(25) << qint64(32) << qint64(0) << qint64(0) << false;
    QTest::newRow("more UIDs than messages")
        << R::Search << qint64(20) << true << qint64(4) << qint64(30) << qint64(1) << qint64(5) << false;
    QTest::newRow("nothing new") << R::NothingNew << qint64(20) << true << qint64(25) << qint64(21) << qint64(0)
                                 << qint64(0) << false;
}

// What a folder's first FETCHes ask for before its EXAMINE answers.
void TestFetchRules::imapGuess()
{
    QFETCH(FetchRules::ImapRecord, byStatus);
    QFETCH(qint64, recorded);
    QFETCH(bool, anyRows);
    QFETCH(qint64, messages);
    QFETCH(qint64, uidNext);
    QFETCH(qint64, first);
    QFETCH(qint64, end);
    QFETCH(bool, sure);
    StoredKeys::ImapRead read;
    read.known = recorded > 0;
    read.uidValidity = 7;
    read.uid = recorded;
    const FetchRules::ImapGuess guess = FetchRules::imapGuess(byStatus, read, anyRows, messages, uidNext);
    QCOMPARE(guess.end > guess.first ? guess.first : 0, first);
    QCOMPARE(guess.end > guess.first ? guess.end : 0, end);
    QCOMPARE(guess.sure, sure);
}

void TestFetchRules::imapUidProven_data()
{
    QTest::addColumn<qint64>("uid");
    QTest::addColumn<qint64>("seq");
    QTest::addColumn<qint64>("previous");
    QTest::addColumn<qint64>("uidNext"); // of 10 messages
    QTest::addColumn<bool>("proven");

    QTest::newRow("dense") << qint64(5) << qint64(5) << qint64(4) << qint64(11) << true;
    QTest::newRow("after gaps") << qint64(50) << qint64(5) << qint64(20) << qint64(56) << true;
    QTest::newRow("the last, just below UIDNEXT") << qint64(10) << qint64(10) << qint64(9) << qint64(11) << true;
    QTest::newRow("no UIDNEXT given") << qint64(4000000000LL) << qint64(5) << qint64(4) << qint64(0) << true;
    QTest::newRow("no UID") << qint64(0) << qint64(5) << qint64(4) << qint64(11) << false;
    QTest::newRow("past any UID") << qint64(99999999999999LL) << qint64(5) << qint64(4) << qint64(0) << false;
    QTest::newRow("at UIDNEXT") << qint64(11) << qint64(10) << qint64(9) << qint64(11) << false;
    QTest::newRow("beyond UIDNEXT") << qint64(4000000000LL) << qint64(5) << qint64(4) << qint64(11) << false;
    // Messages 6 to 10 need UIDs above it and below UIDNEXT.
    QTest::newRow("no room for the messages after it") << qint64(9) << qint64(5) << qint64(4) << qint64(11) << false;
    QTest::newRow("not rising") << qint64(4) << qint64(5) << qint64(4) << qint64(11) << false;
    QTest::newRow("below the one before") << qint64(3) << qint64(5) << qint64(4) << qint64(11) << false;
}

void TestFetchRules::imapUidProven()
{
    QFETCH(qint64, uid);
    QFETCH(qint64, seq);
    QFETCH(qint64, previous);
    QFETCH(qint64, uidNext);
    QFETCH(bool, proven);
    QCOMPARE(FetchRules::imapUidProven(uid, seq, previous, 10, uidNext), proven);
}

void TestFetchRules::imapSearchBelieved_data()
{
    QTest::addColumn<bool>("sound");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("exists"); // the search was for UIDs from 11
    QTest::addColumn<bool>("believed");

    QTest::newRow("the next ones") << true << qint64(11) << qint64(13) << qint64(13) << true;
    QTest::newRow("earlier ones expunged") << true << qint64(4) << qint64(6) << qint64(6) << true;
    QTest::newRow("none, all read") << true << qint64(0) << qint64(0) << qint64(10) << true;
    // Message 13 has a UID of 13 or more: the search must find it.
    QTest::newRow("none though EXISTS is past the record") << true << qint64(0) << qint64(0) << qint64(13) << false;
    QTest::newRow("MIN 0") << false << qint64(0) << qint64(0) << qint64(13) << false;
    QTest::newRow("UIDs for sequence numbers") << false << qint64(16) << qint64(16) << qint64(13) << false;
    QTest::newRow("past EXISTS") << true << qint64(12) << qint64(14) << qint64(13) << false;
    // Message 11 has a UID of 11 or more: the first found is no later.
    QTest::newRow("first past the UID searched from") << true << qint64(12) << qint64(13) << qint64(13) << false;
}

void TestFetchRules::imapSearchBelieved()
{
    QFETCH(bool, sound);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(qint64, exists);
    QFETCH(bool, believed);
    QCOMPARE(FetchRules::imapSearchBelieved(sound, first, last, 11, exists), believed);
}

void TestFetchRules::percent_data()
{
    QTest::addColumn<qint64>("processed");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percent");

    const qint64 big = std::numeric_limits<qint64>::max();
    QTest::newRow("nothing to count") << qint64(0) << qint64(0) << 100;
    QTest::newRow("more than nothing") << qint64(5) << qint64(0) << 100;
    QTest::newRow("start") << qint64(0) << qint64(50) << 0;
    QTest::newRow("a fifth") << qint64(10) << qint64(50) << 20;
    QTest::newRow("truncated") << qint64(49) << qint64(50) << 98;
    QTest::newRow("done") << qint64(50) << qint64(50) << 100;
    QTest::newRow("arrived after counting") << qint64(60) << qint64(50) << 100;
    QTest::newRow("huge, no overflow") << big / 2 << big << 49;
    QTest::newRow("negative") << qint64(-5) << qint64(50) << 0;
}

void TestFetchRules::percent()
{
    QFETCH(qint64, processed);
    QFETCH(qint64, total);
    QFETCH(int, percent);
    QCOMPARE(int(FetchRules::percent(processed, total)), percent);
}

void TestFetchRules::maxCount_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<qint64>("limit");
    QTest::newRow("default") << QVariant(qlonglong(1000)) << qint64(1000);
    QTest::newRow("small") << QVariant(5) << qint64(5);
    QTest::newRow("text") << QVariant(QStringLiteral("20")) << qint64(20);
    QTest::newRow("zero") << QVariant(0) << qint64(1000);
    QTest::newRow("negative") << QVariant(-3) << qint64(1000);
    QTest::newRow("no number") << QVariant(QStringLiteral("many")) << qint64(1000);
    QTest::newRow("unset") << QVariant() << qint64(1000);
}

void TestFetchRules::maxCount()
{
    QFETCH(QVariant, value);
    QFETCH(qint64, limit);
    QCOMPARE(FetchRules::maxCount(value), limit);
}

void TestFetchRules::port_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("993") << "993" << 993;
    QTest::newRow("110") << "110" << 110;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("no number") << "imap" << 0;
    QTest::newRow("hex is no number") << "0x3e1" << 0;
    QTest::newRow("out of range") << "70000" << 0;
    QTest::newRow("negative") << "-143" << 0;
}

void TestFetchRules::port()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    QCOMPARE(int(FetchRules::port(text)), port);
}

void TestFetchRules::tlsByPort_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("imapTls");
    QTest::addColumn<bool>("popTls");
    QTest::addColumn<int>("popPort");
    QTest::newRow("993") << 993 << true << true << 995;
    QTest::newRow("995") << 995 << false << true << 995;
    QTest::newRow("143") << 143 << false << false << 143;
    QTest::newRow("110") << 110 << false << false << 110;
    QTest::newRow("other") << 1143 << false << false << 1143;
}

void TestFetchRules::tlsByPort()
{
    QFETCH(int, port);
    QFETCH(bool, imapTls);
    QFETCH(bool, popTls);
    QFETCH(int, popPort);
    QCOMPARE(ImapClient::implicitTlsForPort(quint16(port)), imapTls);
    QCOMPARE(Pop3Client::implicitTlsForPort(quint16(port)), popTls);
    QCOMPARE(int(Pop3Client::effectivePort(quint16(port))), popPort);
}

// The stored checks fetch only the header; its key must be the key the
// stored row got from the whole message.
void TestFetchRules::headerKeyEqualsMessageKey_data()
{
    QTest::addColumn<QString>("path");
    const QString top = QStringLiteral(QUORVANE_SOURCE_DIR);
    QDirIterator it(top, QStringList() << "*.eml", QDir::Files, QDirIterator::Subdirectories);
    int found = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(top.size() + 1);
        if (relative.startsWith(QLatin1String("build")) || relative.startsWith(QLatin1String(".git")))
            continue;
        QTest::newRow(qPrintable(relative)) << path;
        ++found;
    }
    if (found == 0)
        QTest::newRow("no fixture found") << QString();
}

void TestFetchRules::headerKeyEqualsMessageKey()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray whole = file.readAll();
    const QString key = MailMessage(whole).key();
    QCOMPARE(key.size(), 24);

    const QByteArray header = headerBlock(whole);
    QCOMPARE(MailMessage(header).key(), key);
    // Servers send CRLF whatever they store.
    QCOMPARE(MailMessage(withCrlf(header)).key(), key);
    QCOMPARE(MailMessage(withCrlf(whole)).key(), key);
    // POP3 puts its X-UIDL field in front of both.
    const QByteArray uidl("00000001abcdef");
    QCOMPARE(MailMessage(Pop3Client::withUidlHeader(withCrlf(header), uidl)).key(),
             MailMessage(Pop3Client::withUidlHeader(withCrlf(whole), uidl)).key());
    QCOMPARE(MailMessage(Pop3Client::withUidlHeader(withCrlf(whole), uidl)).key(), key);
}

QTEST_GUILESS_MAIN(TestFetchRules)
#include "tst_fetchrules.moc"
