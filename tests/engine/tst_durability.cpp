#include "appdefaults.h"
#include "appprops.h"
#include "archivepaths.h"
#include "debug.h"
#include "dovecotserver.h"
#include "mailmessage.h"
#include "mailsocket.h"
#include "messagestore.h"
#include "sqlite.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

// Whole archive runs against a real Dovecot, checked for what storing in
// chunks must never change: a run killed at any moment loses no message it
// reported stored and stores none twice, and storing chunk by chunk gives
// the same rows and files as storing message by message.
namespace {

struct Message
{
    QString folder; // as stored: the IMAP mailbox, "Inbox" for POP3
    QByteArray bytes;
    QString key;
    QMap<QString, QByteArray> files; // name -> content
};

QByteArray header(const QByteArray &tag, int n, const QByteArray &subject)
{
    return "From: Sender <sender@example.org>\r\nTo: Archive <archive@example.org>\r\nSubject: " + subject +
           "\r\nDate: Mon, 02 Mar 2026 10:" + QByteArray::number(n % 60).rightJustified(2, '0') +
           ":00 +0000\r\nMessage-ID: <" + tag + '-' + QByteArray::number(n) + "@example.org>\r\nMIME-Version: 1.0\r\n";
}

QByteArray fileContent(const QByteArray &tag, int n, int size)
{
    QByteArray content;
    while (content.size() < size)
        content += tag + " file of message " + QByteArray::number(n) + ' ';
    return content.left(size);
}

// Plain text, an attachment, or an inline image, by n; sized a few KB.
Message makeMessage(const QByteArray &tag, const QString &folder, int n)
{
    Message m;
    m.folder = folder;
    const QByteArray subject = tag + " message " + QByteArray::number(n);
    QByteArray body;
    while (body.size() < 1500 + (n % 5) * 700)
        body += "Line of message " + QByteArray::number(n) + " in " + folder.toUtf8() + ".\r\n";
    if (n % 7 == 3) {
        const QByteArray content = fileContent(tag, n, 3000 + n * 11);
        m.files.insert(QStringLiteral("report-%1.pdf").arg(n), content);
        m.bytes = header(tag, n, subject) +
                  "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n" +
                  body + "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"report-" +
                  QByteArray::number(n) + ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + content.toBase64() +
                  "\r\n--b--\r\n";
    } else if (n % 11 == 5) {
        const QByteArray content = fileContent(tag, n, 2000 + n * 7);
        m.files.insert(QStringLiteral("pic%1@x").arg(n), content);
        m.bytes = header(tag, n, subject) +
                  "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n"
                  "<p>" +
                  body + "<img src=\"cid:pic" + QByteArray::number(n) +
                  "@x\"></p>\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <pic" + QByteArray::number(n) +
                  "@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" + content.toBase64() + "\r\n--r--\r\n";
    } else {
        m.bytes = header(tag, n, subject) + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
    }
    m.key = MailMessage(m.bytes).key();
    return m;
}

// Every tenth a large attachment, the others as makeMessage: the small ones
// after a large one are ready to be stored long before it.
Message makeLargeFirst(const QByteArray &tag, const QString &folder, int n)
{
    if (n % 10 != 0)
        return makeMessage(tag, folder, n);
    Message m;
    m.folder = folder;
    const QByteArray content = fileContent(tag, n, 1024 * 1024 + n);
    m.files.insert(QStringLiteral("large-%1.bin").arg(n), content);
    m.bytes = header(tag, n, tag + " large message " + QByteArray::number(n)) +
              "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
              "large\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
              "filename=\"large-" +
              QByteArray::number(n) + ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + content.toBase64() +
              "\r\n--b--\r\n";
    m.key = MailMessage(m.bytes).key();
    return m;
}

// Every message with an attachment of about 16 KB, every third also an
// inline image: a mailbox whose storing is mostly writing files.
Message makeHeavy(const QByteArray &tag, const QString &folder, int n)
{
    Message m;
    m.folder = folder;
    const QByteArray content = fileContent(tag, n, 16000 + n * 37);
    m.files.insert(QStringLiteral("doc-%1.bin").arg(n), content);
    QByteArray inline_;
    if (n % 3 == 0) {
        const QByteArray picture = fileContent(tag + " picture", n, 5000);
        m.files.insert(QStringLiteral("pic%1@x").arg(n), picture);
        inline_ = "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n"
                  "<p><img src=\"cid:pic" +
                  QByteArray::number(n) + "@x\"></p>\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <pic" +
                  QByteArray::number(n) + "@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" + picture.toBase64() +
                  "\r\n--r--\r\n";
    }
    m.bytes = header(tag, n, tag + " heavy message " + QByteArray::number(n)) +
              "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n" +
              (inline_.isEmpty() ? QByteArray("Content-Type: text/plain\r\n\r\nheavy\r\n") : inline_) +
              "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
              "filename=\"doc-" +
              QByteArray::number(n) + ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + content.toBase64() +
              "\r\n--b--\r\n";
    m.key = MailMessage(m.bytes).key();
    return m;
}

QString accountXml(const QString &name, const QString &server, int port)
{
    return DovecotServer::account(name, server, port).xml();
}

// Rows as text, every column but id, in id order; msg with its type.
QStringList rowsOf(const QString &database)
{
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "rows");
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec("SELECT typeof(msg), hex(msg), folder, key, flagEnc, emailSubject, emailTo, emailFrom, "
                       "emailDatetime, emailSize FROM data ORDER BY id");
            while (query.next()) {
                QStringList values;
                for (int i = 0; i < 10; ++i)
                    values << query.value(i).toString();
                rows << values.join(QLatin1Char('|'));
            }
        }
    }
    QSqlDatabase::removeDatabase("rows");
    return rows;
}

// (folder, key) of every row, as "folder/key".
QStringList storedKeys(const QString &database)
{
    QStringList keys;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "keys");
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec("SELECT folder, key FROM data ORDER BY id");
            while (query.next())
                keys << query.value(0).toString() + '/' + query.value(1).toString();
        }
    }
    QSqlDatabase::removeDatabase("keys");
    return keys;
}

// Folders below dir that hold nothing.
QStringList emptyFolders(const QString &dir)
{
    QStringList empty;
    QDirIterator it(dir, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty())
            empty << path;
    }
    return empty;
}

// Only a child that runs: a pid of 0 would signal the whole group.
bool signal(QProcess &child, int number)
{
    const pid_t pid = pid_t(child.processId());
    return pid > 0 && ::kill(pid, number) == 0;
}

// Stops child (SIGSTOP) and waits until the kernel has stopped it; false
// when it ended first. The child stays for QProcess to reap.
bool stopped(QProcess &child)
{
    const pid_t pid = pid_t(child.processId());
    if (!signal(child, SIGSTOP))
        return false;
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int result;
    do
        result = ::waitid(P_PID, id_t(pid), &info, WSTOPPED | WEXITED | WNOWAIT);
    while (result != 0 && errno == EINTR);
    return result == 0 && info.si_code == CLD_STOPPED;
}

// Every file below dir: relative path, mode and content.
QMap<QString, QByteArray> tree(const QString &dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        ::lstat(QFile::encodeName(path).constData(), &st);
        files.insert(path.mid(dir.size()),
                     QByteArray::number(int(st.st_mode & 07777), 8) + ' ' + TestSupport::readFile(path));
    }
    return files;
}

}

class TestDurability : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void killedRunsLoseNothing_data();
    void killedRunsLoseNothing();
    void sameRowsAndFilesEitherWay_data();
    void sameRowsAndFilesEitherWay();
    void killedRunLeavesNoFileWithoutRow_data();
    void killedRunLeavesNoFileWithoutRow();
    void fullDiskStoresNothingHalfway_data();
    void fullDiskStoresNothingHalfway();
    void secondCopyLeavesTheArchiveAlone_data();
    void secondCopyLeavesTheArchiveAlone();

private:
    void writeConfig(const QString &archive);
    void runInProcess(const QString &acct);
    bool startChild(QProcess &child, const QString &acct);
    // Files below the archive's attachments whose message has no row.
    QStringList filesWithoutRow(const QString &archive, const QString &acct) const;

    DovecotServer server;
    QTemporaryDir root;
    QString caFile;
    QMap<QString, QList<Message>> mail; // by account
};

void TestDurability::initTestCase()
{
    const QString why = DovecotServer::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY2(server.start(), qPrintable(server.error()));
    server.trustTestCaByDefault();
    caFile = root.path() + "/ca.pem";
    QVERIFY(TestSupport::writeFile(caFile, server.caCertificate().toPem()));
    QVERIFY(server.addUsers({"killimap", "sameimap", "orderimap", "goneimap", "fullimap", "twinimap"}));
    QVERIFY(server.addUsers({"killpop", "samepop", "orderpop", "gonepop", "fullpop", "twinpop"},
                            QString::fromLatin1(DovecotServer::newUserPassword), true));

    auto fill = [this](const QString &acct, const QStringList &mailboxes, const QList<int> &counts, bool pop) {
        QList<Message> &list = mail[acct];
        const auto make = acct.startsWith("order") ? makeLargeFirst
                          : acct.startsWith("gone") || acct.startsWith("full") || acct.startsWith("twin") ? makeHeavy
                                                                                                          : makeMessage;
        for (int b = 0; b < mailboxes.size(); ++b) {
            QList<QByteArray> bytes;
            for (int n = 0; n < counts.at(b); ++n) {
                list << make(acct.toLatin1() + '-' + mailboxes.at(b).toLatin1(), pop ? "Inbox" : mailboxes.at(b), n);
                bytes << list.last().bytes;
            }
            if (!server.saveMany(acct, mailboxes.at(b), bytes))
                return false;
        }
        return true;
    };
    QVERIFY2(fill("killimap", {"INBOX", "Work"}, {180, 120}, false), qPrintable(server.error()));
    QVERIFY2(fill("killpop", {"INBOX"}, {200}, true), qPrintable(server.error()));
    QVERIFY2(fill("sameimap", {"INBOX", "Work"}, {30, 25}, false), qPrintable(server.error()));
    QVERIFY2(fill("samepop", {"INBOX"}, {45}, true), qPrintable(server.error()));
    QVERIFY2(fill("orderimap", {"INBOX", "Work"}, {90, 60}, false), qPrintable(server.error()));
    QVERIFY2(fill("orderpop", {"INBOX"}, {150}, true), qPrintable(server.error()));
    QVERIFY2(fill("goneimap", {"INBOX"}, {150}, false), qPrintable(server.error()));
    QVERIFY2(fill("gonepop", {"INBOX"}, {400}, true), qPrintable(server.error()));
    QVERIFY2(fill("fullimap", {"INBOX"}, {40}, false), qPrintable(server.error()));
    QVERIFY2(fill("fullpop", {"INBOX"}, {40}, true), qPrintable(server.error()));
    QVERIFY2(fill("twinimap", {"INBOX", "Work"}, {150, 50}, false), qPrintable(server.error()));
    QVERIFY2(fill("twinpop", {"INBOX"}, {300}, true), qPrintable(server.error()));

    // Messages that share a key but not their attachment, and a second copy
    // of one message, which adds no row: named files and dropped rows must
    // come out alike either way.
    const QByteArray head = "Message-ID: <same@x>\r\nSubject: same key\r\nFrom: a@x\r\nTo: b@y\r\n"
                            "Date: Mon, 02 Mar 2026 10:00:00 +0000\r\n"
                            "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\ntext\r\n--b\r\n"
                            "Content-Disposition: attachment; filename=a.txt\r\n\r\n";
    const QList<QByteArray> extra = {head + "first\r\n--b--\r\n", head + "second\r\n--b--\r\n",
                                     head + "first\r\n--b--\r\n"};
    QVERIFY2(server.saveMany("sameimap", "INBOX", extra), qPrintable(server.error()));
    QVERIFY2(server.saveMany("samepop", "INBOX", extra), qPrintable(server.error()));

    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
    QVERIFY(QDir().mkpath(root.path() + "/Quorvane"));
}

void TestDurability::cleanupTestCase()
{
    server.stop();
}

void TestDurability::writeConfig(const QString &archive)
{
    QVERIFY(QDir().mkpath(archive));
    const QString accounts = "<handler def='email_imap'>" + accountXml("killimap", "IMAP", 993) +
                             accountXml("sameimap", "IMAP", 993) + accountXml("orderimap", "IMAP", 993) +
                             accountXml("goneimap", "IMAP", 993) + accountXml("fullimap", "IMAP", 993) +
                             accountXml("twinimap", "IMAP", 993) + "</handler><handler def='email_pop3'>" +
                             accountXml("killpop", "POP3", 995) + accountXml("samepop", "POP3", 995) +
                             accountXml("orderpop", "POP3", 995) + accountXml("gonepop", "POP3", 995) +
                             accountXml("fullpop", "POP3", 995) + accountXml("twinpop", "POP3", 995) + "</handler>";
    QVERIFY(TestSupport::writeFile(root.path() + "/Quorvane/config.xml",
                                   QStringLiteral("<?xml version='1.0' encoding='UTF-8'?><config>%1<admin>"
                                                  "<dbLoc value='%2'/></admin></config>")
                                       .arg(accounts, archive)
                                       .toUtf8()));
}

void TestDurability::runInProcess(const QString &acct)
{
    QObject props;
    AppDefaults defaults(&props, QCoreApplication::applicationDirPath());
    AppProps::set(&props, "debugLevel", 1);
    Debug debug(&props);
    QThread owner;
    Sqlite worker(&props, &debug, &owner, acct);
    worker.sqlite_setup();
}

bool TestDurability::startChild(QProcess &child, const QString &acct)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORVANE_TEST_CA", caFile);
    environment.insert("QUORVANE_TEST_ROOT", root.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--run-child", acct});
    return child.waitForStarted(10000);
}

QStringList TestDurability::filesWithoutRow(const QString &archive, const QString &acct) const
{
    const QString attachments = archive + "/attachments";
    QSet<QString> owned;
    for (const QString &stored : storedKeys(archive + '/' + acct + ".sqlite"))
        owned << ArchivePaths::messageFolder(archive, acct, stored.section('/', 0, -2), stored.section('/', -1))
                     .mid(attachments.size());
    QStringList without;
    for (const QString &file : tree(attachments).keys()) {
        if (!owned.contains(file.section('/', 0, -2)))
            without << file;
    }
    return without;
}

void TestDurability::killedRunsLoseNothing_data()
{
    QTest::addColumn<QString>("acct");
    QTest::newRow("IMAPS") << "killimap";
    QTest::newRow("POP3S") << "killpop";
    // Messages of one chunk done out of order: a large one, then small ones.
    QTest::newRow("IMAPS, large before small") << "orderimap";
    QTest::newRow("POP3S, large before small") << "orderpop";
}

// A run of its own process is killed (SIGKILL) at random moments, again and
// again, then left to finish. Whatever a killed run had reported stored (the
// progress lines of its log) is in the archive with its files after the
// kill, and at the end every message is there once, in the mailbox's order.
void TestDurability::killedRunsLoseNothing()
{
    QFETCH(QString, acct);
    const QString archive = root.path() + "/kill-" + acct;
    writeConfig(archive);
    const QString database = archive + '/' + acct + ".sqlite";
    const QList<Message> &messages = mail.value(acct);
    const bool pop = acct.endsWith("pop");

    // How long a whole run takes here, into an archive thrown away after.
    writeConfig(archive + "-timing");
    QElapsedTimer timer;
    {
        QProcess child;
        timer.start();
        QVERIFY(startChild(child, acct));
        QVERIFY(child.waitForFinished(120000));
    }
    const int whole = int(timer.elapsed());
    QDir(archive + "-timing").removeRecursively();
    writeConfig(archive);

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("a whole run takes %d ms; kill delays from seed %u", whole, seed);
    QRandomGenerator random(seed);
    QSet<QString> reported; // "folder/key" of every message reported stored
    int kills = 0;
    bool finished = false;
    for (int attempt = 0; attempt < 14 && !finished; ++attempt) {
        QProcess child;
        QVERIFY(startChild(child, acct));
        // Killed a random while after a random chunk was reported stored:
        // while the next one is fetched, written or committed.
        QByteArray output;
        const int chunks = 1 + int(random.bounded(pop ? 3 : 8));
        while (attempt < 12 && output.count("  status:") < chunks && child.state() == QProcess::Running) {
            child.waitForReadyRead(100);
            output += child.readAll();
        }
        QThread::usleep(random.bounded(quint32(qMax(1, whole / 8)) * 1000));
        if (child.state() == QProcess::Running && attempt < 12) {
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.state() == QProcess::NotRunning || child.waitForFinished(10000));
            ++kills;
        } else {
            QVERIFY(child.state() == QProcess::NotRunning || child.waitForFinished(120000));
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            finished = true;
        }
        output += child.readAll();
        const QStringList log = QString::fromLatin1(output).split('\n');

        // The log's progress lines tell what the run had stored.
        QString mailbox;
        qint64 start = 0;
        for (const QString &line : log) {
            const int at = line.indexOf(QRegularExpression("(MAILBOX: |  SeqStart: |  status:)"));
            if (at < 0)
                continue;
            const QString text = line.mid(at);
            if (text.startsWith("MAILBOX: ")) {
                mailbox = text.mid(9);
            } else if (text.startsWith("  SeqStart: ")) {
                start = text.mid(12).toLongLong();
            } else if (pop) {
                // "  status:next>last-count/max": positions below start + count.
                const qint64 count = text.section('-', 1).section('/', 0, 0).toLongLong();
                for (qint64 pos = 0; pos < start + count && pos < messages.size(); ++pos)
                    reported.insert(messages.at(int(pos)).folder + '/' + messages.at(int(pos)).key);
            } else {
                // "  status:next-count/max": sequence numbers below next.
                const qint64 next = text.mid(9).section('-', 0, 0).toLongLong();
                qint64 seq = 0;
                for (const Message &m : messages) {
                    if (m.folder == mailbox && ++seq < next)
                        reported.insert(m.folder + '/' + m.key);
                }
            }
        }

        const QStringList keys = storedKeys(database);
        const QSet<QString> stored(keys.begin(), keys.end());
        QCOMPARE(stored.size(), keys.size()); // nothing twice
        for (const QString &key : qAsConst(reported))
            QVERIFY2(stored.contains(key), qPrintable("reported stored, not in the archive: " + key));
        for (const Message &m : messages) {
            if (!stored.contains(m.folder + '/' + m.key))
                continue;
            const QString folder = ArchivePaths::messageFolder(archive, acct, m.folder, m.key);
            for (auto file = m.files.constBegin(); file != m.files.constEnd(); ++file)
                QVERIFY2(TestSupport::readFile(folder + '/' + file.key()) == file.value(),
                         qPrintable(folder + '/' + file.key()));
        }
    }
    QVERIFY2(finished, "no run finished");
    qInfo("%d kill(s), %d message(s) reported stored by the runs", kills, int(reported.size()));

    // Once more to the end: every message once, with its files, and no
    // file that no message wrote.
    runInProcess(acct);
    const QStringList keys = storedKeys(database);
    QCOMPARE(keys.size(), messages.size());
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), messages.size());
    // Each mailbox's rows in its order (the mailboxes in the server's).
    QMap<QString, QStringList> rowsByMailbox;
    QMap<QString, QStringList> mailboxes;
    for (const QString &key : keys)
        rowsByMailbox[key.section('/', 0, -2)] << key;
    for (const Message &m : messages)
        mailboxes[m.folder] << m.folder + '/' + m.key;
    QCOMPARE(rowsByMailbox, mailboxes);
    int files = 0;
    for (const Message &m : messages)
        files += m.files.size();
    QCOMPARE(tree(archive + "/attachments").size(), files);
}

void TestDurability::sameRowsAndFilesEitherWay_data()
{
    QTest::addColumn<QString>("acct");
    QTest::newRow("IMAPS") << "sameimap";
    QTest::newRow("POP3S") << "samepop";
}

// One archive stored in chunks, one message by message: the same rows
// (every column but id, in the same order) and the same files, byte for
// byte.
void TestDurability::sameRowsAndFilesEitherWay()
{
    QFETCH(QString, acct);
    const QString chunked = root.path() + "/chunked-" + acct;
    const QString single = root.path() + "/single-" + acct;
    writeConfig(chunked);
    runInProcess(acct);
    writeConfig(single);
    MessageStore::setTransactionPerMessage(true);
    runInProcess(acct);
    MessageStore::setTransactionPerMessage(false);

    const QStringList rows = rowsOf(chunked + '/' + acct + ".sqlite");
    // The copies of one key: over IMAP their texts without the attachment
    // are one row; over POP3 each has its own X-UIDL.
    QCOMPARE(rows.size(), mail.value(acct).size() + (acct.endsWith("pop") ? 3 : 1));
    QCOMPARE(rows, rowsOf(single + '/' + acct + ".sqlite"));
    const QMap<QString, QByteArray> files = tree(chunked + "/attachments");
    QVERIFY(files.size() > 10);
    QCOMPARE(files.keys(), tree(single + "/attachments").keys());
    QCOMPARE(files, tree(single + "/attachments"));
}

void TestDurability::killedRunLeavesNoFileWithoutRow_data()
{
    QTest::addColumn<QString>("acct");
    QTest::newRow("IMAPS") << "goneimap";
    QTest::newRow("POP3S") << "gonepop";
}

// A run killed while it writes the files of later chunks ahead, then every
// message expunged on the server: the next run fetches nothing, and no
// file stays that no row owns, nor an empty folder; the stored messages
// keep every file.
void TestDurability::killedRunLeavesNoFileWithoutRow()
{
    QFETCH(QString, acct);
    const QString archive = root.path() + "/gone-" + acct;
    writeConfig(archive);
    int without = 0;
    for (int attempt = 0; attempt < 10 && without == 0; ++attempt) {
        QProcess child;
        QVERIFY(startChild(child, acct));
        // Right after a chunk is stored, later ones are mostly being
        // written; a kill that finds none written tries again.
        QByteArray output;
        while (!output.contains("  status:") && child.state() == QProcess::Running) {
            child.waitForReadyRead(5);
            output += child.readAll();
        }
        if (child.state() == QProcess::Running)
            ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.state() == QProcess::NotRunning || child.waitForFinished(10000));
        without = filesWithoutRow(archive, acct).size();
    }
    QVERIFY2(without > 0, "no kill left files written ahead");
    qInfo("%d file(s) written ahead for messages without a row", without);

    QVERIFY2(server.expunge(acct, "INBOX", "1:*"), qPrintable(server.error()));
    runInProcess(acct);
    QCOMPARE(filesWithoutRow(archive, acct), QStringList());
    QCOMPARE(emptyFolders(archive + "/attachments"), QStringList());
    QVERIFY(!QFileInfo::exists(archive + '/' + acct + ".sqlite-pending"));
    const QStringList keys = storedKeys(archive + '/' + acct + ".sqlite");
    QVERIFY(!keys.isEmpty());
    for (const Message &m : mail.value(acct)) {
        if (!keys.contains(m.folder + '/' + m.key))
            continue;
        const QString folder = ArchivePaths::messageFolder(archive, acct, m.folder, m.key);
        for (auto file = m.files.constBegin(); file != m.files.constEnd(); ++file)
            QVERIFY2(TestSupport::readFile(folder + '/' + file.key()) == file.value(),
                     qPrintable(folder + '/' + file.key()));
    }
}

void TestDurability::fullDiskStoresNothingHalfway_data()
{
    QTest::addColumn<QString>("acct");
    QTest::newRow("IMAPS") << "fullimap";
    QTest::newRow("POP3S") << "fullpop";
}

// The attachments on a small file system that fills during the run: the
// run stores a part of the mailbox, every stored message with all its
// files and no file of another, and warns with the cause. With room again
// the next run stores the rest: rows and files as an undisturbed run's.
void TestDurability::fullDiskStoresNothingHalfway()
{
    QFETCH(QString, acct);
    if (qgetenv("QUORVANE_NETNS") != "1")
        QSKIP("needs the private namespaces of tests/support/netns-run");
    const QString reference = root.path() + "/full-reference-" + acct;
    writeConfig(reference);
    runInProcess(acct);
    const QStringList referenceRows = rowsOf(reference + '/' + acct + ".sqlite");
    const QMap<QString, QByteArray> referenceFiles = tree(reference + "/attachments");
    QCOMPARE(referenceRows.size(), mail.value(acct).size());

    const QString archive = root.path() + "/full-" + acct;
    const QString database = archive + '/' + acct + ".sqlite";
    const QString attachments = archive + "/attachments";
    writeConfig(archive);
    QVERIFY(QDir().mkpath(attachments));
    // Room for about a third of the files.
    const QByteArray mountPoint = QFile::encodeName(attachments);
    QVERIFY2(::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=320k,mode=0700") == 0, strerror(errno));
    struct Unmount
    {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{mountPoint};

    {
        LogCapture log;
        runInProcess(acct);
        QVERIFY2(log.contains("account " + acct + " (server ") && log.contains("No space left on device"),
                 qPrintable(log.lines().join('\n')));
    }
    // Which messages' files take the room first is up to the store's
    // threads: on a busy machine a later message's may, and then the chunk
    // ends before the first message. Whole messages or none, either way.
    const QStringList rows = rowsOf(database);
    QVERIFY2(rows.size() < referenceRows.size(), qPrintable(QString::number(rows.size())));
    qInfo("%lld of %lld messages stored before the disk filled", qint64(rows.size()), qint64(referenceRows.size()));
    QCOMPARE(rows, referenceRows.mid(0, rows.size()));
    QMap<QString, QByteArray> expected;
    QSet<QString> stored;
    for (const QString &key : storedKeys(database))
        stored << ArchivePaths::messageFolder(archive, acct, key.section('/', 0, -2), key.section('/', -1))
                      .mid(attachments.size());
    for (auto file = referenceFiles.constBegin(); file != referenceFiles.constEnd(); ++file) {
        if (stored.contains(file.key().section('/', 0, -2)))
            expected.insert(file.key(), file.value());
    }
    QCOMPARE(tree(attachments), expected);
    QCOMPARE(emptyFolders(attachments), QStringList());

    QVERIFY2(::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT, "size=64m,mode=0700") == 0, strerror(errno));
    runInProcess(acct);
    QCOMPARE(rowsOf(database), referenceRows);
    QCOMPARE(tree(attachments), referenceFiles);
}

void TestDurability::secondCopyLeavesTheArchiveAlone_data()
{
    QTest::addColumn<QString>("acct");
    QTest::newRow("IMAPS") << "twinimap";
    QTest::newRow("POP3S") << "twinpop";
}

// Two copies of the program on one archive (an autostart and a manual
// start): the first, held still in the middle of its run with files
// written ahead, keeps the account; the second stores and removes nothing
// and warns once. The first then stores every message with all its files,
// and once it is done the next run goes on.
void TestDurability::secondCopyLeavesTheArchiveAlone()
{
    QFETCH(QString, acct);
    const QString archive = root.path() + "/twin-" + acct;
    const QString database = archive + '/' + acct + ".sqlite";
    const QString warning =
        "Email: account " + acct + ": another copy of Quorvane is archiving it now; this run stores nothing";
    writeConfig(archive);

    QProcess first;
    QByteArray firstOutput;
    // Stopped once it reported a chunk stored and before its passes ended
    // (a run that got that far first is tried again on a fresh archive).
    for (int attempt = 0; attempt < 5; ++attempt) {
        QDir(archive).removeRecursively();
        writeConfig(archive);
        QVERIFY(startChild(first, acct));
        firstOutput.clear();
        while (!firstOutput.contains("  status:") && first.state() == QProcess::Running) {
            first.waitForReadyRead(5);
            firstOutput += first.readAll();
        }
        if (first.state() == QProcess::Running && stopped(first)) {
            // Stopped, it writes no more: what it wrote is all there.
            while (first.waitForReadyRead(50))
                firstOutput += first.readAll();
            if (!firstOutput.contains("STATUS: stop - " + acct.toLatin1()))
                break;
        }
        signal(first, SIGKILL);
        first.waitForFinished(10000);
    }
    QVERIFY2(first.state() == QProcess::Running, firstOutput.constData());
    const auto resume = qScopeGuard([&first] { signal(first, SIGCONT); });
    const QStringList before = storedKeys(database);
    const QMap<QString, QByteArray> filesBefore = tree(archive + "/attachments");

    QProcess second;
    QVERIFY(startChild(second, acct));
    QVERIFY(second.waitForFinished(60000));
    const QString secondOutput = QString::fromLatin1(second.readAll());
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(secondOutput.count(QRegularExpression("^WARNING: \\S+ " + QRegularExpression::escape(warning) + "$",
                                                   QRegularExpression::MultilineOption)),
             1);
    QVERIFY2(!secondOutput.contains("  status:") && !secondOutput.contains("removed"), qPrintable(secondOutput));
    QCOMPARE(storedKeys(database), before);
    QCOMPARE(tree(archive + "/attachments"), filesBefore);

    signal(first, SIGCONT);
    QVERIFY(first.waitForFinished(120000));
    firstOutput += first.readAll();
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QVERIFY2(!firstOutput.contains(warning.toLatin1()), firstOutput.constData());
    auto everyRowKeepsItsFiles = [&] {
        const QStringList keys = storedKeys(database);
        QCOMPARE(keys.size(), mail.value(acct).size());
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
        int files = 0;
        for (const Message &m : mail.value(acct)) {
            const QString folder = ArchivePaths::messageFolder(archive, acct, m.folder, m.key);
            for (auto file = m.files.constBegin(); file != m.files.constEnd(); ++file, ++files)
                QVERIFY2(TestSupport::readFile(folder + '/' + file.key()) == file.value(),
                         qPrintable(folder + '/' + file.key()));
        }
        QCOMPARE(tree(archive + "/attachments").size(), files);
    };
    everyRowKeepsItsFiles();

    // The next run goes on: it finds everything stored.
    LogCapture log;
    runInProcess(acct);
    QVERIFY2(!log.contains("WARNING: "), qPrintable(log.lines().join('\n')));
    everyRowKeepsItsFiles();
    QVERIFY(!QFileInfo::exists(database + "-pending"));
}

// A run in a process of its own, for the kill test.
static int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    MailSocket::setDefaultTrustedCas(QSslCertificate::fromPath(qEnvironmentVariable("QUORVANE_TEST_CA")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qEnvironmentVariable("QUORVANE_TEST_ROOT"));
    QObject props;
    AppDefaults defaults(&props, QCoreApplication::applicationDirPath());
    AppProps::set(&props, "debugLevel", 0);
    Debug debug(&props);
    QThread owner;
    Sqlite worker(&props, &debug, &owner, QString::fromLocal8Bit(argv[2]));
    worker.sqlite_setup();
    return 0;
}

int main(int argc, char **argv)
{
    if (argc > 2 && qstrcmp(argv[1], "--run-child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestDurability test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_durability.moc"
