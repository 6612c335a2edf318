/*
 * Tests that ImapClient::connectToHost gives up on a host whose name server never answers, once
 * one of three bounds runs out: a stop flag raised from another thread, the connect time-out, or a
 * deadline. The SilentNameServer is made once for the whole test case and counts the questions it
 * receives. Each row checks the failure message and that the count rose, so the lookup really was
 * asked and then cut short.
 */
#include "imapclient.h"
#include "silentnameserver.h"

#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QtTest>

#include <memory>
#include <thread>

// A name server that never answers, in the test's own namespaces: the
// connection's bounds and a stop end the wait for it, however long the
// resolver would wait.
class TestNameLookup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void boundsEndTheLookup_data();
    void boundsEndTheLookup();

private:
    std::unique_ptr<SilentNameServer> nameServer;
};

void TestNameLookup::initTestCase()
{
    // QSKIP here skips every row, so nameServer stays null and cleanupTestCase's reset does
    // nothing.
    if (qgetenv("QUORVANE_NETNS") != "1")
        QSKIP("needs private network and mount namespaces: run as root through tests/support/netns-run (ctest does)");
    nameServer.reset(new SilentNameServer);
    QVERIFY2(nameServer->error().isEmpty(), qPrintable(nameServer->error()));
}

void TestNameLookup::cleanupTestCase()
{
    nameServer.reset();
}

void TestNameLookup::boundsEndTheLookup_data()
{
    QTest::addColumn<bool>("stop"); // raised once the name server was asked
    QTest::addColumn<int>("connectSeconds");
    QTest::addColumn<int>("deadlineMs"); // the connection test's bound; 0 for none
    QTest::addColumn<QString>("error");
    // Each row's expected error starts with this prefix; only the reason after it differs.
    const QString failed = QStringLiteral("IMAP connect to mail.silent.test:993 failed: ");
    QTest::newRow("a run's stop") << true << 20 << 0 << failed + "stopped: the run was asked to stop";
    QTest::newRow("the connect time-out") << false << 1 << 0 << failed + "the host name was not looked up within 1 s";
    QTest::newRow("the connection test's bound")
        << false << 20 << 500 << failed + "the host name was not looked up in the time allowed";
}

void TestNameLookup::boundsEndTheLookup()
{
    QFETCH(bool, stop);
    QFETCH(int, connectSeconds);
    QFETCH(int, deadlineMs);
    QFETCH(QString, error);
    QAtomicInt stopFlag;
    // The server is shared by every row, so its question count is compared with the count taken
    // before this row's connect.
    const int askedBefore = nameServer->questions();
    // In the stop row this thread polls every 10 ms until the server sees a new question (or 60 s
    // pass), so the stop arrives while the lookup is waiting. In other rows it raises the flag at
    // once, but the client was never given that flag.
    std::thread stopper([&] {
        const QDeadlineTimer until(60000);
        while (stop && nameServer->questions() == askedBefore && !until.hasExpired())
            QThread::msleep(10);
        stopFlag.storeRelease(1);
    });
    ImapClient client;
    client.setConnectTimeout(connectSeconds);
    if (deadlineMs > 0)
        client.setDeadline(QDeadlineTimer(deadlineMs));
    if (stop)
        client.setAbortFlag(&stopFlag);
    const bool connected = client.connectToHost("mail.silent.test", 993);
    // The thread captures stopFlag and the fetched values by reference, so it must end before they
    // go out of scope.
    stopper.join();
    QVERIFY(!connected);
    QCOMPARE(client.lastError(), error);
    QVERIFY(nameServer->questions() > askedBefore);
}

QTEST_GUILESS_MAIN(TestNameLookup)
#include "tst_namelookup.moc"
