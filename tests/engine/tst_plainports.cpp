/*
 * Checks that the IMAP and POP3 handlers, aimed at a local server on port 143 or 110 that hides or
 * refuses STARTTLS or STLS, send nothing of the login and log which account failed and why.
 * PlainTrap runs a QTcpServer in its own thread and answers each client line through an Answer
 * function picked from the data table. It records every byte the client sent under a mutex. The
 * test thread runs one handler pass against a fresh SQLite archive while capturing the log. It
 * then reads the trap's connection count and bytes and compares the warnings with the expected
 * cause.
 */
#include "acctdetails.h"
#include "accthandler.h"
#include "debug.h"
#include "handleremail.h"
#include "handleremailpop.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

// A server on a standard plain port that never gets to TLS: it hides
// STARTTLS or STLS, or refuses it, and would take any login. It serves the
// connections one after the other and keeps every byte the client sent.
class PlainTrap : public QThread
{
public:
    // The answer to one command line; the greeting answers the empty line.
    typedef std::function<QByteArray(const QByteArray &line)> Answer;

    PlainTrap(quint16 port, const Answer &answer)
        : port(port)
        , answer(answer)
    {
        start();
        // Blocks until run() has tried to listen, so isListening() already holds its final value
        // when construction returns; a failed bind shows up there instead of as a hang.
        ready.acquire();
    }
    ~PlainTrap() override
    {
        // The accept loop checks this flag between 100 ms waits. wait() therefore returns soon
        // after, unless serve() is still inside a session, which lasts at most 5 seconds.
        stop.storeRelease(1);
        wait();
    }

    // Written by run() before ready.release() and read only after the constructor's acquire(), so
    // the semaphore orders the write before any read.
    bool isListening() const { return listening; }
    // Returns a copy taken under the lock, so the caller never reads got while serve() appends to
    // it.
    QByteArray received()
    {
        QMutexLocker locker(&lock);
        return got;
    }
    int connections()
    {
        QMutexLocker locker(&lock);
        return served;
    }

protected:
    void run() override
    {
        QTcpServer server;
        // A failed listen skips the loop entirely; the constructor still returns because release()
        // follows regardless of the result.
        listening = server.listen(QHostAddress::LocalHost, port);
        ready.release();
        while (listening && !stop.loadAcquire()) {
            // The 100 ms timeout bounds how long a stop request can go unnoticed while no client
            // connects.
            if (!server.waitForNewConnection(100))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            // Unparented so the unique_ptr alone owns the socket. It is deleted, and the
            // connection closed, at the end of this iteration, before the next accept.
            socket->setParent(nullptr);
            {
                QMutexLocker locker(&lock);
                // Counted before serving, so a client that connects and sends nothing still counts
                // as one try.
                ++served;
            }
            serve(socket.get());
        }
    }

private:
    void serve(QTcpSocket *socket)
    {
        // The greeting is the Answer for an empty line, sent before any client input.
        socket->write(answer(QByteArray()));
        socket->flush();
        QByteArray pending;
        QElapsedTimer timer;
        timer.start();
        // A session ends when the client disconnects or after 5 seconds. Connections are served
        // one at a time, so a client that stays silent delays the next accept.
        while (socket->state() == QAbstractSocket::ConnectedState && timer.elapsed() < 5000) {
            if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(100))
                continue;
            const QByteArray bytes = socket->readAll();
            {
                QMutexLocker locker(&lock);
                got += bytes;
            }
            pending += bytes;
            int nl;
            // Splits on LF and trims, which drops the CR. A partial line stays in pending until
            // its newline arrives. For example, "a1 CAPABILITY\r\na2" answers "a1 CAPABILITY" and
            // keeps "a2".
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(nl).trimmed();
                pending.remove(0, nl + 1);
                socket->write(answer(line));
                socket->flush();
            }
        }
    }

    quint16 port;
    Answer answer;
    QSemaphore ready;
    QAtomicInt stop;
    bool listening = false;
    QMutex lock;
    QByteArray got;
    int served = 0;
};
// Lets the std::function type go into a QTest data column and come back out through QFETCH.
Q_DECLARE_METATYPE(PlainTrap::Answer)

namespace {

// Returns the text before the first space: "a1 STARTTLS" gives "a1". A line with no space gives
// the whole line, because left(-1) returns everything.
QByteArray tagOf(const QByteArray &line)
{
    return line.left(line.indexOf(' '));
}

// IMAP on 143 that does not offer STARTTLS.
QByteArray imapWithoutStartTls(const QByteArray &line)
{
    if (line.isEmpty())
        return "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n";
    // Matched with a leading space so the tag cannot match by itself. The reply lists no STARTTLS,
    // just as the greeting does.
    if (line.toUpper().contains(" CAPABILITY"))
        return "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n" + tagOf(line) + " OK\r\n";
    return tagOf(line) + " OK go ahead\r\n";
}

// IMAP on 143 that offers STARTTLS and then refuses it.
QByteArray imapRefusingStartTls(const QByteArray &line)
{
    if (line.isEmpty())
        return "* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] ready\r\n";
    // The refusal text reappears verbatim in the expected cause after "STARTTLS failed: ".
    if (line.toUpper().contains(" STARTTLS"))
        return tagOf(line) + " NO [UNAVAILABLE] not today\r\n";
    return tagOf(line) + " OK go ahead\r\n";
}

// POP3 on 110 that does not offer STLS.
QByteArray popWithoutStls(const QByteArray &line)
{
    if (line.isEmpty())
        return "+OK ready\r\n";
    // POP3 commands carry no tag, so they are compared whole. The CAPA list omits STLS, and UIDL
    // returns an empty listing.
    if (line.toUpper() == "CAPA")
        return "+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n";
    if (line.toUpper() == "UIDL")
        return "+OK\r\n.\r\n";
    return "+OK\r\n";
}

}

// On 143 and 110 the handlers archive only through STARTTLS or STLS: a
// server that hides or refuses it gets no login, and the user is told which
// account failed and why.
class TestPlainPorts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void noLoginWithoutTls_data();
    void noLoginWithoutTls();

private:
    QTemporaryDir root;
    QObject *props = nullptr;
    Debug *debug = nullptr;
};

void TestPlainPorts::initTestCase()
{
    // Binding 143 and 110 needs the environment this variable marks. Without it the whole test
    // case is skipped rather than failed.
    if (qgetenv("QUORVANE_NETNS") != "1")
        QSKIP("needs a private network namespace: run as root through tests/support/netns-run (ctest does)");
    props = TestSupport::makeAppProps(root.path());
    debug = new Debug(props);
}

void TestPlainPorts::cleanupTestCase()
{
    delete debug;
    delete props;
}

void TestPlainPorts::noLoginWithoutTls_data()
{
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<int>("port");
    QTest::addColumn<PlainTrap::Answer>("answer");
    QTest::addColumn<QString>("cause");

    // Every expected cause ends with this suffix.
    const QString clear = QStringLiteral("; the password is not sent in clear text");
    QTest::newRow("IMAP 143 without STARTTLS") << "IMAP" << 143 << PlainTrap::Answer(imapWithoutStartTls)
                                               << "IMAP server 127.0.0.1:143 offers no STARTTLS" + clear;
    QTest::newRow("IMAP 143 refusing STARTTLS")
        << "IMAP" << 143 << PlainTrap::Answer(imapRefusingStartTls)
        << "IMAP server 127.0.0.1:143: STARTTLS failed: NO [UNAVAILABLE] not today" + clear;
    QTest::newRow("POP3 110 without STLS")
        << "POP3" << 110 << PlainTrap::Answer(popWithoutStls) << "POP3 server 127.0.0.1:110 offers no STLS" + clear;
}

void TestPlainPorts::noLoginWithoutTls()
{
    QFETCH(QString, serverType);
    QFETCH(int, port);
    QFETCH(PlainTrap::Answer, answer);
    QFETCH(QString, cause);
    // Listening before the handler runs, on the same port the account details name.
    PlainTrap trap(quint16(port), answer);
    QVERIFY(trap.isListening());

    const QString password = QStringLiteral("very secret");
    AcctDetails details;
    details.insert("acct", "work");
    details.insert("server", serverType);
    details.insert("host", "127.0.0.1");
    details.insert("port", QString::number(port));
    details.insert("login", "user");
    details.insert("passwd", password);
    QList<AcctDetails *> accounts{&details};

    QStringList log;
    {
        // The connection is named after the account. Its handle lives only inside this block, so
        // removeDatabase() below finds no QSqlDatabase still open on it.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "work");
        db.setDatabaseName(root.path() + "/work.sqlite");
        QVERIFY(db.open());
        AcctHandler(props, debug).acctHandler_sqlHandlerSetup("work", db);
        LogCapture capture;
        bool more = true;
        if (serverType == "POP3")
            more = HandlerEmailPop(props, debug, &accounts, db, "work", root.path()).handlerEmail_process();
        else
            more = HandlerEmail(props, debug, &accounts, db, "work", root.path()).handlerEmail_process();
        // The pass must return false once every try has failed.
        QVERIFY(!more);
        log = capture.lines();
    }
    QSqlDatabase::removeDatabase("work");

    // Three tries, none of which sent anything of the login.
    QCOMPARE(trap.connections(), 3);
    // Upper-cased so every casing of the commands and of the password ("VERY SECRET") is caught.
    const QByteArray sent = trap.received().toUpper();
    for (const char *word : {"LOGIN", "AUTHENTICATE", "USER", "PASS", "VERY SECRET"})
        QVERIFY2(!sent.contains(word), sent.constData());

    // The warnings, with the account, the server and the cause.
    QStringList warnings;
    for (const QString &line : log) {
        // Keeps the text after the first field that follows "WARNING: ". For example, "WARNING: X
        // Email: connection failed" gives "Email: connection failed".
        if (line.startsWith("WARNING: "))
            warnings << line.mid(line.indexOf(' ', 9) + 1);
    }
    // Exactly two warnings, in this order: the generic failure, then the one naming account,
    // server, port and cause.
    QCOMPARE(
        warnings,
        QStringList() << "Email: connection failed"
                      << QStringLiteral("Email: account work (server 127.0.0.1, port %1): %2").arg(port).arg(cause));
}

QTEST_GUILESS_MAIN(TestPlainPorts)
#include "tst_plainports.moc"
