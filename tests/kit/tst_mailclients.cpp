/*
 * Runs the IMAP and POP3 clients against a Dovecot server that initTestCase starts once, fills
 * with known messages and cleanupTestCase stops. Each test builds its own client, usually logs in
 * through imapLogin or popLogin, and compares what comes back with the exact bytes kept in inbox
 * and popInbox. Data-driven tests read their port from the matching _data function. The flag tests
 * read server.flags before and after a session, so the earlier tests must not change the seeded
 * mailbox state.
 */
#include "dovecotserver.h"
#include "imapclient.h"
#include "pop3client.h"
#include "testmessages.h"

#include <QtTest>

// The IMAP and POP3 clients against a real Dovecot on the standard ports.
class TestMailClients : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void imapConnects_data();
    void imapConnects();
    void imapListsMailboxes();
    void imapExaminesEveryKindOfName_data();
    void imapExaminesEveryKindOfName();
    void imapFetchesWithoutTouchingFlags();
    void imapFetchPastTheEndFails();
    void imapRefusesAnUntrustedCertificate_data();
    void imapRefusesAnUntrustedCertificate();
    void imapWrongPassword();

    void popConnects_data();
    void popConnects();
    void popListsAndRetrievesByNumber();
    void popRefusesAnUntrustedCertificate();
    // Last: it changes the process-wide default.
    void defaultConfigurationCarriesTheTestCa();

private:
    bool imapLogin(ImapClient *client, quint16 port);
    bool popLogin(Pop3Client *client, quint16 port);

    // One server shared by every test. Its CA certificate is what the clients are told to trust.
    DovecotServer server;
    // The twelve INBOX messages in save order, so index i holds the bytes expected for message
    // number i + 1.
    QList<QByteArray> inbox;
    // The five messages saved for the POP user, in the order the listing is expected to number
    // them.
    QList<QByteArray> popInbox;
};

namespace {

// Keeps everything up to and including the first blank line. For "A: b\r\n\r\nbody" indexOf gives
// 4, so left(8) returns "A: b\r\n\r\n".
QByteArray headerOf(const QByteArray &message)
{
    return message.left(message.indexOf("\r\n\r\n") + 4);
}

}

void TestMailClients::initTestCase()
{
    // A non-empty reason makes QSKIP in initTestCase skip every test in the class.
    const QString reason = DovecotServer::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    QVERIFY2(server.start(), qPrintable(server.error()));

    const QString alice = QString::fromLatin1(DovecotServer::imapUser);
    // Message 3 gets lines that start with dots, plus a line holding only a dot, so the later
    // byte-for-byte compares cover them.
    for (int i = 1; i <= 12; ++i) {
        QByteArray body = QByteArray("Message ") + QByteArray::number(i) + "\r\n";
        if (i == 3)
            body += ".dot at the start\r\n..two dots\r\n.\r\nend\r\n";
        inbox << testMessage(QStringLiteral("inbox %1").arg(i), body);
    }
    QVERIFY2(server.saveMany(alice, "INBOX", inbox), qPrintable(server.error()));
    // Work/Projects gets three messages, Entwürfe one and 50%1 none. These counts are the ones
    // imapExaminesEveryKindOfName and imapListsMailboxes expect.
    QVERIFY2(server.saveMany(alice, "Work/Projects",
                             QList<QByteArray>() << testMessage("p1") << testMessage("p2") << testMessage("p3")),
             qPrintable(server.error()));
    QVERIFY2(server.save(alice, QStringLiteral("Entw\u00fcrfe"), testMessage("draft")), qPrintable(server.error()));
    QVERIFY2(server.createMailbox(alice, "50%1"), qPrintable(server.error()));

    const QString popper = QString::fromLatin1(DovecotServer::popUser);
    // Message 2 gets dot-leading lines, so POP retrieval has to return them as they were saved.
    for (int i = 1; i <= 5; ++i)
        popInbox << testMessage(QStringLiteral("pop %1").arg(i),
                                i == 2 ? QByteArray(".\r\n..\r\n.x\r\nlast\r\n") : QByteArray("Hi.\r\n"));
    QVERIFY2(server.saveMany(popper, "INBOX", popInbox), qPrintable(server.error()));
}

void TestMailClients::cleanupTestCase()
{
    QVERIFY2(server.stop(), qPrintable(server.error()));
}

bool TestMailClients::imapLogin(ImapClient *client, quint16 port)
{
    // The CA must be set before connectToHost, because the certificate is checked there on both
    // the implicit TLS and STARTTLS ports. Login runs only if the connect succeeded.
    client->setTrustedCas({server.caCertificate()});
    return client->connectToHost(QString::fromLatin1(DovecotServer::host), port) &&
           client->login(QString::fromLatin1(DovecotServer::imapUser), QString::fromLatin1(DovecotServer::password));
}

bool TestMailClients::popLogin(Pop3Client *client, quint16 port)
{
    client->setTrustedCas({server.caCertificate()});
    return client->connectToHost(QString::fromLatin1(DovecotServer::host), port) &&
           client->login(QString::fromLatin1(DovecotServer::popUser), QString::fromLatin1(DovecotServer::password));
}

void TestMailClients::imapConnects_data()
{
    // 993 is implicit TLS and 143 upgrades with STARTTLS. Both rows must end up encrypted and
    // authenticated.
    QTest::addColumn<int>("port");
    QTest::newRow("IMAPS 993") << 993;
    QTest::newRow("STARTTLS 143") << 143;
}

void TestMailClients::imapConnects()
{
    QFETCH(int, port);
    ImapClient client;
    QVERIFY2(imapLogin(&client, quint16(port)), qPrintable(client.lastError()));
    QVERIFY(client.isEncrypted());
    QVERIFY(client.isAuthenticated());
    // Asked again inside TLS: no STARTTLS left to offer.
    QVERIFY(client.hasCapability("IMAP4rev1"));
    QVERIFY(!client.hasCapability("STARTTLS"));
    QVERIFY2(client.logout(), qPrintable(client.lastError()));
    // A successful logout also leaves the client disconnected.
    QVERIFY(!client.isConnected());
}

void TestMailClients::imapListsMailboxes()
{
    ImapClient client;
    QVERIFY2(imapLogin(&client, 993), qPrintable(client.lastError()));
    QVector<ImapMailbox> boxes;
    QVERIFY2(client.listMailboxes(&boxes), qPrintable(client.lastError()));
    // QMap sorts by name, so the compare does not depend on the server's LIST order. '5' sorts
    // before 'E', 'I' and 'W', and "Work" sorts before "Work/Projects".
    QMap<QString, ImapMailbox> byName;
    for (const ImapMailbox &box : boxes)
        byName.insert(box.name, box);
    QCOMPARE(QStringList(byName.keys()), QStringList() << "50%1"
                                                       << "Entw\u00fcrfe"
                                                       << "INBOX"
                                                       << "Work"
                                                       << "Work/Projects");
    // rawName keeps the name as sent on the wire, in IMAP's modified UTF-7, while name holds the
    // decoded text.
    QCOMPARE(byName.value("Entw\u00fcrfe").rawName, QByteArray("Entw&APw-rfe"));
    // A percent sign needs no encoding, so the raw and decoded names are the same.
    QCOMPARE(byName.value("50%1").rawName, QByteArray("50%1"));
    QCOMPARE(byName.value("Work/Projects").separator, QByteArray("/"));
    QVERIFY(!byName.value("Work").isSelectable());
    QVERIFY(byName.value("Work").hasInferiors());
    QVERIFY(byName.value("Work/Projects").isSelectable());
    QVERIFY(!byName.value("Work/Projects").hasInferiors());
    QVERIFY(!byName.value("INBOX").isMarked());
    // The server offers LIST-STATUS: the counts come with the list, the
    // same as STATUS alone gives them.
    QVERIFY(client.hasCapability("LIST-STATUS"));
    QVERIFY(byName.value("INBOX").hasStatus);
    QCOMPARE(byName.value("INBOX").messages, qint64(12));
    QCOMPARE(byName.value("Work/Projects").messages, qint64(3));
    QVERIFY(byName.value("INBOX").uidValidity > 0);
    QVERIFY(!byName.value("Work").hasStatus);
    // These are copies with hasStatus cleared, so statusOf has to fill them in again through the
    // pointers, and its values can be compared with the LIST ones.
    ImapMailbox inbox = byName.value("INBOX");
    ImapMailbox nested = byName.value("Work/Projects");
    inbox.hasStatus = nested.hasStatus = false;
    QVERIFY2(client.statusOf(QVector<ImapMailbox *>() << &inbox << &nested), qPrintable(client.lastError()));
    QVERIFY(inbox.hasStatus && nested.hasStatus);
    QCOMPARE(inbox.messages, qint64(12));
    QCOMPARE(inbox.uidNext, byName.value("INBOX").uidNext);
    QCOMPARE(inbox.uidValidity, byName.value("INBOX").uidValidity);
    QCOMPARE(nested.messages, qint64(3));
}

void TestMailClients::imapExaminesEveryKindOfName_data()
{
    // examine takes the raw wire name, so the non-ASCII row passes the encoded form.
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<qint64>("count");
    QTest::newRow("INBOX") << QByteArray("INBOX") << qint64(12);
    QTest::newRow("nested") << QByteArray("Work/Projects") << qint64(3);
    QTest::newRow("non-ASCII") << QByteArray("Entw&APw-rfe") << qint64(1);
    QTest::newRow("percent") << QByteArray("50%1") << qint64(0);
}

void TestMailClients::imapExaminesEveryKindOfName()
{
    QFETCH(QByteArray, raw);
    QFETCH(qint64, count);
    ImapClient client;
    QVERIFY2(imapLogin(&client, 993), qPrintable(client.lastError()));
    qint64 exists = -1;
    QVERIFY2(client.examine(raw, &exists), qPrintable(client.lastError()));
    QCOMPARE(exists, count);
    QCOMPARE(client.exists(), count);
    // A failed EXAMINE is reported in lastError but keeps the session connected.
    QVERIFY(!client.examine("No such mailbox", &exists));
    QVERIFY(client.lastError().contains("EXAMINE"));
    QCOMPARE(exists, qint64(0));
    QVERIFY(client.isConnected());
}

void TestMailClients::imapFetchesWithoutTouchingFlags()
{
    const QString alice = QString::fromLatin1(DovecotServer::imapUser);
    const QStringList before = server.flags(alice, "INBOX");
    // All twelve messages start unseen and recent, so a stray \Seen or a lost \Recent would show
    // up in the later compares.
    QCOMPARE(before.size(), 12);
    for (const QString &f : before)
        QVERIFY2(!f.contains("\\Seen") && f.contains("\\Recent"), qPrintable(f));

    ImapClient client;
    QVERIFY2(imapLogin(&client, 993), qPrintable(client.lastError()));
    QVERIFY2(client.examine("INBOX"), qPrintable(client.lastError()));
    ImapFetchResult result;
    // fetch takes a first number and a count, so 1 and 10 cover messages 1 to 10.
    QVERIFY2(client.fetch(1, 10, ImapClient::WholeMessage, &result), qPrintable(client.lastError()));
    QVERIFY(result.commandOk);
    QVERIFY(result.missing.isEmpty());
    QCOMPARE(result.messages.keys(), (QList<qint64>() << 1 << 2 << 3 << 4 << 5 << 6 << 7 << 8 << 9 << 10));
    for (qint64 n = 1; n <= 10; ++n)
        QCOMPARE(result.messages.value(n), inbox.at(int(n - 1)));

    // The same result object is reused. 11 and 2 cover messages 11 and 12, and only their headers
    // come back.
    QVERIFY2(client.fetch(11, 2, ImapClient::HeaderOnly, &result), qPrintable(client.lastError()));
    QCOMPARE(result.messages.value(11), headerOf(inbox.at(10)));
    QCOMPARE(result.messages.value(12), headerOf(inbox.at(11)));
    QVERIFY2(client.fetch(12, 1, ImapClient::WholeMessage, &result), qPrintable(client.lastError()));
    QCOMPARE(result.messages.value(12), inbox.at(11));

    // Checked from another session while this one is still open, and after.
    QCOMPARE(server.flags(alice, "INBOX"), before);
    QVERIFY(client.logout());
    QCOMPARE(server.flags(alice, "INBOX"), before);
}

void TestMailClients::imapFetchPastTheEndFails()
{
    ImapClient client;
    QVERIFY2(imapLogin(&client, 993), qPrintable(client.lastError()));
    QVERIFY(client.examine("Work/Projects"));
    ImapFetchResult result;
    // Work/Projects holds three messages, but 2 and 5 asks for 2:6, so the command fails. The
    // failed range appears in lastError.
    QVERIFY(!client.fetch(2, 5, ImapClient::WholeMessage, &result));
    QVERIFY(!result.commandOk);
    QVERIFY(client.lastError().contains("FETCH 2:6"));
    QCOMPARE(result.firstMissing(), qint64(2));
    // The session goes on.
    QVERIFY2(client.fetch(2, 2, ImapClient::WholeMessage, &result), qPrintable(client.lastError()));
    QCOMPARE(result.messages.size(), 2);
}

void TestMailClients::imapRefusesAnUntrustedCertificate_data()
{
    // Reuses the IMAP port rows, so both the implicit TLS and the STARTTLS paths are checked.
    imapConnects_data();
}

void TestMailClients::imapRefusesAnUntrustedCertificate()
{
    QFETCH(int, port);
    ImapClient client; // the system's CAs only
    // No trusted CAs are set here, so the test CA's certificate is rejected during connectToHost.
    QVERIFY(!client.connectToHost(QString::fromLatin1(DovecotServer::host), quint16(port)));
    QVERIFY2(client.lastError().contains("certificate", Qt::CaseInsensitive), qPrintable(client.lastError()));
    QVERIFY(!client.isConnected());
    // login after a failed connect returns false instead of talking to the server.
    QVERIFY(!client.login(QString::fromLatin1(DovecotServer::imapUser), QString::fromLatin1(DovecotServer::password)));
}

// Only one: Dovecot delays every further failed login by seconds.
void TestMailClients::imapWrongPassword()
{
    ImapClient client;
    client.setTrustedCas({server.caCertificate()});
    QVERIFY(client.connectToHost(QString::fromLatin1(DovecotServer::host), 993));
    const QString wrong = QStringLiteral("not the \"password\"");
    QVERIFY(!client.login(QString::fromLatin1(DovecotServer::imapUser), wrong));
    // The error names the server's address and port, then the server's own NO response with its
    // response code.
    QVERIFY2(client.lastError().startsWith("IMAP server 127.0.0.1:993 refused the user name or password: NO "
                                           "[AUTHENTICATIONFAILED]"),
             qPrintable(client.lastError()));
    QVERIFY(!client.lastError().contains(wrong));
    QVERIFY(!client.isAuthenticated());
}

void TestMailClients::popConnects_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("POP3S 995") << 995;
    // Even when given the IMAPS port, the POP client must still log in over TLS, as the row name
    // says it is taken as 995.
    QTest::newRow("993 taken as 995") << 993;
    QTest::newRow("STLS 110") << 110;
}

void TestMailClients::popConnects()
{
    QFETCH(int, port);
    Pop3Client client;
    QVERIFY2(popLogin(&client, quint16(port)), qPrintable(client.lastError()));
    QVERIFY(client.isEncrypted());
    // The capabilities are read after login, inside TLS, so STLS is no longer offered.
    QVERIFY(client.hasCapability("UIDL"));
    QVERIFY(!client.hasCapability("STLS"));
    QVERIFY2(client.quit(), qPrintable(client.lastError()));
    QVERIFY(!client.isConnected());
}

void TestMailClients::popListsAndRetrievesByNumber()
{
    const QString popper = QString::fromLatin1(DovecotServer::popUser);
    const QStringList before = server.flags(popper, "INBOX");

    Pop3Client client;
    QVERIFY2(popLogin(&client, 995), qPrintable(client.lastError()));
    Pop3List listing;
    QVERIFY2(client.listMessages(&listing), qPrintable(client.lastError()));
    QCOMPARE(listing.size(), popInbox.size());
    for (int i = 0; i < listing.size(); ++i) {
        const Pop3Message &m = listing.at(i);
        QCOMPARE(m.number, qint64(i + 1));
        // Each UIDL must be exactly sixteen lowercase hexadecimal digits.
        QVERIFY2(QRegularExpression("^[0-9a-f]{16}$").match(QString::fromLatin1(m.uidlBytes())).hasMatch(),
                 m.uidlBytes().constData());
        // The listed size must equal the byte length of the saved message.
        QCOMPARE(m.size, qint64(popInbox.at(i).size()));
    }

    for (int i = 0; i < listing.size(); ++i) {
        QByteArray message;
        QVERIFY2(client.retrieve(listing.at(i), &message), qPrintable(client.lastError()));
        // retrieve adds an "X-UIDL: <uidl>\r\n" line in front of the stored bytes. Message 2's dot
        // lines must come back exactly as saved.
        QCOMPARE(message, "X-UIDL: " + listing.at(i).uidlBytes() + "\r\n" + popInbox.at(i));
    }
    QByteArray header;
    // retrieveHeader adds the same X-UIDL line, then returns only the header, ending at the blank
    // line.
    QVERIFY2(client.retrieveHeader(listing.at(1), &header), qPrintable(client.lastError()));
    QCOMPARE(header, "X-UIDL: " + listing.at(1).uidlBytes() + "\r\n" + headerOf(popInbox.at(1)));
    Pop3Message none;
    // One past the last number, so the server has no such message. The failure must leave the
    // session connected.
    none.number = listing.size() + 1;
    none.uidl = "none";
    QByteArray nothing;
    QVERIFY(!client.retrieve(none, &nothing));
    QVERIFY(client.isConnected());
    QVERIFY(client.quit());
    // Flags are unchanged after QUIT, so listing and retrieving did not delete or mark anything.
    QCOMPARE(server.flags(popper, "INBOX"), before);
}

void TestMailClients::popRefusesAnUntrustedCertificate()
{
    Pop3Client client;
    QVERIFY(!client.connectToHost(QString::fromLatin1(DovecotServer::host), 995));
    QVERIFY2(client.lastError().contains("certificate", Qt::CaseInsensitive), qPrintable(client.lastError()));
    QVERIFY(!client.isConnected());
}

// What code that makes its own clients (the handlers) relies on in tests.
void TestMailClients::defaultConfigurationCarriesTheTestCa()
{
    // From here on, clients that never call setTrustedCas still trust the test CA.
    server.trustTestCaByDefault();
    ImapClient imap;
    QVERIFY2(imap.connectToHost(QString::fromLatin1(DovecotServer::host), 993), qPrintable(imap.lastError()));
    Pop3Client pop;
    // Uses "localhost" and the STLS port, so the default CA also has to work for a name lookup and
    // a STARTTLS-style upgrade.
    QVERIFY2(pop.connectToHost("localhost", 110), qPrintable(pop.lastError()));
    QVERIFY(pop.isEncrypted());
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which needs no GUI.
QTEST_GUILESS_MAIN(TestMailClients)
#include "tst_mailclients.moc"
