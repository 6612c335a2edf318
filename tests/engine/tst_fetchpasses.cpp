#include "acctdetails.h"
#include "accthandler.h"
#include "appprops.h"
#include "debug.h"
#include "dovecotserver.h"
#include "handleremail.h"
#include "handleremailpop.h"
#include "mailsocket.h"
#include "messagestore.h"
#include "testenv.h"
#include "testmessages.h"
#include "testsupport.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslSocket>
#include <QtTest>

#include <memory>

// Whole fetch passes of both handlers against a real Dovecot on the
// standard ports: what is stored, what is logged and reported, and that
// nothing on the server changes.
class TestFetchPasses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void imapFirstRunThenNothingNewThenFastPath();
    void imapKeepsTheRightMailboxes();
    void imapResumesAfterMessagesExpungedBeforeTheStart();
    void imapFolderMadeAgainWithItsOldUidValidity();
    void imapLimitOf1000Against1005();
    void popBatchesOf30();
    void popLeavesFlagsWhereRetrWouldMarkRead();
    void popMessageWithoutFinalLineBreak();
    void newestCopyAfterACutPass_data();
    void newestCopyAfterACutPass();
    void identicalCopiesIdlePass_data();
    void identicalCopiesIdlePass();
    void everyMessageWhateverTheCopies_data();
    void everyMessageWhateverTheCopies();
    void closedBetweenPasses_data();
    void closedBetweenPasses();
    void dataSetAsideTakesItsRecords_data();
    void dataSetAsideTakesItsRecords();
    void lockedArchiveFetchesNothing_data();
    void lockedArchiveFetchesNothing();
    void failedInsertKeepsTheGapRule_data();
    void failedInsertKeepsTheGapRule();
    void failedInsertWarnsWithAccountAndCause_data();
    void failedInsertWarnsWithAccountAndCause();
    void plainPortsArchiveThroughTls_data();
    void plainPortsArchiveThroughTls();
    void connectionTest_data();
    void connectionTest();
    void wrongPasswordIsLoggedWithoutIt();
    // Last: it takes the test CA away and gives it back.
    void untrustedCertificateIsRefused();

private:
    struct Pass
    {
        bool more = false;
        QStringList log; // texts, without level and time
        QStringList warnings;
        QList<QPair<QString, int>> status;
    };
    struct Row
    {
        QString folder, key;
        QByteArray msg;
    };

    void addAccount(const QString &acct, const QString &server, int port, const QString &password = QString());
    QSqlDatabase openDb(const QString &acct);
    Pass pass(const QString &acct, qint64 maxCount = 1000);
    // A pass while a second connection holds acct's archive in a
    // transaction opened by begin.
    void passWhileLocked(const QString &acct, const QString &begin, Pass *p);
    QList<Row> rows(const QString &acct);
    bool testConnection(AcctDetails *details, QStringList *log);
    // The header fetches of user's next session that ends after the log
    // held logSize bytes, as the server counts them when it logs out
    // (BODY[HEADER] for IMAP, TOP for POP3); -1 when none was logged.
    int headerFetches(const QString &user, int logSize);

    DovecotServer server;
    std::unique_ptr<TestEnv> env;
    QString archive;
    QObject *props = nullptr;
    Debug *debug = nullptr;
    QList<AcctDetails *> accounts;
    QStringList connections;
    // The run's connection kept from pass to pass, where a test sets one.
    std::shared_ptr<ImapRun> imapRun;
    std::shared_ptr<PopRun> popRun;
    // A test is one run of each of its accounts: one store from pass to
    // pass, as the account handler keeps it.
    QHash<QString, std::shared_ptr<MessageStore>> runStores;
};

namespace {

QString textOf(const QString &line)
{
    // "DEBUG: <time> <text>"
    const int afterTime = line.indexOf(QLatin1Char(' '), line.indexOf(QLatin1Char(' ')) + 1);
    return line.mid(afterTime + 1);
}

// The lines from the first one equal to from up to and including the first
// one equal to to, after it.
QStringList between(const QStringList &log, const QString &from, const QString &to)
{
    const int a = log.indexOf(from);
    if (a < 0)
        return QStringList() << QStringLiteral("no line \"%1\"").arg(from);
    const int b = log.indexOf(to, a);
    if (b < 0)
        return QStringList() << QStringLiteral("no line \"%1\"").arg(to);
    return log.mid(a, b - a + 1);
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

// Flags without \Recent: a POP3 session of the test server takes it
// whatever it sends (Dovecot moves the files from new/ to cur/); every other
// flag stays.
QStringList lasting(QStringList flags)
{
    for (QString &f : flags)
        f = f.remove(QStringLiteral("\\Recent")).simplified();
    return flags;
}

QList<QByteArray> numbered(const QString &prefix, int from, int to)
{
    QList<QByteArray> out;
    for (int i = from; i <= to; ++i) {
        QByteArray body = QByteArray("Message ") + QByteArray::number(i) + "\r\n";
        if (i == 3)
            body += ".dot at the start\r\n..two dots\r\n.\r\nend\r\n";
        out << testMessage(QStringLiteral("%1 %2").arg(prefix).arg(i), body);
    }
    return out;
}

QByteArray withAttachment(const QString &subject)
{
    return TestMessage(subject).text("See the notes.\r\n").attach("notes.txt", "noted", "text/plain").bytes();
}

// The columns user, serverType and port: a row for an account of each
// protocol, on its TLS port.
void bothProtocols(const char *imapUser, const char *popUser)
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<int>("port");
    QTest::newRow("IMAP") << imapUser << "IMAP" << 993;
    QTest::newRow("POP3") << popUser << "POP3" << 995;
}

// Lists compared as one text, so that a failure shows both.
QString joined(const QStringList &lines)
{
    return lines.join(QLatin1Char('|'));
}
#define COMPARE_LINES(actual, expected) QCOMPARE(joined(actual), joined(expected))

QStringList statusTexts(const QList<QPair<QString, int>> &status)
{
    QStringList out;
    for (const auto &s : status)
        out << QStringLiteral("%1:%2").arg(s.first).arg(s.second);
    return out;
}

}

void TestFetchPasses::initTestCase()
{
    const QString reason = DovecotServer::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    QVERIFY2(server.start(), qPrintable(server.error()));
    // One user per test, so that each has mailboxes of its own.
    QVERIFY2(server.addUsers(QStringList() << "first"
                                           << "folders"
                                           << "expunged"
                                           << "limit"
                                           << "untrusted"
                                           << "starttls"
                                           << "stls"
                                           << "popflags"
                                           << "popnoeol"
                                           << "locked"
                                           << "poplocked"
                                           << "abortimap"
                                           << "rollbackimap"
                                           << "abortpop"
                                           << "rollbackpop"
                                           << "copyimap"
                                           << "copypop"
                                           << "copiesimap"
                                           << "copiespop"
                                           << "busyimap"
                                           << "busypop"
                                           << "readonlyimap"
                                           << "readonlypop"
                                           << "idleimap"
                                           << "idlepop"
                                           << "asideimap"
                                           << "asidepop"
                                           << "recreated"),
             qPrintable(server.error()));
    for (const char *layout : {"copies", "expunged", "pair", "earlier", "uidvalidity"}) {
        for (const char *protocol : {"imap", "pop"})
            QVERIFY2(server.addUser(QStringLiteral("every%1%2").arg(layout, protocol)), qPrintable(server.error()));
    }
    QVERIFY2(server.addUser("popbatches", QString::fromLatin1(DovecotServer::newUserPassword), true),
             qPrintable(server.error()));
    // The handlers' sockets trust what the process trusts.
    server.trustTestCaByDefault();
}

void TestFetchPasses::cleanupTestCase()
{
    QVERIFY2(server.stop(), qPrintable(server.error()));
}

void TestFetchPasses::init()
{
    env.reset(new TestEnv(TestEnv::ArchiveFolder));
    QVERIFY(env->isValid());
    archive = env->archivePath();
    props = env->appProps();
    debug = env->debug();
}

void TestFetchPasses::cleanup()
{
    runStores.clear();
    for (const QString &name : qAsConst(connections))
        QSqlDatabase::removeDatabase(name);
    connections.clear();
    qDeleteAll(accounts);
    accounts.clear();
    imapRun.reset();
    popRun.reset();
    debug = nullptr;
    props = nullptr;
    env.reset();
}

void TestFetchPasses::addAccount(const QString &acct, const QString &serverType, int port, const QString &password)
{
    auto *details = new AcctDetails;
    DovecotServer::account(acct, serverType, port, acct, password).fill(details);
    accounts << details;
}

QSqlDatabase TestFetchPasses::openDb(const QString &acct)
{
    if (QSqlDatabase::contains(acct))
        return QSqlDatabase::database(acct);
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", acct);
    db.setDatabaseName(archive + '/' + acct + ".sqlite");
    db.open();
    connections << acct;
    AcctHandler setup(props, debug);
    setup.acctHandler_sqlHandlerSetup(acct, db);
    return db;
}

TestFetchPasses::Pass TestFetchPasses::pass(const QString &acct, qint64 maxCount)
{
    AppProps::set(props, "email_maxCount", qlonglong(maxCount));
    QString serverType;
    for (AcctDetails *a : qAsConst(accounts)) {
        if (a->value("acct") == acct)
            serverType = a->value("server");
    }
    const QSqlDatabase db = openDb(acct);
    Pass result;
    LogCapture capture;
    std::shared_ptr<MessageStore> &store = runStores[acct];
    if (!store)
        store = std::make_shared<MessageStore>(debug, db, acct);
    auto onStatus = [&result](QString name, qint8 percent) { result.status << qMakePair(name, int(percent)); };
    if (serverType == "POP3") {
        HandlerEmailPop handler(props, debug, &accounts, db, acct, archive, popRun);
        connect(&handler, &HandlerEmailPop::statusUpdate, onStatus);
        handler.setStore(store);
        result.more = handler.handlerEmail_process();
    } else {
        HandlerEmail handler(props, debug, &accounts, db, acct, archive, imapRun);
        connect(&handler, &HandlerEmail::statusUpdate, onStatus);
        handler.setStore(store);
        result.more = handler.handlerEmail_process();
    }
    for (const QString &line : capture.lines()) {
        result.log << textOf(line);
        if (line.startsWith("WARNING: "))
            result.warnings << textOf(line);
    }
    return result;
}

void TestFetchPasses::passWhileLocked(const QString &acct, const QString &begin, Pass *p)
{
    {
        QSqlDatabase locker = QSqlDatabase::addDatabase("QSQLITE", "locker");
        locker.setDatabaseName(archive + '/' + acct + ".sqlite");
        QVERIFY(locker.open());
        QSqlQuery hold(locker);
        QVERIFY(hold.exec(begin));
        *p = pass(acct);
        QVERIFY(hold.exec("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase("locker");
}

QList<TestFetchPasses::Row> TestFetchPasses::rows(const QString &acct)
{
    QList<Row> out;
    QSqlQuery q(openDb(acct));
    q.exec("SELECT folder, key, msg FROM data ORDER BY id");
    while (q.next())
        out << Row{q.value(0).toString(), q.value(1).toString(), MessageStore::messageBytes(q.value(2))};
    return out;
}

bool TestFetchPasses::testConnection(AcctDetails *details, QStringList *log)
{
    LogCapture capture;
    AcctHandler handler(props, debug);
    const bool ok = handler.acctHandler_testConnection(details);
    for (const QString &line : capture.lines())
        *log << textOf(line);
    return ok;
}

int TestFetchPasses::headerFetches(const QString &user, int logSize)
{
    const QByteArray imap = "imap(" + user.toUtf8() + ")";
    const QByteArray pop = "pop3(" + user.toUtf8() + ")";
    int found = -1;
    auto scan = [&] {
        const QByteArray log = server.log().mid(logSize);
        for (const QByteArray &line : log.split('\n')) {
            if (!line.contains("Logged out") || !(line.contains(imap) || line.contains(pop)))
                continue;
            const QByteArray field = line.contains(imap) ? " hdr_count=" : " top=";
            const int at = line.indexOf(field);
            if (at >= 0) {
                const QByteArray rest = line.mid(at + field.size());
                found = rest.left(rest.indexOf(rest.contains('/') ? '/' : ' ')).toInt();
                return true;
            }
        }
        return false;
    };
    // The server's log may lag behind the session.
    QElapsedTimer waited;
    waited.start();
    while (!scan() && waited.elapsed() < 10000)
        QTest::qWait(50);
    return found;
}

void TestFetchPasses::imapFirstRunThenNothingNewThenFastPath()
{
    const QString user = "first";
    const QList<QByteArray> messages = numbered("first", 1, 25);
    QVERIFY2(server.saveMany(user, "INBOX", messages), qPrintable(server.error()));
    const QStringList flagsBefore = server.flags(user, "INBOX");
    QCOMPARE(flagsBefore.size(), 25);
    addAccount(user, "IMAP", 993);

    Pass p = pass(user);
    QVERIFY(!p.more);
    COMPARE_LINES(p.log.mid(0, 3), QStringList() << "Email: connection try: 1"
                                                 << "Email: Connect"
                                                 << "Email: Get Folders");
    COMPARE_LINES(between(p.log, "---Mailboxes-BEGIN--", "---Mailboxes-END--"),
                  QStringList() << "---Mailboxes-BEGIN--"
                                << "INBOX \t- Subs:0 Selectable:1 Marked:0"
                                << "---Mailboxes-END--");
    COMPARE_LINES(between(p.log, "# emails: INBOX", "Email: round (false) - maxCount: 1000, count: 25"),
                  QStringList() << "# emails: INBOX"
                                << "MAILBOX: INBOX"
                                << "  Number of messages: 25"
                                << "  SeqStart: 1"
                                << "  status:11-10/1000"
                                << "  status:21-20/1000"
                                << "  status:26-25/1000"
                                << "  done with seqCntr:26, count:25"
                                << ""
                                << "Email: round (false) - maxCount: 1000, count: 25");
    COMPARE_LINES(statusTexts(p.status), QStringList() << "first:40"
                                                       << "first:80"
                                                       << "first:100"
                                                       << "first:100");
    QList<Row> stored = rows(user);
    QCOMPARE(stored.size(), 25);
    QSet<QString> keys;
    for (int i = 0; i < stored.size(); ++i) {
        QCOMPARE(stored.at(i).folder, QStringLiteral("INBOX"));
        QCOMPARE(stored.at(i).msg, messages.at(i));
        keys.insert(stored.at(i).key);
    }
    QCOMPARE(keys.size(), 25);
    // Seen from another session: not even \Recent is gone.
    QCOMPARE(server.flags(user, "INBOX"), flagsBefore);

    // Nothing new: UIDNEXT says so, nothing is fetched.
    p = pass(user);
    QVERIFY(!p.more);
    COMPARE_LINES(between(p.log, "MAILBOX: INBOX", ""), QStringList() << "MAILBOX: INBOX"
                                                                      << "  Number of messages: 25"
                                                                      << "  SeqStart: 26"
                                                                      << "  done with seqCntr:26, count:0"
                                                                      << "");
    COMPARE_LINES(statusTexts(p.status), QStringList() << "first:100");
    QCOMPARE(rows(user).size(), 25);

    // Three more: the UID recorded with the last stored message places them.
    QVERIFY2(server.saveMany(user, "INBOX", numbered("first", 26, 28)), qPrintable(server.error()));
    const QStringList flagsNow = server.flags(user, "INBOX");
    p = pass(user);
    QVERIFY(!p.more);
    COMPARE_LINES(between(p.log, "MAILBOX: INBOX", ""), QStringList() << "MAILBOX: INBOX"
                                                                      << "  Number of messages: 28"
                                                                      << "  SeqStart: 26"
                                                                      << "  status:29-3/1000"
                                                                      << "  done with seqCntr:29, count:3"
                                                                      << "");
    stored = rows(user);
    QCOMPARE(stored.size(), 28);
    QCOMPARE(stored.last().msg, testMessage("first 28", "Message 28\r\n"));
    QCOMPARE(server.flags(user, "INBOX"), flagsNow);
}

void TestFetchPasses::imapKeepsTheRightMailboxes()
{
    const QString user = "folders";
    const QStringList left = {"Trash", "Junk", "Spam Reports", "Junkyard"};
    for (const QString &box : left)
        QVERIFY2(server.save(user, box, testMessage(box)), qPrintable(server.error()));
    QVERIFY2(server.save(user, "INBOX", testMessage("inbox")), qPrintable(server.error()));
    QVERIFY2(server.saveMany(user, "Work/Projects",
                             QList<QByteArray>() << testMessage("plan") << withAttachment("project notes")),
             qPrintable(server.error()));
    QVERIFY2(server.save(user, "Entw\u00fcrfe", withAttachment("draft")), qPrintable(server.error()));
    QVERIFY2(server.save(user, "50%1", withAttachment("percent")), qPrintable(server.error()));
    QVERIFY2(server.createMailbox(user, "Empty"), qPrintable(server.error()));
    const QStringList watched = QStringList() << "INBOX"
                                              << "Trash"
                                              << "Work/Projects"
                                              << "Entw\u00fcrfe"
                                              << "50%1";
    QMap<QString, QStringList> flagsBefore;
    for (const QString &box : watched)
        flagsBefore.insert(box, server.flags(user, box));
    addAccount(user, "IMAP", 993);

    const Pass p = pass(user);
    QVERIFY(!p.more);
    QMap<QString, int> perFolder;
    for (const Row &row : rows(user))
        ++perFolder[row.folder];
    QMap<QString, int> expected;
    expected.insert("INBOX", 1);
    expected.insert("Work/Projects", 2);
    expected.insert("Entw\u00fcrfe", 1);
    expected.insert("50%1", 1);
    QCOMPARE(perFolder, expected);

    QVERIFY(p.log.contains("Work \t- Subs:1 Selectable:0 Marked:0"));
    QStringList examined = matching(p.log, "MAILBOX: ");
    examined.sort();
    COMPARE_LINES(examined, QStringList() << "MAILBOX: 50%1"
                                          << "MAILBOX: Empty"
                                          << "MAILBOX: Entw\u00fcrfe"
                                          << "MAILBOX: INBOX"
                                          << "MAILBOX: Work/Projects");
    const QStringList empty = between(p.log, "MAILBOX: Empty", "");
    COMPARE_LINES(empty.mid(0, 3), QStringList() << "MAILBOX: Empty"
                                                 << "  Number of messages: 0"
                                                 << "  SeqStart: 0");
    QVERIFY2(empty.value(3).startsWith("  done with seqCntr:0, count:"), qPrintable(empty.value(3)));

    // The decoded names, nested folders and a name with "%1" as paths.
    const QString base = archive + "/attachments/" + user;
    const QStringList withFiles = {"Work/Projects", "Entw\u00fcrfe", "50%1"};
    for (const QString &folder : withFiles) {
        const QStringList keys = QDir(base + '/' + folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(keys.size(), 1);
        QCOMPARE(TestSupport::readFile(base + '/' + folder + '/' + keys.first() + "/notes.txt"), QByteArray("noted"));
    }
    for (const QString &box : watched)
        QCOMPARE(server.flags(user, box), flagsBefore.value(box));
}

void TestFetchPasses::imapResumesAfterMessagesExpungedBeforeTheStart()
{
    const QString user = "expunged";
    const QList<QByteArray> messages = numbered("expunged", 1, 30);
    QVERIFY2(server.saveMany(user, "INBOX", messages), qPrintable(server.error()));
    addAccount(user, "IMAP", 993);

    Pass p = pass(user, 20);
    QVERIFY(p.more);
    QVERIFY(p.log.contains("Email: round (true) - maxCount: 20, count: 20"));
    QVERIFY(!p.log.contains("  done with seqCntr:21, count:20"));
    QCOMPARE(rows(user).size(), 20);

    // The first five go: the stored ones are now 1..15, and the recorded
    // UID places the start without a probe.
    QVERIFY2(server.expunge(user, "INBOX", "1:5"), qPrintable(server.error()));
    p = pass(user, 20);
    QVERIFY(!p.more);
    COMPARE_LINES(between(p.log, "  Number of messages: 25", "  SeqStart: 16"), QStringList()
                                                                                    << "  Number of messages: 25"
                                                                                    << "  SeqStart: 16");
    QVERIFY(p.log.contains("  status:26-10/20"));
    const QList<Row> stored = rows(user);
    QCOMPARE(stored.size(), 30);
    for (int i = 0; i < 30; ++i)
        QCOMPARE(stored.at(i).msg, messages.at(i));
}

// A folder deleted and made again under its old UIDVALIDITY numbers its
// messages from 1 again: a UIDNEXT at or below the recorded UID voids the
// record, the stored keys place the folder, and the new messages are all
// read, also those whose UIDs lie below the old record once later ones
// pass it.
void TestFetchPasses::imapFolderMadeAgainWithItsOldUidValidity()
{
    const QString user = "recreated";
    const QString box = "Projects";
    QList<QByteArray> saved = numbered("old", 1, 20);
    QVERIFY2(server.saveMany(user, box, saved), qPrintable(server.error()));
    addAccount(user, "IMAP", 993);
    QVERIFY(!pass(user).more);
    QCOMPARE(rows(user).size(), 20);

    QByteArray status;
    QVERIFY2(server.doveadm(QStringList() << "-f"
                                          << "flow"
                                          << "mailbox"
                                          << "status"
                                          << "-u" << user << "uidvalidity" << box,
                            QByteArray(), &status),
             qPrintable(server.error()));
    const QByteArray validity = status.mid(status.indexOf("uidvalidity=") + 12).trimmed();
    QVERIFY2(validity.toLongLong() > 0, status.constData());
    QVERIFY2(server.doveadm(QStringList() << "mailbox"
                                          << "delete"
                                          << "-u" << user << box),
             qPrintable(server.error()));
    QVERIFY2(server.createMailbox(user, box), qPrintable(server.error()));
    QVERIFY2(server.doveadm(QStringList() << "mailbox"
                                          << "update"
                                          << "-u" << user << "--uid-validity" << QString::fromLatin1(validity) << box),
             qPrintable(server.error()));
    const QList<QByteArray> fresh = numbered("new", 1, 5);
    QVERIFY2(server.saveMany(user, box, fresh), qPrintable(server.error()));
    saved << fresh;
    Pass p = pass(user);
    QVERIFY(!p.more);
    QCOMPARE(p.warnings, QStringList());
    QVERIFY(p.log.contains("Email: Projects: UIDNEXT 6 contradicts the record (UID 20, UIDNEXT 21); placed by the "
                           "stored keys"));
    // Past the old record: UIDs 6 to 25.
    const QList<QByteArray> later = numbered("later", 1, 20);
    QVERIFY2(server.saveMany(user, box, later), qPrintable(server.error()));
    saved << later;
    QVERIFY(!pass(user).more);

    QList<QByteArray> stored;
    for (const Row &row : rows(user))
        stored << row.msg;
    QCOMPARE(stored, saved);
}

void TestFetchPasses::imapLimitOf1000Against1005()
{
    const QString user = "limit";
    QVERIFY2(server.saveMany(user, "INBOX", numbered("limit", 1, 1005)), qPrintable(server.error()));
    addAccount(user, "IMAP", 993);

    Pass p = pass(user);
    QVERIFY(p.more);
    QCOMPARE(matching(p.log, "  status:").size(), 100);
    QCOMPARE(matching(p.log, "  status:").last(), QStringLiteral("  status:1001-1000/1000"));
    QVERIFY(matching(p.log, "  done with").isEmpty());
    QCOMPARE(p.log.last(), QStringLiteral("Email: round (true) - maxCount: 1000, count: 1000"));
    QCOMPARE(p.status.size(), 100);
    QCOMPARE(p.status.last().second, 99);
    QCOMPARE(rows(user).size(), 1000);

    p = pass(user);
    QVERIFY(!p.more);
    COMPARE_LINES(between(p.log, "  Number of messages: 1005", "Email: round (false) - maxCount: 1000, count: 5"),
                  QStringList() << "  Number of messages: 1005"
                                << "  SeqStart: 1001"
                                << "  status:1006-5/1000"
                                << "  done with seqCntr:1006, count:5"
                                << ""
                                << "Email: round (false) - maxCount: 1000, count: 5");
    const QList<Row> stored = rows(user);
    QCOMPARE(stored.size(), 1005);
    QSet<QString> keys;
    for (const Row &row : stored)
        keys.insert(row.key);
    QCOMPARE(keys.size(), 1005);
}

void TestFetchPasses::popBatchesOf30()
{
    const QString user = "popbatches";
    const QList<QByteArray> messages = numbered("pop", 1, 65);
    QVERIFY2(server.saveMany(user, "INBOX", messages), qPrintable(server.error()));
    const QStringList flagsBefore = server.flags(user, "INBOX");
    addAccount(user, "POP3", 995);

    Pass p = pass(user);
    QVERIFY(!p.more);
    COMPARE_LINES(between(p.log, "  Number of messages: 65", "Email: round (false) - maxCount: 1000, count: 65"),
                  QStringList() << "  Number of messages: 65"
                                << "  SeqStart: 0"
                                << "  status:30>59-30/1000"
                                << "  status:60>64-60/1000"
                                << "  status:90>65-65/1000"
                                << "  done with seqCntr:90, count:65"
                                << ""
                                << "Email: round (false) - maxCount: 1000, count: 65");
    COMPARE_LINES(statusTexts(p.status), QStringList() << "popbatches:46"
                                                       << "popbatches:92"
                                                       << "popbatches:100"
                                                       << "popbatches:100");
    QList<Row> stored = rows(user);
    QCOMPARE(stored.size(), 65);
    for (int i = 0; i < 65; ++i) {
        QCOMPARE(stored.at(i).folder, QStringLiteral("Inbox"));
        // The server's UIDL in front, the message itself byte for byte
        // (dot-stuffed lines of message 3 included).
        QVERIFY2(stored.at(i).msg.startsWith("X-UIDL: "), stored.at(i).msg.left(40).constData());
        QCOMPARE(stored.at(i).msg.mid(stored.at(i).msg.indexOf("\r\n") + 2), messages.at(i));
    }

    // Nothing new: one empty batch, 100 twice.
    p = pass(user);
    QVERIFY(!p.more);
    COMPARE_LINES(between(p.log, "  Number of messages: 65", "  done with seqCntr:95, count:0"),
                  QStringList() << "  Number of messages: 65"
                                << "  SeqStart: 65"
                                << "  status:95>65-0/1000"
                                << "  done with seqCntr:95, count:0");
    COMPARE_LINES(statusTexts(p.status), QStringList() << "popbatches:100"
                                                       << "popbatches:100");

    QVERIFY2(server.saveMany(user, "INBOX", numbered("pop", 66, 70)), qPrintable(server.error()));
    p = pass(user);
    QVERIFY(!p.more);
    QVERIFY(p.log.contains("  SeqStart: 65"));
    QVERIFY(p.log.contains("  status:95>70-5/1000"));
    stored = rows(user);
    QCOMPARE(stored.size(), 70);
    QVERIFY(stored.last().msg.endsWith("Message 70\r\n"));
    QCOMPARE(server.flags(user, "INBOX").mid(0, 65), flagsBefore);
}

// This user's POP3 updates flags (Dovecot's default): RETR followed by QUIT
// would mark every message \Seen.
void TestFetchPasses::popLeavesFlagsWhereRetrWouldMarkRead()
{
    const QString user = "popflags";
    const QList<QByteArray> messages = numbered("flags", 1, 12);
    QVERIFY2(server.saveMany(user, "INBOX", messages), qPrintable(server.error()));
    const QStringList flagsBefore = server.flags(user, "INBOX");
    QCOMPARE(flagsBefore.size(), 12);
    for (const QString &f : flagsBefore)
        QVERIFY2(!f.contains("\\Seen"), qPrintable(f));
    addAccount(user, "POP3", 995);

    const Pass p = pass(user);
    QVERIFY(!p.more);
    const QList<Row> stored = rows(user);
    QCOMPARE(stored.size(), 12);
    for (int i = 0; i < 12; ++i)
        QCOMPARE(stored.at(i).msg.mid(stored.at(i).msg.indexOf("\r\n") + 2), messages.at(i));
    // Read after the session ended, as another IMAP session sees them.
    QCOMPARE(lasting(server.flags(user, "INBOX")), lasting(flagsBefore));
}

namespace {

// What a plain RETR of message number gives on the test server, with its
// dot-stuffing undone: the reference a TOP answer is measured against.
QByteArray retrAnswer(const DovecotServer &server, const QString &user, int number, QString *error)
{
    QSslSocket socket;
    socket.setSslConfiguration(server.sslConfiguration());
    socket.connectToHostEncrypted(QString::fromLatin1(DovecotServer::host), 995);
    if (!socket.waitForEncrypted(10000)) {
        *error = socket.errorString();
        return QByteArray();
    }
    auto line = [&socket]() {
        while (!socket.canReadLine() && socket.waitForReadyRead(10000)) {
        }
        return socket.readLine();
    };
    auto command = [&](const QByteArray &text) {
        socket.write(text + "\r\n");
        return line().startsWith("+OK");
    };
    if (!line().startsWith("+OK") || !command("USER " + user.toUtf8()) ||
        !command(QByteArray("PASS ") + DovecotServer::newUserPassword) ||
        !command("RETR " + QByteArray::number(number))) {
        *error = QStringLiteral("RETR %1 refused").arg(number);
        return QByteArray();
    }
    QByteArray body;
    for (QByteArray l = line(); l != ".\r\n"; l = line()) {
        if (l.isEmpty()) {
            *error = QStringLiteral("RETR %1 cut short").arg(number);
            return QByteArray();
        }
        body += l.startsWith('.') ? l.mid(1) : l;
    }
    command("QUIT");
    return body;
}

}

// A message whose last line has no line break: the server ends the line
// before the terminating dot, so the whole TOP answer is two bytes longer
// than the size LIST gives. It is still the whole message (this user's
// POP3 updates flags, so a fallback to RETR would mark it read).
void TestFetchPasses::popMessageWithoutFinalLineBreak()
{
    const QString user = "popnoeol";
    const QList<QByteArray> messages{testMessage("noeol 1"), testMessage("noeol 2", "Last line, no break"),
                                     testMessage("noeol 3", "Only a bare CR\r")};
    for (const QByteArray &m : messages)
        QVERIFY2(server.save(user, "INBOX", m), qPrintable(server.error()));
    const QStringList flagsBefore = server.flags(user, "INBOX");
    QCOMPARE(flagsBefore.size(), 3);
    addAccount(user, "POP3", 995);

    const Pass p = pass(user);
    QVERIFY(!p.more);
    const QList<Row> stored = rows(user);
    QCOMPARE(stored.size(), 3);
    QCOMPARE(lasting(server.flags(user, "INBOX")), lasting(flagsBefore));
    // The server logs the session when it ends: no RETR in it.
    const QByteArray session = "pop3(" + user.toUtf8() + ")";
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(session), 10000);
    const QByteArray log = server.log();
    const QByteArray logout =
        log.mid(log.indexOf(session), log.indexOf('\n', log.indexOf(session)) - log.indexOf(session));
    QVERIFY2(logout.contains(" retr=0/0,"), logout.constData());

    // Stored exactly as RETR gives it, the line break the server added
    // included.
    for (int i = 0; i < messages.size(); ++i) {
        QString error;
        const QByteArray retr = retrAnswer(server, user, i + 1, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(stored.at(i).msg.mid(stored.at(i).msg.indexOf("\r\n") + 2), retr);
    }
    QVERIFY(stored.at(1).msg.endsWith("Last line, no break\r\n"));
}

void TestFetchPasses::newestCopyAfterACutPass_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("distinct");
    // A pass stops after ten messages (IMAP) or one batch of 30 (POP3),
    // far short of the folder.
    QTest::newRow("IMAP") << "copyimap"
                          << "IMAP" << 993 << 24;
    QTest::newRow("POP3") << "copypop"
                          << "POP3" << 995 << 44;
}

// The newest message is an identical copy of one that the first pass
// stored: its key is stored, yet the folder is not.
void TestFetchPasses::newestCopyAfterACutPass()
{
    QFETCH(QString, user);
    QFETCH(QString, serverType);
    QFETCH(int, port);
    QFETCH(int, distinct);
    const QList<QByteArray> messages = numbered(user, 1, distinct);
    QVERIFY2(server.saveMany(user, "INBOX", messages + (QList<QByteArray>() << messages.at(4))),
             qPrintable(server.error()));
    addAccount(user, serverType, port);

    int passes = 0;
    for (bool more = true; more; ++passes) {
        QVERIFY2(passes < 10, "the passes do not end");
        more = pass(user, 10).more;
    }
    const QList<Row> stored = rows(user);
    for (int i = 0; i < distinct; ++i) {
        bool found = false;
        for (const Row &row : stored)
            found = found || row.msg.endsWith(messages.at(i));
        QVERIFY2(found, qPrintable(QStringLiteral("message %1 missing of %2").arg(i + 1).arg(stored.size())));
    }
    // IMAP's copy is the same row as its original; POP3's has a UIDL of
    // its own.
    QCOMPARE(stored.size(), serverType == "IMAP" ? distinct : distinct + 1);
}

void TestFetchPasses::identicalCopiesIdlePass_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("rows");
    // IMAP keeps the five as one row, POP3 five rows (the UIDL differs).
    QTest::newRow("IMAP") << "copiesimap"
                          << "IMAP" << 993 << 1;
    QTest::newRow("POP3") << "copiespop"
                          << "POP3" << 995 << 5;
}

// An idle pass asks the server for no message, whatever the copies.
void TestFetchPasses::identicalCopiesIdlePass()
{
    QFETCH(QString, user);
    QFETCH(QString, serverType);
    QFETCH(int, port);
    QFETCH(int, rows);
    const QByteArray copy = testMessage(user);
    QVERIFY2(server.saveMany(user, "INBOX", QList<QByteArray>() << copy << copy << copy << copy << copy),
             qPrintable(server.error()));
    addAccount(user, serverType, port);
    const int firstLogSize = server.log().size();
    QVERIFY(!pass(user).more);
    QCOMPARE(this->rows(user).size(), rows);

    // The server may log the first session's end after the pass returned:
    // the idle session's count is read only past that line.
    QVERIFY(headerFetches(user, firstLogSize) >= 0);
    const int logSize = server.log().size();
    const Pass idle = pass(user);
    QVERIFY(!idle.more);
    QVERIFY2(idle.log.contains(QStringLiteral("  SeqStart: %1").arg(serverType == "IMAP" ? 6 : 5)),
             qPrintable(idle.log.join('|')));
    QVERIFY(matching(idle.log, "    count: ").isEmpty());
    QVERIFY(idle.log.contains("Email: round (false) - maxCount: 1000, count: 0"));
    QCOMPARE(headerFetches(user, logSize), 0);
    QCOMPARE(this->rows(user).size(), rows);
}

void TestFetchPasses::everyMessageWhateverTheCopies_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<int>("port");
    // copies: the first and the last stored message come again, new ones
    //   between them, after a pass cut at its limit.
    // expunged: archived messages are gone from the server, new ones came
    //   and a copy of one of them is the newest.
    // pair: the newest two are one message through a list and directly:
    //   the same key, other Received lines.
    // earlier: the copies layout, its first pass stored by an earlier
    //   version, which kept no record of how far it read.
    // uidvalidity: the server renumbered the folder.
    for (const char *layout : {"copies", "expunged", "pair", "earlier", "uidvalidity"}) {
        QTest::addRow("%s, IMAP", layout) << layout << "IMAP" << 993;
        QTest::addRow("%s, POP3", layout) << layout << "POP3" << 995;
    }
}

// Every distinct message is archived once, with no new mail needed to
// bring the ones left behind, whatever copies and deletions the folder
// holds; passes are cut at 30 messages.
void TestFetchPasses::everyMessageWhateverTheCopies()
{
    QFETCH(QString, layout);
    QFETCH(QString, serverType);
    QFETCH(int, port);
    const QString user = "every" + layout + (serverType == "IMAP" ? "imap" : "pop");
    const bool imap = serverType == "IMAP";
    addAccount(user, serverType, port);
    // Everything the mailbox ever held, in order.
    QList<QByteArray> saved;
    auto save = [&](const QList<QByteArray> &messages) {
        QVERIFY2(server.saveMany(user, "INBOX", messages), qPrintable(server.error()));
        saved << messages;
    };
    auto passes = [&] {
        for (int n = 0;; ++n) {
            QVERIFY2(n < 20, "the passes do not end");
            if (!pass(user, 30).more)
                return;
        }
    };
    const QList<QByteArray> a = numbered(user + "-a", 1, 30);
    const QList<QByteArray> c = numbered(user + "-c", 1, 5);
    if (layout == "copies" || layout == "earlier") {
        save(a + (QList<QByteArray>() << a.first()) + c + (QList<QByteArray>() << a.last()));
        QVERIFY(pass(user, 30).more);
        QCOMPARE(rows(user).size(), 30);
        if (layout == "earlier") {
            QSqlQuery wipe(openDb(user));
            QVERIFY(wipe.exec("DELETE FROM read_imap") && wipe.exec("DELETE FROM read_pop3"));
        }
    } else if (layout == "expunged") {
        save(numbered(user + "-e", 1, 6));
        passes();
        QVERIFY2(server.expunge(user, "INBOX", "1:6"), qPrintable(server.error()));
        const QList<QByteArray> n = numbered(user + "-n", 1, 40);
        save(n + (QList<QByteArray>() << n.first()));
    } else if (layout == "pair") {
        const QByteArray direct = TestMessage("pair").messageId("pair@example.org").bytes();
        save(a + c +
             (QList<QByteArray>() << "Received: from mx.example.org by archive.example.org\r\n" + direct
                                  << "Received: from lists.example.org by archive.example.org\r\n" + direct));
    } else if (layout == "uidvalidity") {
        save(a.mid(0, 10));
        passes();
        QVERIFY2(server.doveadm(QStringList() << "mailbox"
                                              << "update"
                                              << "-u" << user << "--uid-validity"
                                              << "12345"
                                              << "INBOX"),
                 qPrintable(server.error()));
        save(c);
    }
    passes();

    // IMAP stores an identical copy as the row it already has; POP3 keeps
    // each message under its own UIDL, but for the copy of the first one
    // where only the stored keys could place the start (the earlier
    // version's archive): its key is stored. Nothing is stored twice.
    const QList<Row> stored = rows(user);
    QSet<QByteArray> distinct;
    for (const QByteArray &m : qAsConst(saved))
        distinct.insert(m);
    QSet<QByteArray> storedMsgs;
    for (const Row &row : stored)
        storedMsgs.insert(row.msg);
    QCOMPARE(storedMsgs.size(), stored.size());
    QCOMPARE(stored.size(), imap ? distinct.size() : saved.size() - (layout == "earlier" ? 1 : 0));
    for (const QByteArray &m : qAsConst(distinct)) {
        bool found = false;
        for (const Row &row : stored)
            found = found || (imap ? row.msg == m : row.msg.endsWith(m));
        QVERIFY2(found, qPrintable(QStringLiteral("not archived: %1").arg(QString::fromLatin1(m.left(200)))));
    }
}

void TestFetchPasses::closedBetweenPasses_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("messages"); // two passes' worth at a limit of 10
    QTest::newRow("IMAP") << "idleimap"
                          << "IMAP" << 993 << 15;
    QTest::newRow("POP3") << "idlepop"
                          << "POP3" << 995 << 35;
}

// The server ends the run's connection while it waits between two passes
// (an idle time-out, a restart): the next pass logs in again, once, and
// the run archives everything without a warning.
void TestFetchPasses::closedBetweenPasses()
{
    QFETCH(QString, user);
    QFETCH(QString, serverType);
    QFETCH(int, port);
    QFETCH(int, messages);
    QVERIFY2(server.saveMany(user, "INBOX", numbered(user, 1, messages)), qPrintable(server.error()));
    addAccount(user, serverType, port);
    // The run's connection kept from pass to pass, with nothing asked ahead
    // (as after a pass that left something behind): the next pass starts
    // with a request on the kept session.
    imapRun = std::make_shared<ImapRun>(nullptr, false);
    popRun = std::make_shared<PopRun>(nullptr, false);
    const QByteArray login = "Login: user=<" + user.toUtf8() + ">";

    Pass p = pass(user, 10);
    QVERIFY(p.more);
    QVERIFY(p.warnings.isEmpty());
    QVERIFY2(server.doveadm(QStringList() << "kick" << user), qPrintable(server.error()));
    // Gone once the server has logged the end of the session. A worker
    // runs no event loop between passes, so nothing tells its socket of
    // the close before the next pass asks: neither may this wait.
    const QByteArray gone = (serverType == "IMAP" ? "imap(" : "pop3(") + user.toUtf8() + ")";
    QElapsedTimer waited;
    waited.start();
    while (!server.log().contains(gone) && waited.elapsed() < 10000)
        QThread::msleep(20);
    QVERIFY(server.log().contains(gone));

    p = pass(user, 10);
    QVERIFY(!p.more);
    QVERIFY2(p.warnings.isEmpty(), qPrintable(p.warnings.join('|')));
    QVERIFY(!matching(p.log, "Email: the connection kept from the last pass failed").isEmpty());
    QCOMPARE(rows(user).size(), messages);
    QTRY_COMPARE_WITH_TIMEOUT(server.log().count(login), 2, 10000);
}

void TestFetchPasses::dataSetAsideTakesItsRecords_data()
{
    bothProtocols("asideimap", "asidepop");
}

// A data table of unexpected columns is set aside with its rows; the
// records of how far the server was read go with it, so that the new
// table gets every message again.
void TestFetchPasses::dataSetAsideTakesItsRecords()
{
    QFETCH(QString, user);
    QFETCH(QString, serverType);
    QFETCH(int, port);
    QVERIFY2(server.saveMany(user, "INBOX", numbered(user, 1, 10)), qPrintable(server.error()));
    addAccount(user, serverType, port);
    QVERIFY(!pass(user).more);
    QCOMPARE(rows(user).size(), 10);

    QSqlDatabase db = openDb(user);
    QVERIFY(QSqlQuery(db).exec("ALTER TABLE data ADD COLUMN extra TEXT"));
    AcctHandler setup(props, debug);
    setup.acctHandler_sqlHandlerSetup(user, db);
    QVERIFY(db.tables().contains("data_replaced_1"));
    QCOMPARE(rows(user).size(), 0);
    QSqlQuery records(db);
    QVERIFY(records.exec("SELECT (SELECT count(*) FROM read_imap) + (SELECT count(*) FROM read_pop3)") &&
            records.next());
    QCOMPARE(records.value(0).toInt(), 0);
    records.finish();

    const Pass p = pass(user);
    QVERIFY(!p.more);
    QVERIFY(p.warnings.isEmpty());
    QCOMPARE(rows(user).size(), 10);
    QSqlQuery aside(db);
    QVERIFY(aside.exec("SELECT count(*) FROM data_replaced_1") && aside.next());
    QCOMPARE(aside.value(0).toInt(), 10);
}

void TestFetchPasses::lockedArchiveFetchesNothing_data()
{
    bothProtocols("locked", "poplocked");
}

// Another process holds the archive while the stored keys are read: the
// pass fetches nothing rather than taking the archive for empty, and the
// next one stores exactly the new messages.
void TestFetchPasses::lockedArchiveFetchesNothing()
{
    QFETCH(QString, user);
    QFETCH(QString, serverType);
    QFETCH(int, port);
    const QList<QByteArray> messages = numbered(user, 1, 8);
    QVERIFY2(server.saveMany(user, "INBOX", messages.mid(0, 5)), qPrintable(server.error()));
    addAccount(user, serverType, port);
    QVERIFY(!pass(user).more);
    QCOMPARE(rows(user).size(), 5);
    QVERIFY2(server.saveMany(user, "INBOX", messages.mid(5)), qPrintable(server.error()));

    Pass p;
    passWhileLocked(user, "BEGIN EXCLUSIVE", &p);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!p.more);
    QVERIFY(matching(p.log, "  status:").isEmpty());
    QVERIFY(matching(p.log, "  SeqStart:").isEmpty());
    QVERIFY(matching(p.log, "Email: message ").isEmpty());
    const QStringList warnings =
        matching(p.log, QStringLiteral("Email: account %1: the stored messages could not be read").arg(user));
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains("locked"), qPrintable(warnings.first()));
    QVERIFY2(p.log.last().startsWith("Email: round (false) - maxCount: 1000, count: 0"), qPrintable(p.log.last()));
    QCOMPARE(rows(user).size(), 5);

    const Pass next = pass(user);
    QVERIFY(!next.more);
    QVERIFY2(next.log.contains("Email: round (false) - maxCount: 1000, count: 3"), qPrintable(next.log.join('|')));
    const QList<Row> stored = rows(user);
    QCOMPARE(stored.size(), 8);
    for (int i = 0; i < 8; ++i)
        QVERIFY(stored.at(i).msg.endsWith(messages.at(i)));
}

void TestFetchPasses::failedInsertKeepsTheGapRule_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("raise"); // ABORT undoes the insert, ROLLBACK the transaction
    QTest::addColumn<int>("refused");   // the message whose insert fails
    QTest::addColumn<int>("stored");    // what the first pass keeps

    // IMAP chunks of ten: message 15 lies in the second; POP3 batches of
    // thirty: message 35 in the second.
    QTest::newRow("IMAP, insert undone") << "abortimap"
                                         << "IMAP" << 993 << "ABORT" << 15 << 14;
    QTest::newRow("IMAP, chunk undone") << "rollbackimap"
                                        << "IMAP" << 993 << "ROLLBACK" << 15 << 10;
    QTest::newRow("POP3, insert undone") << "abortpop"
                                         << "POP3" << 995 << "ABORT" << 35 << 34;
    QTest::newRow("POP3, batch undone") << "rollbackpop"
                                        << "POP3" << 995 << "ROLLBACK" << 35 << 30;
}

// A chunk is one transaction: an insert that fails keeps the rows before it
// in the chunk when only it is undone, none of the chunk when the whole
// transaction is; earlier chunks stay either way, nothing is reported
// stored that is not, and the next pass starts at the first message
// missing.
void TestFetchPasses::failedInsertKeepsTheGapRule()
{
    QFETCH(QString, user);
    QFETCH(QString, serverType);
    QFETCH(int, port);
    QFETCH(QString, raise);
    QFETCH(int, refused);
    QFETCH(int, stored);
    const QList<QByteArray> messages = numbered(user, 1, 40);
    QVERIFY2(server.saveMany(user, "INBOX", messages), qPrintable(server.error()));
    addAccount(user, serverType, port);
    QSqlQuery trigger(openDb(user));
    QVERIFY(trigger.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON data WHEN NEW.emailSubject = "
                                        "'%1 %2' BEGIN SELECT RAISE(%3, 'refused'); END")
                             .arg(user)
                             .arg(refused)
                             .arg(raise)));

    Pass p = pass(user);
    QVERIFY(!p.more);
    const QString folder = serverType == "IMAP" ? "INBOX" : "Inbox";
    // The trigger's own text, also where the whole transaction is undone.
    COMPARE_LINES(p.warnings, QStringList() << QStringLiteral("Email: account %1 (server 127.0.0.1, port %2): message "
                                                              "%3 of %4 not archived, the next pass starts there: "
                                                              "refused")
                                                   .arg(user)
                                                   .arg(port)
                                                   .arg(stored + 1)
                                                   .arg(folder));
    QVERIFY(p.log.contains(QStringLiteral("Email: round (false) - maxCount: 1000, count: %1").arg(stored)));
    // Progress only for chunks stored whole.
    const QStringList status = matching(p.log, "  status:");
    QCOMPARE(status.size(), serverType == "IMAP" ? stored / 10 : stored / 30);
    QList<Row> kept = rows(user);
    QCOMPARE(kept.size(), stored);
    for (int i = 0; i < stored; ++i)
        QVERIFY(kept.at(i).msg.endsWith(messages.at(i)));

    QVERIFY(trigger.exec("DROP TRIGGER refuse"));
    p = pass(user);
    QVERIFY(!p.more);
    QVERIFY2(p.log.contains(QStringLiteral("  SeqStart: %1").arg(serverType == "IMAP" ? stored + 1 : stored)),
             qPrintable(p.log.join('|')));
    kept = rows(user);
    QCOMPARE(kept.size(), 40);
    for (int i = 0; i < 40; ++i)
        QVERIFY(kept.at(i).msg.endsWith(messages.at(i)));
}

void TestFetchPasses::failedInsertWarnsWithAccountAndCause_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("cause");

    // Another connection holds the write lock past the busy time-out.
    QTest::newRow("IMAP, locked") << "busyimap"
                                  << "IMAP" << 993 << "database is locked";
    QTest::newRow("POP3, locked") << "busypop"
                                  << "POP3" << 995 << "database is locked";
    // As a file the user may not write; root writes any file, so the
    // connection is opened read-only.
    QTest::newRow("IMAP, read-only") << "readonlyimap"
                                     << "IMAP" << 993 << "attempt to write a readonly database";
    QTest::newRow("POP3, read-only") << "readonlypop"
                                     << "POP3" << 995 << "attempt to write a readonly database";
}

// The one warning of a message that could not be stored names the account,
// its server and the database's reason.
void TestFetchPasses::failedInsertWarnsWithAccountAndCause()
{
    QFETCH(QString, user);
    QFETCH(QString, serverType);
    QFETCH(int, port);
    QFETCH(QString, cause);
    QVERIFY2(server.saveMany(user, "INBOX", numbered(user, 1, 3)), qPrintable(server.error()));
    addAccount(user, serverType, port);
    QSqlDatabase db = openDb(user);
    const bool readOnly = user.startsWith("readonly");
    Pass p;
    if (readOnly) {
        db.close();
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        QVERIFY(db.open());
        p = pass(user);
        // A run keeps its connection: the next pass on a new one is a new
        // run, with a store of its own.
        runStores.remove(user);
        db.close();
        db.setConnectOptions();
        QVERIFY(db.open());
    } else {
        passWhileLocked(user, "BEGIN IMMEDIATE", &p);
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY(!p.more);
    COMPARE_LINES(p.warnings, QStringList() << QStringLiteral("Email: account %1 (server 127.0.0.1, port %2): message "
                                                              "1 of %3 not archived, the next pass starts there: %4")
                                                   .arg(user)
                                                   .arg(port)
                                                   .arg(serverType == "IMAP" ? "INBOX" : "Inbox", cause));
    QVERIFY(rows(user).isEmpty());

    QVERIFY(!pass(user).more);
    QCOMPARE(rows(user).size(), 3);
}

void TestFetchPasses::plainPortsArchiveThroughTls_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<int>("port");
    QTest::newRow("IMAP 143") << "starttls"
                              << "IMAP" << 143;
    QTest::newRow("POP3 110") << "stls"
                              << "POP3" << 110;
}

void TestFetchPasses::plainPortsArchiveThroughTls()
{
    QFETCH(QString, user);
    QFETCH(QString, serverType);
    QFETCH(int, port);
    const QList<QByteArray> messages = numbered(user, 1, 3);
    QVERIFY2(server.saveMany(user, "INBOX", messages), qPrintable(server.error()));
    addAccount(user, serverType, port);
    const Pass p = pass(user);
    QVERIFY(!p.more);
    const QList<Row> stored = rows(user);
    QCOMPARE(stored.size(), 3);
    QVERIFY(stored.last().msg.endsWith(messages.last()));
    // The server saw the login inside TLS (its log may lag behind the run).
    const QByteArray login = "Login: user=<" + user.toUtf8() + ">";
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(login), 10000);
    const QByteArray log = server.log();
    const int at = log.lastIndexOf(login);
    const QByteArray line = log.mid(at, log.indexOf('\n', at) - at);
    QVERIFY2(line.contains(", TLS"), line.constData());
}

void TestFetchPasses::connectionTest_data()
{
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<QString>("port"); // "-": none given
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("failure");

    const QString host = QString::fromLatin1(DovecotServer::host);
    QTest::newRow("IMAPS 993") << "IMAP"
                               << "993" << host << true << "";
    QTest::newRow("IMAP STARTTLS 143") << "IMAP"
                                       << "143" << host << true << "";
    QTest::newRow("IMAP, no port: 993") << "IMAP"
                                        << "-" << host << true << "";
    QTest::newRow("POP3S 995") << "POP3"
                               << "995" << host << true << "";
    QTest::newRow("POP3 STLS 110") << "POP3"
                                   << "110" << host << true << "";
    QTest::newRow("POP3, no port: 993 as 995") << "POP3"
                                               << "-" << host << true << "";
    QTest::newRow("IMAP, no host") << "IMAP"
                                   << "993"
                                   << "-" << false
                                   << "Server connect failed: Port:993, Server: - IMAP connect to :993 failed: "
                                      "no host given";
    QTest::newRow("POP3, no host") << "POP3"
                                   << "995"
                                   << "-" << false
                                   << "Server connect failed: Port:995, Server: - POP3 connect to :995 failed: "
                                      "no host given";
    QTest::newRow("IMAP, port no number") << "IMAP"
                                          << "imap" << host << false
                                          << "Server connect failed: Port:0, Server:127.0.0.1 - IMAP connect to "
                                             "127.0.0.1:0 failed: ";
}

void TestFetchPasses::connectionTest()
{
    QFETCH(QString, serverType);
    QFETCH(QString, port);
    QFETCH(QString, host);
    QFETCH(bool, ok);
    QFETCH(QString, failure);
    const QString user = serverType == "IMAP" ? QString::fromLatin1(DovecotServer::imapUser)
                                              : QString::fromLatin1(DovecotServer::popUser);
    AcctDetails details;
    details.insert("acct", "test");
    details.insert("server", serverType);
    if (port != "-")
        details.insert("port", port);
    if (host != "-")
        details.insert("host", host);
    details.insert("login", user);
    details.insert("passwd", QString::fromLatin1(DovecotServer::password));
    QStringList log;
    QCOMPARE(testConnection(&details, &log), ok);
    QCOMPARE(log.value(0), QStringLiteral("Email: Connect"));
    if (!ok)
        QVERIFY2(log.value(1).startsWith(failure), qPrintable(log.value(1)));
    else
        QCOMPARE(log.size(), 1);
}

// Only one: Dovecot delays every further failed login by seconds.
void TestFetchPasses::wrongPasswordIsLoggedWithoutIt()
{
    const QString wrong = QStringLiteral("wrong \"pass\" word");
    AcctDetails details;
    details.insert("acct", "test");
    details.insert("server", "IMAP");
    details.insert("host", QString::fromLatin1(DovecotServer::host));
    details.insert("port", "993");
    details.insert("login", QString::fromLatin1(DovecotServer::imapUser));
    details.insert("passwd", wrong);
    QStringList log;
    QVERIFY(!testConnection(&details, &log));
    QVERIFY2(log.value(1).startsWith("Login failed: Name:alice - IMAP server 127.0.0.1:993 refused the user name or "
                                     "password: NO [AUTHENTICATIONFAILED]"),
             qPrintable(log.value(1)));
    for (const QString &line : log)
        QVERIFY(!line.contains("pass\" word"));
}

void TestFetchPasses::untrustedCertificateIsRefused()
{
    MailSocket::setDefaultTrustedCas({}); // the system's CAs only
    const QString user = "untrusted";
    QVERIFY2(server.save(user, "INBOX", testMessage("never fetched")), qPrintable(server.error()));
    addAccount(user, "IMAP", 993);
    const Pass p = pass(user);
    addAccount("untrusted-pop", "POP3", 995);
    const Pass pop = pass("untrusted-pop");
    server.trustTestCaByDefault();

    for (const Pass &each : {p, pop}) {
        QVERIFY(!each.more);
        COMPARE_LINES(matching(each.log, "Email: connection try: "), QStringList() << "Email: connection try: 1"
                                                                                   << "Email: connection try: 2"
                                                                                   << "Email: connection try: 3");
        const QStringList failed = matching(each.log, "Server connect failed: ");
        QCOMPARE(failed.size(), 3);
        QVERIFY2(failed.first().contains("certificate"), qPrintable(failed.first()));
        QCOMPARE(each.log.value(each.log.size() - 2), QStringLiteral("Email: connection failed"));
        QVERIFY2(each.log.last().startsWith("Email: account untrusted") && each.log.last().contains(", port 99") &&
                     each.log.last().contains("certificate"),
                 qPrintable(each.log.last()));
        QVERIFY(each.status.isEmpty());
    }
    QVERIFY(rows(user).isEmpty());
}

QTEST_GUILESS_MAIN(TestFetchPasses)
#include "tst_fetchpasses.moc"
