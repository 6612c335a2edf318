/*
 * Checks the arithmetic behind a mail fetch pass using data-driven QtTest slots. Each *_data slot
 * fills a table, and its partner slot fetches one row at a time and compares. The gallop tests
 * give FetchRules a probe lambda that answers from a simulated archive and records every position
 * it is asked about, so both the result and the exact probe order are fixed. The chunk and batch
 * tests turn a plan into text through planText, and limitAcrossPasses chains plans the way
 * successive passes would. The last pair reads every .eml fixture in the source tree and checks
 * that a header-only fetch gives the same 24-character key as the whole message, with LF or CRLF
 * line ends and with a POP3 UIDL field in front.
 */
#include "fetchrules.h"
#include "mailmessage.h"
#include "pop3client.h"

#include <QDirIterator>
#include <QFile>
#include <QtTest>

#include <algorithm>
#include <limits>

// Serves as a QTest column type for probe lists and per-pass sums.
typedef QList<qint64> Numbers;

// The arithmetic of a fetch pass: start searches, chunk plans, progress.
class TestFetchRules : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs each slot below once per row added by its _data companion, so each pair must
    // declare and fetch the same columns with the same types.
    void imapGallop_data();
    void imapGallop();
    void popGallop_data();
    void popGallop();
    void imapChunks_data();
    void imapChunks();
    void popBatches_data();
    void popBatches();
    void limitAcrossPasses_data();
    void limitAcrossPasses();
    void percent_data();
    void percent();
    void maxCount_data();
    void maxCount();
    void headerKeyEqualsMessageKey_data();
    void headerKeyEqualsMessageKey();
};

namespace {

// Both ends are included, so range(1, 5) gives 1, 2, 3, 4, 5; when from > to the list is empty.
Numbers range(qint64 from, qint64 to)
{
    Numbers out;
    for (qint64 i = from; i <= to; ++i)
        out << i;
    return out;
}

// Joins chunks as first+size>next-last separated by spaces, so a plan with no chunks compares
// equal to an empty string in the tables.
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
    // Offset just past the blank line; it stays -1 when there is no blank line.
    int end = -1;
    for (int i = 0; i < message.size(); ++i) {
        if (message.at(i) != '\n')
            continue;
        // A second LF right after this one ends the header: "A: b\n\nbody" has LFs at 4 and 5, so
        // end is 6 and "A: b\n\n" is kept.
        if (i + 1 < message.size() && message.at(i + 1) == '\n') {
            end = i + 2;
            break;
        }
        // The CRLF form is LF, CR, LF: "A: b\r\n\r\nx" matches at i = 5 and keeps the first 8
        // bytes.
        if (i + 2 < message.size() && message.at(i + 1) == '\r' && message.at(i + 2) == '\n') {
            end = i + 3;
            break;
        }
    }
    return end < 0 ? message : message.left(end);
}

QByteArray withCrlf(QByteArray text)
{
    // Folding CRLF to LF first stops existing CRLFs from becoming CR CR LF in the next step:
    // "a\r\nb\n" becomes "a\nb\n" and then "a\r\nb\r\n".
    text.replace("\r\n", "\n");
    text.replace("\n", "\r\n");
    return text;
}

}

// Each row simulates an archive holding exactly sequences 1..archived, so the expected result is
// archived + 1, the first sequence not stored. A logged step pos+step means pos is the highest
// sequence confirmed stored and pos + step is the candidate; a miss divides the step by ten, down
// to 1.
void TestFetchRules::imapGallop_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<qint64>("archived"); // messages 1..archived are stored
    QTest::addColumn<qint64>("result");
    QTest::addColumn<Numbers>("probes");
    QTest::addColumn<QStringList>("steps");

    // Traced: 1000 hits and 2000 misses, so the step drops to 100; 1100 and 1200 hit and 1300
    // misses; 1210 to 1230 hit and 1240 misses; 1231 to 1234 hit and 1235 misses, giving 1235.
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
    // With n = 5 the candidates 1000, 100 and 10 lie past the end, so they count as misses without
    // calling the probe, yet each step is still logged.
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
    // Once pos reaches n at 1000, the search returns n + 1 and takes or logs no further step.
    QTest::newRow("all of 1000") << qint64(1000) << qint64(1000) << qint64(1001) << (Numbers() << 1000)
                                 << (QStringList() << "0+1000");
    // 2000 misses three times, once per step size, so a candidate is probed again each time the
    // step shrinks; the empty step list means only the probes are checked.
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
    // An empty steps column turns off the step-log comparison for that row.
    if (!steps.isEmpty())
        QCOMPARE(logged, steps);
}

// Here positions are zero-based and the result is the count of stored positions from the front, so
// an archive of 1234 gives 1234, where imapGallop gives 1235. Positions at or beyond n are never
// probed.
void TestFetchRules::popGallop_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<qint64>("archived"); // positions 0..archived-1 are stored
    QTest::addColumn<Numbers>("copies");  // later positions whose key is stored too
    QTest::addColumn<qint64>("result");
    QTest::addColumn<Numbers>("probes");

    QTest::newRow("empty mailbox") << qint64(0) << qint64(0) << Numbers() << qint64(0) << Numbers();
    // Steps 1000, 100 and 10 all miss, and the step-1 phase starts at position 0, the first
    // position not yet known to be stored.
    QTest::newRow("empty archive, 2000") << qint64(2000) << qint64(0) << Numbers() << qint64(0)
                                         << (Numbers() << 1000 << 100 << 10 << 0);
    QTest::newRow("worked example shifted") << qint64(2500) << qint64(1234) << Numbers() << qint64(1234)
                                            << (Numbers() << 1000 << 2000 << 1100 << 1200 << 1300 << 1210 << 1220
                                                          << 1230 << 1240 << 1231 << 1232 << 1233 << 1234);
    // Positions 61 to 64 hit, and position 65 equals n, so it counts as a miss without a probe and
    // the result is 65.
    QTest::newRow("all stored, the end is a miss without a probe")
        << qint64(65) << qint64(65) << Numbers() << qint64(65)
        << (Numbers() << 10 << 20 << 30 << 40 << 50 << 60 << 61 << 62 << 63 << 64);
    QTest::newRow("one, not stored") << qint64(1) << qint64(0) << Numbers() << qint64(0) << (Numbers() << 0);
    // Candidates 1000, 100 and 10 are past n = 3, so only the step-1 phase probes: 0 hits and 1
    // misses.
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
            // Copies mark later positions as stored. In "newest a copy" the 10-step misses at 30,
            // so the copy at 44 is never reached. In the last row the copy at 1000 extends the
            // prefix to 1001, while 2000, 1100, 1010 and 1001 all miss, so the copy at 1101 is
            // never probed.
            return pos < archived || copies.contains(pos);
        },
        FetchRules::StepLog());
    QCOMPARE(got, result);
    QCOMPARE(seen, probes);
}

// Each row gives the first new sequence, the mailbox size, the count fetched so far and the limit.
// Chunks hold at most ten sequences, with next = first + size and last = next - 1, and complete
// tells whether the plan reaches n.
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
    // A seq past n gives no chunks but still counts as complete.
    QTest::newRow("nothing new") << qint64(26) << qint64(25) << qint64(0) << qint64(1000) << "" << true;
    QTest::newRow("empty mailbox") << qint64(0) << qint64(0) << qint64(0) << qint64(1000) << "" << true;
    // The limit is already met, so nothing is planned and the plan is not complete.
    QTest::newRow("limit reached before") << qint64(1) << qint64(5) << qint64(1000) << qint64(1000) << "" << false;
    // 995 + 10 passes 1000, but the chunk is kept whole; planning stops after it without reaching
    // n, so complete is false.
    QTest::newRow("limit passed inside a chunk")
        << qint64(1) << qint64(25) << qint64(995) << qint64(1000) << "1+10>11-10" << false;
    // 985 + 10 + 5 reaches the limit exactly as the mailbox ends, so the plan counts as complete.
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

// Batches hold at most 30 positions from the zero-based start s. The next field, named seqCntr in
// the column note, is always first + 30, even for a short or empty batch such as 60+5>90. Unlike
// imapChunks, a pass with nothing new still gives one empty batch. Last is 59 and 64 for the first
// two batches of 65, and n for the final one.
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
    // Two batches bring the count to 60, past 40, so planning stops with a whole batch of
    // overshoot and without reaching n = 100.
    QTest::newRow("limit of 40") << qint64(0) << qint64(100) << qint64(0) << qint64(40) << "0+30>30-59 30+30>60-89"
                                 << false;
    // The count already equals the limit, so no batch is planned, not even an empty one.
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
void TestFetchRules::limitAcrossPasses_data()
{
    QTest::addColumn<bool>("pop");
    QTest::addColumn<qint64>("n");
    QTest::addColumn<Numbers>("requested"); // per pass
    QTest::addColumn<Numbers>("chunks");    // per pass

    // Each pass starts with count 0, so it may request up to 1000 again: IMAP takes 100 chunks of
    // ten, then 5 in a single chunk.
    QTest::newRow("IMAP, 1005 new") << false << qint64(1005) << (Numbers() << 1000 << 5) << (Numbers() << 100 << 1);
    QTest::newRow("IMAP, 2500 new") << false << qint64(2500) << (Numbers() << 1000 << 1000 << 500)
                                    << (Numbers() << 100 << 100 << 50);
    // 33 POP3 batches reach 990, still under 1000, so a 34th brings the pass to 1020; the last
    // pass takes 15 full batches and one of 10, 460 in all.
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
    // Ten passes cap the loop, so a plan that never becomes complete ends the test instead of
    // hanging; the final comparison of done against n then fails.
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
    // The passes together must cover the mailbox with no gap and no overlap.
    QCOMPARE(done, n);
}

void TestFetchRules::percent_data()
{
    QTest::addColumn<qint64>("processed");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percent");

    const qint64 big = std::numeric_limits<qint64>::max();
    // A total of zero counts as done instead of dividing by zero.
    QTest::newRow("nothing to count") << qint64(0) << qint64(0) << 100;
    QTest::newRow("more than nothing") << qint64(5) << qint64(0) << 100;
    QTest::newRow("start") << qint64(0) << qint64(50) << 0;
    QTest::newRow("a fifth") << qint64(10) << qint64(50) << 20;
    QTest::newRow("truncated") << qint64(49) << qint64(50) << 98;
    QTest::newRow("done") << qint64(50) << qint64(50) << 100;
    // Values above the total are clamped to 100, and negative values to 0.
    QTest::newRow("arrived after counting") << qint64(60) << qint64(50) << 100;
    // big is odd, so big / 2 is just under half and the percentage truncates to 49; multiplying
    // processed by 100 first would overflow qint64.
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
    // Only positive whole numbers, given as numbers or as numeric text, set the limit; zero,
    // negatives, non-numeric text and an invalid QVariant all fall back to 1000.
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

// The stored checks fetch only the header; its key must be the key the
// stored row got from the whole message.
void TestFetchRules::headerKeyEqualsMessageKey_data()
{
    QTest::addColumn<QString>("path");
    // QUORVANE_SOURCE_DIR must be defined by the build as the source root; every .eml file under
    // it becomes a row.
    const QString top = QStringLiteral(QUORVANE_SOURCE_DIR);
    QDirIterator it(top, QStringList() << "*.eml", QDir::Files, QDirIterator::Subdirectories);
    int found = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        // Drops the root and the separator after it, so row names and the skip checks work on
        // relative paths.
        const QString relative = path.mid(top.size() + 1);
        // These are prefix tests, so any top-level entry whose name begins with build or .git is
        // skipped together with everything below it.
        if (relative.startsWith(QLatin1String("build")) || relative.startsWith(QLatin1String(".git")))
            continue;
        QTest::newRow(qPrintable(relative)) << path;
        ++found;
    }
    // An empty path makes the open in the test fail, so a missing fixture set fails the test
    // instead of passing with no rows.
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
    // The length is checked first so the later comparisons cannot pass on two empty keys.
    QCOMPARE(key.size(), 24);

    const QByteArray header = headerBlock(whole);
    QCOMPARE(MailMessage(header).key(), key);
    // Servers send CRLF whatever they store.
    QCOMPARE(MailMessage(withCrlf(header)).key(), key);
    QCOMPARE(MailMessage(withCrlf(whole)).key(), key);
    // POP3 puts its X-UIDL field in front of both.
    const QByteArray uidl("00000001abcdef");
    // The header-only text and the whole message get the same UIDL field in front; their keys must
    // match each other and the plain key.
    QCOMPARE(MailMessage(Pop3Client::withUidlHeader(withCrlf(header), uidl)).key(),
             MailMessage(Pop3Client::withUidlHeader(withCrlf(whole), uidl)).key());
    QCOMPARE(MailMessage(Pop3Client::withUidlHeader(withCrlf(whole), uidl)).key(), key);
}

// Runs the tests under a QCoreApplication; the moc include after it is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestFetchRules)
#include "tst_fetchrules.moc"
