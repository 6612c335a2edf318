/*
 * Runs the account handler's connection test against local servers that go silent at one step, and
 * checks that it fails with "in the time allowed" well within ten seconds. The server is either a
 * bare listener or a ScriptedMailServer that plays IMAP or POP3 up to STARTTLS and beyond. Two
 * table-driven tests also check how port text is parsed and how each client picks implicit TLS and
 * the POP3 port. initTestCase creates the test CA once and makes it the default trust for all
 * rows, and cleanup resets the bound after each row.
 */
#include "acctdetails.h"
#include "accthandler.h"
#include "dovecotserver.h"
#include "imapclient.h"
#include "mailsocket.h"
#include "pop3client.h"
#include "retrievalhandler.h"
#include "scriptedmailserver.h"
#include "testcertificates.h"
#include "testenv.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

#include <memory>

typedef ScriptedMailServer S;
// Registers Step with the meta-type system so that QList<S::Step> can serve as a QTest data
// column.
Q_DECLARE_METATYPE(S::Step)

// The account editor's connection test against servers that accept the
// connection and then fall silent at one step: the test ends at its own
// bound, not at the client's time-outs (20 s to connect, 60 s per answer).
class TestConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void silentServer_data();
    void silentServer();
    void portNumber_data();
    void portNumber();
    void tlsByPort_data();
    void tlsByPort();

private:
    // Holds the generated CA, server certificate and key for every row; it is deleted with the
    // test object.
    QTemporaryDir certs;
};

namespace {
// Far below the client's 20 s and 60 s time-outs, so whichever ends first shows in the elapsed
// time.
const int boundMs = 1000;
}

void TestConnectionTest::initTestCase()
{
    QString error;
    QVERIFY2(makeTestCertificates(certs.path(), &error), qPrintable(error));
    // The handlers use the default configuration.
    MailSocket::setDefaultTrustedCas({testCaCertificate(certs.path())});
}

void TestConnectionTest::cleanup()
{
    // Sets the bound back to 0 after every row, so no later test inherits the 1000 ms set in
    // silentServer.
    AcctHandler::setConnectionTestMs(0);
}

void TestConnectionTest::silentServer_data()
{
    QTest::addColumn<QString>("server");
    // Empty: a listener that never writes a byte.
    QTest::addColumn<QList<S::Step>>("script");

    // The IMAP script agrees to STARTTLS and stops just before the TLS handshake, so rows can
    // append what follows.
    const QList<S::Step> imapTls = QList<S::Step>() << S::send("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n")
                                                    << S::readLine() << S::send("$TAG OK begin TLS\r\n");
    // The POP3 script answers the greeting and the capability listing with STLS, then agrees to
    // STLS.
    const QList<S::Step> popTls = QList<S::Step>() << S::send("+OK ready\r\n") << S::readLine()
                                                   << S::send("+OK\r\nSTLS\r\nUSER\r\n.\r\n") << S::readLine()
                                                   << S::send("+OK begin TLS\r\n");

    QTest::newRow("IMAP, no greeting") << "IMAP" << QList<S::Step>();
    // The server never starts TLS after agreeing, so the client waits inside its handshake.
    QTest::newRow("IMAP, no TLS handshake") << "IMAP" << (QList<S::Step>(imapTls) << S::drain());
    // Past TLS, the server answers CAPABILITY, then reads LOGIN and never replies.
    QTest::newRow("IMAP, no answer to LOGIN")
        << "IMAP"
        << (QList<S::Step>(imapTls) << S::startTls() << S::readLine()
                                    << S::send("* CAPABILITY IMAP4rev1\r\n$TAG OK\r\n") << S::readLine() << S::drain());
    QTest::newRow("POP3, no greeting") << "POP3" << QList<S::Step>();
    QTest::newRow("POP3, no TLS handshake") << "POP3" << (QList<S::Step>(popTls) << S::drain());
    // Past TLS, the server answers CAPA and USER, then reads PASS and never replies.
    QTest::newRow("POP3, no answer to PASS")
        << "POP3"
        << (QList<S::Step>(popTls) << S::startTls() << S::readLine() << S::send("+OK\r\nUSER\r\n.\r\n") << S::readLine()
                                   << S::send("+OK\r\n") << S::readLine() << S::drain());
}

void TestConnectionTest::silentServer()
{
    QFETCH(QString, server);
    QFETCH(QList<S::Step>, script);
    TestEnv env;

    // The kernel accepts for the listener; nothing ever answers.
    QTcpServer listener;
    std::unique_ptr<S> scripted;
    quint16 port = 0;
    // With an empty script, a bare listener on port 0 gets a free port; the kernel completes
    // connections but nothing reads or writes.
    if (script.isEmpty()) {
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        port = listener.serverPort();
    } else {
        scripted.reset(new S(script, testServerCertificate(certs.path()), testServerKey(certs.path())));
        port = scripted->port();
    }

    AcctDetails details;
    DovecotAccount{"silent", server, "127.0.0.1", port, "user", "pw"}.fill(&details);

    // The bound must be set before the handler is built and run.
    AcctHandler::setConnectionTestMs(boundMs);
    LogCapture capture;
    QElapsedTimer clock;
    clock.start();
    const bool connected = AcctHandler(env.appProps(), env.debug()).acctHandler_testConnection(&details);
    const qint64 took = clock.elapsed();

    QVERIFY(!connected);
    // The bound, not a time-out of the client or the server's hanging up,
    // ended it: a scripted server hangs up after a few seconds of silence.
    QVERIFY2(capture.contains("in the time allowed"), qPrintable(capture.lines().join('\n')));
    // 10000 ms is below the 20 s connect time-out, so passing here shows the client's own time-out
    // did not end the test.
    QVERIFY2(took < 10000, qPrintable(QString::number(took)));
    // The scripted server records a mismatch between its script and what the client sent.
    if (scripted)
        QVERIFY2(scripted->failure().isEmpty(), qPrintable(scripted->failure()));
}

// The port of an account's details, and the TLS each protocol takes on it.
void TestConnectionTest::portNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("993") << "993" << 993;
    QTest::newRow("110") << "110" << 110;
    // Any text that is not a decimal number from 1 to 65535 gives 0; for example, "70000"
    // overflows quint16's range and "0x3e1" is not decimal.
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("no number") << "imap" << 0;
    QTest::newRow("hex is no number") << "0x3e1" << 0;
    QTest::newRow("out of range") << "70000" << 0;
    QTest::newRow("negative") << "-143" << 0;
}

void TestConnectionTest::portNumber()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    QCOMPARE(int(RetrievalHandler::portNumber(text)), port);
}

void TestConnectionTest::tlsByPort_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("imapTls");
    QTest::addColumn<bool>("popTls");
    QTest::addColumn<int>("popPort");
    // On 993, IMAP uses implicit TLS and POP3 switches to 995. On 995, only POP3 does. Any other
    // port keeps plain connections and is used unchanged.
    QTest::newRow("993") << 993 << true << true << 995;
    QTest::newRow("995") << 995 << false << true << 995;
    QTest::newRow("143") << 143 << false << false << 143;
    QTest::newRow("110") << 110 << false << false << 110;
    QTest::newRow("other") << 1143 << false << false << 1143;
}

void TestConnectionTest::tlsByPort()
{
    QFETCH(int, port);
    QFETCH(bool, imapTls);
    QFETCH(bool, popTls);
    QFETCH(int, popPort);
    QCOMPARE(ImapClient::implicitTlsForPort(quint16(port)), imapTls);
    QCOMPARE(Pop3Client::implicitTlsForPort(quint16(port)), popTls);
    QCOMPARE(int(Pop3Client::effectivePort(quint16(port))), popPort);
}

QTEST_GUILESS_MAIN(TestConnectionTest)
#include "tst_connectiontest.moc"
