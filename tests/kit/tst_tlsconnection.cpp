#include "scriptedmailserver.h"
#include "testcertificates.h"
#include "tlsconnection.h"

#include <QDeadlineTimer>
#include <QSslError>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

typedef ScriptedMailServer S;

// The connection under the mail clients, against a scripted TLS server.
class TestTlsConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void checksTheServer_data();
    void checksTheServer();
    void writeToAClosedPeerFails();

private:
    // Connects and drives the handshake; false with the reason in *why.
    bool encrypt(TlsConnection *connection, const QString &host, quint16 port, const QList<QSslCertificate> &cas);

    QTemporaryDir certs;
};

void TestTlsConnection::initTestCase()
{
    QString error;
    QVERIFY2(makeTestCertificates(certs.path(), &error), qPrintable(error));
}

bool TestTlsConnection::encrypt(TlsConnection *connection, const QString &host, quint16 port,
                                const QList<QSslCertificate> &cas)
{
    const QDeadlineTimer until(20000);
    if (!connection->startConnect(host, port))
        return false;
    while (!connection->waitConnected(100)) {
        if (connection->isFailed() || until.hasExpired())
            return false;
    }
    if (!connection->startEncryption(cas))
        return false;
    while (!connection->waitEncrypted(100)) {
        if (connection->isFailed() || until.hasExpired())
            return false;
    }
    return true;
}

void TestTlsConnection::checksTheServer_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("trustTestCa");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    QTest::newRow("a name the certificate holds") << "localhost" << true << QString();
    QTest::newRow("an address it holds") << "127.0.0.1" << true << QString();
    QTest::newRow("an address it does not hold")
        << "127.0.0.2" << true << QSslError(QSslError::HostNameMismatch).errorString();
    QTest::newRow("a CA not trusted") << "127.0.0.1" << false
                                      << QSslError(QSslError::UnableToGetLocalIssuerCertificate).errorString();
}

// Chain and host name: the peer is what the user named, or nothing is sent.
void TestTlsConnection::checksTheServer()
{
    QFETCH(QString, host);
    QFETCH(bool, trustTestCa);
    QFETCH(QString, refusal);
    S server(QList<S::Step>() << S::readLine() << S::send("+OK\r\n"), testServerCertificate(certs.path()),
             testServerKey(certs.path()), true, QHostAddress(QHostAddress::AnyIPv4));
    TlsConnection connection;
    QList<QSslCertificate> cas;
    if (trustTestCa)
        cas << testCaCertificate(certs.path());
    const bool encrypted = encrypt(&connection, host, server.port(), cas);
    if (!refusal.isEmpty()) {
        QVERIFY(!encrypted);
        QVERIFY(connection.certificateRefused());
        QCOMPARE(connection.certificateProblems(), QStringList(refusal));
        QCOMPARE(connection.write("hello\r\n", 7), qint64(-1));
        QVERIFY(!server.received().contains("hello"));
        return;
    }
    QVERIFY2(encrypted, qPrintable(connection.errorString()));
    QVERIFY(connection.isEncrypted());
    QCOMPARE(connection.write("hello\r\n", 7), qint64(7));
    char answer[16] = {};
    qint64 got = 0;
    while (got < 5 && connection.waitReadable(5000)) {
        const qint64 n = connection.read(answer + got, qint64(sizeof answer) - got);
        QVERIFY2(n >= 0, qPrintable(connection.errorString()));
        got += n;
    }
    QCOMPARE(QByteArray(answer, int(got)), QByteArray("+OK\r\n"));
    QCOMPARE(server.lines(), QList<QByteArray>() << "hello");
}

// OpenSSL writes without MSG_NOSIGNAL: a server gone must fail the write
// rather than end the program by SIGPIPE.
void TestTlsConnection::writeToAClosedPeerFails()
{
    S server(QList<S::Step>() << S::close(), testServerCertificate(certs.path()), testServerKey(certs.path()), true);
    TlsConnection connection;
    QVERIFY2(encrypt(&connection, "127.0.0.1", server.port(), {testCaCertificate(certs.path())}),
             qPrintable(connection.errorString()));
    server.wait();
    // Qt's own sockets (the scripted server's) ignore SIGPIPE for the
    // whole process; the program's connections have none beside them.
    std::signal(SIGPIPE, SIG_DFL);
    const QByteArray chunk(1 << 16, 'x');
    const QDeadlineTimer until(20000);
    qint64 put = 0;
    while (put >= 0 && !until.hasExpired()) {
        put = connection.write(chunk.constData(), chunk.size());
        if (put == 0)
            connection.waitWritable(100);
    }
    QCOMPARE(put, qint64(-1));
    QVERIFY(!connection.isConnected());
    QVERIFY(!connection.errorString().isEmpty());
}

QTEST_GUILESS_MAIN(TestTlsConnection)
#include "tst_tlsconnection.moc"
