#include "linkwindow.h"

#include <QtTest>

// The window a client keeps asked for ahead, from what a link's round trips
// and the bytes that came tell; times fed by hand.
class TestLinkWindow : public QObject
{
    Q_OBJECT

private slots:
    void followsTheLink_data();
    void followsTheLink();
    void timesRoundTripsOnlyFromCommandsSentAlone();
};

namespace {

const qint64 ms = 1000000; // nanoseconds
const qint64 mb = 1 << 20;

}

void TestLinkWindow::followsTheLink_data()
{
    QTest::addColumn<qint64>("roundTripMs"); // 0: none measured
    QTest::addColumn<qint64>("bytesPerMs");  // as the answers stream
    QTest::addColumn<qint64>("streamedMs");
    QTest::addColumn<bool>("halfTheTime"); // the client reads every other millisecond
    QTest::addColumn<qint64>("window");

    QTest::newRow("nothing measured") << qint64(0) << qint64(0) << qint64(0) << false << LinkWindow::minBytes;
    // 100 MB/s over 50 ms: 5 MB on the way, twice that wanted.
    QTest::newRow("a near link: the least")
        << qint64(50) << 100 * mb / 1000 << qint64(100) << false << LinkWindow::minBytes;
    QTest::newRow("far and fast: rate times round trip, twice")
        << qint64(50) << 300 * mb / 1000 << qint64(100) << false << qint64(2 * 50 * (300 * mb / 1000));
    QTest::newRow("farther and as fast: the most")
        << qint64(100) << 400 * mb / 1000 << qint64(100) << false << LinkWindow::maxBytes;
    // A client that takes the bytes in at half the link's rate (the store
    // behind) needs half the window.
    QTest::newRow("a client that reads half the time")
        << qint64(50) << 400 * mb / 1000 << qint64(400) << true << qint64(2 * 50 * (200 * mb / 1000));
    QTest::newRow("loopback: the least") << qint64(0) << 1000 * mb / 1000 << qint64(100) << false
                                         << LinkWindow::minBytes;
    // A rate is trusted only once a megabyte came.
    QTest::newRow("too little streamed") << qint64(100) << 400 * mb / 1000 << qint64(2) << false
                                         << LinkWindow::minBytes;
}

void TestLinkWindow::followsTheLink()
{
    QFETCH(qint64, roundTripMs);
    QFETCH(qint64, bytesPerMs);
    QFETCH(qint64, streamedMs);
    QFETCH(bool, halfTheTime);
    QFETCH(qint64, window);
    LinkWindow link;
    qint64 now = 1000 * ms;
    // A command alone, and its answer one round trip later (or at once).
    link.sent(now, true);
    now += qMax<qint64>(roundTripMs * ms, 1);
    link.received(100, now);
    for (qint64 t = 1; t <= streamedMs; ++t) {
        now += ms;
        if (!halfTheTime || t % 2 == 0)
            link.received(bytesPerMs, now);
    }
    QCOMPARE(link.window(), window);
    // A new connection to the same server: the link is what it was.
    link.restart();
    QCOMPARE(link.window(), window);
}

// Only an answer to a command sent with nothing else on its way times the
// link; a slow answer (a server that thinks) or one to a command behind
// others never makes the round trip shorter than measured.
void TestLinkWindow::timesRoundTripsOnlyFromCommandsSentAlone()
{
    LinkWindow link;
    qint64 now = 0;
    link.sent(now, true);
    now += 40 * ms;
    link.received(100, now);
    QCOMPARE(link.roundTripNs(), 40 * ms);
    link.sent(now, true);
    now += 300 * ms; // the server took its time
    link.received(100, now);
    QCOMPARE(link.roundTripNs(), 40 * ms);
    link.sent(now, false); // behind others: no probe
    now += 1 * ms;
    link.received(100, now);
    QCOMPARE(link.roundTripNs(), 40 * ms);
    // Two alone before their first byte: timed from the first.
    link.sent(now, true);
    now += 20 * ms;
    link.sent(now, true);
    now += 20 * ms;
    link.received(100, now);
    QCOMPARE(link.roundTripNs(), 40 * ms);
}

QTEST_GUILESS_MAIN(TestLinkWindow)
#include "tst_linkwindow.moc"
