#include "acctdetails.h"
#include "accthandler.h"
#include "appprops.h"
#include "debug.h"
#include "handleremail.h"
#include "handleremailpop.h"
#include "messagestore.h"
#include "scriptedmailserver.h"
#include "testcertificates.h"
#include "testenv.h"
#include "testmessages.h"
#include "testsupport.h"

#include <QDirIterator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

// The answer to FETCH first:last (RFC822.SIZE), without its tagged line.
QByteArray sizes(qint64 first, qint64 last, qint64 size = 1000)
{
    QByteArray out;
    for (qint64 seq = first; seq <= last; ++seq)
        out += "* " + QByteArray::number(seq) + " FETCH (RFC822.SIZE " + QByteArray::number(size) + ")\r\n";
    return out;
}

typedef ScriptedMailServer S;
Q_DECLARE_METATYPE(S::Step)
typedef QList<QPair<QByteArray, QByteArray>> Maildrop; // (UIDL, message)
Q_DECLARE_METATYPE(Maildrop)

// Fetch passes against a scripted server, for what a real one will not do:
// a chunk cut short in its middle, hostile mailbox names.
class TestFetchFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void imapChunkCutShort_data();
    void imapChunkCutShort();
    void imapFetchesStayOnTheirWay_data();
    void imapFetchesStayOnTheirWay();
    void imapHostileMailboxNames();
    void connectionLostWarnsOnce_data();
    void connectionLostWarnsOnce();
    void popBatchCutShort_data();
    void popBatchCutShort();
    void popTakesTopOnlyWhenWhole_data();
    void popTakesTopOnlyWhenWhole();
    void popPipelinedAnswersWaitTheirTurn();
    void popUidlsThatNameOtherMessages_data();
    void popUidlsThatNameOtherMessages();
    void popRecordsWithoutSizesAreCheckedOnce();
    void popWithoutUidlWarns();

private:
    struct Pass
    {
        bool more = false;
        QStringList log;
        QStringList warnings;
    };
    Pass pass(const QString &serverType, quint16 port);
    QList<QByteArray> storedMessages();
    QStringList storedFolders();

    QTemporaryDir certs;
    QSslCertificate certificate;
    QSslKey key;
    std::unique_ptr<TestEnv> env;
    QString archive;
    QObject *props = nullptr;
    Debug *debug = nullptr;
    QSqlDatabase db;
};

namespace {

const char *const acct = "scripted";

QByteArray message(int i, bool attachment = false)
{
    TestMessage text(QStringLiteral("scripted %1").arg(i));
    text.to("Archive <archive@example.org>").messageId("scripted-" + QByteArray::number(i) + "@example.org");
    if (!attachment)
        return text.text("Body " + QByteArray::number(i) + "\r\n").bytes();
    return text.text("See the file.\r\n").attach("file.txt", "file " + QByteArray::number(i), "text/plain").bytes();
}

QByteArray headerOf(const QByteArray &m)
{
    return m.left(m.indexOf("\r\n\r\n") + 4);
}

// One message of a FETCH answer; its UID is its number.
QByteArray fetched(qint64 seq, const QByteArray &section, const QByteArray &bytes)
{
    return "* " + QByteArray::number(seq) + " FETCH (UID " + QByteArray::number(seq) + " " + section + " {" +
           QByteArray::number(bytes.size()) + "}\r\n" + bytes + ")\r\n";
}

// STARTTLS (A0001) and CAPABILITY (A0002): the handlers log in on nothing
// else.
QList<S::Step> imapTls()
{
    return QList<S::Step>() << S::send("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n") << S::readLine()
                            << S::send("$TAG OK begin TLS\r\n") << S::startTls() << S::readLine()
                            << S::send("* CAPABILITY IMAP4rev1\r\n$TAG OK\r\n");
}

// The TLS start, LOGIN (A0003) and LIST (A0004).
QList<S::Step> imapLogin(const QByteArray &list)
{
    return imapTls() << S::readLine() << S::send("$TAG OK logged in\r\n") << S::readLine()
                     << S::send(list + "$TAG OK\r\n");
}

// CAPA, STLS and CAPA inside TLS.
QList<S::Step> popTls(const QByteArray &capabilities)
{
    return QList<S::Step>() << S::send("+OK ready\r\n") << S::readLine() << S::send("+OK\r\nSTLS\r\n.\r\n")
                            << S::readLine() << S::send("+OK begin TLS\r\n") << S::startTls() << S::readLine()
                            << S::send("+OK\r\n" + capabilities + ".\r\n");
}

// UIDs run from 1 without gaps.
QList<S::Step> examine(qint64 exists)
{
    return QList<S::Step>() << S::readLine()
                            << S::send("* " + QByteArray::number(exists) +
                                       " EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n* OK [UIDNEXT " +
                                       QByteArray::number(exists + 1) + "] next\r\n$TAG OK [READ-ONLY] done\r\n");
}

// STATUS of one mailbox, answered for a server without LIST-STATUS.
QList<S::Step> status(const QByteArray &name, qint64 messages)
{
    return QList<S::Step>() << S::readLine()
                            << S::send("* STATUS " + name + " (MESSAGES " + QByteArray::number(messages) + " UIDNEXT " +
                                       QByteArray::number(messages + 1) + " UIDVALIDITY 7)\r\n$TAG OK\r\n");
}

QList<S::Step> answer(const QByteArray &bytes)
{
    return QList<S::Step>() << S::readLine() << S::send(bytes);
}

QStringList matching(const QStringList &log, const QString &prefix)
{
    QStringList out;
    for (const QString &line : log) {
        if (line.startsWith(prefix))
            out << line;
    }
    return out;
}

QByteArray popMultiLine(const QByteArray &body)
{
    return "+OK\r\n" + body + ".\r\n";
}

// Message i, i bytes longer than message(i): sizes differ from message to
// message.
QByteArray growing(int i)
{
    return TestMessage(QStringLiteral("growing %1").arg(i))
        .messageId("growing-" + QByteArray::number(i) + "@example.org")
        .text("Body " + QByteArray::number(i) + "\r\n" + QByteArray(i, 'x') + "\r\n")
        .bytes();
}

// A logged-in POP3 session (PIPELINING, TOP) serving drop.
QList<S::Step> popServing(const Maildrop &drop)
{
    return popTls("UIDL\r\nTOP\r\nPIPELINING\r\n") << answer("+OK\r\n") << answer("+OK\r\n") << S::pop3(drop);
}

// The header requests among commands ("TOP n 0").
int headerRequests(const QList<QByteArray> &commands)
{
    int n = 0;
    for (const QByteArray &command : commands)
        n += command.startsWith("TOP ") && command.endsWith(" 0") ? 1 : 0;
    return n;
}

}

void TestFetchFaults::initTestCase()
{
    QString error;
    QVERIFY2(makeTestCertificates(certs.path(), &error), qPrintable(error));
    certificate = testServerCertificate(certs.path());
    key = testServerKey(certs.path());
    // The handlers use the default configuration.
    QSslConfiguration::setDefaultConfiguration(sslConfigurationTrusting(certs.path()));
}

void TestFetchFaults::init()
{
    env.reset(new TestEnv(TestEnv::ArchiveFolder));
    QVERIFY(env->isValid());
    archive = env->archivePath();
    props = env->appProps();
    debug = env->debug();
    db = QSqlDatabase::addDatabase("QSQLITE", acct);
    db.setDatabaseName(archive + "/scripted.sqlite");
    QVERIFY(db.open());
    AcctHandler setup(props, debug);
    setup.acctHandler_sqlHandlerSetup(acct, db);
}

void TestFetchFaults::cleanup()
{
    // Nothing lands beside the archive, whatever the names.
    QDirIterator it(env->path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QVERIFY2(path == archive || path.startsWith(archive + '/'), qPrintable(path));
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(acct);
    env.reset();
}

TestFetchFaults::Pass TestFetchFaults::pass(const QString &serverType, quint16 port)
{
    QList<AcctDetails *> accounts;
    AcctDetails details;
    details.insert("acct", acct);
    details.insert("server", serverType);
    details.insert("host", "127.0.0.1");
    details.insert("port", QString::number(port));
    details.insert("login", "user");
    details.insert("passwd", "pw");
    accounts << &details;
    Pass result;
    LogCapture capture;
    if (serverType == "POP3") {
        HandlerEmailPop handler(props, debug, &accounts, db, acct, archive);
        result.more = handler.handlerEmail_process();
    } else {
        HandlerEmail handler(props, debug, &accounts, db, acct, archive);
        result.more = handler.handlerEmail_process();
    }
    for (const QString &line : capture.lines()) {
        const int afterTime = line.indexOf(QLatin1Char(' '), line.indexOf(QLatin1Char(' ')) + 1);
        result.log << line.mid(afterTime + 1);
        if (line.startsWith("WARNING: "))
            result.warnings << line.mid(afterTime + 1);
    }
    return result;
}

QList<QByteArray> TestFetchFaults::storedMessages()
{
    QList<QByteArray> out;
    QSqlQuery q(db);
    q.exec("SELECT msg FROM data ORDER BY id");
    while (q.next())
        out << MessageStore::messageBytes(q.value(0));
    return out;
}

QStringList TestFetchFaults::storedFolders()
{
    QStringList out;
    QSqlQuery q(db);
    q.exec("SELECT folder FROM data ORDER BY id");
    while (q.next())
        out << q.value(0).toString();
    return out;
}

void TestFetchFaults::imapChunkCutShort_data()
{
    QTest::addColumn<QByteArray>("chunkAnswer");
    QTest::addColumn<bool>("sessionLives");
    QTest::addColumn<QString>("cause"); // of the one warning

    const QByteArray first = fetched(1, "BODY[]", message(1));
    // Message 3 came back, but after the hole it must wait.
    QTest::newRow("NO on the chunk") << first + fetched(3, "BODY[]", message(3)) + "$TAG NO [SERVERBUG] 2 gone\r\n"
                                     << true << "FETCH 1:3 failed: NO [SERVERBUG] 2 gone";
    // The connection is gone: the next mailbox is not tried.
    QTest::newRow("truncated literal") << first + "* 2 FETCH (BODY[] {500}\r\nonly this" << false
                                       << "FETCH 1:3: connection closed by the server";
    QTest::newRow("dropped connection") << first << false << "FETCH 1:3: connection closed by the server";
}

void TestFetchFaults::imapChunkCutShort()
{
    QFETCH(QByteArray, chunkAnswer);
    QFETCH(bool, sessionLives);
    QFETCH(QString, cause);
    const QByteArray inbox = "* LIST (\\HasNoChildren) \"/\" INBOX\r\n";
    {
        // An empty archive: the first chunk goes out at once.
        QList<S::Step> script = imapLogin(inbox + "* LIST (\\HasNoChildren) \"/\" Later\r\n")
                                << status("INBOX", 3) << status("Later", 0) << examine(3);
        script << answer(sizes(1, 3) + "$TAG OK\r\n") << answer(chunkAnswer);
        if (sessionLives)
            script << examine(0) << answer("* BYE bye\r\n$TAG OK\r\n");
        else
            script << S::close();
        S server(script, certificate, key);
        const Pass p = pass("IMAP", server.port());
        QVERIFY(!p.more);
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        const QList<QByteArray> commands = server.lines();
        QCOMPARE(commands.value(4), QByteArray("A0005 STATUS \"INBOX\" (MESSAGES UIDNEXT UIDVALIDITY)"));
        QCOMPARE(commands.value(6), QByteArray("A0007 EXAMINE \"INBOX\""));
        QCOMPARE(commands.value(7), QByteArray("A0008 FETCH 1:3 (RFC822.SIZE)"));
        QCOMPARE(commands.value(8), QByteArray("A0009 FETCH 1:3 (UID BODY.PEEK[])"));

        QVERIFY(p.log.contains("  SeqStart: 1"));
        QCOMPARE(p.warnings.join('|'), QStringLiteral("Email: account scripted (server 127.0.0.1, port %1): "
                                                      "message 2 of INBOX not archived, the next pass starts "
                                                      "there: %2")
                                           .arg(server.port())
                                           .arg(cause));
        QVERIFY(p.log.contains("  done with seqCntr:2, count:1"));
        QVERIFY(p.log.contains("Email: round (false) - maxCount: 1000, count: 1"));
        QCOMPARE(storedMessages(), QList<QByteArray>() << message(1));
    }

    // The next pass goes on at message 2: the UID recorded with message 1
    // places it.
    QList<S::Step> script = imapLogin(inbox) << status("INBOX", 3) << examine(3);
    script << answer("* SEARCH 2 3\r\n$TAG OK\r\n") << answer(sizes(2, 3) + "$TAG OK\r\n");
    script << answer(fetched(2, "BODY[]", message(2)) + fetched(3, "BODY[]", message(3)) + "$TAG OK\r\n");
    script << answer("* BYE bye\r\n$TAG OK\r\n");
    S server(script, certificate, key);
    const Pass p = pass("IMAP", server.port());
    QVERIFY(!p.more);
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QCOMPARE(server.lines().value(6), QByteArray("A0007 SEARCH UID 2:4294967295"));
    QCOMPARE(server.lines().value(8), QByteArray("A0009 FETCH 2:3 (UID BODY.PEEK[])"));
    QVERIFY(p.log.contains("  SeqStart: 2"));
    QVERIFY(p.log.contains("  status:4-2/1000"));
    QCOMPARE(storedMessages(), QList<QByteArray>() << message(1) << message(2) << message(3));
}

void TestFetchFaults::imapFetchesStayOnTheirWay_data()
{
    QTest::addColumn<int>("messages");
    QTest::addColumn<qint64>("size");  // RFC822.SIZE the server gives each
    QTest::addColumn<int>("shortAt");  // the message whose chunk ends in NO; 0 for none
    QTest::addColumn<int>("inFlight"); // FETCHes unanswered once the client waits
    QTest::addColumn<int>("stored");
    QTest::newRow("small messages: every chunk asked at once") << 45 << qint64(1000) << 0 << 5 << 45;
    // A chunk of ten such messages is past the 16 MB the client keeps asked
    // ahead: one at a time.
    QTest::newRow("3 MB messages: one chunk at a time") << 25 << qint64(3 * 1024 * 1024) << 0 << 1 << 25;
    // The second chunk stops after two messages: the third chunk, asked
    // already, is read and dropped, nothing past the hole is stored.
    QTest::newRow("a chunk falls short with more on their way") << 30 << qint64(1000) << 13 << 3 << 12;
}

// The server never waits for the next FETCH: after the sizes, the chunks
// are asked for up to the client's byte bound, and a chunk that falls short
// still ends the folder.
void TestFetchFaults::imapFetchesStayOnTheirWay()
{
    QFETCH(int, messages);
    QFETCH(qint64, size);
    QFETCH(int, shortAt);
    QFETCH(int, inFlight);
    QFETCH(int, stored);
    QList<S::Step> script = imapLogin("* LIST (\\HasNoChildren) \"/\" INBOX\r\n")
                            << status("INBOX", messages) << examine(messages);
    script << answer(sizes(1, messages, size) + "$TAG OK\r\n") << S::quiet();
    for (int first = 1; first <= messages; first += 10) {
        QByteArray chunk;
        for (int seq = first; seq < first + 10 && seq <= messages; ++seq) {
            if (seq == shortAt) {
                chunk += "$TAG NO [SERVERBUG] gone\r\n";
                break;
            }
            chunk += fetched(seq, "BODY[]", message(seq));
        }
        if (!chunk.endsWith("gone\r\n"))
            chunk += "$TAG OK\r\n";
        script << answer(chunk);
    }
    script << answer("* BYE bye\r\n$TAG OK\r\n");
    S server(script, certificate, key);
    const Pass p = pass("IMAP", server.port());
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QCOMPARE(server.waiting(), QList<int>() << inFlight);
    QCOMPARE(storedMessages().size(), stored);
    for (int i = 0; i < stored; ++i)
        QCOMPARE(storedMessages().at(i), message(i + 1));
    QCOMPARE(p.warnings.size(), shortAt == 0 ? 0 : 1);
}

void TestFetchFaults::imapHostileMailboxNames()
{
    const QByteArray forged = "Bad\r\nWARNING: 2026-03-02T10:00:00 forged";
    const QByteArray list = "* LIST (\\HasNoChildren) \"/\" {" + QByteArray::number(forged.size()) + "}\r\n" + forged +
                            "\r\n* LIST (\\HasNoChildren) \"/\" \"../../escape\"\r\n";
    QList<S::Step> script = imapLogin(list);
    // A name with line breaks goes out as a literal: the command line, the
    // go-ahead, then the name's two lines and the end of the command.
    auto examineForged = [&](const QByteArray &tag) {
        return QList<S::Step>() << S::readLine() << S::send("+ go ahead\r\n") << S::readLine() << S::readLine()
                                << S::send("* 1 EXISTS\r\n" + tag + " OK [READ-ONLY]\r\n");
    };
    auto examineEscape = [&](const QByteArray &tag) {
        return QList<S::Step>() << S::readLine() << S::send("* 1 EXISTS\r\n" + tag + " OK [READ-ONLY]\r\n");
    };
    auto fetchOne = [&](int n) {
        const QByteArray m = message(n, true);
        return answer(sizes(1, 1) + "$TAG OK\r\n") << answer(fetched(1, "BODY[]", m) + "$TAG OK\r\n");
    };
    // The plain name's STATUS goes out with the others, the literal one
    // after them, alone.
    script << status("\"../../escape\"", 1) << S::readLine() << S::send("+ go ahead\r\n") << S::readLine()
           << S::readLine()
           << S::send("* STATUS {" + QByteArray::number(forged.size()) + "}\r\n" + forged +
                      " (MESSAGES 1 UIDNEXT 2 UIDVALIDITY 7)\r\nA0006 OK\r\n");
    script << examineForged("A0007") << fetchOne(1);
    script << examineEscape("A0010") << fetchOne(2);
    script << answer("* BYE bye\r\n$TAG OK\r\n");
    S server(script, certificate, key);
    const Pass p = pass("IMAP", server.port());
    QVERIFY(!p.more);
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QCOMPARE(server.lines().value(5), QByteArray("A0006 STATUS {" + QByteArray::number(forged.size()) + "}"));
    QCOMPARE(server.lines().value(8), QByteArray("A0007 EXAMINE {" + QByteArray::number(forged.size()) + "}"));

    // Stored under the decoded names; the files stay inside the archive
    // (checked by cleanup()).
    QCOMPARE(storedFolders(), QStringList() << QString::fromLatin1(forged) << "../../escape");
    QCOMPARE(
        TestSupport::readFile(
            archive + "/attachments/scripted/_/_/escape/" +
            QDir(archive + "/attachments/scripted/_/_/escape").entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0) +
            "/file.txt"),
        QByteArray("file 2"));
    // No name breaks a log line.
    for (const QString &line : p.log)
        QVERIFY2(!line.contains('\r') && !line.contains('\n'), qPrintable(line));
    QVERIFY(p.log.contains("MAILBOX: Bad  WARNING: 2026-03-02T10:00:00 forged"));
}

void TestFetchFaults::connectionLostWarnsOnce_data()
{
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<QString>("archived");      // SQL that fills the archive first
    QTest::addColumn<QList<S::Step>>("script"); // ends where the server goes away
    QTest::addColumn<QString>("cause");

    const QByteArray two = "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren) \"/\" Later\r\n";
    QTest::newRow("IMAP, while counting")
        << "IMAP" << QString() << (imapLogin(two) << status("INBOX", 3) << S::readLine())
        << "STATUS: connection closed by the server";
    QTest::newRow("IMAP, at the start search")
        << "IMAP"
        << "INSERT INTO read_imap VALUES ('INBOX', 7, 1, 0)"
        << (imapLogin(two) << status("INBOX", 3) << status("Later", 3) << examine(3) << S::readLine())
        << "SEARCH: connection closed by the server";
    const QList<S::Step> popLogin = popTls("UIDL\r\nTOP\r\n") << answer("+OK\r\n") << answer("+OK\r\n");
    QTest::newRow("POP3, at the list") << "POP3" << QString() << (QList<S::Step>(popLogin) << S::readLine())
                                       << "UIDL: connection closed by the server";
    // Rows of an earlier version, no UIDL recorded: the stored keys are
    // probed.
    QTest::newRow("POP3, at the start search")
        << "POP3"
        << "INSERT INTO data (msg, folder, key, flagEnc, emailSubject, emailTo, emailFrom, emailDatetime, emailSize) "
           "VALUES ('m', 'Inbox', 'k', 'false', '', '', '', '', '1')"
        << (QList<S::Step>(popLogin) << answer(popMultiLine("1 u1\r\n2 u2\r\n"))
                                     << answer(popMultiLine("1 100\r\n2 100\r\n")) << S::readLine())
        << "TOP 1 0: connection closed by the server";
}

// A connection that breaks off makes one warning with the account, its
// server and the cause; nothing more is asked of the server in the pass.
void TestFetchFaults::connectionLostWarnsOnce()
{
    QFETCH(QString, serverType);
    QFETCH(QString, archived);
    QFETCH(QList<S::Step>, script);
    QFETCH(QString, cause);
    if (!archived.isEmpty())
        QVERIFY(QSqlQuery(db).exec(archived));
    const int before = storedMessages().size();
    S server(script << S::close(), certificate, key);
    const Pass p = pass(serverType, server.port());
    QVERIFY(!p.more);
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QCOMPARE(p.warnings.join('|'), QStringLiteral("Email: account scripted (server 127.0.0.1, port %1): connection "
                                                  "lost: %2")
                                       .arg(server.port())
                                       .arg(cause));
    QCOMPARE(storedMessages().size(), before);
}

void TestFetchFaults::popBatchCutShort_data()
{
    QTest::addColumn<bool>("dropAtThree");
    QTest::addColumn<QString>("cause"); // of the one warning
    QTest::newRow("connection dropped at the third") << true << "TOP 3: connection closed by the server";
    QTest::newRow("-ERR for the second") << false << "RETR 2 failed: -ERR no such message";
}

void TestFetchFaults::popBatchCutShort()
{
    QFETCH(bool, dropAtThree);
    QFETCH(QString, cause);
    QList<S::Step> script;
    QByteArray sizes;
    for (int i = 1; i <= 4; ++i)
        sizes += QByteArray::number(i) + ' ' + QByteArray::number(message(i).size()) + "\r\n";
    script << popTls("UIDL\r\nTOP\r\n") << answer("+OK\r\n") << answer("+OK\r\n")
           << answer(popMultiLine("1 u1\r\n2 u2\r\n3 u3\r\n4 u4\r\n")) << answer(popMultiLine(sizes))
           << answer(popMultiLine(message(1)));
    if (dropAtThree)
        script << answer(popMultiLine(message(2))) << S::readLine() << S::close();
    else
        script << answer("-ERR no such message\r\n") << answer("-ERR no such message\r\n") << answer("+OK bye\r\n");
    S server(script, certificate, key);
    const Pass p = pass("POP3", server.port());
    QVERIFY(!p.more);
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    const QList<QByteArray> commands = server.lines();
    QCOMPARE(commands.value(6), QByteArray("LIST"));
    QCOMPARE(commands.value(7), QByteArray("TOP 1 2147483647"));
    if (!dropAtThree)
        QCOMPARE(commands.mid(8, 2), QList<QByteArray>() << "TOP 2 2147483647"
                                                         << "RETR 2");

    // Each message was stored as it came, none past the one missing.
    QList<QByteArray> expected;
    expected << "X-UIDL: u1\r\n" + message(1);
    if (dropAtThree)
        expected << "X-UIDL: u2\r\n" + message(2);
    QCOMPARE(storedMessages(), expected);
    const int missing = dropAtThree ? 3 : 2;
    QCOMPARE(p.warnings, QStringList() << QStringLiteral("Email: account scripted (server 127.0.0.1, port %1): "
                                                         "message %2 of Inbox not archived, the next pass starts "
                                                         "there: %3")
                                              .arg(server.port())
                                              .arg(missing)
                                              .arg(cause));
    QVERIFY(!matching(p.log, "ERROR: Get message failed: ").isEmpty());
    QVERIFY(p.log.contains(QStringLiteral("Email: round (false) - maxCount: 1000, count: %1").arg(missing - 1)));
    QVERIFY(matching(p.log, "  done with").isEmpty());
}

void TestFetchFaults::popTakesTopOnlyWhenWhole_data()
{
    QTest::addColumn<QByteArray>("capabilities");
    QTest::addColumn<QList<S::Step>>("retrieval");
    QTest::addColumn<QList<QByteArray>>("commands");

    const QByteArray whole = message(1);
    const QByteArray list = popMultiLine("1 " + QByteArray::number(whole.size()) + "\r\n");
    const QByteArray retr = popMultiLine(whole);
    QTest::newRow("TOP of the listed size")
        << QByteArray("UIDL\r\nTOP\r\n") << (answer(list) << answer(popMultiLine(whole)))
        << (QList<QByteArray>() << "LIST"
                                << "TOP 1 2147483647");
    QTest::newRow("no TOP in CAPA") << QByteArray("UIDL\r\n") << (answer(list) << answer(retr))
                                    << (QList<QByteArray>() << "LIST"
                                                            << "RETR 1");
    // A server that cut the body short: the message comes by RETR.
    QTest::newRow("TOP shorter than listed")
        << QByteArray("UIDL\r\nTOP\r\n") << (answer(list) << answer(popMultiLine(headerOf(whole))) << answer(retr))
        << (QList<QByteArray>() << "LIST"
                                << "TOP 1 2147483647"
                                << "RETR 1");
    // A last line without its break: the server adds one, LIST does not
    // count it, and RETR would give the same bytes. Any answer at least as
    // long as listed is the whole message; one byte short is a cut.
    const QList<int> taken{2, 3};
    for (int longer : taken)
        QTest::addRow("TOP %d longer than listed", longer)
            << QByteArray("UIDL\r\nTOP\r\n")
            << (answer(popMultiLine("1 " + QByteArray::number(whole.size() - longer) + "\r\n"))
                << answer(popMultiLine(whole)))
            << (QList<QByteArray>() << "LIST"
                                    << "TOP 1 2147483647");
    QTest::newRow("TOP one byte shorter than listed")
        << QByteArray("UIDL\r\nTOP\r\n")
        << (answer(popMultiLine("1 " + QByteArray::number(whole.size() + 1) + "\r\n"))
            << answer(popMultiLine(whole)) << answer(retr))
        << (QList<QByteArray>() << "LIST"
                                << "TOP 1 2147483647"
                                << "RETR 1");
    QTest::newRow("TOP refused") << QByteArray("UIDL\r\nTOP\r\n")
                                 << (answer(list) << answer("-ERR not for you\r\n") << answer(retr))
                                 << (QList<QByteArray>() << "LIST"
                                                         << "TOP 1 2147483647"
                                                         << "RETR 1");
    QTest::newRow("no LIST") << QByteArray("UIDL\r\nTOP\r\n") << (answer("-ERR no LIST\r\n") << answer(retr))
                             << (QList<QByteArray>() << "LIST"
                                                     << "RETR 1");
}

// TOP with every body line leaves a message unread where RETR would mark it
// read; only an answer that is the whole message of the listed size is taken.
void TestFetchFaults::popTakesTopOnlyWhenWhole()
{
    QFETCH(QByteArray, capabilities);
    QFETCH(QList<S::Step>, retrieval);
    QFETCH(QList<QByteArray>, commands);
    QList<S::Step> script;
    // Login and the list; an empty archive needs no probe.
    script << popTls(capabilities) << answer("+OK\r\n") << answer("+OK\r\n") << answer(popMultiLine("1 u1\r\n"))
           << retrieval << answer("+OK bye\r\n");
    S server(script, certificate, key);
    const Pass p = pass("POP3", server.port());
    QVERIFY(!p.more);
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QCOMPARE(server.lines().mid(6), commands + (QList<QByteArray>() << "QUIT"));
    QCOMPARE(storedMessages(), QList<QByteArray>() << "X-UIDL: u1\r\n" + message(1));
}

// With PIPELINING several TOPs are on their way; when one does not serve,
// the answers behind it are read and kept while its RETR goes out, and
// every message is stored in its order.
void TestFetchFaults::popPipelinedAnswersWaitTheirTurn()
{
    const QByteArray sizes =
        popMultiLine("1 " + QByteArray::number(message(1).size()) + "\r\n2 " + QByteArray::number(message(2).size()) +
                     "\r\n3 " + QByteArray::number(message(3).size()) + "\r\n");
    QList<S::Step> script;
    script << popTls("UIDL\r\nTOP\r\nPIPELINING\r\n") << answer("+OK\r\n") << answer("+OK\r\n")
           << answer(popMultiLine("1 u1\r\n2 u2\r\n3 u3\r\n")) << answer(sizes)
           << answer(popMultiLine(headerOf(message(1)))) // TOP 1: cut short
           << answer(popMultiLine(message(2))) << answer(popMultiLine(message(3)))
           << answer(popMultiLine(message(1))) // RETR 1
           << answer("+OK bye\r\n");
    S server(script, certificate, key);
    const Pass p = pass("POP3", server.port());
    QVERIFY(!p.more);
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QCOMPARE(server.lines().mid(6), (QList<QByteArray>() << "LIST"
                                                         << "TOP 1 2147483647"
                                                         << "TOP 2 2147483647"
                                                         << "TOP 3 2147483647"
                                                         << "RETR 1"
                                                         << "QUIT"));
    QCOMPARE(storedMessages(), QList<QByteArray>() << "X-UIDL: u1\r\n" + message(1) << "X-UIDL: u2\r\n" + message(2)
                                                   << "X-UIDL: u3\r\n" + message(3));
}

void TestFetchFaults::popUidlsThatNameOtherMessages_data()
{
    QTest::addColumn<Maildrop>("first");
    QTest::addColumn<Maildrop>("second");
    QTest::addColumn<QList<QByteArray>>("archived"); // each stored once after both runs
    QTest::addColumn<QString>("warning");            // of each run; %1 the port
    QTest::addColumn<bool>("recordsAfter");          // a third run asks for no header

    auto drop = [](const QList<QByteArray> &uidls, const QList<QByteArray> &messages) {
        Maildrop out;
        for (int i = 0; i < uidls.size(); ++i)
            out << qMakePair(uidls.at(i), messages.at(i));
        return out;
    };
    QList<QByteArray> g;
    for (int i = 0; i <= 100; ++i)
        g << growing(i);

    const Maildrop twice = drop({"AAA", "BBB", "AAA", "CCC", "DDD"}, g.mid(1, 5));
    QTest::newRow("a UIDL listed twice")
        << twice << (Maildrop(twice) << qMakePair(QByteArray("EEE"), g.at(6))) << g.mid(1, 6)
        << "Email: account scripted (server 127.0.0.1, port %1): the server gives one unique id (UIDL) to several "
           "messages; which are archived is told by the stored messages in this pass"
        << false;
    // Three deleted by another client, three new: the UIDLs 1 to 5 again.
    QTest::newRow("message numbers as UIDLs, after deletions")
        << drop({"1", "2", "3", "4", "5"}, g.mid(1, 5)) << drop({"1", "2", "3", "4", "5"}, g.mid(4, 5)) << g.mid(1, 8)
        << QString() << true;
    QList<QByteArray> uids;
    for (int i = 1; i <= 50; ++i)
        uids << QByteArray::number(i);
    QTest::newRow("UIDs as UIDLs, restarted")
        << drop(uids, g.mid(1, 50)) << drop(uids, g.mid(51, 50)) << g.mid(1, 100) << QString() << true;
    // message(2) and message(3) are of one size: UIDL 2 still has the size
    // recorded with it, but UIDL 1 shows the server reuses its UIDLs.
    QTest::newRow("a reused UIDL at the size recorded")
        << drop({"1", "2"}, {g.at(1), message(2)}) << drop({"1", "2"}, {message(2), message(3)})
        << (QList<QByteArray>() << g.at(1) << message(2) << message(3)) << QString() << true;
}

// A UIDL is no proof of a message when the server lists it twice or gives
// it to another message: every distinct message is stored, none twice,
// within two runs; the record is right again after them.
void TestFetchFaults::popUidlsThatNameOtherMessages()
{
    QFETCH(Maildrop, first);
    QFETCH(Maildrop, second);
    QFETCH(QList<QByteArray>, archived);
    QFETCH(QString, warning);
    QFETCH(bool, recordsAfter);
    for (const Maildrop &drop : {first, second}) {
        S server(popServing(drop), certificate, key);
        const Pass p = pass("POP3", server.port());
        QVERIFY(!p.more);
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QCOMPARE(p.warnings.join('|'), warning.isEmpty() ? QString() : warning.arg(server.port()));
        QCOMPARE(server.lines().last(), QByteArray("QUIT"));
    }
    const QList<QByteArray> stored = storedMessages();
    for (const QByteArray &m : archived) {
        int copies = 0;
        for (const QByteArray &row : stored)
            copies += row.mid(row.indexOf("\r\n") + 2) == m ? 1 : 0;
        QVERIFY2(copies == 1,
                 qPrintable(QStringLiteral("%1 times: %2").arg(copies).arg(QString::fromLatin1(m.left(80)))));
    }
    QCOMPARE(stored.size(), archived.size());

    // Nothing new: where the UIDLs are records again, the sizes prove them.
    S server(popServing(second), certificate, key);
    const Pass idle = pass("POP3", server.port());
    QVERIFY(!idle.more);
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QCOMPARE(headerRequests(server.lines()) == 0, recordsAfter);
    QCOMPARE(storedMessages().size(), archived.size());
}

// An archive of the version before the sizes: its records are checked by
// the stored keys once, which finds a UIDL given to a new message, and are
// proof after that.
void TestFetchFaults::popRecordsWithoutSizesAreCheckedOnce()
{
    {
        S server(popServing({qMakePair(QByteArray("u1"), growing(1)), qMakePair(QByteArray("u2"), growing(2)),
                             qMakePair(QByteArray("u3"), growing(3))}),
                 certificate, key);
        QVERIFY(!pass("POP3", server.port()).more);
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    }
    // The table as that version made it, its rows kept.
    QSqlQuery q(db);
    QVERIFY(q.exec("CREATE TABLE earlier (uidl BLOB PRIMARY KEY) WITHOUT ROWID"));
    QVERIFY(q.exec("INSERT INTO earlier SELECT uidl FROM read_pop3"));
    QVERIFY(q.exec("DROP TABLE read_pop3"));
    QVERIFY(q.exec("ALTER TABLE earlier RENAME TO read_pop3"));
    AcctHandler setup(props, debug);
    setup.acctHandler_sqlHandlerSetup(acct, db);
    QVERIFY(q.exec("SELECT uidl, size FROM read_pop3 ORDER BY uidl"));
    QStringList records;
    while (q.next())
        records << q.value(0).toString() + '=' + (q.isNull(1) ? QStringLiteral("null") : q.value(1).toString());
    QCOMPARE(records, QStringList() << "u1=null"
                                    << "u2=null"
                                    << "u3=null");
    q.finish();

    const Maildrop later = {qMakePair(QByteArray("u1"), growing(1)), qMakePair(QByteArray("u2"), growing(5)),
                            qMakePair(QByteArray("u3"), growing(3)), qMakePair(QByteArray("u4"), growing(4))};
    for (int run = 0; run < 2; ++run) {
        S server(popServing(later), certificate, key);
        const Pass p = pass("POP3", server.port());
        QVERIFY(!p.more);
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QVERIFY(p.warnings.isEmpty());
        // The three records once; then none.
        QCOMPARE(headerRequests(server.lines()), run == 0 ? 3 : 0);
    }
    QList<QByteArray> stored;
    for (const QByteArray &row : storedMessages())
        stored << row.mid(row.indexOf("\r\n") + 2);
    QCOMPARE(stored, QList<QByteArray>() << growing(1) << growing(2) << growing(3) << growing(5) << growing(4));
}

// Without unique ids no message can be archived: the user is told.
void TestFetchFaults::popWithoutUidlWarns()
{
    S server(popTls("TOP\r\n") << answer("+OK\r\n") << answer("+OK\r\n") << answer("-ERR unknown command\r\n")
                               << answer("+OK bye\r\n"),
             certificate, key);
    const Pass p = pass("POP3", server.port());
    QVERIFY(!p.more);
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QCOMPARE(server.lines().mid(5), (QList<QByteArray>() << "UIDL"
                                                         << "QUIT"));
    QCOMPARE(p.warnings, QStringList() << QStringLiteral("Email: account scripted (server 127.0.0.1, port %1): the "
                                                         "server gave no list of unique ids (UIDL), nothing is "
                                                         "archived: UIDL failed: -ERR unknown command")
                                              .arg(server.port()));
    QVERIFY(storedMessages().isEmpty());
}

QTEST_GUILESS_MAIN(TestFetchFaults)
#include "tst_fetchfaults.moc"
