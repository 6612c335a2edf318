#include "appprops.h"
#include "debug.h"
#include "testsupport.h"
#include "threadhandler.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// A loopback HTTP server that answers every request with one scripted reply
// and keeps what it was sent.
class OneReplyServer : public QTcpServer
{
public:
    explicit OneReplyServer(const QByteArray &reply)
        : reply(reply)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                received += socket->readAll();
                const int end = received.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = received.left(end);
                const int at = head.toLower().indexOf("content-length:");
                const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toInt();
                if (received.size() < end + 4 + length)
                    return;
                body = received.mid(end + 4, length);
                socket->write(this->reply);
                socket->disconnectFromHost();
            });
        });
    }
    QByteArray reply;
    QByteArray received;
    QByteArray body;
};

static QByteArray httpReply(const QByteArray &status, const QByteArray &body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

class TestVersionCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void refusedConnection();
    void versionIsEncoded();

private:
    QTemporaryDir dir;
    QObject *props = nullptr;
    Debug *debug = nullptr;
};

void TestVersionCheck::initTestCase()
{
    QVERIFY(dir.isValid());
    props = TestSupport::makeAppProps(dir.path(), this);
    debug = new Debug(props);
    debug->setParent(this);
}

void TestVersionCheck::answers_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("expected");

    QTest::newRow("newer exists") << httpReply("200 OK", "version=false") << 1;
    QTest::newRow("nul and junk") << httpReply("200 OK", QByteArray("version=false\0junk\xff", 19)) << 1;
    QTest::newRow("line break") << httpReply("200 OK", "version=false\n") << 0;
    QTest::newRow("capital V") << httpReply("200 OK", "Version=false") << 0;
    QTest::newRow("current") << httpReply("200 OK", "version=true") << 0;
    QTest::newRow("empty") << httpReply("200 OK", "") << 0;
    QTest::newRow("error status") << httpReply("500 Internal Server Error", "version=false") << 0;
}

void TestVersionCheck::answers()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, expected);

    OneReplyServer server(reply);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    AppProps::set(props, "licVer",
                  QString("http://127.0.0.1:%1/index.php/helper/remoteVersion").arg(server.serverPort()));

    ThreadHandler handler(props, debug, nullptr);
    QSignalSpy spy(&handler, SIGNAL(versionChange()));
    handler.upgradeServer();
    QTRY_VERIFY(!server.body.isEmpty());
    QCOMPARE(server.body, QByteArray("version=1.4"));
    QVERIFY(server.received.startsWith("POST /index.php/helper/remoteVersion HTTP/1.1\r\n"));
    if (expected > 0)
        QTRY_COMPARE(spy.count(), expected);
    // Time for a wrong or a second signal to show.
    QTest::qWait(300);
    QCOMPARE(spy.count(), expected);
}

void TestVersionCheck::refusedConnection()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    AppProps::set(props, "licVer", QString("http://127.0.0.1:%1/index.php/helper/remoteVersion").arg(port));

    ThreadHandler handler(props, debug, nullptr);
    QSignalSpy spy(&handler, SIGNAL(versionChange()));
    handler.upgradeServer();
    QTest::qWait(500);
    QCOMPARE(spy.count(), 0);
}

void TestVersionCheck::versionIsEncoded()
{
    OneReplyServer server(httpReply("200 OK", "version=true"));
    QVERIFY(server.listen(QHostAddress::LocalHost));
    AppProps::set(props, "licVer",
                  QString("http://127.0.0.1:%1/index.php/helper/remoteVersion").arg(server.serverPort()));
    AppProps::set(props, "version", QString("1.4 beta&x"));
    ThreadHandler handler(props, debug, nullptr);
    handler.upgradeServer();
    QTRY_VERIFY(!server.body.isEmpty());
    AppProps::set(props, "version", QString("1.4"));
    QCOMPARE(server.body, QByteArray("version=1.4%20beta%26x"));
}

QTEST_GUILESS_MAIN(TestVersionCheck)
#include "tst_versioncheck.moc"
