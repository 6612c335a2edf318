/*
 * Drives ImapClient and Pop3Client against a ScriptedMailServer that plays a fixed list of steps
 * on a local port: send bytes, read a line, start TLS, trickle, stay quiet, run code or close. The
 * cases are answers no well-behaved server gives: completions out of order, cut connections,
 * hostile mailbox names, slow or silent peers, refused logins and missing TLS. Each test builds
 * its script from the helpers in the anonymous namespace, which play the TLS upgrade and login,
 * then adds the steps of its case. The client calls must match the order in which the script reads
 * and answers, and many tests end by checking that the server's failure() is empty. initTestCase
 * writes the certificates once into certs, and cleanup puts back the socket progress floor that
 * one test lowers.
 */
#include "imapclient.h"
#include "pop3client.h"
#include "scriptedmailserver.h"
#include "testcertificates.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>
#include <thread>

// S stands for the scripted server in every script, data column and helper below.
typedef ScriptedMailServer S;
// QTest data columns need a registered meta type, so this lets the slow-server, no-TLS and refusal
// tables carry whole scripts as QList<S::Step>.
Q_DECLARE_METATYPE(S::Step)

// The clients against a scripted server, for what no real server does.
class TestMailClientFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void listKeepsHostileNames();
    void fetchReportsWhatWasNotDelivered_data();
    void fetchReportsWhatWasNotDelivered();
    void fetchSurvivesABrokenConnection_data();
    void fetchSurvivesABrokenConnection();
    void fetchesCompleteInAnyOrder_data();
    void fetchesCompleteInAnyOrder();
    void statusAndSearchCompleteInAnyOrder();
    void examinesBehindFetches();
    void answersTakenBeforeTheirCompletions();
    void largeLiteralsComeWhole_data();
    void largeLiteralsComeWhole();
    void slowServerEndsTheSession_data();
    void slowServerEndsTheSession();
    void dropsBytesSentWithStartTlsOk();
    void failedHandshakeSendsNoPassword();
    void honoursLoginDisabled();
    void keepsThePasswordOutOfErrors();
    void timesOutOnASilentServer();
    void stopEndsAWaitOnASilentServer();
    void popRefusesLineBreaksInCredentials_data();
    void popRefusesLineBreaksInCredentials();
    void popReadsUnorderedUidlsAndDotStuffing();
    void popListsMessagesByNumber_data();
    void popListsMessagesByNumber();
    void popPipelinesByBytes_data();
    void popPipelinesByBytes();
    void popEndsABrokenPipeline_data();
    void popEndsABrokenPipeline();
    void popTakesWhatCameBeforeTheClose_data();
    void popTakesWhatCameBeforeTheClose();
    void neverLogsInWithoutTls_data();
    void neverLogsInWithoutTls();
    void refusalsNameTheServer_data();
    void refusalsNameTheServer();

private:
    bool loggedIn(ImapClient *client, S *server, const QString &password = QStringLiteral("pw"));
    // Logged in and listed, the list in *listing.
    bool popListing(Pop3Client *client, S *server, Pop3List *listing);
    // A server that speaks TLS after STARTTLS or STLS.
    S *tlsServer(const QList<S::Step> &script);

    // Holds the CA, server certificate and key written by initTestCase. Every TLS server and every
    // trusted-CA list in these tests reads them from this path, and QTemporaryDir removes the
    // directory with the test object.
    QTemporaryDir certs;
};

namespace {

// Greeting, STARTTLS (A0001) and CAPABILITY (A0002) inside TLS: the client
// logs in on nothing else.
QList<S::Step> imapTls(const QByteArray &capabilities = "IMAP4rev1 LITERAL+")
{
    // In these scripts $TAG is the tag of the line the server last read, so the two completions
    // carry A0001 and A0002 whatever the client sends. The capabilities argument is the list sent
    // inside TLS. The greeting's own list, which offers STARTTLS, comes before the upgrade.
    return QList<S::Step>() << S::send("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n") << S::readLine()
                            << S::send("$TAG OK begin TLS\r\n") << S::startTls() << S::readLine()
                            << S::send("* CAPABILITY " + capabilities + "\r\n$TAG OK\r\n");
}

// CAPA, STLS and CAPA again inside TLS.
QList<S::Step> popTls(const QByteArray &capabilities = "USER\r\nUIDL\r\n")
{
    // POP3 has no tags, so each answer simply follows the client's CAPA, STLS and second CAPA in
    // turn. The capabilities argument is spliced in raw before the closing dot, so each entry must
    // end in CRLF.
    return QList<S::Step>() << S::send("+OK hi\r\n") << S::readLine() << S::send("+OK\r\nSTLS\r\nUSER\r\n.\r\n")
                            << S::readLine() << S::send("+OK begin TLS\r\n") << S::startTls() << S::readLine()
                            << S::send("+OK\r\n" + capabilities + ".\r\n");
}

// Runs check on a client of POP3 or of IMAP.
template<typename Check> void withClient(bool pop, Check check)
{
    // The lambda takes auto&, so one body compiles once for each client type. The client lives
    // only inside its branch, so it is gone when withClient returns, before the caller inspects
    // what the server received.
    if (pop) {
        Pop3Client client;
        check(client);
    } else {
        ImapClient client;
        check(client);
    }
}

// Logged in on a server that takes commands ahead, the UIDL and LIST of
// messages whose UIDLs are u1, u2, ... answered.
QList<S::Step> popListed(const QList<QByteArray> &messages)
{
    // After the TLS steps, the server answers USER and PASS one at a time. It then reads two
    // lines, UIDL and LIST, before it answers either, so the client must send them together as
    // PIPELINING allows. For two messages of 30 and 31 bytes the answers list "1 u1", "2 u2" and
    // "1 30", "2 31".
    QByteArray uidls;
    QByteArray sizes;
    for (int i = 0; i < messages.size(); ++i) {
        uidls += QByteArray::number(i + 1) + " u" + QByteArray::number(i + 1) + "\r\n";
        sizes += QByteArray::number(i + 1) + ' ' + QByteArray::number(messages.at(i).size()) + "\r\n";
    }
    return popTls("UIDL\r\nTOP\r\nPIPELINING\r\n")
           << S::readLine() << S::send("+OK\r\n") << S::readLine() << S::send("+OK\r\n") << S::readLine()
           << S::readLine() << S::send("+OK\r\n" + uidls + ".\r\n+OK\r\n" + sizes + ".\r\n");
}

// Small messages, none with a line that starts with a dot.
QList<QByteArray> popMessages(int count)
{
    // Message 2 is "Subject: message 2\r\n\r\nbody 2\r\n". No line starts with a dot, so a script
    // can send each one raw between "+OK" and ".", and the client must hand it back byte for byte.
    QList<QByteArray> messages;
    for (int i = 1; i <= count; ++i)
        messages << "Subject: message " + QByteArray::number(i) + "\r\n\r\nbody " + QByteArray::number(i) + "\r\n";
    return messages;
}

// The TLS start, LOGIN (A0003) and EXAMINE (A0004) of a mailbox with 3
// messages.
QList<S::Step> examined()
{
    // With STARTTLS as A0001, CAPABILITY as A0002 and these two commands, the first command a test
    // sends after examined() is A0005, as the FETCH checks below expect.
    return imapTls() << S::readLine() << S::send("$TAG OK logged in\r\n") << S::readLine()
                     << S::send("* 3 EXISTS\r\n* 0 RECENT\r\n$TAG OK [READ-ONLY] done\r\n");
}

}

// Runs once before all tests. If the certificates cannot be made, QtTest skips every test, since
// none can connect over TLS without them.
void TestMailClientFaults::initTestCase()
{
    QString error;
    QVERIFY2(makeTestCertificates(certs.path(), &error), qPrintable(error));
}

// QtTest calls this after each test function, and after each data row. It resets the floor that
// slowServerEndsTheSession lowers to a 2 s grace, so later tests run with the defaults.
void TestMailClientFaults::cleanup()
{
    MailSocket::setProgressFloor(MailSocket::defaultFloorBytesPerSecond, MailSocket::defaultFloorGraceMs);
}

// The caller owns the returned server, and the tests hold it in std::unique_ptr. The server only
// uses the certificate and key where its script has a startTls() step.
S *TestMailClientFaults::tlsServer(const QList<S::Step> &script)
{
    return new S(script, testServerCertificate(certs.path()), testServerKey(certs.path()));
}

// Trusts the test CA so the handshake after STARTTLS succeeds, then connects and logs in. It
// returns false at the first step that fails, leaving the cause in client->lastError().
bool TestMailClientFaults::loggedIn(ImapClient *client, S *server, const QString &password)
{
    client->setTrustedCas({testCaCertificate(certs.path())});
    return client->connectToHost("127.0.0.1", server->port()) && client->login("user", password);
}

// Trusts the test CA, connects, logs in and lists, stopping at the first failure. The listing
// holds UIDLs and sizes from one pipelined UIDL and LIST when the script offers PIPELINING.
bool TestMailClientFaults::popListing(Pop3Client *client, S *server, Pop3List *listing)
{
    client->setTrustedCas({testCaCertificate(certs.path())});
    return client->connectToHost("127.0.0.1", server->port()) && client->login("user", "pw") &&
           client->listMessages(listing);
}

// Mailbox names come as literals with CRLF inside, as path-like text, as quoted strings with
// escapes, with a NIL delimiter, and in UTF-8. Each must be kept byte for byte as one mailbox.
void TestMailClientFaults::listKeepsHostileNames()
{
    std::unique_ptr<S> server(tlsServer(imapTls() << S::readLine() << S::send("$TAG OK\r\n") << S::readLine()
                                                  << S::send("* LIST (\\HasNoChildren) \"/\" {11}\r\nWork\r\nEvil!\r\n"
                                                             "* LIST () \"/\" {9}\r\n../../etc\r\n"
                                                             "* LIST (\\Noselect) \"/\" \"a \\\"q\\\" \\\\b\"\r\n"
                                                             "* LIST () NIL {9}\r\nA0004 OK \r\n"
                                                             "* LIST () \"/\" {8}\r\nEntw\xc3\xbcrf\r\n"
                                                             "$TAG OK done\r\n")
                                                  << S::drain()));
    ImapClient client;
    QVERIFY2(loggedIn(&client, server.get()), qPrintable(client.lastError()));
    QVector<ImapMailbox> boxes;
    QVERIFY2(client.listMailboxes(&boxes), qPrintable(client.lastError()));
    // All five come through. A literal taken as a line break would split the first name, and the
    // fourth name's text would end the command early.
    QCOMPARE(boxes.size(), 5);
    QCOMPARE(boxes.at(0).rawName, QByteArray("Work\r\nEvil!"));
    QCOMPARE(boxes.at(1).rawName, QByteArray("../../etc"));
    QCOMPARE(boxes.at(2).rawName, QByteArray("a \"q\" \\b"));
    QVERIFY(!boxes.at(2).isSelectable());
    // The 9-byte literal reads "A0004 OK ", the same text as the completion of the client's own
    // LIST, which is A0004. Kept as a name, it shows that literal content is never parsed as a
    // tagged response.
    QCOMPARE(boxes.at(3).rawName, QByteArray("A0004 OK "));
    QVERIFY(boxes.at(3).separator.isEmpty());
    // Not modified UTF-7: read as UTF-8.
    QCOMPARE(boxes.at(4).name, QStringLiteral("Entw\u00fcrf"));
    client.disconnect();
    // The client's lines are STARTTLS, CAPABILITY, LOGIN and then LIST, so index 3 is the LIST
    // with its A0004 tag.
    QCOMPARE(server->lines().value(3), QByteArray("A0004 LIST \"\" \"*\""));
    QVERIFY2(server->failure().isEmpty(), qPrintable(server->failure()));
}

// Each row is the answer to FETCH 1:3 and what the client must report: whether the tagged response
// was OK, which messages came with a body, and the error. A response of OK with a body missing
// still makes fetch() return false.
void TestMailClientFaults::fetchReportsWhatWasNotDelivered_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("commandOk");
    QTest::addColumn<QList<qint64>>("delivered");
    QTest::addColumn<QString>("error");

    QTest::newRow("NO after the first")
        << QByteArray("* 1 FETCH (BODY[] {5}\r\nhello)\r\n$TAG NO [SERVERBUG] message 2 gone\r\n") << false
        << (QList<qint64>() << 1) << "FETCH 1:3 failed: NO [SERVERBUG] message 2 gone";
    QTest::newRow("BAD") << QByteArray("$TAG BAD Invalid messageset\r\n") << false << QList<qint64>()
                         << "FETCH 1:3 failed: BAD Invalid messageset";
    // Message 2 arrives only with FLAGS and no body, so it counts as not delivered, even though
    // the server says OK.
    QTest::newRow("OK with a hole, flags only for 2")
        << QByteArray("* 1 FETCH (BODY[] {1}\r\na)\r\n* 2 FETCH (FLAGS (\\Seen))\r\n"
                      "* 3 FETCH (UID 9 BODY[] {1}\r\nc)\r\n$TAG OK done\r\n")
        << true << (QList<qint64>() << 1 << 3) << "FETCH 1:3: the server did not deliver message 2";
    // Message 1 has a NIL body and counts as missing. Message 7 lies outside 1:3 and is not kept.
    // Message 2 comes as a quoted string with a <0> origin, and message 3 as an empty literal;
    // both count as delivered.
    QTest::newRow("NIL body, out-of-range number")
        << QByteArray("* 1 FETCH (BODY[] NIL)\r\n* 7 FETCH (BODY[] {1}\r\nx)\r\n* 2 FETCH (BODY[]<0> \"b\")\r\n"
                      "* 3 FETCH (BODY[] {0}\r\n)\r\n$TAG OK done\r\n")
        << true << (QList<qint64>() << 2 << 3) << "FETCH 1:3: the server did not deliver message 1";
}

// The answer is followed by one more OK for a second EXAMINE, so the test can check that a failed
// FETCH leaves the session in step with the server.
void TestMailClientFaults::fetchReportsWhatWasNotDelivered()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, commandOk);
    QFETCH(QList<qint64>, delivered);
    QFETCH(QString, error);
    std::unique_ptr<S> server(tlsServer(examined() << S::readLine() << S::send(answer) << S::readLine()
                                                   << S::send("$TAG OK still here\r\n")));
    ImapClient client;
    QVERIFY2(loggedIn(&client, server.get()), qPrintable(client.lastError()));
    QVERIFY2(client.examine("INBOX"), qPrintable(client.lastError()));
    ImapFetchResult result;
    QVERIFY(!client.fetch(1, 3, ImapClient::WholeMessage, &result));
    QCOMPARE(client.lastError(), error);
    QCOMPARE(result.commandOk, commandOk);
    QCOMPARE(result.messages.keys(), delivered);
    QList<qint64> missing;
    // The missing list is the complement of the delivered ones within 1..3. For delivered {1} it
    // is {2, 3}, so result.missing must name every undelivered number in order.
    for (qint64 n = 1; n <= 3; ++n) {
        if (!delivered.contains(n))
            missing << n;
    }
    QCOMPARE(result.missing, missing);
    // The connection stays usable.
    QVERIFY(client.isConnected());
    QVERIFY(client.examine("INBOX"));
    QCOMPARE(server->lines().value(4), QByteArray("A0005 FETCH 1:3 (UID BODY.PEEK[])"));
}

// Each row is the answer to FETCH 1:2, after which the server closes. The rows cover a literal
// shorter than announced, a close after one message, BYE before the close, and a literal count
// that is not a number.
void TestMailClientFaults::fetchSurvivesABrokenConnection_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QList<qint64>>("delivered");
    QTest::addColumn<QString>("error");

    QTest::newRow("literal cut short") << QByteArray("* 1 FETCH (BODY[] {100}\r\nonly a few bytes") << QList<qint64>()
                                       << "FETCH 1:2: connection closed by the server";
    QTest::newRow("dropped after the first") << QByteArray("* 1 FETCH (BODY[] {5}\r\nhello)\r\n")
                                             << (QList<qint64>() << 1) << "FETCH 1:2: connection closed by the server";
    QTest::newRow("BYE then dropped") << QByteArray("* 1 FETCH (BODY[] {5}\r\nhello)\r\n* BYE shutting down\r\n")
                                      << (QList<qint64>() << 1)
                                      << "FETCH 1:2: connection closed by the server (BYE shutting down)";
    // The 'x' in "{5x}" sits at offset 20 of the line, counting the leading '*' as 0.
    QTest::newRow("garbage") << QByteArray("* 1 FETCH (BODY[] {5x}\r\n") << QList<qint64>()
                             << "FETCH 1:2: malformed response from the server: malformed literal at byte 20";
}

// A broken connection fails the FETCH, keeps what came whole, and leaves the client disconnected.
void TestMailClientFaults::fetchSurvivesABrokenConnection()
{
    QFETCH(QByteArray, answer);
    QFETCH(QList<qint64>, delivered);
    QFETCH(QString, error);
    std::unique_ptr<S> server(tlsServer(examined() << S::readLine() << S::send(answer) << S::close()));
    ImapClient client;
    QVERIFY2(loggedIn(&client, server.get()), qPrintable(client.lastError()));
    QVERIFY(client.examine("INBOX"));
    ImapFetchResult result;
    QVERIFY(!client.fetch(1, 2, ImapClient::WholeMessage, &result));
    QCOMPARE(client.lastError(), error);
    QCOMPARE(result.messages.keys(), delivered);
    // firstMissing is 1 when nothing came, and 2 when message 1 came whole before the break.
    QCOMPARE(result.firstMissing(), delivered.isEmpty() ? qint64(1) : qint64(2));
    QVERIFY(!client.isConnected());
    // Once disconnected, a further fetch fails without a server to answer it.
    QVERIFY(!client.fetch(1, 1, ImapClient::WholeMessage, &result));
}

// one(n) builds an answer for message n with UID n and the one-byte body 'a'+n-1, so one(2)
// carries "b". The three FETCHes are tagged A0005 to A0007, which the rows name as $TAG-2, $TAG-1
// and $TAG.
void TestMailClientFaults::fetchesCompleteInAnyOrder_data()
{
    QTest::addColumn<QByteArray>("answers"); // to FETCH 1, 2 and 3, tagged $TAG-2, $TAG-1 and $TAG
    QTest::addColumn<QString>("error");      // of the first FETCH that fails; empty when none

    auto one = [](int n) {
        return "* " + QByteArray::number(n) + " FETCH (UID " + QByteArray::number(n) + " BODY[] {1}\r\n" +
               QByteArray(1, char('a' + n - 1)) + ")\r\n";
    };
    QTest::newRow("the last completed first")
        << one(3) + "$TAG OK\r\n" + one(1) + "$TAG-2 OK\r\n" + one(2) + "$TAG-1 OK\r\n"
        << QString();
    QTest::newRow("interleaved, completed backwards")
        << one(2) + one(3) + one(1) + "$TAG OK\r\n$TAG-1 OK\r\n$TAG-2 OK\r\n"
        << QString();
    // $TAG-1, the second FETCH, completes while only message 1 has come. Message 2's data arrives
    // after that completion, so the second FETCH reports message 2 missing; the other two still
    // succeed.
    QTest::newRow("the second completed before its data came")
        << one(1) + "$TAG-1 OK\r\n" + one(3) + "$TAG-2 OK\r\n" + one(2) + "$TAG OK\r\n"
        << "FETCH 2: the server did not deliver message 2";
    // A0999 matches none of A0005 to A0007, so the first finishFetch fails on it.
    QTest::newRow("a tag never sent") << one(1) + "A0999 OK\r\n"
                                      << "FETCH 1: answer for an unknown tag";
}

// The tag says which command ended (RFC 3501 5.5): answers and completions
// of pipelined FETCHes are kept for their commands whatever the order.
void TestMailClientFaults::fetchesCompleteInAnyOrder()
{
    QFETCH(QByteArray, answers);
    QFETCH(QString, error);
    // The server reads all three FETCH lines before it sends anything, so the three beginFetch
    // calls must go out before any finishFetch.
    std::unique_ptr<S> server(
        tlsServer(examined() << S::readLine() << S::readLine() << S::readLine() << S::send(answers) << S::drain()));
    ImapClient client;
    QVERIFY2(loggedIn(&client, server.get()), qPrintable(client.lastError()));
    QVERIFY(client.examine("INBOX"));
    for (qint64 n = 1; n <= 3; ++n)
        QVERIFY(client.beginFetch(n, 1, ImapClient::WholeMessage));
    QStringList errors;
    QMap<qint64, QByteArray> got;
    for (qint64 n = 1; n <= 3; ++n) {
        ImapFetchResult result;
        if (!client.finishFetch(&result))
            errors << client.lastError();
        for (auto it = result.messages.constBegin(); it != result.messages.constEnd(); ++it)
            got.insert(it.key(), it.value());
        // Each finished FETCH holds at most its own message, however the answers were interleaved.
        QVERIFY(result.messages.isEmpty() || result.messages.keys() == QList<qint64>() << n);
    }
    client.disconnect();
    QCOMPARE(errors.value(0), error);
    if (error.isEmpty()) {
        // QMap orders by message number, so the bodies read a, b, c only if each reached the right
        // number.
        QCOMPARE(got.values(), QList<QByteArray>() << "a"
                                                   << "b"
                                                   << "c");
    }
}

// STATUSes sent together, and an EXAMINE with its SEARCH, answered side by
// side and completed backwards.
void TestMailClientFaults::statusAndSearchCompleteInAnyOrder()
{
    // Three STATUS lines (A0004 to A0006) are read before any answer. Each mailbox's figures come
    // under its own name, with completions in the order b, c, a. EXAMINE and SEARCH (A0007, A0008)
    // are then answered with the ESEARCH result and its completion before the EXAMINE's.
    std::unique_ptr<S> server(tlsServer(imapTls("IMAP4rev1 ESEARCH")
                                        << S::readLine() << S::send("$TAG OK logged in\r\n") << S::readLine()
                                        << S::readLine() << S::readLine()
                                        << S::send("* STATUS b (MESSAGES 2 UIDNEXT 3 UIDVALIDITY 8)\r\n$TAG-1 OK\r\n"
                                                   "* STATUS c (MESSAGES 3 UIDNEXT 4 UIDVALIDITY 9)\r\n$TAG OK\r\n"
                                                   "* STATUS a (MESSAGES 1 UIDNEXT 2 UIDVALIDITY 7)\r\n$TAG-2 OK\r\n")
                                        << S::readLine() << S::readLine()
                                        << S::send("* ESEARCH (TAG \"$TAG\") MIN 2\r\n$TAG OK\r\n* 3 EXISTS\r\n"
                                                   "* OK [UIDVALIDITY 9] ok\r\n* OK [UIDNEXT 4] ok\r\n"
                                                   "$TAG-1 OK [READ-ONLY] done\r\n")
                                        << S::drain()));
    ImapClient client;
    QVERIFY2(loggedIn(&client, server.get()), qPrintable(client.lastError()));
    ImapMailbox a, b, c;
    a.rawName = "a";
    b.rawName = "b";
    c.rawName = "c";
    // statusOf fills each mailbox by matching the name in the STATUS answer, not by the order of
    // answers.
    QVERIFY2(client.statusOf(QVector<ImapMailbox *>() << &a << &b << &c), qPrintable(client.lastError()));
    QCOMPARE(QList<qint64>() << a.messages << b.messages << c.messages, QList<qint64>() << 1 << 2 << 3);
    QCOMPARE(QList<qint64>() << a.uidValidity << b.uidValidity << c.uidValidity, QList<qint64>() << 7 << 8 << 9);
    qint64 exists = 0;
    ImapSearchResult search;
    // The 3 is the lowest UID to search from. With ESEARCH offered, the client asks only for
    // RETURN (MIN), so "MIN 2" gives search.first = 2.
    QVERIFY2(client.examine("c", &exists, 3, &search), qPrintable(client.lastError()));
    QCOMPARE(exists, qint64(3));
    QCOMPARE(client.uidNext(), qint64(4));
    QVERIFY(search.completed && search.sound);
    QCOMPARE(search.first, qint64(2));
    client.disconnect();
    QCOMPARE(server->lines().mid(6), QList<QByteArray>() << "A0007 EXAMINE \"c\""
                                                         << "A0008 SEARCH RETURN (MIN) UID 3:4294967295");
    QVERIFY2(server->failure().isEmpty(), qPrintable(server->failure()));
}

// The next mailbox's EXAMINE, its search and a FETCH go out behind the last
// one's FETCH, all before an answer: the FETCH answers go to the FETCH of
// their mailbox, and each mailbox keeps its own figures (an EXPUNGE of the
// first renumbers it alone).
void TestMailClientFaults::examinesBehindFetches()
{
    // one(n, c) builds a FETCH answer for message n with UID n and the one-byte body c.
    auto one = [](int n, char c) {
        return "* " + QByteArray::number(n) + " FETCH (UID " + QByteArray::number(n) + " BODY[] {1}\r\n" +
               QByteArray(1, c) + ")\r\n";
    };
    // The four read lines are FETCH 1:2 on INBOX, EXAMINE Other, its SEARCH and FETCH 1 on Other.
    // The EXPUNGE arrives before the first FETCH's completion, so it belongs to INBOX. EXISTS,
    // UIDVALIDITY and UIDNEXT come before the EXAMINE's completion, so they belong to Other.
    std::unique_ptr<S> server(tlsServer(examined() << S::readLine() << S::readLine() << S::readLine() << S::readLine()
                                                   << S::send(one(1, 'a') + one(2, 'b') +
                                                              "* 1 EXPUNGE\r\n$TAG-3 OK\r\n"
                                                              "* 5 EXISTS\r\n* OK [UIDVALIDITY 9] ok\r\n"
                                                              "* OK [UIDNEXT 6] ok\r\n$TAG-2 OK [READ-ONLY] done\r\n"
                                                              "* SEARCH 4 5\r\n$TAG-1 OK\r\n" +
                                                              one(1, 'z') + "$TAG OK\r\n")
                                                   << S::drain()));
    ImapClient client;
    QVERIFY2(loggedIn(&client, server.get()), qPrintable(client.lastError()));
    QVERIFY(client.examine("INBOX"));
    // selection() is the number of the mailbox now open. Each begun EXAMINE gets its own, and the
    // figures below are read by it.
    const int inbox = client.selection();
    QByteArray first;
    QByteArray second;
    QVERIFY(client.beginFetch(1, 2, ImapClient::WholeMessage, &first));
    // The 4 is the lowest UID to search. Without ESEARCH the search goes out as plain SEARCH UID
    // 4:4294967295.
    const int other = client.beginExamine("Other", 4);
    QVERIFY(other > inbox);
    QVERIFY(client.beginFetch(1, 1, ImapClient::WholeMessage, &second));

    ImapFetchResult result;
    QVERIFY2(client.finishFetch(first, &result), qPrintable(client.lastError()));
    QCOMPARE(result.messages, (QMap<qint64, QByteArray>{{1, "a"}, {2, "b"}}));
    // The one EXPUNGE renumbers INBOX, taking its count from 3 to 2, and leaves Other untouched.
    QCOMPARE(client.renumberings(inbox), qint64(1));
    QCOMPARE(client.exists(inbox), qint64(2));
    qint64 exists = 0;
    ImapSearchResult search;
    // Other's figures come from the answers before A0006's completion: 5 EXISTS, UIDVALIDITY 9 and
    // UIDNEXT 6. "* SEARCH 4 5" gives first = 4.
    QVERIFY2(client.finishExamine(other, &exists, &search), qPrintable(client.lastError()));
    QCOMPARE(exists, qint64(5));
    QCOMPARE(client.uidValidity(other), qint64(9));
    QCOMPARE(client.uidNext(other), qint64(6));
    QCOMPARE(client.renumberings(other), qint64(0));
    QVERIFY(search.completed && search.sound);
    QCOMPARE(search.first, qint64(4));
    QVERIFY2(client.finishFetch(second, &result), qPrintable(client.lastError()));
    QCOMPARE(result.messages, (QMap<qint64, QByteArray>{{1, "z"}}));
    client.disconnect();
    QCOMPARE(server->lines().mid(4), QList<QByteArray>() << "A0005 FETCH 1:2 (UID BODY.PEEK[])"
                                                         << "A0006 EXAMINE \"Other\""
                                                         << "A0007 SEARCH UID 4:4294967295"
                                                         << "A0008 FETCH 1 (UID BODY.PEEK[])");
    QVERIFY2(server->failure().isEmpty(), qPrintable(server->failure()));
}

// A server that runs pipelined commands side by side (Dovecot) may send
// their completions only once all are done: a search's result and the
// messages of a FETCH are taken as soon as they are in, and their
// completions, whenever they come, close them. The server here answers
// nothing more until the client sends its next command.
void TestMailClientFaults::answersTakenBeforeTheirCompletions()
{
    auto one = [](int n) {
        return "* " + QByteArray::number(n) + " FETCH (UID " + QByteArray::number(n) + " BODY[] {1}\r\n" +
               QByteArray(1, char('a' + n - 1)) + ")\r\n";
    };
    // EXAMINE (A0004) and SEARCH (A0005) are read together. The EXAMINE completes, but the SEARCH
    // result arrives without its completion. The FETCH of 2:3 (A0006) gets its messages with no
    // completion, and all three completions come only after FETCH 1 (A0007). LOGOUT's OK follows
    // BYE.
    std::unique_ptr<S> server(
        tlsServer(imapTls() << S::readLine() << S::send("$TAG OK logged in\r\n") << S::readLine() << S::readLine()
                            << S::send("* 3 EXISTS\r\n$TAG-1 OK [READ-ONLY] done\r\n* SEARCH 2 3\r\n")
                            << S::readLine()
                            // Message 3's UID in an answer of its own, after its body.
                            << S::send(one(2) + "* 3 FETCH (BODY[] {1}\r\nc)\r\n* 3 FETCH (UID 3)\r\n") << S::readLine()
                            << S::send(one(1) + "$TAG-2 OK\r\n$TAG-1 OK\r\n$TAG OK\r\n") << S::readLine()
                            << S::send("* BYE bye\r\n$TAG OK\r\n") << S::drain()));
    ImapClient client;
    QVERIFY2(loggedIn(&client, server.get()), qPrintable(client.lastError()));
    // The 2 is the lowest UID to search. finishExamine must return with the SEARCH result in hand
    // while that command is still open, since the server sends nothing more until the next
    // command.
    const int inbox = client.beginExamine("INBOX", 2);
    qint64 exists = 0;
    ImapSearchResult search;
    QVERIFY2(client.finishExamine(inbox, &exists, &search), qPrintable(client.lastError()));
    QVERIFY(search.completed);
    QCOMPARE(search.first, qint64(2));
    QByteArray tag;
    ImapFetchResult result;
    QVERIFY(client.beginFetch(2, 2, ImapClient::WholeMessage, &tag));
    // takeFetch returns once every asked message is in. Here message 3's body and UID come in two
    // separate answers and are joined into one entry. Waiting for the completion would wait
    // forever, since it comes only after the next FETCH.
    QVERIFY2(client.takeFetch(tag, &result), qPrintable(client.lastError()));
    QCOMPARE(result.messages, (QMap<qint64, QByteArray>{{2, "b"}, {3, "c"}}));
    QCOMPARE(result.uids, (QMap<qint64, qint64>{{2, 2}, {3, 3}}));
    // Sent while A0005 and A0006 are still open, so three commands are outstanding when the
    // completions finally arrive.
    QVERIFY(client.beginFetch(1, 1, ImapClient::WholeMessage, &tag));
    QVERIFY2(client.takeFetch(tag, &result), qPrintable(client.lastError()));
    QCOMPARE(result.messages, (QMap<qint64, QByteArray>{{1, "a"}}));
    // The completions still on their way are read before LOGOUT's.
    QVERIFY2(client.logout(), qPrintable(client.lastError()));
    QVERIFY2(server->failure().isEmpty(), qPrintable(server->failure()));
}

// The rows cover a size below ImapClient::literalInPlace, exactly that size, and 3 MB plus 7
// bytes, so both ways of taking a literal are checked.
void TestMailClientFaults::largeLiteralsComeWhole_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("small: copied") << 1000;
    QTest::newRow("at the size moved out of the buffer") << int(ImapClient::literalInPlace);
    QTest::newRow("3 MB") << 3 * 1024 * 1024 + 7;
}

// Long literals are moved out of the read buffer, not copied: every byte
// comes as sent, with two of them in one response and the next answer in
// the same read behind them.
void TestMailClientFaults::largeLiteralsComeWhole()
{
    QFETCH(int, size);
    // Byte i is (i*7+seed) % 251, so the pattern repeats every 251 bytes, and seeds 1 and 2 differ
    // at every offset. A literal placed in the wrong message or shifted by a byte therefore fails
    // the comparison.
    auto bytes = [size](int seed) {
        QByteArray b(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            b[i] = char((i * 7 + seed) % 251);
        return b;
    };
    const QByteArray one = bytes(1);
    const QByteArray two = bytes(2);
    const QByteArray length = "{" + QByteArray::number(size) + "}\r\n";
    // Message 2 carries two literals, BODY[HEADER] and BODY[], both `two`. Behind FETCH 1:2's
    // completion ($TAG-1), FETCH 3's answer and completion come in the same send.
    const QByteArray answers = "* 1 FETCH (UID 1 BODY[] " + length + one + ")\r\n* 2 FETCH (UID 2 BODY[HEADER] " +
                               length + two + " BODY[] " + length + two + ")\r\n$TAG-1 OK\r\n" +
                               "* 3 FETCH (UID 3 BODY[] {1}\r\nq)\r\n$TAG OK\r\n";
    std::unique_ptr<S> server(
        tlsServer(examined() << S::readLine() << S::readLine() << S::send(answers) << S::drain()));
    ImapClient client;
    QVERIFY2(loggedIn(&client, server.get()), qPrintable(client.lastError()));
    QVERIFY(client.examine("INBOX"));
    QByteArray first;
    QByteArray second;
    // The server reads both FETCH lines before it sends, so both are begun before either is
    // finished.
    QVERIFY(client.beginFetch(1, 2, ImapClient::WholeMessage, &first));
    QVERIFY(client.beginFetch(3, 1, ImapClient::WholeMessage, &second));
    ImapFetchResult result;
    QVERIFY2(client.finishFetch(first, &result), qPrintable(client.lastError()));
    QCOMPARE(result.messages.size(), 2);
    QVERIFY(result.messages.value(1) == one);
    QVERIFY(result.messages.value(2) == two);
    QVERIFY2(client.finishFetch(second, &result), qPrintable(client.lastError()));
    QCOMPARE(result.messages, (QMap<qint64, QByteArray>{{3, "q"}}));
    client.disconnect();
    QVERIFY2(server->failure().isEmpty(), qPrintable(server->failure()));
}

// Each row is a script that ends in a trickle while the client waits for a message, and the error
// the client must give. 4096 bytes a second is the default floor named in the error.
void TestMailClientFaults::slowServerEndsTheSession_data()
{
    QTest::addColumn<bool>("pop");
    QTest::addColumn<QList<S::Step>>("script");
    QTest::addColumn<QString>("error");

    // "Subject: slow" plus two CRLFs is 17 bytes, and with 400 x and a CRLF the message is 419
    // bytes. At one byte every 50 ms it would take about 21 s to arrive, well past the 2 s grace.
    const QByteArray message = "Subject: slow\r\n\r\n" + QByteArray(400, 'x') + "\r\n";
    // A byte every 50 ms, far below the floor: no single wait times out.
    // The grace, shortened to 2 s, still lets a loaded machine answer the
    // commands before.
    QTest::newRow("IMAP FETCH") << false
                                << (examined() << S::readLine()
                                               << S::trickle("* 1 FETCH (UID 1 BODY[] {" +
                                                                 QByteArray::number(message.size()) + "}\r\n" + message,
                                                             50))
                                << "FETCH 1: the server sends too slowly (below 4096 bytes a second)";
    // popTls offers neither TOP nor PIPELINING here, so USER, PASS, UIDL and LIST are answered one
    // by one, and the message is asked for with RETR.
    QTest::newRow("POP3 RETR") << true
                               << (popTls() << S::readLine() << S::send("+OK\r\n") << S::readLine()
                                            << S::send("+OK\r\n") << S::readLine() << S::send("+OK\r\n1 u1\r\n.\r\n")
                                            << S::readLine() << S::send("+OK\r\n1 420\r\n.\r\n") << S::readLine()
                                            << S::trickle("+OK\r\n" + message + ".\r\n", 50))
                               << "RETR 1: the server sends too slowly (below 4096 bytes a second)";
}

// A server that trickles ends the session once the grace is used up, not
// at the end of each read time-out.
void TestMailClientFaults::slowServerEndsTheSession()
{
    QFETCH(bool, pop);
    QFETCH(QList<S::Step>, script);
    QFETCH(QString, error);
    // The grace is cut to 2000 ms while the floor keeps its default rate, so the test ends in
    // seconds rather than waiting out the default grace.
    MailSocket::setProgressFloor(MailSocket::defaultFloorBytesPerSecond, 2000); // cleanup() restores it
    std::unique_ptr<S> server(tlsServer(script));
    QByteArray message;
    if (pop) {
        Pop3Client client;
        Pop3List listing;
        QVERIFY2(popListing(&client, server.get(), &listing), qPrintable(client.lastError()));
        QCOMPARE(listing.size(), 1);
        QVERIFY(!client.retrieve(listing.at(0), &message));
        QCOMPARE(client.lastError(), error);
        QVERIFY(!client.isConnected());
    } else {
        ImapClient client;
        QVERIFY2(loggedIn(&client, server.get()), qPrintable(client.lastError()));
        QVERIFY(client.examine("INBOX"));
        ImapFetchResult result;
        QVERIFY(!client.fetch(1, 1, ImapClient::WholeMessage, &result));
        QCOMPARE(client.lastError(), error);
        QVERIFY(!client.isConnected());
    }
    QVERIFY2(server->failure().isEmpty(), qPrintable(server->failure()));
}

// The server sends a CAPABILITY in the same plain-text write as the STARTTLS OK. The client must
// discard bytes that came before the handshake and take capabilities only from inside TLS.
void TestMailClientFaults::dropsBytesSentWithStartTlsOk()
{
    S server(QList<S::Step>() << S::send("* OK [CAPABILITY IMAP4rev1 STARTTLS] plain\r\n") << S::readLine()
                              << S::send("$TAG OK begin TLS\r\n* CAPABILITY IMAP4rev1 X-INJECTED\r\n") << S::startTls()
                              << S::readLine() << S::send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n$TAG OK\r\n")
                              << S::readLine() << S::send("$TAG OK logged in\r\n") << S::drain(),
             testServerCertificate(certs.path()), testServerKey(certs.path()));
    ImapClient client;
    QVERIFY2(loggedIn(&client, &server), qPrintable(client.lastError()));
    QVERIFY(client.isEncrypted());
    QVERIFY(client.hasCapability("AUTH=PLAIN"));
    // X-INJECTED arrived before TLS, so it is not a capability. AUTH=PLAIN came inside TLS, so it
    // is.
    QVERIFY(!client.hasCapability("X-INJECTED"));
    client.disconnect();
    QCOMPARE(server.lines(), QList<QByteArray>() << "A0001 STARTTLS"
                                                 << "A0002 CAPABILITY"
                                                 << "A0003 LOGIN \"user\" \"pw\"");
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
}

// A client that does not trust the server's certificate must fail the connection and send nothing
// after STARTTLS, not even when login() is called afterwards.
void TestMailClientFaults::failedHandshakeSendsNoPassword()
{
    S server(QList<S::Step>() << S::send("* OK [CAPABILITY IMAP4rev1 STARTTLS] plain\r\n") << S::readLine()
                              << S::send("$TAG OK begin TLS\r\n") << S::startTls() << S::drain(),
             testServerCertificate(certs.path()), testServerKey(certs.path()));
    ImapClient client; // does not trust the test CA
    QVERIFY(!client.connectToHost("127.0.0.1", server.port()));
    QVERIFY2(client.lastError().contains("certificate"), qPrintable(client.lastError()));
    QVERIFY(!client.login("user", "topsecret"));
    const QByteArray sent = server.received();
    // received() holds the raw bytes the client sent. Only STARTTLS went out in clear, and no
    // LOGIN line or password follows it.
    QVERIFY(sent.startsWith("A0001 STARTTLS\r\n"));
    QVERIFY(!sent.contains("LOGIN"));
    QVERIFY(!sent.contains("topsecret"));
}

// LOGINDISABLED in the capabilities sent inside TLS must stop LOGIN before it is sent, with the
// reason in the error.
void TestMailClientFaults::honoursLoginDisabled()
{
    std::unique_ptr<S> server(tlsServer(imapTls("IMAP4rev1 LOGINDISABLED") << S::drain()));
    ImapClient client;
    client.setTrustedCas({testCaCertificate(certs.path())});
    QVERIFY2(client.connectToHost("127.0.0.1", server->port()), qPrintable(client.lastError()));
    QVERIFY(!client.login("user", "topsecret"));
    QVERIFY2(client.lastError().contains("LOGINDISABLED"), qPrintable(client.lastError()));
    client.disconnect();
    // Only STARTTLS and CAPABILITY reached the server, so the refusal came from the client itself.
    QCOMPARE(server->received(), QByteArray("A0001 STARTTLS\r\nA0002 CAPABILITY\r\n"));
}

// The password "päss wörd" is 11 bytes in UTF-8, since ä and ö take two bytes each. The server
// asks for the literal with "+ go on" and then echoes the password back in its NO.
void TestMailClientFaults::keepsThePasswordOutOfErrors()
{
    std::unique_ptr<S> server(tlsServer(imapTls() << S::readLine() << S::send("+ go on\r\n") << S::readLine()
                                                  << S::send("A0003 NO wrong password p\xc3\xa4ss w\xc3\xb6rd\r\n")
                                                  << S::drain()));
    ImapClient client;
    // The echoed password, space included, must appear as *** in lastError, and the rest of the
    // server's text must be kept.
    QVERIFY(!loggedIn(&client, server.get(), QStringLiteral("p\u00e4ss w\u00f6rd")));
    QCOMPARE(client.lastError(),
             QStringLiteral("IMAP server 127.0.0.1:%1 refused the user name or password: NO wrong password ***")
                 .arg(server->port()));
    client.disconnect();
    // 8-bit bytes go out as a literal.
    QCOMPARE(server->lines().mid(2), QList<QByteArray>() << "A0003 LOGIN \"user\" {11}"
                                                         << "p\xc3\xa4ss w\xc3\xb6rd");
}

// The server reads the FETCH and then answers nothing. With a read timeout of 1 s, the client must
// give up, say how long it waited, and drop the connection.
void TestMailClientFaults::timesOutOnASilentServer()
{
    std::unique_ptr<S> server(tlsServer(examined() << S::readLine() << S::drain()));
    ImapClient client;
    client.setReadTimeout(1);
    QVERIFY(loggedIn(&client, server.get()));
    QVERIFY(client.examine("INBOX"));
    ImapFetchResult result;
    QVERIFY(!client.fetch(1, 1, ImapClient::HeaderOnly, &result));
    QCOMPARE(client.lastError(), QStringLiteral("FETCH 1: no answer from the server within 1 s"));
    QVERIFY(!client.isConnected());
}

// A run's stop, raised from another thread, ends a wait on a server that
// sends nothing long before the read time-out would.
void TestMailClientFaults::stopEndsAWaitOnASilentServer()
{
    std::unique_ptr<S> server(tlsServer(examined() << S::readLine() << S::drain()));
    QAtomicInt stop;
    ImapClient client;
    // The client checks the flag while it waits. The stopper thread raises it with a release
    // store, so the client sees it without further locking.
    client.setAbortFlag(&stop);
    QVERIFY(loggedIn(&client, server.get()));
    QVERIFY(client.examine("INBOX"));
    // After 300 ms the stopper thread raises the flag while the main thread is blocked in fetch().
    std::thread stopper([&stop] {
        QThread::msleep(300);
        stop.storeRelease(1);
    });
    QElapsedTimer clock;
    clock.start();
    ImapFetchResult result;
    const bool fetched = client.fetch(1, 1, ImapClient::WholeMessage, &result);
    const qint64 ms = clock.elapsed();
    // The join comes before the checks, because a failing QVERIFY returns early, and destroying a
    // joinable std::thread calls std::terminate.
    stopper.join();
    QVERIFY(!fetched);
    // Returning well under 2 s shows the stop ended the wait, not a timeout.
    QVERIFY2(ms < 2000, qPrintable(QString::number(ms)));
    QCOMPARE(client.lastError(), QStringLiteral("FETCH 1: stopped: the run was asked to stop"));
    QVERIFY(!client.isConnected());
}

// Each row puts CR, LF or NUL in the user name or password. The first would otherwise put DELE 1
// on the wire as a second command.
void TestMailClientFaults::popRefusesLineBreaksInCredentials_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("CRLF in password") << "user"
                                      << "pw\r\nDELE 1";
    QTest::newRow("LF in password") << "user"
                                    << "pw\nx";
    QTest::newRow("CR in login") << "us\rer"
                                 << "pw";
    QTest::newRow("NUL in password") << "user" << QString("pw") + QChar(0) + "x";
}

// The client must refuse such credentials before sending anything. Only the three TLS-setup lines
// reach the server, with no USER and no PASS.
void TestMailClientFaults::popRefusesLineBreaksInCredentials()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    std::unique_ptr<S> server(tlsServer(popTls() << S::drain()));
    Pop3Client client;
    client.setTrustedCas({testCaCertificate(certs.path())});
    QVERIFY2(client.connectToHost("127.0.0.1", server->port()), qPrintable(client.lastError()));
    QVERIFY(!client.login(user, password));
    QVERIFY(client.lastError().contains("line break or NUL"));
    client.disconnect();
    QCOMPARE(server->received(), QByteArray("CAPA\r\nSTLS\r\nCAPA\r\n"));
}

void TestMailClientFaults::popReadsUnorderedUidlsAndDotStuffing()
{
    // UIDL lists 2 before 1. RETR 2's answer has dot-stuffed lines and text after +OK. TOP is
    // refused, so the server then reads RETR 1. The server answers QUIT and closes.
    std::unique_ptr<S> server(tlsServer(
        popTls() << S::readLine() << S::send("+OK\r\n") << S::readLine() << S::send("+OK\r\n") << S::readLine()
                 << S::send("+OK\r\n2 bbb\r\n1 aaa\r\n.\r\n") << S::readLine()
                 << S::send("+OK\r\n1 25\r\n2 20\r\n.\r\n") << S::readLine()
                 << S::send("+OK 20 octets\r\nSubject: x\r\n\r\n..\r\n...a\r\n.\r\n") << S::readLine()
                 << S::send("-ERR no TOP here\r\n") << S::readLine() << S::send("+OK\r\nSubject: y\r\n\r\nb\r\n.\r\n")
                 << S::readLine() << S::send("+OK bye\r\n") << S::close()));
    Pop3Client client;
    client.setTrustedCas({testCaCertificate(certs.path())});
    QVERIFY2(client.connectToHost("127.0.0.1", server->port()), qPrintable(client.lastError()));
    QVERIFY(client.isEncrypted());
    // popTls offers no PIPELINING here, so each command is answered before the next. A password
    // with a space goes out as it is after PASS.
    QVERIFY2(client.login("user", "pass word"), qPrintable(client.lastError()));
    Pop3List listing;
    QVERIFY(client.listMessages(&listing));
    QCOMPARE(listing.size(), 2);
    // The list is ordered by message number, not by the order of the UIDL answer, so "aaa" is
    // first.
    QCOMPARE(listing.at(0).uidlBytes(), QByteArray("aaa"));
    QCOMPARE(listing.at(0).size, qint64(25));
    QCOMPARE(listing.at(1).uidlBytes(), QByteArray("bbb"));
    QCOMPARE(listing.at(1).number, qint64(2));
    QByteArray message;
    QVERIFY2(client.retrieve(listing.at(1), &message), qPrintable(client.lastError()));
    // The X-UIDL header is put before the message. The ".." line becomes "." and "...a" becomes
    // "..a", and the terminating dot is not part of the message.
    QCOMPARE(message, QByteArray("X-UIDL: bbb\r\nSubject: x\r\n\r\n.\r\n..a\r\n"));
    // The list, whose text its UIDLs are, may go while a request is open.
    QVERIFY2(client.requestHeader(listing.at(0)), qPrintable(client.lastError()));
    listing.clear();
    QVERIFY2(client.takeMessage(&message), qPrintable(client.lastError()));
    // TOP 1 0 was refused, so the header request is served by RETR 1 and the whole message comes
    // back.
    QCOMPARE(message, QByteArray("X-UIDL: aaa\r\nSubject: y\r\n\r\nb\r\n"));
    QVERIFY(client.quit());
    QCOMPARE(server->lines(), QList<QByteArray>() << "CAPA"
                                                  << "STLS"
                                                  << "CAPA"
                                                  << "USER user"
                                                  << "PASS pass word"
                                                  << "UIDL"
                                                  << "LIST"
                                                  << "RETR 2"
                                                  << "TOP 1 0"
                                                  << "RETR 1"
                                                  << "QUIT");
}

void TestMailClientFaults::popListsMessagesByNumber_data()
{
    QTest::addColumn<QByteArray>("uidlAnswer");
    QTest::addColumn<QByteArray>("listAnswer");
    QTest::addColumn<QString>("error"); // of listMessages; empty when it lists
    QTest::addColumn<QList<QByteArray>>("uidls");
    QTest::addColumn<QList<qint64>>("sizes");

    // Each row pairs a UIDL answer with a LIST answer that both arrive in one send. Sizes that
    // LIST does not give come out as -1. A refused or inconsistent UIDL fails listMessages, but a
    // refused or unreadable LIST does not.
    const QByteArray sizes = "+OK\r\n1 100\r\n2 200\r\n3 300\r\n.\r\n";
    // How each line is read is the list's own (tst_pop3list); here what
    // the client does with a list refused or unreadable.
    QTest::newRow("a number listed twice") << QByteArray("+OK\r\n1 AAA\r\n2 BBB\r\n2 CCC\r\n.\r\n") << sizes
                                           << "UIDL: message 2 listed twice" << QList<QByteArray>() << QList<qint64>();
    QTest::newRow("UIDL refused, LIST on its way")
        << QByteArray("-ERR no UIDL here\r\n") << sizes << "UIDL failed: -ERR no UIDL here" << QList<QByteArray>()
        << QList<qint64>();
    // LIST is refused, but the UIDLs stand: both messages are listed with size -1.
    QTest::newRow("LIST refused") << QByteArray("+OK\r\n2 BBB\r\n1 AAA\r\n.\r\n") << QByteArray("-ERR later\r\n")
                                  << QString() << QList<QByteArray>{"AAA", "BBB"} << QList<qint64>{-1, -1};
    // "2 lots" is no number, so only message 2 loses its size.
    QTest::newRow("a LIST line unreadable")
        << QByteArray("+OK\r\n1 AAA\r\n2 BBB\r\n.\r\n") << QByteArray("+OK\r\n1 100\r\n2 lots\r\n.\r\n") << QString()
        << QList<QByteArray>{"AAA", "BBB"} << QList<qint64>{100, -1};
}

// UIDL and LIST go out together; what they say is taken as it stands or
// not at all, and the session stays in step with the server either way.
void TestMailClientFaults::popListsMessagesByNumber()
{
    QFETCH(QByteArray, uidlAnswer);
    QFETCH(QByteArray, listAnswer);
    QFETCH(QString, error);
    QFETCH(QList<QByteArray>, uidls);
    QFETCH(QList<qint64>, sizes);
    // PIPELINING is offered, and the server reads UIDL and LIST before it answers, so both must go
    // out together. After the listing, the server expects QUIT and answers it.
    std::unique_ptr<S> server(tlsServer(popTls("UIDL\r\nPIPELINING\r\n")
                                        << S::readLine() << S::send("+OK\r\n") << S::readLine() << S::send("+OK\r\n")
                                        << S::readLine() << S::readLine() << S::send(uidlAnswer + listAnswer)
                                        << S::readLine() << S::send("+OK bye\r\n") << S::close()));
    Pop3Client client;
    client.setTrustedCas({testCaCertificate(certs.path())});
    QVERIFY2(client.connectToHost("127.0.0.1", server->port()), qPrintable(client.lastError()));
    QVERIFY2(client.login("user", "pw"), qPrintable(client.lastError()));
    Pop3List listing;
    // listMessages succeeds exactly when the row expects no error. Either way the LIST answer is
    // still read, so QUIT gets "+OK bye" and not LIST's leftovers.
    QCOMPARE(client.listMessages(&listing), error.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(client.lastError(), error);
    QList<QByteArray> listedUidls;
    QList<qint64> listedSizes;
    for (int i = 0; i < listing.size(); ++i) {
        QCOMPARE(listing.at(i).number, qint64(i + 1));
        listedUidls << listing.at(i).uidlBytes();
        listedSizes << listing.at(i).size;
    }
    QCOMPARE(listedUidls, uidls);
    QCOMPARE(listedSizes, sizes);
    QVERIFY(client.quit());
    QVERIFY2(server->failure().isEmpty(), qPrintable(server->failure()));
    QCOMPARE(server->lines().mid(5), (QList<QByteArray>() << "UIDL"
                                                          << "LIST"
                                                          << "QUIT"));
}

// The rows are the capabilities offered, the message sizes, the sizes LIST claims, and how many
// commands the server finds unanswered at its two quiet steps.
void TestMailClientFaults::popPipelinesByBytes_data()
{
    QTest::addColumn<QByteArray>("capabilities");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QList<qint64>>("listed"); // what LIST says where not -1; else the size
    // Commands the server holds unanswered: once the client is first
    // waiting, and again once it has taken the first answer.
    QTest::addColumn<QList<int>>("inFlight");
    const QByteArray pipelining = "UIDL\r\nTOP\r\nPIPELINING\r\n";
    const int mb = 1024 * 1024;
    // On loopback the link's round trip is far too short for the window to
    // grow past its least. Two of these fit it, three do not.
    const int part = int(LinkWindow::minBytes * 3 / 8);
    const int first = Pop3Client::firstRequestsInFlight;
    // 300 messages of 2000 bytes each: firstRequestsInFlight go out at first, and each message
    // taken lets one more go.
    QTest::newRow("small messages: a first lot, one more with each answer")
        << pipelining << QVector<int>(300, 2000).toList() << QList<qint64>() << QList<int>{first, first + 1};
    // Each part is three eighths of minBytes. Two together take six eighths, but a third would
    // make nine eighths, so only two are ever in flight.
    QTest::newRow("large messages: bound by bytes")
        << pipelining << QList<int>{part, part, part, part} << QList<qint64>() << QList<int>{2, 2};
    // The first message, 1 MB past minBytes, goes out alone. Once it is taken, the two small ones
    // fit together.
    QTest::newRow("a larger message goes alone")
        << pipelining << QList<int>{int(LinkWindow::minBytes) + mb, 2000, 2000} << QList<qint64>() << QList<int>{1, 2};
    QTest::newRow("no PIPELINING: one at a time")
        << QByteArray("UIDL\r\nTOP\r\n") << QList<int>{2000, 2000, 2000} << QList<qint64>() << QList<int>{1, 1};
    // Each answer far beyond its size: the first lot is all there is.
    QTest::newRow("sizes listed as a byte: no more than the first lot")
        << pipelining << QVector<int>(first + 30, 20000).toList() << QVector<qint64>(first + 30, 1).toList()
        << QList<int>{first, first};
    // No answer is that long: each goes alone, TOP as its size is known,
    // then RETR as TOP gave less.
    QTest::newRow("sizes of 19 and 18 digits: each alone")
        << pipelining << QList<int>{2000, 2000, 2000}
        << QList<qint64>{-1, std::numeric_limits<qint64>::max(), Q_INT64_C(999999999999999999)} << QList<int>{1, 1};
}

// The server never waits for the next TOP on a slow link, and the answers
// not yet taken stay within the client's bound.
void TestMailClientFaults::popPipelinesByBytes()
{
    // Each message starts with a Subject line, adds 80-byte lines while they fit, and pads with
    // 'y' to the exact size. For 2000 bytes: 22 bytes of header, 24 lines to reach 1942, 56 y and
    // a CRLF.
    QFETCH(QByteArray, capabilities);
    QFETCH(QList<int>, sizes);
    QFETCH(QList<qint64>, listed);
    QFETCH(QList<int>, inFlight);
    QList<QByteArray> messages;
    QByteArray uidlList;
    QByteArray sizeList;
    for (int i = 0; i < sizes.size(); ++i) {
        QByteArray m = "Subject: message " + QByteArray::number(i + 1) + "\r\n\r\n";
        const QByteArray line = QByteArray(78, 'x') + "\r\n";
        while (m.size() + line.size() <= sizes.at(i))
            m += line;
        m += QByteArray(sizes.at(i) - m.size() - 2, 'y') + "\r\n";
        messages << m;
        uidlList += QByteArray::number(i + 1) + " u" + QByteArray::number(i + 1) + "\r\n";
        sizeList += QByteArray::number(i + 1) + ' ' +
                    QByteArray::number(listed.value(i, -1) < 0 ? m.size() : listed.at(i)) + "\r\n";
    }
    // A size no TOP answer reaches brings RETR behind it.
    auto retr = [&](int i) { return listed.value(i, -1) > messages.at(i).size(); };
    // The listing uses the row's capabilities. The first quiet step comes after LIST's answer,
    // where the server notes how many requests are waiting.
    QList<S::Step> script = popTls(capabilities);
    script << S::readLine() << S::send("+OK\r\n") << S::readLine() << S::send("+OK\r\n") << S::readLine()
           << S::send("+OK\r\n" + uidlList + ".\r\n") << S::readLine() << S::send("+OK\r\n" + sizeList + ".\r\n")
           << S::quiet(inFlight.at(0));
    for (int i = 0; i < messages.size(); ++i) {
        // The second quiet step comes just after the first message is sent, to see how many
        // requests the client adds once it has taken that answer.
        script << S::readLine() << S::send("+OK\r\n" + messages.at(i) + ".\r\n");
        if (i == 0)
            script << S::quiet(inFlight.at(1));
        if (retr(i))
            script << S::readLine() << S::send("+OK\r\n" + messages.at(i) + ".\r\n");
    }
    script << S::readLine() << S::send("+OK bye\r\n") << S::close();
    std::unique_ptr<S> server(tlsServer(script));

    Pop3Client client;
    Pop3List listing;
    QVERIFY2(popListing(&client, server.get(), &listing), qPrintable(client.lastError()));
    // As the POP3 handler asks: while the client has room.
    int asked = 0;
    // This mirrors a caller that asks for messages while canRequest() allows. It is called once at
    // first and again after each message taken.
    auto ask = [&] {
        while (asked < listing.size() && client.canRequest())
            QVERIFY2(client.requestMessage(listing.at(asked++)), qPrintable(client.lastError()));
    };
    ask();
    for (int i = 0; i < messages.size(); ++i) {
        QByteArray message;
        QVERIFY2(client.takeMessage(&message), qPrintable(client.lastError()));
        QCOMPARE(message, "X-UIDL: " + listing.at(i).uidlBytes() + "\r\n" + messages.at(i));
        ask();
    }
    QVERIFY(!client.requestOpen());
    QVERIFY(client.quit());
    QVERIFY2(server->failure().isEmpty(), qPrintable(server->failure()));
    // The two counts show how far the client ran ahead: the first lot, and the level after the
    // first answer.
    QCOMPARE(server->waiting(), inFlight);
    // TOP served every message it could: RETR only behind a size no
    // answer reached.
    QList<QByteArray> expected;
    for (int i = 0; i < messages.size(); ++i) {
        // 2147483647 is the largest signed 32-bit value, so TOP asks for every line of the body.
        expected << "TOP " + QByteArray::number(i + 1) + " 2147483647";
        if (retr(i))
            expected << "RETR " + QByteArray::number(i + 1);
    }
    QCOMPARE(server->lines().mid(7), expected << "QUIT");
}

// `after` is what the server does once the first 15 answers are sent. shortFirst makes the first
// TOP answer shorter than LIST said, so message 1 waits for a RETR that never comes.
void TestMailClientFaults::popEndsABrokenPipeline_data()
{
    QTest::addColumn<QList<S::Step>>("after"); // the 15th answer
    QTest::addColumn<bool>("shortFirst");      // the first TOP gives less than LIST said
    QTest::addColumn<QString>("error");

    // The 16th answer stops partway through its header, with no end-of-message dot.
    const S::Step cut = S::send("+OK\r\nSubject: message 16\r\n");
    QTest::newRow("closes in the 16th answer")
        << (QList<S::Step>() << cut << S::close()) << false << "TOP 16: connection closed by the server";
    QTest::newRow("closes after the 15th answer")
        << (QList<S::Step>() << S::close()) << false << "TOP 16: connection closed by the server";
    QTest::newRow("times out") << (QList<S::Step>() << S::drain()) << false
                               << "TOP 16: no answer from the server within 1 s";
    // "+ what?" matches no POP3 answer, so it must end the session.
    QTest::newRow("sends a line out of place") << (QList<S::Step>() << S::send("+ what?\r\n") << S::drain()) << false
                                               << "TOP 16: unexpected answer from the server: + what?";
    QTest::newRow("closes in the 16th answer while a short TOP reads ahead")
        << (QList<S::Step>() << cut << S::close()) << true << "TOP 16: connection closed by the server";
}

// 40 requests in flight and the session breaks after 15 answers: the
// answers are read (dropped, or kept while RETR waits) up to the break,
// which ends the session with its cause; what came whole is still taken.
void TestMailClientFaults::popEndsABrokenPipeline()
{
    QFETCH(QList<S::Step>, after);
    QFETCH(bool, shortFirst);
    QFETCH(QString, error);
    // popListed gives each of the 40 messages its real size, so each full TOP answer needs no RETR
    // behind it.
    const QList<QByteArray> messages = popMessages(40);
    QList<S::Step> script = popListed(messages);
    // The server reads all 40 requests before answering, so all must be sent before the first
    // message is taken.
    for (int i = 0; i < messages.size(); ++i)
        script << S::readLine();
    QByteArray answers;
    for (int i = 0; i < 15; ++i)
        answers +=
            "+OK\r\n" + (i == 0 && shortFirst ? QByteArray("Subject: message 1\r\n\r\n") : messages.at(i)) + ".\r\n";
    std::unique_ptr<S> server(tlsServer(script << S::send(answers) << after));
    Pop3Client client;
    client.setReadTimeout(1);
    Pop3List listing;
    QVERIFY2(popListing(&client, server.get(), &listing), qPrintable(client.lastError()));
    for (int i = 0; i < listing.size(); ++i) {
        // 40 small messages all fit in the first lot, so canRequest holds for each.
        QVERIFY(client.canRequest());
        QVERIFY2(client.requestMessage(listing.at(i)), qPrintable(client.lastError()));
    }
    QByteArray message;
    // Message 1 cannot complete once the session breaks, so its take fails with the cause.
    // Messages 2 to 15 came whole and are still handed out, and the 16th take fails again.
    if (shortFirst) {
        QVERIFY(!client.takeMessage(&message));
        QCOMPARE(client.lastError(), error);
        for (int i = 1; i < 15; ++i) {
            QVERIFY2(client.takeMessage(&message), qPrintable(client.lastError()));
            QCOMPARE(message, "X-UIDL: u" + QByteArray::number(i + 1) + "\r\n" + messages.at(i));
        }
        QVERIFY(!client.takeMessage(&message));
    } else {
        // dropRequests reads and throws away the open answers up to the break. That read meets the
        // break, which leaves the error and a closed session.
        client.dropRequests();
        QVERIFY(!client.requestOpen());
    }
    QCOMPARE(client.lastError(), error);
    QVERIFY(!client.isConnected());
    QVERIFY2(server->failure().isEmpty(), qPrintable(server->failure()));
}

// Each row says what the server sends for TOP 1 to 3 before closing. The TOP named in the error is
// the first message that did not come whole.
void TestMailClientFaults::popTakesWhatCameBeforeTheClose_data()
{
    QTest::addColumn<QByteArray>("answers"); // to TOP 1 to 3
    QTest::addColumn<bool>("closeLater");    // once the answers are taken, not with them
    QTest::addColumn<int>("whole");          // messages the caller gets
    QTest::addColumn<QString>("error");      // of the takes after them

    const QList<QByteArray> messages = popMessages(3);
    QByteArray all;
    for (const QByteArray &m : messages)
        all += "+OK\r\n" + m + ".\r\n";
    const QString closed = QStringLiteral("TOP %1: connection closed by the server");
    QTest::newRow("closes with the last answer") << all << false << 3 << closed.arg(4);
    QTest::newRow("closes after the last answer") << all << true << 3 << closed.arg(4);
    // The second answer is cut after "Subject: mes", so only message 1 is whole and the error
    // names TOP 2.
    QTest::newRow("closes in an answer") << QByteArray("+OK\r\n" + messages.at(0) + ".\r\n+OK\r\nSubject: mes") << false
                                         << 1 << closed.arg(2);
    // Nothing arrives, so the very first take fails, naming TOP 1.
    QTest::newRow("closes before any answer") << QByteArray() << false << 0 << closed.arg(1);
}

// The answers that came whole are the caller's even where the server
// closed with them; every take after them fails, saying why.
void TestMailClientFaults::popTakesWhatCameBeforeTheClose()
{
    QFETCH(QByteArray, answers);
    QFETCH(bool, closeLater);
    QFETCH(int, whole);
    QFETCH(QString, error);
    const QList<QByteArray> messages = popMessages(4);
    QSemaphore taken;
    // Four messages are listed but only three are asked for first. The fourth is asked for only
    // once all three have been taken.
    QList<S::Step> script = popListed(messages) << S::readLine() << S::readLine() << S::readLine() << S::send(answers);
    if (closeLater)
        script << S::call([&taken] { taken.tryAcquire(1, 10000); });
    std::unique_ptr<S> server(tlsServer(script << S::close()));
    Pop3Client client;
    Pop3List listing;
    QVERIFY2(popListing(&client, server.get(), &listing), qPrintable(client.lastError()));
    for (int i = 0; i < 3; ++i)
        QVERIFY2(client.requestMessage(listing.at(i)), qPrintable(client.lastError()));
    // The close is in before the first answer is read.
    if (!closeLater)
        QVERIFY(server->wait(10000));
    QByteArray message;
    for (int i = 0; i < whole; ++i) {
        QVERIFY2(client.takeMessage(&message), qPrintable(client.lastError()));
        QCOMPARE(message, "X-UIDL: u" + QByteArray::number(i + 1) + "\r\n" + messages.at(i));
    }
    // Lets a server with closeLater set go on to its close step. Where the close already came,
    // nothing waits on the semaphore.
    taken.release();
    // The next message, asked for if none is left, and one more.
    if (whole == 3)
        client.requestMessage(listing.at(3));
    // The first take after the whole messages fails, naming the TOP whose answer the close cut
    // off, and leaves the client disconnected.
    QVERIFY(!client.takeMessage(&message));
    QCOMPARE(client.lastError(), error);
    QVERIFY(!client.isConnected());
    // With fewer than two whole messages, at least one more request is still open. Taking it must
    // fail with the same cause, not with a new one.
    if (whole < 2) {
        QVERIFY(!client.takeMessage(&message));
        QCOMPARE(client.lastError(), error);
    }
    QVERIFY2(server->failure().isEmpty(), qPrintable(server->failure()));
}

// Each row is a plain-text server with no certificate, the exact bytes the client may send, and
// the error, whose %1 becomes the server's address and port.
void TestMailClientFaults::neverLogsInWithoutTls_data()
{
    QTest::addColumn<bool>("pop");
    QTest::addColumn<QList<S::Step>>("script");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("error");

    // %1: the server's address and port.
    const QString clear = QStringLiteral("; the password is not sent in clear text");
    // The greeting lists capabilities without STARTTLS, so the client sends nothing at all.
    QTest::newRow("IMAP without STARTTLS")
        << false << (QList<S::Step>() << S::send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n") << S::drain())
        << QByteArray() << "IMAP server %1 offers no STARTTLS" + clear;
    // This greeting has no capability list, so the client asks with CAPABILITY, finds no STARTTLS,
    // and goes no further.
    QTest::newRow("IMAP without STARTTLS, asked")
        << false
        << (QList<S::Step>() << S::send("* OK hi\r\n") << S::readLine()
                             << S::send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n$TAG OK\r\n") << S::drain())
        << QByteArray("A0001 CAPABILITY\r\n") << "IMAP server %1 offers no STARTTLS" + clear;
    QTest::newRow("IMAP STARTTLS refused")
        << false
        << (QList<S::Step>() << S::send("* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n") << S::readLine()
                             << S::send("$TAG NO not now\r\n") << S::drain())
        << QByteArray("A0001 STARTTLS\r\n") << "IMAP server %1: STARTTLS failed: NO not now" + clear;
    // PREAUTH means the session is already logged in, so no STARTTLS can follow, and the session
    // is given up.
    QTest::newRow("IMAP PREAUTH in plain text")
        << false << (QList<S::Step>() << S::send("* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] welcome\r\n") << S::drain())
        << QByteArray() << "IMAP server %1 skipped STARTTLS with PREAUTH; the session is not used unencrypted";
    QTest::newRow("POP3 without STLS") << true
                                       << (QList<S::Step>() << S::send("+OK hi\r\n") << S::readLine()
                                                            << S::send("+OK\r\nUSER\r\nUIDL\r\n.\r\n") << S::drain())
                                       << QByteArray("CAPA\r\n") << "POP3 server %1 offers no STLS" + clear;
    // A refused CAPA is read as no STLS on offer.
    QTest::newRow("POP3 without CAPA") << true
                                       << (QList<S::Step>() << S::send("+OK hi\r\n") << S::readLine()
                                                            << S::send("-ERR what\r\n") << S::drain())
                                       << QByteArray("CAPA\r\n") << "POP3 server %1 offers no STLS" + clear;
    QTest::newRow("POP3 STLS refused") << true
                                       << (QList<S::Step>()
                                           << S::send("+OK hi\r\n") << S::readLine() << S::send("+OK\r\nSTLS\r\n.\r\n")
                                           << S::readLine() << S::send("-ERR no\r\n") << S::drain())
                                       << QByteArray("CAPA\r\nSTLS\r\n")
                                       << "POP3 server %1: STLS failed: -ERR no" + clear;
}

// On a port without implicit TLS nothing of the login goes out unless the
// session was upgraded first.
void TestMailClientFaults::neverLogsInWithoutTls()
{
    QFETCH(bool, pop);
    QFETCH(QList<S::Step>, script);
    QFETCH(QByteArray, sent);
    QFETCH(QString, error);
    S server(script);
    // Each client type gets the same checks: the connection fails with the row's error, the client
    // ends up disconnected, and a later login() sends nothing.
    withClient(pop, [&](auto &client) {
        QVERIFY(!client.connectToHost("127.0.0.1", server.port()));
        QCOMPARE(client.lastError(), error.arg("127.0.0.1:" + QString::number(server.port())));
        QVERIFY(!client.isConnected());
        QVERIFY(!client.login("user", "topsecret"));
    });
    // The bytes received must match exactly, so any USER, PASS or LOGIN line would fail the row.
    QCOMPARE(server.received(), sent);
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
}

// Each row gives a greeting or login answer, and the error that must name the server before the
// cause. The server's own text is quoted after the cause.
void TestMailClientFaults::refusalsNameTheServer_data()
{
    QTest::addColumn<bool>("pop");
    QTest::addColumn<QList<S::Step>>("script");
    QTest::addColumn<QString>("error"); // %1: the server's address and port

    const QString popGreeting = "+OK Dovecot (Debian) ready.";
    const QString imapGreeting = "* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ "
                                 "STARTTLS AUTH=PLAIN] Dovecot (Debian) ready.";
    // A greeting from another protocol is quoted in full, so the user can see what answered.
    QTest::newRow("IMAP at a POP3 server")
        << false << (QList<S::Step>() << S::send(popGreeting.toLatin1() + "\r\n") << S::drain())
        << "the server at %1 does not speak IMAP; its greeting: \"" + popGreeting + "\"";
    QTest::newRow("IMAP at an SMTP server")
        << false << (QList<S::Step>() << S::send("220 mail.example.org ESMTP\r\n") << S::drain())
        << "the server at %1 does not speak IMAP; its greeting: \"220 mail.example.org ESMTP\"";
    QTest::newRow("POP3 at an IMAP server")
        << true << (QList<S::Step>() << S::send(imapGreeting.toLatin1() + "\r\n") << S::drain())
        << "the server at %1 does not speak POP3; its greeting: \"" + imapGreeting + "\"";
    QTest::newRow("IMAP greeting BYE") << false
                                       << (QList<S::Step>() << S::send("* BYE Too many connections\r\n") << S::drain())
                                       << "IMAP server %1 refused the connection: BYE Too many connections";
    QTest::newRow("POP3 greeting -ERR") << true
                                        << (QList<S::Step>() << S::send("-ERR [SYS/TEMP] busy\r\n") << S::drain())
                                        << "POP3 server %1 refused the connection: -ERR [SYS/TEMP] busy";

    // AUTHENTICATIONFAILED, and a NO with no code, both read as a refused user name or password.
    QTest::newRow("IMAP password refused")
        << false
        << (imapTls() << S::readLine() << S::send("$TAG NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")
                      << S::drain())
        << "IMAP server %1 refused the user name or password: NO [AUTHENTICATIONFAILED] Authentication failed.";
    QTest::newRow("IMAP password refused, no code")
        << false << (imapTls() << S::readLine() << S::send("$TAG NO Login failed\r\n") << S::drain())
        << "IMAP server %1 refused the user name or password: NO Login failed";
    // UNAVAILABLE is not a wrong password, so the error says the login was refused, with the
    // server's text after.
    QTest::newRow("IMAP login unavailable")
        << false << (imapTls() << S::readLine() << S::send("$TAG NO [UNAVAILABLE] Try again later\r\n") << S::drain())
        << "IMAP server %1 refused the login: NO [UNAVAILABLE] Try again later";
    QTest::newRow("POP3 password refused")
        << true
        << (popTls() << S::readLine() << S::send("+OK\r\n") << S::readLine()
                     << S::send("-ERR [AUTH] Authentication failed.\r\n") << S::drain())
        << "POP3 server %1 refused the user name or password: -ERR [AUTH] Authentication failed.";
    // A -ERR to USER is reported as a refused user name or password, the same as a -ERR to PASS.
    QTest::newRow("POP3 user name refused")
        << true << (popTls() << S::readLine() << S::send("-ERR no such user\r\n") << S::drain())
        << "POP3 server %1 refused the user name or password: -ERR no such user";
    QTest::newRow("POP3 mailbox in use") << true
                                         << (popTls() << S::readLine() << S::send("+OK\r\n") << S::readLine()
                                                      << S::send("-ERR [IN-USE] Mailbox is locked\r\n") << S::drain())
                                         << "POP3 server %1 refused the login: -ERR [IN-USE] Mailbox is locked";
}

// What the connection test's box and a run's warning say: the server, then
// the cause in words a user follows, the server's own after.
void TestMailClientFaults::refusalsNameTheServer()
{
    QFETCH(bool, pop);
    QFETCH(QList<S::Step>, script);
    QFETCH(QString, error);
    // tlsServer serves every row. Scripts without a startTls step never use the certificate.
    std::unique_ptr<S> server(tlsServer(script));
    withClient(pop, [&](auto &client) {
        client.setTrustedCas({testCaCertificate(certs.path())});
        // Either step may be the one refused. What matters is that the pair fails and that
        // lastError names the server.
        QVERIFY(!(client.connectToHost("127.0.0.1", server->port()) && client.login("user", "pw")));
        QCOMPARE(client.lastError(), error.arg("127.0.0.1:" + QString::number(server->port())));
    });
    QVERIFY2(server->failure().isEmpty(), qPrintable(server->failure()));
}

// Provides main() with a QCoreApplication and no GUI, and runs every private slot of
// TestMailClientFaults.
QTEST_GUILESS_MAIN(TestMailClientFaults)
#include "tst_mailclientfaults.moc"
