#include "acctdetails.h"
#include "accthandler.h"
#include "appprops.h"
#include "debug.h"
#include "handleremail.h"
#include "handleremailpop.h"
#include "mailsocket.h"
#include "messagestore.h"
#include "runstop.h"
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
    void imapNulNameWarnsWithAccountAndFolder();
    void imapCompletionsInAnyOrder_data();
    void imapCompletionsInAnyOrder();
    void imapRecordTakesOnlyWhatTheServerProved_data();
    void imapRecordTakesOnlyWhatTheServerProved();
    void imapStopKeepsWhatCameWhole();
    void imapCutWhileFetchesInFlight();
    void imapCountsSumWithoutOverflow();
    void passesOfARunGoOnWithoutARoundTrip_data();
    void passesOfARunGoOnWithoutARoundTrip();
    void imapNextFolderGoesWithTheLast_data();
    void imapNextFolderGoesWithTheLast();
    void imapFirstFetchesTheAnswersContradict_data();
    void imapFirstFetchesTheAnswersContradict();
    void slowServerEndsThePass_data();
    void slowServerEndsThePass();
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
        QList<int> status;
    };
    // As the account handler's passes, on the run kept by the fixture (what
    // a pass leaves on its way is the next one's); ofTheRun false: on a
    // handler of its own, which asks nothing beyond its pass.
    Pass pass(const QString &serverType, quint16 port, RunStop *stop = nullptr, bool ofTheRun = true);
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
    std::shared_ptr<ImapRun> imapRun;
    std::shared_ptr<PopRun> popRun;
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
QList<S::Step> imapTls(const QByteArray &capabilities = "IMAP4rev1")
{
    return QList<S::Step>() << S::send("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n") << S::readLine()
                            << S::send("$TAG OK begin TLS\r\n") << S::startTls() << S::readLine()
                            << S::send("* CAPABILITY " + capabilities + "\r\n$TAG OK\r\n");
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

// An INBOX served by rules rather than a script, for passes whose commands
// depend on what the client concludes: LOGIN, LIST, STATUS, EXAMINE,
// SEARCH, FETCH and LOGOUT as a server answers them, plus the faults a
// test switches on.
struct FakeInbox
{
    struct Message
    {
        qint64 uid;
        QByteArray bytes;
    };
    QList<Message> messages; // in sequence order
    qint64 uidValidity = 7;
    qint64 uidNext = 1;
    // Faults: the UID a FETCH shows for a message; the untagged answer to
    // SEARCH ("$TAG" its tag); the FETCH of whole messages (counted from 1)
    // that first expunges message expungeSeq; and where FETCHes stop.
    QMap<qint64, QByteArray> uidShown;
    QByteArray searchAnswer;
    // STATUS counts this many more (or fewer) than EXAMINE finds: mail came
    // or went between them.
    qint64 statusExtra = 0;
    int expungeAtFetch = 0;
    qint64 expungeSeq = 0;
    int wholeFetches = 0;
    // A FETCH of whole messages delivers none past this one and ends NO.
    qint64 cutAfter = 0;

    void add(const QByteArray &bytes) { messages << Message{uidNext++, bytes}; }

    QByteArray answer(const QByteArray &line, bool *done)
    {
        const QList<QByteArray> words = line.split(' ');
        const QByteArray tag = words.value(0);
        const QByteArray verb = words.value(1).toUpper();
        const QByteArray ok = tag + " OK\r\n";
        const QByteArray n = QByteArray::number(messages.size());
        if (verb == "LIST")
            return "* LIST (\\HasNoChildren) \"/\" INBOX\r\n" + ok;
        if (verb == "STATUS")
            return "* STATUS INBOX (MESSAGES " + QByteArray::number(messages.size() + statusExtra) + " UIDNEXT " +
                   QByteArray::number(uidNext) + " UIDVALIDITY " + QByteArray::number(uidValidity) + ")\r\n" + ok;
        if (verb == "EXAMINE")
            return "* " + n + " EXISTS\r\n* OK [UIDVALIDITY " + QByteArray::number(uidValidity) + "] ok\r\n" +
                   "* OK [UIDNEXT " + QByteArray::number(uidNext) + "] ok\r\n" + tag + " OK [READ-ONLY] done\r\n";
        if (verb == "SEARCH") {
            if (!searchAnswer.isEmpty())
                return QByteArray(searchAnswer).replace("$TAG", tag) + ok;
            const qint64 from = line.mid(line.lastIndexOf(' ') + 1).split(':').value(0).toLongLong();
            QByteArray found;
            for (int i = 0; i < messages.size(); ++i) {
                if (messages.at(i).uid >= from)
                    found += ' ' + QByteArray::number(i + 1);
            }
            if (!line.contains("RETURN"))
                return "* SEARCH" + found + "\r\n" + ok;
            const QByteArray min = found.isEmpty() ? QByteArray() : " MIN " + found.mid(1).split(' ').first();
            return "* ESEARCH (TAG \"" + tag + "\")" + min + "\r\n" + ok;
        }
        if (verb == "FETCH") {
            const QList<QByteArray> range = words.value(2).split(':');
            const qint64 first = range.value(0).toLongLong();
            const qint64 last = range.size() > 1 ? range.value(1).toLongLong() : first;
            QByteArray out;
            const bool whole = line.contains("BODY.PEEK[]");
            if (whole && ++wholeFetches == expungeAtFetch) {
                messages.removeAt(int(expungeSeq) - 1);
                out += "* " + QByteArray::number(expungeSeq) + " EXPUNGE\r\n";
            }
            for (qint64 seq = first; seq <= last && seq <= messages.size(); ++seq) {
                if (whole && cutAfter > 0 && seq > cutAfter)
                    return out + tag + " NO [SERVERBUG] gone\r\n";
                const Message &m = messages.at(int(seq) - 1);
                const QByteArray number = QByteArray::number(seq);
                const QByteArray uid = "UID " + uidShown.value(seq, QByteArray::number(m.uid));
                if (line.contains("RFC822.SIZE"))
                    out += "* " + number + " FETCH (RFC822.SIZE " + QByteArray::number(m.bytes.size()) + ")\r\n";
                else if (whole)
                    out += fetched(seq, uid, "BODY[]", m.bytes);
                else if (line.contains("BODY.PEEK[HEADER]"))
                    out += fetched(seq, uid, "BODY[HEADER]", headerOf(m.bytes));
                else
                    out += "* " + number + " FETCH (" + uid + ")\r\n";
            }
            return out + ok;
        }
        if (verb == "LOGOUT") {
            *done = true;
            return "* BYE bye\r\n" + ok;
        }
        return ok; // LOGIN
    }

    static QByteArray fetched(qint64 seq, const QByteArray &uid, const QByteArray &section, const QByteArray &bytes)
    {
        return "* " + QByteArray::number(seq) + " FETCH (" + uid + " " + section + " {" +
               QByteArray::number(bytes.size()) + "}\r\n" + bytes + ")\r\n";
    }
};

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
    MailSocket::setDefaultTrustedCas({testCaCertificate(certs.path())});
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
    imapRun.reset();
    popRun.reset();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(acct);
    env.reset();
}

TestFetchFaults::Pass TestFetchFaults::pass(const QString &serverType, quint16 port, RunStop *stop, bool ofTheRun)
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
    auto onStatus = [&result](QString, qint8 percent) { result.status << int(percent); };
    if (serverType == "POP3") {
        if (!popRun)
            popRun = std::make_shared<PopRun>(nullptr, true);
        std::unique_ptr<HandlerEmailPop> handler(
            ofTheRun ? new HandlerEmailPop(props, debug, &accounts, db, acct, archive, popRun)
                     : new HandlerEmailPop(props, debug, &accounts, db, acct, archive));
        handler->setRunStop(stop);
        connect(handler.get(), &HandlerEmailPop::statusUpdate, onStatus);
        result.more = handler->handlerEmail_process();
    } else {
        if (!imapRun)
            imapRun = std::make_shared<ImapRun>(nullptr, true);
        std::unique_ptr<HandlerEmail> handler(
            ofTheRun ? new HandlerEmail(props, debug, &accounts, db, acct, archive, imapRun)
                     : new HandlerEmail(props, debug, &accounts, db, acct, archive));
        handler->setRunStop(stop);
        connect(handler.get(), &HandlerEmail::statusUpdate, onStatus);
        result.more = handler->handlerEmail_process();
    }
    for (const QString &line : capture.lines()) {
        const int afterTime = line.indexOf(QLatin1Char(' '), line.indexOf(QLatin1Char(' ')) + 1);
        result.log << line.mid(afterTime + 1);
        if (line.startsWith("WARNING: "))
            result.warnings << line.mid(afterTime + 1);
    }
    // A pass that wants no other ends the run: the next pass is another
    // run's, on a connection of its own.
    if (!result.more) {
        imapRun.reset();
        popRun.reset();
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
    QTest::addColumn<qint64>("size"); // RFC822.SIZE the server gives each
    QTest::addColumn<int>("shortAt"); // the message whose chunk ends in NO; 0 for none
    // FETCHes unanswered once the client waits: after the EXAMINE and the
    // sizes are answered, and again after the first chunk.
    QTest::addColumn<QList<int>>("inFlight");
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("sized"); // the sizes FETCH ends OK
    QTest::newRow("small messages: every chunk asked with the EXAMINE")
        << 45 << qint64(1000) << 0 << QList<int>{5, 4} << 45 << true;
    // Before the sizes come, a message counts as 64 KB: the least window
    // (the link's round trip is short here) holds 26 chunks of them. Then
    // the sizes say each chunk is 10 MB: nothing more goes out while what
    // is asked and not read is past the window.
    QTest::newRow("1 MB messages: the window by the sizes once they come")
        << 300 << qint64(1024 * 1024) << 0 << QList<int>{26, 25} << 300 << true;
    // The second chunk stops after two messages: the third chunk, asked
    // already, is read and dropped, nothing past the hole is stored.
    QTest::newRow("a chunk falls short with more on their way")
        << 30 << qint64(1000) << 13 << QList<int>{3, 2} << 12 << true;
    QTest::newRow("no sizes") << 45 << qint64(1000) << 0 << QList<int>{5, 4} << 45 << false;
}

// The server never waits for the next FETCH: the first chunks go out with
// the EXAMINE, up to the client's byte bound, and a chunk that falls short
// still ends the folder.
void TestFetchFaults::imapFetchesStayOnTheirWay()
{
    QFETCH(int, messages);
    QFETCH(qint64, size);
    QFETCH(int, shortAt);
    QFETCH(QList<int>, inFlight);
    QFETCH(int, stored);
    QFETCH(bool, sized);
    QList<S::Step> script = imapLogin("* LIST (\\HasNoChildren) \"/\" INBOX\r\n")
                            << status("INBOX", messages) << examine(messages);
    script << answer(sized ? sizes(1, messages, size) + "$TAG OK\r\n" : QByteArray("$TAG NO not now\r\n"))
           << S::quiet(inFlight.at(0));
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
        if (first == 1)
            script << S::quiet(inFlight.at(1));
    }
    script << answer("* BYE bye\r\n$TAG OK\r\n");
    S server(script, certificate, key);
    const Pass p = pass("IMAP", server.port());
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QCOMPARE(server.waiting(), inFlight);
    // The EXAMINE, the sizes and the first chunk went out together.
    QCOMPARE(server.lines().mid(5, 3), QList<QByteArray>()
                                           << "A0006 EXAMINE \"INBOX\""
                                           << "A0007 FETCH 1:" + QByteArray::number(messages) + " (RFC822.SIZE)"
                                           << "A0008 FETCH 1:10 (UID BODY.PEEK[])");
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

void TestFetchFaults::imapNulNameWarnsWithAccountAndFolder()
{
    // A name IMAP cannot carry, not even as a literal: never sent.
    const QByteArray list = QByteArray("* LIST (\\HasNoChildren) \"/\" {5}\r\nAr\0ch\r\n", 40);
    S server(imapLogin(list) << answer("* BYE bye\r\n$TAG OK\r\n"), certificate, key);
    const Pass p = pass("IMAP", server.port());
    QVERIFY(!p.more);
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QCOMPARE(server.lines().mid(4), QList<QByteArray>() << "A0005 LOGOUT");
    QCOMPARE(p.warnings,
             QStringList() << QStringLiteral("Email: account scripted (server 127.0.0.1, port %1): folder "
                                             "Ar ch not read: EXAMINE refused: the mailbox name holds a NUL "
                                             "character")
                                  .arg(server.port()));
}

void TestFetchFaults::imapCompletionsInAnyOrder_data()
{
    QTest::addColumn<QList<int>>("order"); // the messages, 1 to 30, as the server sends them
    // The completions of FETCH 1:10, 11:20 and 21:30, in the order sent.
    QTest::addColumn<QList<int>>("completions");
    QList<int> inOrder;
    for (int m = 1; m <= 30; ++m)
        inOrder << m;
    QList<int> secondFirst;
    for (int m : {11, 12, 13, 14, 15, 16, 17, 18, 19, 20})
        secondFirst << m;
    QTest::newRow("the second FETCH completed first")
        << secondFirst + inOrder.mid(0, 10) + inOrder.mid(20) << QList<int>{1, 0, 2};
    QList<int> interleaved;
    for (int i = 0; i < 10; ++i)
        interleaved << 21 + i << 1 + i << 11 + i;
    QTest::newRow("interleaved, completed backwards") << interleaved << QList<int>{2, 1, 0};
}

// The tag says which command ended: a completion of another FETCH is kept
// for it and reading goes on; every message is stored, in its order.
void TestFetchFaults::imapCompletionsInAnyOrder()
{
    QFETCH(QList<int>, order);
    QFETCH(QList<int>, completions);
    // The chunk's FETCH lines: 1:10 went with the sizes ($TAG-2 once the
    // two others are read), then 11:20 ($TAG-1) and 21:30 ($TAG).
    const QByteArray tags[] = {"$TAG-2", "$TAG-1", "$TAG"};
    QByteArray answers;
    QList<int> sent;
    for (int m : order) {
        answers += fetched(m, "BODY[]", message(m));
        sent << m;
        const int chunk = (m - 1) / 10;
        bool chunkSent = true;
        for (int other = chunk * 10 + 1; other <= chunk * 10 + 10; ++other)
            chunkSent = chunkSent && sent.contains(other);
        // A chunk completes once its messages are out, in the order asked.
        if (chunkSent && completions.first() == chunk) {
            answers += tags[chunk] + " OK\r\n";
            completions.removeFirst();
        }
    }
    for (int chunk : completions)
        answers += tags[chunk] + " OK\r\n";
    QList<S::Step> script = imapLogin("* LIST (\\HasNoChildren) \"/\" INBOX\r\n") << status("INBOX", 30) << examine(30);
    script << S::readLine() << S::readLine() << S::send(sizes(1, 30) + "$TAG-1 OK\r\n") << S::readLine()
           << S::readLine() << S::send(answers) << answer("* BYE bye\r\n$TAG OK\r\n");
    S server(script, certificate, key);
    const Pass p = pass("IMAP", server.port());
    QVERIFY(!p.more);
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QCOMPARE(server.lines().value(7), QByteArray("A0008 FETCH 1:10 (UID BODY.PEEK[])"));
    QCOMPARE(server.lines().value(9), QByteArray("A0010 FETCH 21:30 (UID BODY.PEEK[])"));
    QCOMPARE(p.warnings, QStringList());
    QList<QByteArray> expected;
    for (int m = 1; m <= 30; ++m)
        expected << message(m);
    QCOMPARE(storedMessages(), expected);
}

void TestFetchFaults::imapRecordTakesOnlyWhatTheServerProved_data()
{
    QTest::addColumn<QByteArray>("capabilities");
    QTest::addColumn<qint64>("firstUid");
    QTest::addColumn<int>("before");              // messages on the server for the first run
    QTest::addColumn<QByteArray>("uidOfFifth");   // what the first run's FETCH shows for message 5
    QTest::addColumn<int>("expungeAtFetch");      // the first run's FETCH that expunges message 5
    QTest::addColumn<qint64>("cutAfter");         // the first run's FETCHes end there
    QTest::addColumn<qint64>("editedUid");        // the record's UID, set by hand after the first run
    QTest::addColumn<int>("added");               // messages that come before the second run
    QTest::addColumn<QByteArray>("searchAnswer"); // the second run's

    const QByteArray plain = "IMAP4rev1";
    const QByteArray esearch = "IMAP4rev1 ESEARCH";
    QTest::newRow("a FETCH gives UID 4000000000")
        << plain << qint64(1) << 10 << QByteArray("4000000000") << 0 << qint64(0) << qint64(0) << 3 << QByteArray();
    QTest::newRow("a FETCH gives UID 99999999999999")
        << plain << qint64(1) << 10 << QByteArray("99999999999999") << 0 << qint64(0) << qint64(0) << 3 << QByteArray();
    // UID 9 would promise messages 6 to 8, which never came.
    QTest::newRow("a FETCH gives a later message's UID, then stops")
        << plain << qint64(1) << 10 << QByteArray("9") << 0 << qint64(5) << qint64(0) << 3 << QByteArray();
    QTest::newRow("the record edited past UIDNEXT")
        << plain << qint64(1) << 10 << QByteArray() << 0 << qint64(0) << qint64(5000) << 10 << QByteArray();
    QTest::newRow("ESEARCH MIN 0") << esearch << qint64(1) << 10 << QByteArray() << 0 << qint64(0) << qint64(0) << 3
                                   << QByteArray("* ESEARCH (TAG \"$TAG\") MIN 0\r\n");
    // UIDs from 6: read as a sequence number, UID 16 lies past the folder.
    QTest::newRow("ESEARCH with the UID indicator")
        << esearch << qint64(6) << 10 << QByteArray() << 0 << qint64(0) << qint64(0) << 3
        << QByteArray("* ESEARCH (TAG \"$TAG\") UID MIN 16\r\n");
    QTest::newRow("no search result though new mail came")
        << plain << qint64(1) << 10 << QByteArray() << 0 << qint64(0) << qint64(0) << 3 << QByteArray("* SEARCH\r\n");
    // Message 11 moves into the gap of the second chunk's numbers.
    QTest::newRow("EXPUNGE between pipelined FETCHes")
        << plain << qint64(1) << 30 << QByteArray() << 2 << qint64(0) << qint64(0) << 0 << QByteArray();
}

// A record is a promise never to look below it again: it takes only what
// answers that agree with each other proved. Whatever a server gets wrong,
// every distinct message is stored once within two runs, without a
// warning.
void TestFetchFaults::imapRecordTakesOnlyWhatTheServerProved()
{
    QFETCH(QByteArray, capabilities);
    QFETCH(qint64, firstUid);
    QFETCH(int, before);
    QFETCH(QByteArray, uidOfFifth);
    QFETCH(int, expungeAtFetch);
    QFETCH(qint64, cutAfter);
    QFETCH(qint64, editedUid);
    QFETCH(int, added);
    QFETCH(QByteArray, searchAnswer);
    FakeInbox inbox;
    inbox.uidNext = firstUid;
    QSet<QByteArray> distinct;
    for (int i = 1; i <= before + added; ++i)
        distinct.insert(message(i));
    for (int i = 1; i <= before; ++i)
        inbox.add(message(i));
    // A FETCH that fails says so; nothing else does.
    auto run = [&](int warnings) {
        S server(imapTls(capabilities) << S::serve(
                     [&inbox](const QByteArray &line, bool *done) { return inbox.answer(line, done); }),
                 certificate, key);
        const Pass p = pass("IMAP", server.port());
        QVERIFY(!p.more);
        QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
        QCOMPARE(p.warnings.size(), warnings);
    };

    if (!uidOfFifth.isEmpty())
        inbox.uidShown.insert(5, uidOfFifth);
    inbox.expungeAtFetch = expungeAtFetch;
    inbox.expungeSeq = 5;
    inbox.cutAfter = cutAfter;
    run(cutAfter > 0 ? 1 : 0);
    if (editedUid > 0)
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("UPDATE read_imap SET uid = %1").arg(editedUid)));
    inbox.uidShown.clear();
    inbox.expungeAtFetch = 0;
    inbox.cutAfter = 0;
    inbox.searchAnswer = searchAnswer;
    for (int i = before + 1; i <= before + added; ++i)
        inbox.add(message(i));
    run(0);

    const QList<QByteArray> stored = storedMessages();
    QCOMPARE(QSet<QByteArray>(stored.begin(), stored.end()).size(), stored.size());
    QCOMPARE(QSet<QByteArray>(stored.begin(), stored.end()), distinct);
}

// A stop while a chunk comes in keeps the messages that came whole before
// it, and records how far they go.
void TestFetchFaults::imapStopKeepsWhatCameWhole()
{
    RunStop stop;
    QByteArray four;
    for (int m = 1; m <= 4; ++m)
        four += fetched(m, "BODY[]", message(m));
    // The fifth message comes only in part, and far more of it than the
    // connection's buffers hold: once the server has sent it, the client
    // read the four before it.
    const QByteArray part(32 * 1024 * 1024, 'x');
    QList<S::Step> script = imapLogin("* LIST (\\HasNoChildren) \"/\" INBOX\r\n") << status("INBOX", 10) << examine(10);
    script << answer(sizes(1, 10) + "$TAG OK\r\n") << S::readLine()
           << S::send(four + "* 5 FETCH (UID 5 BODY[] {" + QByteArray::number(part.size() * 2) + "}\r\n" + part)
           << S::call([&stop] { stop.request(); }) << S::drain();
    S server(script, certificate, key);
    const Pass p = pass("IMAP", server.port(), &stop);
    QVERIFY(!p.more);
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QVERIFY(stop.wasCut());
    QCOMPARE(p.warnings, QStringList());
    QCOMPARE(storedMessages(), QList<QByteArray>() << message(1) << message(2) << message(3) << message(4));
    QSqlQuery record(db);
    QVERIFY(record.exec("SELECT uid FROM read_imap WHERE folder = 'INBOX'") && record.next());
    QCOMPARE(record.value(0).toLongLong(), qint64(4));
}

// A connection cut while FETCHes are on their way is told with the cut and
// the server's last word, whichever FETCH was being read.
void TestFetchFaults::imapCutWhileFetchesInFlight()
{
    QList<S::Step> script = imapLogin("* LIST (\\HasNoChildren) \"/\" INBOX\r\n") << status("INBOX", 3) << examine(3);
    script << S::readLine() << S::readLine() << S::send("* BYE going down\r\n") << S::close();
    S server(script, certificate, key);
    const Pass p = pass("IMAP", server.port());
    QVERIFY(!p.more);
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QCOMPARE(p.warnings, QStringList() << QStringLiteral("Email: account scripted (server 127.0.0.1, port %1): "
                                                         "message 1 of INBOX not archived, the next pass starts "
                                                         "there: FETCH 1:3: connection closed by the server (BYE "
                                                         "going down)")
                                              .arg(server.port()));
}

// Eleven folders of 10^18 messages each, recorded read: the counts sum to
// the largest figure there is, not past it.
void TestFetchFaults::imapCountsSumWithoutOverflow()
{
    QByteArray list;
    QList<S::Step> statuses;
    const QByteArray huge = "999999999999999999";
    for (int i = 1; i <= 11; ++i) {
        const QByteArray name = "F" + QByteArray::number(i);
        list += "* LIST (\\HasNoChildren) \"/\" " + name + "\r\n";
        statuses << S::readLine();
        QVERIFY(QSqlQuery(db).exec("INSERT INTO read_imap VALUES ('" + name + "', 7, 10, 11)"));
    }
    // Answered backwards: F11's STATUS was the last line read ($TAG).
    QByteArray answers;
    for (int i = 11; i >= 1; --i)
        answers += "* STATUS F" + QByteArray::number(i) + " (MESSAGES " + huge + " UIDNEXT 11 UIDVALIDITY 7)\r\n" +
                   (i == 11 ? QByteArray("$TAG") : "$TAG-" + QByteArray::number(11 - i)) + " OK\r\n";
    S server(imapLogin(list) << statuses << S::send(answers) << answer("* BYE bye\r\n$TAG OK\r\n"), certificate, key);
    const Pass p = pass("IMAP", server.port());
    QVERIFY(!p.more);
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QVERIFY(p.log.contains("  Number of messages: " + huge));
    // Ten folders reach the sum's ceiling, the total: 100 from there on.
    QCOMPARE(p.status, QList<int>() << 100 << 100);
}

void TestFetchFaults::passesOfARunGoOnWithoutARoundTrip_data()
{
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<QList<S::Step>>("script");      // up to the messages
    QTest::addColumn<int>("inFlight");               // commands waiting once the server is quiet
    QTest::addColumn<QList<QByteArray>>("commands"); // from the first that asks for messages
    QTest::addColumn<QStringList>("firstPass");      // lines each pass logs, in order
    QTest::addColumn<QStringList>("secondPass");

    const int messages = 35;
    QList<S::Step> imap = imapLogin("* LIST (\\HasNoChildren) \"/\" INBOX\r\n")
                          << status("INBOX", messages) << S::quiet(6) << examine(messages)
                          << answer(sizes(1, messages) + "$TAG OK\r\n");
    for (int first = 1; first <= messages; first += 10) {
        QByteArray chunk;
        for (int seq = first; seq < first + 10 && seq <= messages; ++seq)
            chunk += fetched(seq, "BODY[]", message(seq));
        imap << answer(chunk + "$TAG OK\r\n");
    }
    imap << answer("* BYE bye\r\n$TAG OK\r\n");
    QTest::newRow("IMAP") << "IMAP" << imap << 6
                          << QList<QByteArray>{"A0006 EXAMINE \"INBOX\"",
                                               "A0007 FETCH 1:35 (RFC822.SIZE)",
                                               "A0008 FETCH 1:10 (UID BODY.PEEK[])",
                                               "A0009 FETCH 11:20 (UID BODY.PEEK[])",
                                               "A0010 FETCH 21:30 (UID BODY.PEEK[])",
                                               "A0011 FETCH 31:35 (UID BODY.PEEK[])",
                                               "A0012 LOGOUT"}
                          << QStringList{"  SeqStart: 1", "  status:11-10/20", "  status:21-20/20",
                                         "Email: round (true) - maxCount: 20, count: 20"}
                          << QStringList{"MAILBOX: INBOX",
                                         "  Number of messages: 35",
                                         "  SeqStart: 21",
                                         "  status:31-10/20",
                                         "  status:36-15/20",
                                         "  done with seqCntr:36, count:15",
                                         "Email: round (false) - maxCount: 20, count: 15"};
    Maildrop drop;
    QByteArray uidls;
    QByteArray sizeList;
    QList<QByteArray> tops;
    for (int i = 1; i <= messages; ++i) {
        drop << qMakePair("u" + QByteArray::number(i), message(i));
        uidls += QByteArray::number(i) + " u" + QByteArray::number(i) + "\r\n";
        sizeList += QByteArray::number(i) + ' ' + QByteArray::number(message(i).size()) + "\r\n";
        tops << "TOP " + QByteArray::number(i) + " 2147483647";
    }
    QTest::newRow("POP3") << "POP3"
                          << (popTls("UIDL\r\nTOP\r\nPIPELINING\r\n")
                              << answer("+OK\r\n") << answer("+OK\r\n") << S::readLine() << S::readLine()
                              << S::send(popMultiLine(uidls) + popMultiLine(sizeList)) << S::quiet(messages)
                              << S::pop3(drop))
                          << messages << (QList<QByteArray>{"LIST"} + tops + QList<QByteArray>{"QUIT"})
                          << QStringList{"  SeqStart: 0", "  status:30>34-30/20",
                                         "Email: round (true) - maxCount: 20, count: 30"}
                          << QStringList{"  Number of messages: 35", "  SeqStart: 30", "  status:60>35-5/20",
                                         "  done with seqCntr:60, count:5",
                                         "Email: round (false) - maxCount: 20, count: 5"};
}

// A pass that stops at its limit leaves the next messages on their way:
// the next pass of the run asks for no list, no count, no size and selects
// nothing again, and every command of both passes went out before the
// server answered any. The passes, their limit and their lines stay.
void TestFetchFaults::passesOfARunGoOnWithoutARoundTrip()
{
    QFETCH(QString, serverType);
    QFETCH(QList<S::Step>, script);
    QFETCH(int, inFlight);
    QFETCH(QList<QByteArray>, commands);
    QFETCH(QStringList, firstPass);
    QFETCH(QStringList, secondPass);
    AppProps::set(props, "email_maxCount", 20);
    S server(script, certificate, key);
    const Pass first = pass(serverType, server.port());
    const Pass second = pass(serverType, server.port());
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QVERIFY(first.more);
    QVERIFY(!second.more);
    QCOMPARE(server.waiting(), QList<int>() << inFlight);
    const QList<QByteArray> sent = server.lines();
    QCOMPARE(sent.mid(sent.indexOf(commands.first())), commands);
    auto inOrder = [](const QStringList &log, const QStringList &lines) {
        int at = 0;
        for (const QString &line : log) {
            if (at < lines.size() && line == lines.at(at))
                ++at;
        }
        return at == lines.size();
    };
    QVERIFY2(inOrder(first.log, firstPass), qPrintable(first.log.join('|')));
    QVERIFY2(inOrder(second.log, secondPass), qPrintable(second.log.join('|')));
    QVERIFY(matching(second.log, "Email: Get Folders").isEmpty());
    QVERIFY(matching(second.log, "Email: connection try").isEmpty());
    QVERIFY(first.warnings.isEmpty() && second.warnings.isEmpty());
    // Progress moves once a chunk is committed, over the whole run.
    QCOMPARE(second.status.last(), 100);
    const QList<QByteArray> stored = storedMessages();
    QCOMPARE(stored.size(), 35);
    for (int i = 0; i < stored.size(); ++i)
        QVERIFY(stored.at(i).endsWith(message(i + 1)));
}

void TestFetchFaults::imapNextFolderGoesWithTheLast_data()
{
    QTest::addColumn<qint64>("examined"); // messages the first folder's EXAMINE finds; STATUS counted 3
    QTest::newRow("as counted") << qint64(3);
    // Its FETCHes went out with the count STATUS gave, the next folder's
    // EXAMINE behind them: the two that came since are read next time.
    QTest::newRow("two more came since STATUS") << qint64(5);
}

// A folder read for the first time starts where STATUS says: its EXAMINE,
// its sizes and its FETCHes go out together, and the next folder's behind
// them, all before the server answers.
void TestFetchFaults::imapNextFolderGoesWithTheLast()
{
    QFETCH(qint64, examined);
    const QByteArray list = "* LIST (\\HasNoChildren) \"/\" A\r\n* LIST (\\HasNoChildren) \"/\" B\r\n";
    auto examineAnswer = [](qint64 exists) {
        return QByteArray("* " + QByteArray::number(exists) + " EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT " +
                          QByteArray::number(exists + 1) + "] ok\r\n$TAG OK [READ-ONLY] done\r\n");
    };
    auto chunk = [](int from, int to, int offset) {
        QByteArray out;
        for (int seq = from; seq <= to; ++seq)
            out += fetched(seq, "BODY[]", message(offset + seq));
        return out + "$TAG OK\r\n";
    };
    QList<S::Step> script = imapLogin(list) << status("A", 3) << status("B", 2) << S::quiet(6);
    script << answer(examineAnswer(examined)) << answer(sizes(1, 3) + "$TAG OK\r\n") << answer(chunk(1, 3, 0));
    script << answer(examineAnswer(2)) << answer(sizes(1, 2) + "$TAG OK\r\n") << answer(chunk(1, 2, 100));
    script << answer("* BYE bye\r\n$TAG OK\r\n");
    S server(script, certificate, key);
    const Pass p = pass("IMAP", server.port());
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QCOMPARE(server.waiting(), QList<int>() << 6);
    QCOMPARE(server.lines().mid(6, 6), QList<QByteArray>() << "A0007 EXAMINE \"A\""
                                                           << "A0008 FETCH 1:3 (RFC822.SIZE)"
                                                           << "A0009 FETCH 1:3 (UID BODY.PEEK[])"
                                                           << "A0010 EXAMINE \"B\""
                                                           << "A0011 FETCH 1:2 (RFC822.SIZE)"
                                                           << "A0012 FETCH 1:2 (UID BODY.PEEK[])");
    QCOMPARE(p.warnings, QStringList());
    QCOMPARE(storedFolders(), QStringList() << "A"
                                            << "A"
                                            << "A"
                                            << "B"
                                            << "B");
    if (examined == 3)
        return;
    QVERIFY(p.log.contains("Email: A: messages 4 to 5 are left for the next pass: they came since the count"));

    // The next pass places them by the record, with its search.
    QList<S::Step> next = imapLogin(list) << status("A", 5) << status("B", 2);
    next << S::readLine() << S::readLine()
         << S::send("* 5 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 6] ok\r\n$TAG-1 OK [READ-ONLY] done\r\n"
                    "* SEARCH 4 5\r\n$TAG OK\r\n")
         << answer(sizes(4, 5) + "$TAG OK\r\n") << answer(chunk(4, 5, 0)) << answer("* BYE bye\r\n$TAG OK\r\n");
    S again(next, certificate, key);
    const Pass q = pass("IMAP", again.port());
    QVERIFY2(again.failure().isEmpty(), qPrintable(again.failure()));
    QCOMPARE(again.lines().mid(6, 4), QList<QByteArray>() << "A0007 EXAMINE \"A\""
                                                          << "A0008 SEARCH UID 4:4294967295"
                                                          << "A0009 FETCH 4:5 (RFC822.SIZE)"
                                                          << "A0010 FETCH 4:5 (UID BODY.PEEK[])");
    QCOMPARE(q.warnings, QStringList());
    QList<QByteArray> expected;
    for (int i : {1, 2, 3, 101, 102, 4, 5})
        expected << message(i);
    QCOMPARE(storedMessages(), expected);
}

void TestFetchFaults::imapFirstFetchesTheAnswersContradict_data()
{
    QTest::addColumn<int>("messages");
    QTest::addColumn<qint64>("statusExtra"); // what STATUS counts beyond what EXAMINE finds
    QTest::addColumn<QList<qint64>>("uids"); // of the messages; empty: 1 on
    QTest::addColumn<qint64>("recorded");    // the record's UID; 0: none
    QTest::addColumn<QByteArray>("guessed"); // the first FETCH of messages sent with the EXAMINE
    QTest::addColumn<QByteArray>("asked");   // the FETCH that reads instead
    QTest::newRow("STATUS counted two more")
        << 25 << qint64(2) << QList<qint64>() << qint64(0) << QByteArray("FETCH 21:27 (UID BODY.PEEK[])")
        << QByteArray("FETCH 21:25 (UID BODY.PEEK[])");
    // What was asked is read; the rest is asked behind it.
    QTest::newRow("STATUS counted two fewer")
        << 25 << qint64(-2) << QList<qint64>() << qint64(0) << QByteArray("FETCH 21:23 (UID BODY.PEEK[])")
        << QByteArray("FETCH 24:25 (UID BODY.PEEK[])");
    // Nine UIDs lie between the record and UIDNEXT, two messages hold them:
    // the guess starts seven too early.
    QTest::newRow("UIDs skipped above the record")
        << 12 << qint64(0) << QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 19} << qint64(10)
        << QByteArray("FETCH 4:12 (UID BODY.PEEK[])") << QByteArray("FETCH 11:12 (UID BODY.PEEK[])");
}

// What the first FETCHes guessed from STATUS and the record is read only
// where the EXAMINE and the search agree: otherwise it is thrown away and
// the messages they place are asked for, none skipped, none twice.
void TestFetchFaults::imapFirstFetchesTheAnswersContradict()
{
    QFETCH(int, messages);
    QFETCH(qint64, statusExtra);
    QFETCH(QList<qint64>, uids);
    QFETCH(qint64, recorded);
    QFETCH(QByteArray, guessed);
    QFETCH(QByteArray, asked);
    FakeInbox inbox;
    inbox.statusExtra = statusExtra;
    for (int i = 1; i <= messages; ++i) {
        inbox.messages << FakeInbox::Message{uids.isEmpty() ? i : uids.at(i - 1), message(i)};
        inbox.uidNext = inbox.messages.last().uid + 1;
    }
    if (recorded > 0)
        QVERIFY(QSqlQuery(db).exec(
            QStringLiteral("INSERT INTO read_imap VALUES ('INBOX', 7, %1, %2)").arg(recorded).arg(recorded + 1)));
    S server(imapTls() << S::serve([&inbox](const QByteArray &line, bool *done) { return inbox.answer(line, done); }),
             certificate, key);
    const Pass p = pass("IMAP", server.port());
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QVERIFY(!p.more);
    QCOMPARE(p.warnings, QStringList());
    QList<QByteArray> sent;
    for (const QByteArray &line : server.lines())
        sent << line.mid(line.indexOf(' ') + 1);
    QVERIFY2(sent.indexOf(guessed) >= 0 && sent.indexOf(guessed) < sent.indexOf(asked),
             qPrintable(QString::fromLatin1(sent.join('|'))));
    QList<QByteArray> expected;
    for (int i = recorded > 0 ? int(recorded) + 1 : 1; i <= messages; ++i)
        expected << message(i);
    QCOMPARE(storedMessages(), expected);
}

void TestFetchFaults::slowServerEndsThePass_data()
{
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<QList<S::Step>>("script"); // up to the message the server trickles
    QTest::addColumn<QString>("cause");

    const QByteArray m = message(1);
    QTest::newRow("IMAP") << "IMAP"
                          << (imapLogin("* LIST (\\HasNoChildren) \"/\" INBOX\r\n")
                              << status("INBOX", 1) << examine(1) << answer(sizes(1, 1) + "$TAG OK\r\n")
                              << S::readLine()
                              << S::trickle("* 1 FETCH (UID 1 BODY[] {" + QByteArray::number(m.size()) + "}\r\n" + m,
                                            50))
                          << "message 1 of INBOX not archived, the next pass starts there: FETCH 1: the server sends "
                             "too slowly (below 4096 bytes a second)";
    QTest::newRow("POP3") << "POP3"
                          << (popTls("UIDL\r\nTOP\r\n")
                              << answer("+OK\r\n") << answer("+OK\r\n") << answer(popMultiLine("1 u1\r\n"))
                              << answer(popMultiLine("1 " + QByteArray::number(m.size()) + "\r\n")) << S::readLine()
                              << S::trickle("+OK\r\n" + m + ".\r\n", 50))
                          << "message 1 of Inbox not archived, the next pass starts there: TOP 1: the server sends too "
                             "slowly (below 4096 bytes a second)";
}

// A server that sends a byte now and then, each before the read time-out,
// ends the pass once the grace is spent, with a warning that says so. The
// grace, shortened to 2 s, still lets a loaded machine answer the commands
// before.
void TestFetchFaults::slowServerEndsThePass()
{
    QFETCH(QString, serverType);
    QFETCH(QList<S::Step>, script);
    QFETCH(QString, cause);
    MailSocket::setProgressFloor(MailSocket::defaultFloorBytesPerSecond, 2000);
    S server(script, certificate, key);
    const Pass p = pass(serverType, server.port());
    MailSocket::setProgressFloor(MailSocket::defaultFloorBytesPerSecond, MailSocket::defaultFloorGraceMs);
    QVERIFY(!p.more);
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QCOMPARE(p.warnings, QStringList() << QStringLiteral("Email: account scripted (server 127.0.0.1, port %1): %2")
                                              .arg(server.port())
                                              .arg(cause));
    QVERIFY(storedMessages().isEmpty());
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
    // The search, the sizes and the first chunk went out with the EXAMINE.
    QTest::newRow("IMAP, at the start search")
        << "IMAP"
        << "INSERT INTO read_imap VALUES ('INBOX', 7, 1, 0)"
        << (imapLogin(two) << status("INBOX", 3) << status("Later", 3) << examine(3) << S::readLine() << S::readLine()
                           << S::readLine())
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
