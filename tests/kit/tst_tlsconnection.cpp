#include "mailsocket.h"
#include "scriptedmailserver.h"
#include "testcertificates.h"
#include "tlsconnection.h"

#include <QDeadlineTimer>
#include <QSslError>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

typedef ScriptedMailServer S;

namespace {

// A TLS server on OpenSSL alone, for bytes no Qt server sends: after the
// handshake, then runs on the connection until the test ends.
class RawTlsServer
{
public:
    // maxVersion: the newest TLS the server speaks, 0 for OpenSSL's.
    RawTlsServer(const QString &certs, std::function<void(SSL *, int)> then, int maxVersion = 0)
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        const QByteArray cert = (certs + "/server.pem").toLocal8Bit();
        const QByteArray key = (certs + "/server.key").toLocal8Bit();
        thread = std::thread([this, cert, key, then, maxVersion]() {
            const int fd = ::accept(listener, nullptr, nullptr);
            SSL_CTX *context = SSL_CTX_new(TLS_server_method());
            if (maxVersion != 0) {
                SSL_CTX_set_security_level(context, 0); // or OpenSSL offers nothing below TLS 1.2
                SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
                SSL_CTX_set_max_proto_version(context, maxVersion);
            }
            SSL_CTX_use_certificate_chain_file(context, cert.constData());
            SSL_CTX_use_PrivateKey_file(context, key.constData(), SSL_FILETYPE_PEM);
            SSL *ssl = SSL_new(context);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1)
                then(ssl, fd);
            while (!done.load())
                ::usleep(10000);
            SSL_free(ssl);
            SSL_CTX_free(context);
            ::close(fd);
        });
    }
    ~RawTlsServer()
    {
        done.store(true);
        if (thread.joinable())
            thread.join();
        ::close(listener);
    }
    quint16 port = 0;

private:
    int listener = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

double threadCpuSeconds()
{
    rusage used{};
    getrusage(RUSAGE_THREAD, &used);
    return double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
           double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

}

// The connection under the mail clients, against scripted TLS servers.
class TestTlsConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void checksTheServer_data();
    void checksTheServer();
    void sendsNothingPlainWhileTheHandshakeRuns();
    void waitsForARecordInPartWithoutSpinning();
    void writesWhileTheServerSends();
    void writeToAClosedPeerFails();
    void failuresSayWhy_data();
    void failuresSayWhy();
    void plainTextPortSaysSo();

private:
    // Connects and drives the handshake.
    bool encrypt(TlsConnection *connection, const QString &host, quint16 port, const QList<QSslCertificate> &cas);

    QTemporaryDir certs;
};

void TestTlsConnection::initTestCase()
{
    QString error;
    QVERIFY2(makeTestCertificates(certs.path(), &error), qPrintable(error));
    QVERIFY2(makeServerCertificate(certs.path(), "other", "DNS:mail.example.invalid", &error), qPrintable(error));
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
    QTest::addColumn<QString>("certificate"); // the server's
    QTest::addColumn<bool>("trustTestCa");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    const QString mismatch = QSslError(QSslError::HostNameMismatch).errorString();
    QTest::newRow("a name the certificate holds") << "localhost"
                                                  << "server" << true << QString();
    QTest::newRow("an address it holds") << "127.0.0.1"
                                         << "server" << true << QString();
    QTest::newRow("a name it does not hold") << "localhost"
                                             << "other" << true << mismatch;
    QTest::newRow("an address it does not hold") << "127.0.0.2"
                                                 << "server" << true << mismatch;
    QTest::newRow("a CA not trusted") << "127.0.0.1"
                                      << "server" << false
                                      << QSslError(QSslError::UnableToGetLocalIssuerCertificate).errorString();
}

// Chain and host name: the peer is what the user named, or nothing is sent.
void TestTlsConnection::checksTheServer()
{
    QFETCH(QString, host);
    QFETCH(QString, certificate);
    QFETCH(bool, trustTestCa);
    QFETCH(QString, refusal);
    S server(QList<S::Step>() << S::readLine() << S::send("+OK\r\n"), testServerCertificate(certs.path(), certificate),
             testServerKey(certs.path(), certificate), true, QHostAddress(QHostAddress::AnyIPv4));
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

// Between the STARTTLS answer and a verified peer, the socket takes and
// gives nothing: a command written then would go out in clear text.
void TestTlsConnection::sendsNothingPlainWhileTheHandshakeRuns()
{
    S server(QList<S::Step>() << S::startTls(), testServerCertificate(certs.path()), testServerKey(certs.path()));
    TlsConnection connection;
    QVERIFY(connection.startConnect("127.0.0.1", server.port()));
    while (!connection.waitConnected(100))
        QVERIFY2(!connection.isFailed(), qPrintable(connection.errorString()));
    QVERIFY(connection.startEncryption({testCaCertificate(certs.path())}));
    QCOMPARE(connection.write("PASS secret\r\n", 13), qint64(-1));
    char byte;
    QCOMPARE(connection.read(&byte, 1), qint64(-1));
    connection.abort();
    QVERIFY(!server.received().contains("secret"));
}

// TCP rarely ends on a record's end: a wait while a record came in part
// must sleep on the socket, so that it costs nothing and its time-out
// holds.
void TestTlsConnection::waitsForARecordInPartWithoutSpinning()
{
    RawTlsServer server(certs.path(), [](SSL *ssl, int fd) {
        SSL_write(ssl, "* OK hi\r\n", 9);                              // a record of its own, before what follows
        const char header[] = {0x17, 0x03, 0x03, 0x00, 0x40, 1, 2, 3}; // 64 bytes announced, 3 sent
        ::send(fd, header, sizeof header, MSG_NOSIGNAL);
    });
    QVERIFY(server.port != 0);
    MailSocket socket;
    socket.setTrustedCas({testCaCertificate(certs.path())});
    socket.setReadTimeout(2);
    QVERIFY2(socket.open("127.0.0.1", server.port, true), qPrintable(socket.error()));
    QByteArray line;
    QVERIFY2(socket.readLine(&line, 1000), qPrintable(socket.error()));
    QCOMPARE(line, QByteArray("* OK hi"));
    const double before = threadCpuSeconds();
    QVERIFY(!socket.readLine(&line, 1000));
    QVERIFY2(socket.error().contains("no answer from the server within 2 s"), qPrintable(socket.error()));
    const double spent = threadCpuSeconds() - before;
    QVERIFY2(spent < 0.5, qPrintable(QString::number(spent)));
}

// A server that answers as it reads may stop reading until its answers
// are taken: a long write takes them in meanwhile, or neither side moves.
void TestTlsConnection::writesWhileTheServerSends()
{
    const QByteArray answer(8 << 20, 'a');
    const QByteArray command(8 << 20, 'c');
    std::atomic<qint64> read{0};
    RawTlsServer server(certs.path(), [&](SSL *ssl, int) {
        // Blocking: this write waits until the client reads.
        for (qint64 sent = 0; sent < answer.size();) {
            size_t put = 0;
            if (SSL_write_ex(ssl, answer.constData() + sent, size_t(answer.size() - sent), &put) != 1)
                return;
            sent += qint64(put);
        }
        char chunk[1 << 16];
        size_t got = 0;
        while (read.load() < command.size() && SSL_read_ex(ssl, chunk, sizeof chunk, &got) == 1)
            read += qint64(got);
    });
    QVERIFY(server.port != 0);
    MailSocket socket;
    socket.setTrustedCas({testCaCertificate(certs.path())});
    socket.setReadTimeout(20);
    QVERIFY2(socket.open("127.0.0.1", server.port, true), qPrintable(socket.error()));
    QVERIFY2(socket.write(command), qPrintable(socket.error()));
    QVERIFY2(socket.waitFor(answer.size()), qPrintable(socket.error()));
    QCOMPARE(QByteArray(socket.data(), int(socket.size())), answer);
    QTRY_COMPARE_WITH_TIMEOUT(read.load(), qint64(command.size()), 20000);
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
    const auto before = std::signal(SIGPIPE, SIG_DFL);
    const QByteArray chunk(1 << 16, 'x');
    const QDeadlineTimer until(20000);
    qint64 put = 0;
    while (put >= 0 && !until.hasExpired()) {
        put = connection.write(chunk.constData(), chunk.size());
        if (put == 0)
            connection.waitWritable(100);
    }
    std::signal(SIGPIPE, before);
    QCOMPARE(put, qint64(-1));
    QVERIFY(!connection.isConnected());
    QVERIFY(!connection.errorString().isEmpty());
}

void TestTlsConnection::failuresSayWhy_data()
{
    QTest::addColumn<int>("maxVersion");
    QTest::addColumn<bool>("renegotiate"); // once the handshake is done
    QTest::addColumn<QString>("error");    // what the socket's error begins with
    QTest::newRow("TLS 1.1 at most")
        << int(TLS1_1_VERSION) << false
        << "TLS handshake failed: the server offers only TLS older than version 1.2, which is refused (error:";
    QTest::newRow("asks to renegotiate")
        << int(TLS1_2_VERSION) << true << "read failed: the server asked to renegotiate TLS, which is refused (error:";
}

// In words that say what went wrong, each said once.
void TestTlsConnection::failuresSayWhy()
{
    QFETCH(int, maxVersion);
    QFETCH(bool, renegotiate);
    QFETCH(QString, error);
    RawTlsServer server(
        certs.path(),
        [renegotiate](SSL *ssl, int) {
            // Asks, then waits for the client's new handshake, as a server
            // that wants a client certificate does.
            char byte;
            if (renegotiate && SSL_renegotiate(ssl) == 1 && SSL_do_handshake(ssl) == 1)
                SSL_read(ssl, &byte, 1);
        },
        maxVersion);
    QVERIFY(server.port != 0);
    MailSocket socket;
    socket.setTrustedCas({testCaCertificate(certs.path())});
    QByteArray line;
    QVERIFY(!(socket.open("127.0.0.1", server.port, true) && socket.readLine(&line, 1000)));
    QVERIFY2(socket.error().startsWith(error), qPrintable(socket.error()));
    QCOMPARE(socket.error().count("failed"), 1);
}

// A port that speaks plain text where TLS comes first: said so, not as
// OpenSSL's record error alone.
void TestTlsConnection::plainTextPortSaysSo()
{
    S server(QList<S::Step>() << S::send("* OK IMAP4rev1 ready\r\n") << S::drain());
    MailSocket socket;
    socket.setTrustedCas({testCaCertificate(certs.path())});
    QVERIFY(!socket.open("127.0.0.1", server.port(), true));
    QVERIFY2(socket.error().startsWith("TLS handshake failed: the server does not speak TLS on this port (error:"),
             qPrintable(socket.error()));
}

QTEST_GUILESS_MAIN(TestTlsConnection)
#include "tst_tlsconnection.moc"
