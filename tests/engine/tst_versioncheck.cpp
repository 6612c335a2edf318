/*
 * Checks that ThreadHandler::upgradeServer posts the application version to the URL held in the
 * "licVer" property, and that it emits versionChange only for the expected replies. Each test
 * starts a LoopbackHttpServer with a canned reply, points "licVer" at it and spies on the signal.
 * All tests share one TestEnv, made in initTestCase and freed in cleanupTestCase, which supplies
 * props and debug. The tests also share the "version" property, which answers expects to be "1.4".
 */
#include "appprops.h"
#include "handlerthread.h"
#include "loopbackhttpserver.h"
#include "testenv.h"
#include "threadhandler.h"

#include <QtTest>

#include <memory>

class TestVersionCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void answers_data();
    void answers();
    void refusedConnection();
    void answerAfterTheMove();
    void versionIsEncoded();

private:
    std::unique_ptr<TestEnv> env;
    QObject *props = nullptr;
    Debug *debug = nullptr;
};

void TestVersionCheck::initTestCase()
{
    env.reset(new TestEnv);
    QVERIFY(env->isValid());
    props = env->appProps();
    debug = env->debug();
}

void TestVersionCheck::cleanupTestCase()
{
    env.reset();
}

void TestVersionCheck::answers_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("expected");

    QTest::newRow("newer exists") << LoopbackHttpServer::httpReply("200 OK", "version=false") << 1;
    // The explicit length of 19 keeps the embedded nul and the bytes after it, which a plain
    // string literal would cut off. The reply still counts as one signal.
    QTest::newRow("nul and junk") << LoopbackHttpServer::httpReply("200 OK", QByteArray("version=false\0junk\xff", 19))
                                  << 1;
    // A trailing line break, another letter case, "true", an empty body and an error status each
    // give no signal.
    QTest::newRow("line break") << LoopbackHttpServer::httpReply("200 OK", "version=false\n") << 0;
    QTest::newRow("capital V") << LoopbackHttpServer::httpReply("200 OK", "Version=false") << 0;
    QTest::newRow("current") << LoopbackHttpServer::httpReply("200 OK", "version=true") << 0;
    QTest::newRow("empty") << LoopbackHttpServer::httpReply("200 OK", "") << 0;
    QTest::newRow("error status") << LoopbackHttpServer::httpReply("500 Internal Server Error", "version=false") << 0;
}

void TestVersionCheck::answers()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, expected);

    LoopbackHttpServer server(reply);
    QVERIFY(server.isListening());
    AppProps::set(props, "licVer", server.url("/index.php/helper/remoteVersion"));

    ThreadHandler handler(props, debug, nullptr);
    QSignalSpy spy(&handler, SIGNAL(versionChange()));
    handler.upgradeServer();
    // The request is read through the event loop, so the server's body is polled until it arrives.
    QTRY_VERIFY(!server.body().isEmpty());
    QCOMPARE(server.body(), QByteArray("version=1.4"));
    QVERIFY(server.received().startsWith("POST /index.php/helper/remoteVersion HTTP/1.1\r\n"));
    if (expected > 0)
        QTRY_COMPARE(spy.count(), expected);
    // Time for a wrong or a second signal to show.
    QTest::qWait(300);
    QCOMPARE(spy.count(), expected);
}

void TestVersionCheck::refusedConnection()
{
    LoopbackHttpServer server;
    QVERIFY(server.isListening());
    // Closing the server right after it listened leaves a port on which connections are refused.
    server.close();
    AppProps::set(props, "licVer", server.url("/index.php/helper/remoteVersion"));

    ThreadHandler handler(props, debug, nullptr);
    QSignalSpy spy(&handler, SIGNAL(versionChange()));
    handler.upgradeServer();
    QTest::qWait(500);
    QCOMPARE(spy.count(), 0);
}

// As the main window does it: asked before the handler moves to its
// thread, answered after.
void TestVersionCheck::answerAfterTheMove()
{
    LoopbackHttpServer server(LoopbackHttpServer::httpReply("200 OK", "version=false"));
    QVERIFY(server.isListening());
    AppProps::set(props, "licVer", server.url("/index.php/helper/remoteVersion"));
    HandlerThread owner(props, debug);
    QSignalSpy spy(owner.handler(), SIGNAL(versionChange()));
    owner.handler()->upgradeServer();
    owner.start();
    QTRY_COMPARE(spy.count(), 1);
    QVERIFY(owner.stop());
}

void TestVersionCheck::versionIsEncoded()
{
    LoopbackHttpServer server(LoopbackHttpServer::httpReply("200 OK", "version=true"));
    QVERIFY(server.isListening());
    AppProps::set(props, "licVer", server.url("/index.php/helper/remoteVersion"));
    AppProps::set(props, "version", QString("1.4 beta&x"));
    ThreadHandler handler(props, debug, nullptr);
    handler.upgradeServer();
    QTRY_VERIFY(!server.body().isEmpty());
    // The property is restored before the compare, because a failing QCOMPARE returns at once and
    // would leave the odd version for later tests.
    AppProps::set(props, "version", QString("1.4"));
    // The space and the '&' are percent-encoded, so the '&' cannot be read as a field separator.
    QCOMPARE(server.body(), QByteArray("version=1.4%20beta%26x"));
}

QTEST_GUILESS_MAIN(TestVersionCheck)
#include "tst_versioncheck.moc"
