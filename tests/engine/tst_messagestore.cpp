#include "accthandler.h"
#include "archivepaths.h"
#include "attachmentwriter.h"
#include "debug.h"
#include "filesync.h"
#include "handleremail.h"
#include "handleremailpop.h"
#include "mailmessage.h"
#include "messagedisplay.h"
#include "messagestore.h"
#include "pendingfiles.h"
#include "storedkeys.h"
#include "storelock.h"
#include "testenv.h"
#include "testmessages.h"
#include "testsupport.h"

#include <QDirIterator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using TestSupport::readFile;

namespace {
QByteArray kitFixture(const QString &name)
{
    return readFile(QStringLiteral(QUORVANE_SOURCE_DIR "/tests/kit/data/") + name);
}

QByteArray fixture(const QString &name)
{
    return readFile(QStringLiteral(QUORVANE_TEST_DATA "/") + name);
}

void setZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

struct Row
{
    QString msg, folder, key, flagEnc, subject, to, from, datetime, size;
};
}

class TestMessageStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void rowAndFiles();
    void datesInLocalTime_data();
    void datesInLocalTime();
    void localDatesAsQtGivesThem_data();
    void localDatesAsQtGivesThem();
    void popRecordReadForTheListedUidls();
    void sameMessageTwiceOneRow();
    void rawUtf8RoundTrips();
    void noRecipients();
    void namesTakenKeepAttachment_data();
    void namesTakenKeepAttachment();
    void unwritableFileLeavesMessageUnstored_data();
    void unwritableFileLeavesMessageUnstored();
    void shortChunkLeavesNoFileOrFolder_data();
    void shortChunkLeavesNoFileOrFolder();
    void cleanRemovesOnlyFilesWithoutRow();
    void cleanKeepsWhatIsNotItsOwn_data();
    void cleanKeepsWhatIsNotItsOwn();
    void secondStoreOnOneArchiveTouchesNothing();
    void otherDriverStoresNothingAndSaysSo();
    void fileNames_data();
    void fileNames();
    void clashingNamesNumbered_data();
    void clashingNamesNumbered();
    void folderSegments_data();
    void folderSegments();
    void hostileNamesStayInsideArchive();
    void viewFindsInlineItems();
    void failedInsertIsLogged();
    void sharedKeyKeepsBothFiles();
    void undecodableAttachmentStaysInText_data();
    void undecodableAttachmentStaysInText();
    void uuencodedAttachmentWholeOrInText_data();
    void uuencodedAttachmentWholeOrInText();
    void fileFoundInPlaceIsSynced();
    void failedSyncLeavesNoFileToTake();
    void syncfsOnlyWhereKernelReports_data();
    void syncfsOnlyWhereKernelReports();
    void filesDurableInEitherMode_data();
    void filesDurableInEitherMode();
    void foundFileWrittenAgainAfterFailedSync_data();
    void foundFileWrittenAgainAfterFailedSync();
    void folderMadeAheadIsSyncedWithEarlierMessage();

private:
    QList<Row> rows();
    void store(const QByteArray &message, const QString &folder = "INBOX");
    QStringList filesOutsideArchive() const;
    QStringList emptyFolders() const;

    std::unique_ptr<TestEnv> env;
    QString archive;
    QObject *props = nullptr;
    Debug *debug = nullptr;
    QSqlDatabase db;
};

void TestMessageStore::initTestCase()
{
    setZone("Europe/Berlin");
}

void TestMessageStore::init()
{
    env.reset(new TestEnv(TestEnv::ArchiveFolder));
    QVERIFY(env->isValid());
    archive = env->archivePath();
    props = env->appProps();
    debug = env->debug();
    db = QSqlDatabase::addDatabase("QSQLITE", "acct");
    db.setDatabaseName(archive + "/acct.sqlite");
    QVERIFY(db.open());
    AcctHandler handler(props, debug);
    handler.acctHandler_sqlHandlerSetup("acct", db);
}

void TestMessageStore::cleanup()
{
    FileSync::resetForTests();
    QVERIFY2(filesOutsideArchive().isEmpty(), qPrintable(filesOutsideArchive().join('\n')));
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("acct");
    // Folders made read-only by a test must not stop the clean-up.
    QDirIterator it(env->path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::setPermissions(it.next(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.reset();
}

QStringList TestMessageStore::filesOutsideArchive() const
{
    // Every file and folder below the temporary root, links included.
    QStringList outside;
    QDirIterator it(env->path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(archive + "/") && path != archive)
            outside << path;
        if (QFileInfo(path).isSymLink())
            outside << path + " (link)";
    }
    return outside;
}

QStringList TestMessageStore::emptyFolders() const
{
    QStringList empty;
    QDirIterator it(archive, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty())
            empty << path;
    }
    return empty;
}

QList<Row> TestMessageStore::rows()
{
    QList<Row> result;
    QSqlQuery query(db);
    if (!query.exec("SELECT msg, folder, key, flagEnc, emailSubject, emailTo, emailFrom, emailDatetime, emailSize "
                    "FROM data ORDER BY id"))
        return result;
    while (query.next()) {
        Row row;
        QString *fields[] = {&row.msg, &row.folder, &row.key,      &row.flagEnc, &row.subject,
                             &row.to,  &row.from,   &row.datetime, &row.size};
        for (int i = 0; i < 9; ++i)
            if (i == 0) {
                // fromLatin1(QByteArray) would stop at a NUL byte.
                const QByteArray bytes = MessageStore::messageBytes(query.value(i));
                row.msg = QString::fromLatin1(bytes.constData(), bytes.size());
            } else {
                *fields[i] = query.value(i).toString();
            }
        result << row;
    }
    return result;
}

void TestMessageStore::store(const QByteArray &message, const QString &folder)
{
    HandlerEmail handler(props, debug, nullptr, db, "acct");
    handler.handlerEmail_storeBundle({message}, folder, archive);
}

void TestMessageStore::rowAndFiles()
{
    const QByteArray message = kitFixture("related-crlf.eml");
    store(message);
    const QList<Row> stored = rows();
    QCOMPARE(stored.size(), 1);
    const Row &row = stored.first();
    // The text as received, attachments cut, related items kept.
    QCOMPARE(row.msg.toLatin1(), kitFixture("related-crlf.stored"));
    QCOMPARE(row.size, QString::number(row.msg.toLatin1().size()));
    QCOMPARE(row.folder, QString("INBOX"));
    QCOMPARE(row.key, MailMessage(message).key());
    QCOMPARE(row.flagEnc, QString("false"));
    QCOMPARE(row.subject, QString::fromUtf8("Grüße with pictures"));
    QCOMPARE(row.to, QString("\"Doe, John\" <john@example.com>, \"Single\" <single@example.com>, bare@example.com"));
    QCOMPARE(row.from, QString::fromUtf8("\"Jörg Tester\" <jorg@example.com>"));
    QCOMPARE(row.datetime, QString("3/7/2013 9:5:2"));

    const QString folder = archive + "/attachments/acct/INBOX/" + row.key;
    QStringList files = QDir(folder).entryList(QDir::Files);
    files.sort();
    QCOMPARE(files, (QStringList{"Q A final.doc", "logo@x", "logo@x.big", "message.eml"}));
    QCOMPARE(readFile(folder + "/Q A final.doc"), kitFixture("parts.bin"));
    QCOMPARE(readFile(folder + "/logo@x"), kitFixture("png.bin"));
    QCOMPARE(readFile(folder + "/message.eml"), kitFixture("inner-crlf.eml"));

    // No attachments and no related items: no folder at all.
    store(kitFixture("koi8.eml"));
    QCOMPARE(QDir(archive + "/attachments/acct/INBOX").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

void TestMessageStore::datesInLocalTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QString>("text");

    QTest::newRow("Berlin winter") << QByteArray("Europe/Berlin") << QByteArray("Thu, 07 Mar 2013 09:05:02 +0100")
                                   << "3/7/2013 9:5:2";
    QTest::newRow("Berlin summer from UTC")
        << QByteArray("Europe/Berlin") << QByteArray("1 Jul 2013 22:30:00 GMT") << "7/2/2013 0:30:0";
    QTest::newRow("New York, back a year")
        << QByteArray("America/New_York") << QByteArray("Wed, 01 Jan 2014 03:00:00 +0000") << "12/31/2013 22:0:0";
    QTest::newRow("Kolkata half hour") << QByteArray("Asia/Kolkata") << QByteArray("Sat, 16 Nov 2019 23:45:59 -0800")
                                       << "11/17/2019 13:15:59";
    QTest::newRow("no date") << QByteArray("UTC") << QByteArray() << "1/1/1970 0:0:0";
}

void TestMessageStore::datesInLocalTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, date);
    QFETCH(QString, text);
    setZone(zone);
    QByteArray message = "Subject: d\n";
    if (!date.isEmpty())
        message += "Date: " + date + "\n";
    store(message + "\nbody\n");
    setZone("Europe/Berlin");
    QCOMPARE(rows().value(0).datetime, text);
}

void TestMessageStore::localDatesAsQtGivesThem_data()
{
    QTest::addColumn<QByteArray>("zone");
    for (const char *zone : {"Europe/Berlin", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe", "UTC"})
        QTest::newRow(zone) << QByteArray(zone);
}

// The stored date text is part of a row's identity: the store's own
// conversion must give, to the second, what Qt's toLocalTime() gives, at
// the shifts of daylight saving time and before 1970 and after 2037 (where
// Qt goes by rules of its own).
void TestMessageStore::localDatesAsQtGivesThem()
{
    QFETCH(QByteArray, zone);
    setZone(zone);
    const auto restore = qScopeGuard([] { setZone("Europe/Berlin"); });
    // 1965 and 2040 in July: summer time where localtime_r and Qt differ.
    QList<qint64> instants{-141868800LL, -1, 0, 1, 2145916799, 2145916800, 2224800000LL};
    for (int year : {1996, 2013, 2026, 2036}) {
        // Every half hour around the shifts of March/April and October/November.
        for (int month : {3, 4, 10, 11}) {
            const qint64 start = QDateTime(QDate(year, month, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
            for (qint64 t = start; t < start + 31 * 86400; t += 1800)
                instants << t;
        }
    }
    for (qint64 t : qAsConst(instants)) {
        const QDateTime utc = QDateTime::fromSecsSinceEpoch(t, Qt::UTC);
        QCOMPARE(MessageStore::localDateText(utc), MessageStore::dateText(utc.toLocalTime()));
    }
}

// The POP3 record as the store writes it, read back for the UIDLs a server
// lists: in any order, prefixes of one another, with
// bytes above 127, twice, not recorded, recorded without a size or at 0.
void TestMessageStore::popRecordReadForTheListedUidls()
{
    QHash<QByteArray, qint64> recorded;
    QList<QByteArray> order;
    {
        MessageStore writer(debug, db, "acct");
        for (int i = 0; i < 700; ++i) {
            ReadMark mark;
            mark.uidl = "u" + QByteArray::number(i) + (i % 7 == 0 ? "\xe9\xff" : "");
            // An empty message is recorded at 0, which is no missing size.
            mark.size = i % 5 == 0 ? -1 : i == 3 ? 0 : 1000 + i;
            recorded.insert(mark.uidl, mark.size);
            order << mark.uidl;
            writer.queueMark("Inbox", mark);
        }
        writer.closeChunk(0);
        MessageStore::Chunk done;
        QVERIFY(writer.settled(&done, true));
        QCOMPARE(done.stored, 0);
        writer.settleQueue();
        QVERIFY(writer.takeFailure().isEmpty());
    }
    QList<QByteArray> listed;
    // Every other one, shuffled the same way in every run.
    for (int i = 640; i >= 0; i -= 2)
        listed << order.at(i * 37 % order.size());
    listed += QList<QByteArray>{"u1", "u10", "u100", "u1\xe9", "v1", "", "u7", "u10", "u3"};
    for (int i = 0; i < 300; ++i)
        listed << "new" + QByteArray::number(i);
    listed << "u10";
    // As a list gives them: views of text kept elsewhere.
    auto messages = [](const QList<QByteArray> &uidls) {
        QVector<Pop3Message> out(uidls.size());
        for (int i = 0; i < uidls.size(); ++i)
            out[i].uidl = std::string_view(uidls.at(i).constData(), size_t(uidls.at(i).size()));
        return out;
    };
    QVector<qint64> sizes;
    QString error;
    StoredKeys keys(db);
    QVERIFY2(keys.popRead(messages(listed), &sizes, &error), qPrintable(error));
    QCOMPARE(sizes.size(), listed.size());
    for (int i = 0; i < listed.size(); ++i)
        QCOMPARE(sizes.at(i), recorded.value(listed.at(i), StoredKeys::notRecorded));
    // Listed in order, as servers commonly list them: the same.
    QList<QByteArray> inOrder = listed;
    std::sort(inOrder.begin(), inOrder.end());
    QVector<qint64> again;
    QVERIFY2(keys.popRead(messages(inOrder), &again, &error), qPrintable(error));
    for (int i = 0; i < inOrder.size(); ++i)
        QCOMPARE(again.at(i), recorded.value(inOrder.at(i), StoredKeys::notRecorded));
    // Asked again, the same.
    QVERIFY2(keys.popRead(messages(listed.mid(0, 3)), &again, &error), qPrintable(error));
    QCOMPARE(again, sizes.mid(0, 3));
    // A few listed among many recorded: the walk goes past long runs of
    // rows no longer listed.
    const QList<QByteArray> few{"u699", "a", "u1", "u351", "u350", "u355", "zz"};
    QVERIFY2(keys.popRead(messages(few), &again, &error), qPrintable(error));
    QCOMPARE(again, (QVector<qint64>{1699, StoredKeys::notRecorded, 1001, 1351, StoredKeys::notRecorded, -1,
                                     StoredKeys::notRecorded}));
}

void TestMessageStore::sameMessageTwiceOneRow()
{
    const QByteArray message = kitFixture("related-lf.eml");
    store(message);
    {
        // The other handler stores alike.
        HandlerEmailPop pop(props, debug, nullptr, db, "acct");
        pop.handlerEmail_storeBundle({message}, "INBOX", archive);
    }
    store(message);
    const QList<Row> stored = rows();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().msg.toLatin1(), kitFixture("related-lf.stored"));

    // Another folder is another row.
    store(message, "Archive");
    QCOMPARE(rows().size(), 2);

    // Without Subject, From or To the row is still refused a second time.
    store("Message-ID: <bare@x>\n\nbody\n");
    store("Message-ID: <bare@x>\n\nbody\n");
    QCOMPARE(rows().size(), 3);
}

void TestMessageStore::rawUtf8RoundTrips()
{
    // Without a NUL byte the text is stored as text, each byte one
    // character, as Qt's driver stores a Latin-1 string.
    const QByteArray eightBit = kitFixture("utf8-raw.eml");
    QVERIFY(eightBit.contains('\xc3'));
    store(eightBit, "Text");
    QSqlQuery asText(db);
    QVERIFY(asText.exec("SELECT typeof(msg), hex(msg) FROM data") && asText.next());
    QCOMPARE(asText.value(0).toString(), QString("text"));
    QCOMPARE(asText.value(1).toByteArray(), QString::fromLatin1(eightBit).toUtf8().toHex().toUpper());
    asText.finish();
    QCOMPARE(rows().value(0).msg.toLatin1(), eightBit);
    QVERIFY(QSqlQuery(db).exec("DELETE FROM data"));

    QByteArray message = kitFixture("utf8-raw.eml");
    message.append(QByteArray("\x00\x80\xff tail\r\n", 10));
    store(message);
    // SQLite cuts text at a NUL byte: such a message is kept as a BLOB.
    QSqlQuery type(db);
    QVERIFY(type.exec("SELECT typeof(msg), length(msg) FROM data") && type.next());
    QCOMPARE(type.value(0).toString(), QString("blob"));
    const Row row = rows().value(0);
    QCOMPARE(row.msg.toLatin1(), message);
    QCOMPARE(row.size, QString::number(message.size()));
    QCOMPARE(row.subject, QString::fromUtf8("Grüße"));
    QCOMPARE(row.from, QString::fromUtf8("\"Jörg\" <j@x>"));
    QVERIFY(QSqlQuery(db).exec("DELETE FROM data"));

    // One NUL byte, or one above 127, in ASCII text is seen wherever it
    // stands among the blocks the text is read in, up to its last byte.
    const QByteArray ascii = "Subject: one byte\r\n\r\n" + QByteArray(45, 'x');
    for (const char odd : {'\0', '\x80'}) {
        for (int at = ascii.size() - 45; at < ascii.size(); ++at) {
            QByteArray text = ascii;
            text[at] = odd;
            store(text, QString::number(at));
            QSqlQuery kind(db);
            QVERIFY(kind.exec("SELECT typeof(msg), hex(msg) FROM data") && kind.next());
            QCOMPARE(kind.value(0).toString(), QString(odd == '\0' ? "blob" : "text"));
            QCOMPARE(kind.value(1).toByteArray(),
                     (odd == '\0' ? text : QString::fromLatin1(text).toUtf8()).toHex().toUpper());
            kind.finish();
            QVERIFY(QSqlQuery(db).exec("DELETE FROM data"));
        }
    }
}

void TestMessageStore::noRecipients()
{
    store("From: a@x\nSubject: none\n\nbody\n");
    QSqlQuery query(db);
    QVERIFY(query.exec("SELECT emailTo IS NULL, length(emailTo) FROM data") && query.next());
    QCOMPARE(query.value(0).toInt(), 0);
    QCOMPARE(query.value(1).toInt(), 0);
}

void TestMessageStore::namesTakenKeepAttachment_data()
{
    QTest::addColumn<bool>("takenByFiles");
    // Folders, or files of other messages with the same key, where one file
    // and all its other names should be: that part stays in the stored
    // text, and the files in the way stay as they are.
    QTest::newRow("by folders") << false;
    QTest::newRow("by files") << true;
}

void TestMessageStore::namesTakenKeepAttachment()
{
    QFETCH(bool, takenByFiles);
    const QString blocker = "Q A final.doc";
    const QByteArray message = kitFixture("related-crlf.eml");
    const QString folder = ArchivePaths::messageFolder(archive, "acct", "INBOX", MailMessage(message).key());
    QVERIFY(QDir().mkpath(folder));
    for (int n = 0; n <= 100; ++n) {
        const QString path = folder + "/" + (n == 0 ? blocker : ArchivePaths::numberedName(blocker, n));
        QVERIFY(takenByFiles ? TestSupport::writeFile(path, "other " + QByteArray::number(n)) : QDir().mkpath(path));
    }

    LogCapture log;
    store(message);
    QVERIFY(log.contains("WARNING: "));
    QVERIFY(log.contains("Email attachment fail: "));
    const QByteArray msg = rows().value(0).msg.toLatin1();
    QVERIFY(msg.contains("Content-Disposition: attachment; filename=\"Q&A|final?.doc\""));
    QVERIFY(!msg.contains("Inner body line"));
    QCOMPARE(rows().value(0).size, QString::number(msg.size()));
    QCOMPARE(readFile(folder + "/message.eml"), kitFixture("inner-crlf.eml"));
    for (int n = 0; takenByFiles && n <= 100; ++n) {
        const QString path = folder + "/" + (n == 0 ? blocker : ArchivePaths::numberedName(blocker, n));
        QCOMPARE(readFile(path), "other " + QByteArray::number(n));
    }
}

void TestMessageStore::unwritableFileLeavesMessageUnstored_data()
{
    QTest::addColumn<QString>("blocker");
    // A file where the message's folder should be.
    QTest::newRow("folder is a file") << "folder";
    // The record of new files cannot be made: no file may be.
    QTest::newRow("record is a folder") << "record";
    QTest::newRow("read-only folder") << "read-only";
}

// A file the file system refuses leaves its message unstored, as a refused
// row does: the message before it is stored, it and the one after it are
// not, with none of their files, and the cause names the file. With the
// file system well again, the next store takes them all.
void TestMessageStore::unwritableFileLeavesMessageUnstored()
{
    QFETCH(QString, blocker);
    const QByteArray plain = "Message-ID: <plain@x>\nSubject: first\n\nbody\n";
    const QByteArray message = kitFixture("related-crlf.eml");
    const QByteArray after = "Message-ID: <after@x>\nSubject: s\nContent-Type: multipart/mixed; boundary=b\n\n"
                             "--b\n\ntext\n--b\nContent-Disposition: attachment; filename=after.txt\n\nafter\n--b--\n";
    const QString folder = ArchivePaths::messageFolder(archive, "acct", "Work/Deep", MailMessage(message).key());
    const QString in = QFileInfo(folder).path();
    const QString record = archive + "/acct.sqlite-pending";
    if (blocker == "folder") {
        QVERIFY(QDir().mkpath(in));
        QVERIFY(TestSupport::writeFile(folder, "in the way"));
    } else if (blocker == "record") {
        QVERIFY(QDir().mkpath(record));
    } else {
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QVERIFY(QDir().mkpath(in));
        QVERIFY(QFile::setPermissions(in, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }

    {
        MessageStore store(debug, db, "acct");
        LogCapture log;
        QCOMPARE(store.storeBundle({plain, message, after}, "Work/Deep", archive), 1);
        const QString cause = store.takeFailure();
        QVERIFY2(cause.contains(blocker == "record" ? record : folder) && cause.contains("could not be written"),
                 qPrintable(cause));
        // The handler warns, naming the cause; the store warns only of a
        // record it cannot read.
        QCOMPARE(log.contains("WARNING: "), blocker == "record");
    }
    QCOMPARE(rows().size(), 1);
    QCOMPARE(rows().value(0).subject, QString("first"));
    QVERIFY(!QFileInfo::exists(ArchivePaths::messageFolder(archive, "acct", "Work/Deep", MailMessage(after).key())));
    QStringList empty = emptyFolders();
    empty.removeAll(record);
    QVERIFY2(empty.isEmpty(), qPrintable(empty.join('\n')));

    if (blocker == "folder")
        QVERIFY(QFile::remove(folder));
    else if (blocker == "record")
        QVERIFY(QDir().rmdir(record));
    else
        QVERIFY(QFile::setPermissions(in, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QCOMPARE(MessageStore(debug, db, "acct").storeBundle({plain, message, after}, "Work/Deep", archive), 3);
    QCOMPARE(rows().size(), 3);
    QCOMPARE(readFile(folder + "/message.eml"), kitFixture("inner-crlf.eml"));
    QCOMPARE(
        readFile(ArchivePaths::messageFolder(archive, "acct", "Work/Deep", MailMessage(after).key()) + "/after.txt"),
        QByteArray("after"));
    QVERIFY(!QFileInfo::exists(record));
}

void TestMessageStore::shortChunkLeavesNoFileOrFolder_data()
{
    QTest::addColumn<bool>("fileRefused");
    QTest::newRow("row refused") << false;
    QTest::newRow("file refused") << true;
}

// Six chunks of ten queued ahead, the 13th message refused: the first
// chunk and two of the second are stored, and of the others neither a
// file nor a folder made for them stays.
void TestMessageStore::shortChunkLeavesNoFileOrFolder()
{
    QFETCH(bool, fileRefused);
    QList<QByteArray> messages;
    for (int n = 1; n <= 60; ++n)
        messages << "Message-ID: <" + QByteArray::number(n) +
                        "@x>\nSubject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\ntext\n--b\n"
                        "Content-Disposition: attachment; filename=a.txt\n\ncontent " +
                        QByteArray::number(n) + "\n--b--\n";
    auto folderOf = [&](int n) {
        return ArchivePaths::messageFolder(archive, "acct", "Work/Deep", MailMessage(messages.at(n - 1)).key());
    };
    if (fileRefused) {
        QVERIFY(QDir().mkpath(QFileInfo(folderOf(13)).path()));
        QVERIFY(TestSupport::writeFile(folderOf(13), "in the way"));
    } else {
        QSqlQuery trigger(db);
        QVERIFY(trigger.exec("CREATE TRIGGER refuse BEFORE INSERT ON data WHEN NEW.key = '" +
                             MailMessage(messages.at(12)).key() + "' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }

    QList<int> stored;
    {
        MessageStore store(debug, db, "acct");
        for (int c = 0; c < 6; ++c) {
            for (int n = 0; n < 10; ++n)
                store.queueAdd(messages.at(c * 10 + n), "Work/Deep", archive);
            store.closeChunk(c);
        }
        MessageStore::Chunk done;
        while (store.settled(&done, true))
            stored << done.stored;
        store.settleQueue();
        QVERIFY(!store.takeFailure().isEmpty());
    }
    QCOMPARE(stored, (QList<int>{10, 2, 0, 0, 0, 0}));
    QCOMPARE(rows().size(), 12);
    for (int n = 1; n <= 60; ++n)
        QCOMPARE(QFileInfo::exists(folderOf(n) + "/a.txt"), n <= 12);
    QStringList empty = emptyFolders();
    QVERIFY2(empty.isEmpty(), qPrintable(empty.join('\n')));
    QVERIFY(!QFileInfo::exists(archive + "/acct.sqlite-pending"));
}

// What a crashed store left, as its record tells: only the files of
// messages whose rows never came go, and only while their names still hold
// the recorded files; folders go once empty. A file in the folder of a
// stored row stays, whichever message wrote it: the row shows it.
void TestMessageStore::cleanRemovesOnlyFilesWithoutRow()
{
    QVERIFY(MessageStore(debug, db, "acct").insert("stored text", "INBOX", "k", "s", "t", "f", "d", "11"));
    PendingFiles record(archive + "/acct.sqlite", "acct");
    QString error;
    auto folderOf = [&](qint64 message) {
        return ArchivePaths::messageFolder(archive, "acct", "INBOX",
                                           message <= 2 ? "k" : "k" + QString::number(message));
    };
    auto make = [&](qint64 message, const QString &name) {
        const QString folder = folderOf(message);
        if (!record.willMakeFolder(message, folder, &error) || !QDir().mkpath(folder))
            return false;
        const QString path = folder + "/" + name;
        if (!TestSupport::writeFile(path, "content"))
            return false;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        const bool named = fd >= 0 && record.willName(message, path, fd, &error);
        if (fd >= 0)
            ::close(fd);
        return named;
    };
    // 1: its row is there, not marked committed (the process died right
    // after the COMMIT). 2: a row of its folder and key is there (another
    // message's of the same key). 3: no row, but its name was taken by
    // another file since. 4, 6: no row. 5, 8: committed (8 within the range
    // of its chunk, whose other messages wrote no file).
    for (qint64 m : {1, 2, 3, 4, 5, 6, 8})
        QVERIFY2(make(m, m == 2 ? "b.txt" : "a.txt"), qPrintable(error));
    const QString taken = folderOf(3) + "/a.txt";
    // (The recorded file lives on elsewhere, so its inode is not reused.)
    QVERIFY(QFile::rename(taken, archive + "/aside") && TestSupport::writeFile(taken, "another message's"));
    QVERIFY(record.committed(5, 5, &error));
    QVERIFY(record.committed(7, 9, &error));

    QStringList lines;
    QVERIFY2(record.clean(db, &error, [&lines](QtMsgType, const QString &text) { lines << text; }), qPrintable(error));
    QVERIFY(QFileInfo::exists(folderOf(1) + "/a.txt"));
    QVERIFY(QFileInfo::exists(folderOf(2) + "/b.txt"));
    QCOMPARE(readFile(taken), QByteArray("another message's"));
    QVERIFY(!QFileInfo::exists(folderOf(4)));
    QVERIFY(QFileInfo::exists(folderOf(5) + "/a.txt"));
    QVERIFY(QFileInfo::exists(folderOf(8) + "/a.txt"));
    QVERIFY(!QFileInfo::exists(folderOf(6)));
    QVERIFY(!QFileInfo::exists(archive + "/acct.sqlite-pending"));
    // What went is told.
    for (qint64 m : {4, 6})
        QVERIFY2(lines.contains("Email: account acct: removed " + folderOf(m) +
                                "/a.txt, written for a message that was not stored"),
                 qPrintable(lines.join('\n')));
    QVERIFY(lines.contains("Email: account acct: removed the empty folder " + folderOf(4)));
    QCOMPARE(lines.filter("removed").size(), 4);
}

void TestMessageStore::cleanKeepsWhatIsNotItsOwn_data()
{
    // How a hand-made record names a file ("outside": beside the archive).
    QTest::addColumn<QString>("named");
    QTest::addColumn<bool>("outside");
    QTest::newRow("parent steps") << "../outside/victim.txt" << true;
    QTest::newRow("absolute") << "OUTSIDE/victim.txt" << true;
    QTest::newRow("another account's") << "attachments/other/INBOX/k/victim.txt" << true;
    QTest::newRow("the database") << "acct.sqlite" << true;
    QTest::newRow("through a link") << "attachments/acct/INBOX/link/victim.txt" << true;
    QTest::newRow("a stored row's attachment") << "STORED" << false;
}

// A record names files by path and inode; one made by hand (or left by
// anything but this store) may name any file, with its true inode. The
// clean-up removes only what lies in the account's attachment folder and in
// no stored row's folder, and says what it removed and what it refused.
void TestMessageStore::cleanKeepsWhatIsNotItsOwn()
{
    QFETCH(QString, named);
    QFETCH(bool, outside);
    const QString beside = QFileInfo(archive).path() + "/outside";
    const QString link = archive + "/attachments/acct/INBOX/link";
    const auto tidy = qScopeGuard([&] {
        QFile::remove(link);
        QDir(beside).removeRecursively();
    });
    QVERIFY(QDir().mkpath(beside) && TestSupport::writeFile(beside + "/victim.txt", "not the store's"));
    QVERIFY(QDir().mkpath(archive + "/attachments/other/INBOX/k"));
    QVERIFY(TestSupport::writeFile(archive + "/attachments/other/INBOX/k/victim.txt", "another account's"));
    QVERIFY(QDir().mkpath(archive + "/attachments/acct/INBOX"));
    QVERIFY(QFile::link(beside, link));
    const QByteArray stored = "Message-ID: <stored@x>\nSubject: s\nContent-Type: multipart/mixed; boundary=b\n\n"
                              "--b\n\ntext\n--b\nContent-Disposition: attachment; filename=a.txt\n\nstored\n--b--\n";
    store(stored);
    const QString storedFile =
        ArchivePaths::messageFolder(archive, "acct", "INBOX", MailMessage(stored).key()) + "/a.txt";
    named.replace("OUTSIDE", beside).replace("STORED", QDir(archive).relativeFilePath(storedFile));
    const QString victim = QDir::cleanPath(QDir(archive).absoluteFilePath(named));
    const QByteArray before = readFile(victim);
    QVERIFY(!before.isEmpty());
    // And a file the store did leave, which goes.
    const QString left = archive + "/attachments/acct/INBOX/gone/left.txt";
    QVERIFY(QDir().mkpath(QFileInfo(left).path()) && TestSupport::writeFile(left, "left by a crash"));

    auto line = [](const QByteArray &head, const QString &path) {
        return head + ' ' + path.toUtf8().toPercentEncoding() + '\n';
    };
    auto fileLine = [&](const QString &path) {
        struct stat st;
        if (::stat(QFile::encodeName(QDir(archive).absoluteFilePath(path)).constData(), &st) != 0)
            return QByteArray();
        return line("F 7 " + QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)),
                    path);
    };
    const QByteArray record = line("D 7", QFileInfo(named).path()) + fileLine(named) +
                              line("D 7", "attachments/acct/INBOX/gone") +
                              fileLine("attachments/acct/INBOX/gone/left.txt");
    QVERIFY(record.count("F 7") == 2);
    QVERIFY(TestSupport::writeFile(archive + "/acct.sqlite-pending", record));

    LogCapture log;
    MessageStore(debug, db, "acct").settleQueue();
    QCOMPARE(readFile(victim), before);
    QVERIFY(QFileInfo::exists(QFileInfo(victim).path()));
    QVERIFY(!QFileInfo::exists(QFileInfo(left).path()));
    QVERIFY(!QFileInfo::exists(archive + "/acct.sqlite-pending"));
    QVERIFY2(log.contains("DEBUG: ") &&
                 log.contains("Email: account acct: removed " + left + ", written for a message that was not stored"),
             qPrintable(log.lines().join('\n')));
    const QString refused = "Email: account acct: the record of new files names " + named +
                            ", outside the account's attachment folder; it is not removed";
    QCOMPARE(log.lines().filter(QRegularExpression("^WARNING: .*" + QRegularExpression::escape(refused) + "$")).size(),
             outside ? 1 : 0);
    QCOMPARE(log.lines().filter("account acct: removed ").size(), 2); // the file and its folder
}

// Two stores on one archive at once (so two copies of the program): the
// second stores nothing and removes nothing, not even what the first has
// written for a chunk it has not committed yet, and says why. Once the
// first is done, the next store goes on.
void TestMessageStore::secondStoreOnOneArchiveTouchesNothing()
{
    auto message = [](int n) {
        return "Message-ID: <" + QByteArray::number(n) +
               "@x>\nSubject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\ntext\n--b\n"
               "Content-Disposition: attachment; filename=a.txt\n\ncontent " +
               QByteArray::number(n) + "\n--b--\n";
    };
    auto fileOf = [&](int n) {
        return ArchivePaths::messageFolder(archive, "acct", "INBOX", MailMessage(message(n)).key()) + "/a.txt";
    };
    QSqlDatabase second = QSqlDatabase::addDatabase("QSQLITE", "second");
    second.setDatabaseName(archive + "/acct.sqlite");
    QVERIFY(second.open());
    {
        MessageStore first(debug, db, "acct");
        for (int n = 1; n <= 3; ++n)
            first.queueAdd(message(n), "INBOX", archive);
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(fileOf(1)) && QFileInfo::exists(fileOf(2)) && QFileInfo::exists(fileOf(3)), 60000);

        {
            LogCapture log;
            MessageStore other(debug, second, "acct");
            other.settleQueue();
            QCOMPARE(other.storeBundle({message(4)}, "INBOX", archive), 0);
            QCOMPARE(other.takeFailure(), QString("another copy of Quorvane is archiving the account"));
            QVERIFY2(log.contains(StoreLock::heldElsewhereText("acct")), qPrintable(log.lines().join('\n')));
            QVERIFY(!log.contains("removed"));
        }
        QVERIFY(!QFileInfo::exists(fileOf(4)));
        for (int n = 1; n <= 3; ++n)
            QVERIFY(QFileInfo::exists(fileOf(n)));

        first.closeChunk(0);
        MessageStore::Chunk done;
        QVERIFY(first.settled(&done, true));
        QCOMPARE(done.stored, 3);
        first.settleQueue();
        QVERIFY(first.takeFailure().isEmpty());
    }
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(readFile(fileOf(n)), "content " + QByteArray::number(n));
    QCOMPARE(MessageStore(debug, second, "acct").storeBundle({message(4)}, "INBOX", archive), 1);
    QCOMPARE(rows().size(), 4);
    QCOMPARE(readFile(fileOf(4)), QByteArray("content 4"));
    second.close();
    second = QSqlDatabase();
    QSqlDatabase::removeDatabase("second");
}

void TestMessageStore::otherDriverStoresNothingAndSaysSo()
{
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QNOSUCHDRIVER", "other");
        MessageStore store(debug, other, "acct");
        QCOMPARE(store.storeBundle({kitFixture("related-crlf.eml")}, "INBOX", archive), 0);
        QVERIFY2(store.takeFailure().contains("not SQLite's own"), "no cause");
        // Every later chunk's warning names it too.
        QVERIFY(store.takeFailure().contains("not SQLite's own"));
    }
    QSqlDatabase::removeDatabase("other");
    QVERIFY(!QFileInfo::exists(archive + "/attachments"));
}

void TestMessageStore::fileNames_data()
{
    QTest::addColumn<bool>("attachment");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("written");

    QTest::newRow("Q&A") << true << "Q&A|final?.doc"
                         << "Q A final.doc";
    QTest::newRow("path") << true << "../../x"
                          << "x";
    QTest::newRow("windows path") << true << "C:\\dir\\f.txt"
                                  << "C: dir f.txt";
    QTest::newRow("colon") << true << "ab:c.txt"
                           << "ab_c.txt";
    QTest::newRow("drive colon") << true << "a:b.txt"
                                 << "a:b.txt";
    QTest::newRow("dot") << true << "."
                         << "unnamed";
    QTest::newRow("dot dot") << true << ".."
                             << "unnamed";
    QTest::newRow("ends in dot dot") << true << "a/.."
                                     << "unnamed";
    QTest::newRow("empty") << true << ""
                           << "unnamed";
    QTest::newRow("marks removed") << true << "na<m>e*.txt"
                                   << "name.txt";
    // Letters of any script stay; a symbol such as the euro sign does not.
    QTest::newRow("unicode") << true << QString::fromUtf8("Grüße €.pdf") << QString::fromUtf8("Grüße  .pdf");
    QTest::newRow("long keeps suffix") << true << QString(296, 'L') + ".pdf" << QString(236, 'L') + ".pdf";
    QTest::newRow("long multibyte") << true << QString(200, QChar(0xe4)) + ".pdf" << QString(118, QChar(0xe4)) + ".pdf";
    QTest::newRow("cid with path") << false << "../../evil@x"
                                   << ".._.._evil@x";
    QTest::newRow("cid dot dot") << false << ".."
                                 << "unnamed";
    QTest::newRow("cid backslash") << false << "a\\b"
                                   << "a b";
    QTest::newRow("cid slash only") << false << "/"
                                    << "_";
}

void TestMessageStore::fileNames()
{
    QFETCH(bool, attachment);
    QFETCH(QString, given);
    QFETCH(QString, written);
    const QString name = attachment ? ArchivePaths::attachmentFileName(given) : ArchivePaths::relatedFileName(given);
    QCOMPARE(name, written);
    QVERIFY(QFile::encodeName(name).size() <= 255);
}

void TestMessageStore::clashingNamesNumbered_data()
{
    QTest::addColumn<QStringList>("related");
    QTest::addColumn<QStringList>("attachments");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("one name thrice") << QStringList() << QStringList{"a.txt", "a.txt", "a.txt"}
                                     << QStringList{"a.txt", "a_(1).txt", "a_(2).txt"};
    QTest::newRow("a numbered name given")
        << QStringList() << QStringList{"a.txt", "a_(2).txt", "a.txt", "a.txt", "a.txt"}
        << QStringList{"a.txt", "a_(2).txt", "a_(1).txt", "a_(3).txt", "a_(4).txt"};
    QTest::newRow("taken by inline items") << QStringList{"a.txt", "a_(1).txt"} << QStringList{"a.txt", "b", "a.txt"}
                                           << QStringList{"a.txt", "a_(1).txt", "a_(2).txt", "b", "a_(3).txt"};
    QTest::newRow("inline items alike") << QStringList{"i@x", "i@x"} << QStringList() << QStringList{"i@x", "i@x_(1)"};
}

// Parts of one name are numbered in turn, each by the first number free,
// past names given by other parts.
void TestMessageStore::clashingNamesNumbered()
{
    QFETCH(QStringList, related);
    QFETCH(QStringList, attachments);
    QFETCH(QStringList, names);
    QList<MailPart> relatedParts;
    for (const QString &id : related) {
        MailPart part;
        part.kind = MailPart::Related;
        part.contentId = id;
        relatedParts << part;
    }
    QList<MailPart> attachedParts;
    for (const QString &name : attachments) {
        MailPart part;
        part.fileName = name;
        attachedParts << part;
    }
    const QStringList relatedNames = ArchivePaths::relatedFileNames(relatedParts);
    QCOMPARE(relatedNames + ArchivePaths::attachmentFileNames(attachedParts, relatedNames), names);
}

void TestMessageStore::folderSegments_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");

    QTest::newRow("percent") << "50%1"
                             << "50%1";
    QTest::newRow("ampersand") << "Q&A"
                               << "Q&A";
    QTest::newRow("nested") << "Work/Projects"
                            << "Work/Projects";
    QTest::newRow("dot dot") << ".."
                             << "_";
    QTest::newRow("dot dot inside") << "a/../b"
                                    << "a/_/b";
    QTest::newRow("absolute") << "/etc"
                              << "_/etc";
    QTest::newRow("backslash and nul") << QString("a\\b") + QChar(0) << "a_b_";
    QTest::newRow("empty") << ""
                           << "_";
}

void TestMessageStore::folderSegments()
{
    QFETCH(QString, folder);
    QFETCH(QString, path);
    QCOMPARE(ArchivePaths::messageFolder("/arch/", "50%2", folder, "K%3ey"),
             QString("/arch/attachments/50%2/%1/K%3ey").arg(path));
}

void TestMessageStore::hostileNamesStayInsideArchive()
{
    const QByteArray message = fixture("hostile.eml");
    const QString key = MailMessage(message).key();
    const QStringList folders = {"..", "a/../b", "50%1", "../../../etc", "/abs", "Q&A", "."};
    for (const QString &folder : folders) {
        LogCapture log;
        store(message, folder);
        QVERIFY2(!log.contains("fail"), qPrintable(log.lines().join('\n')));
    }
    QCOMPARE(rows().size(), folders.size());

    const QString base = archive + "/attachments/acct/";
    QStringList files = QDir(base + "50%1/" + key).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    QCOMPARE(files, (QStringList{".._.._evil@x", QString(236, 'L') + ".pdf", "a.txt", "a_(1).txt", "passwd", "unnamed",
                                 "unnamed_(1)", "unnamed_(2)", "x"}));
    QCOMPARE(readFile(base + "50%1/" + key + "/a.txt"), QByteArray("first a"));
    QCOMPARE(readFile(base + "50%1/" + key + "/a_(1).txt"), QByteArray("second a"));
    QVERIFY(QFileInfo::exists(base + "a/_/b/" + key + "/x"));
    QVERIFY(QFileInfo::exists(base + "_/" + key + "/x"));
    QVERIFY(QFileInfo::exists(base + "_/_/_/etc/" + key + "/x"));
    QVERIFY(QFileInfo::exists(base + "_/abs/" + key + "/x"));
    // Every row kept the text whole but for the attachments.
    for (const Row &row : rows())
        QVERIFY(!row.msg.contains("first a") && row.msg.contains("EVIL"));
}

void TestMessageStore::viewFindsInlineItems()
{
    store(kitFixture("related-crlf.eml"));
    const Row row = rows().value(0);
    const QString folder = ArchivePaths::messageFolder(archive, "acct", row.folder, row.key);
    const QString html = MessageDisplay::html(row.msg.toLatin1(), folder);

    const QString logo = QUrl::fromLocalFile(folder + "/logo@x").toString(QUrl::FullyEncoded);
    const QString big = QUrl::fromLocalFile(folder + "/logo@x.big").toString(QUrl::FullyEncoded);
    QCOMPARE(html.count(logo + "\""), 2);
    QCOMPARE(html.count(big + "\""), 1);
    QVERIFY(html.contains("CID:logo@x"));
    QVERIFY(!html.contains("cid:"));
    QVERIFY(html.startsWith(QString::fromUtf8("<html><body>Grüße")));
    QCOMPARE(readFile(QUrl(logo).toLocalFile()), kitFixture("png.bin"));
    QCOMPARE(readFile(QUrl(big).toLocalFile()), kitFixture("gif.bin"));

    QStringList files = MessageDisplay::savedFiles(folder);
    files.sort();
    QCOMPARE(files, (QStringList{"Q A final.doc", "logo@x", "logo@x.big", "message.eml"}));
    QCOMPARE(MessageDisplay::savedFiles(folder + "/missing"), QStringList());

    // The hostile Content-IDs find their files through the same names.
    store(fixture("hostile.eml"));
    const Row hostile = rows().value(1);
    const QString hostileFolder = ArchivePaths::messageFolder(archive, "acct", hostile.folder, hostile.key);
    const QString shown = MessageDisplay::html(hostile.msg.toLatin1(), hostileFolder);
    QVERIFY(shown.contains(QUrl::fromLocalFile(hostileFolder + "/.._.._evil@x").toString(QUrl::FullyEncoded)));
    QVERIFY(shown.contains(QUrl::fromLocalFile(hostileFolder + "/unnamed").toString(QUrl::FullyEncoded)));
    QCOMPARE(readFile(hostileFolder + "/unnamed"), QByteArray("DOTS"));
}

void TestMessageStore::failedInsertIsLogged()
{
    QSqlQuery drop(db);
    QVERIFY(drop.exec("DROP TABLE data"));
    LogCapture log;
    HandlerEmail handler(props, debug, nullptr, db, "acct");
    handler.handlerEmail_insert("m", "INBOX", "k", "s", "t", "f", "d", "1");
    QVERIFY(log.contains("Insert failed - folder:INBOX, key:k - "));
    QVERIFY(log.contains("QUERY last: INSERT INTO data"));
    QVERIFY(log.contains("QUERY exec: "));
    // The table back, the same handler stores again.
    AcctHandler(props, debug).acctHandler_sqlHandlerSetup("acct", db);
    handler.handlerEmail_insert("m", "INBOX", "k", "s", "t", "f", "d", "1");
    handler.handlerEmail_insert("m", "INBOX", "k", "s", "t", "f", "d", "1");
    QCOMPARE(rows().size(), 1);
}

void TestMessageStore::sharedKeyKeepsBothFiles()
{
    // Two messages with the same five header values share a key and so a
    // folder; the second must not replace the first one's attachment.
    const QByteArray head = "Message-ID: <same@x>\nSubject: s\nContent-Type: multipart/mixed; boundary=b\n\n"
                            "--b\n\ntext\n--b\nContent-Disposition: attachment; filename=a.txt\n\n";
    store(head + "first\n--b--\n");
    store(head + "second\n--b--\n");
    store(head + "first\n--b--\n");
    const QString folder = ArchivePaths::messageFolder(archive, "acct", "INBOX", MailMessage(head).key());
    QStringList files = QDir(folder).entryList(QDir::Files);
    files.sort();
    QCOMPARE(files, (QStringList{"a.txt", "a_(1).txt"}));
    QCOMPARE(readFile(folder + "/a.txt"), QByteArray("first"));
    QCOMPARE(readFile(folder + "/a_(1).txt"), QByteArray("second"));
    // Their texts without the attachment are equal: one row.
    QCOMPARE(rows().size(), 1);
}

void TestMessageStore::undecodableAttachmentStaysInText_data()
{
    QTest::addColumn<bool>("withWhole");
    QTest::newRow("beside a whole one") << true;
    QTest::newRow("alone: no folder") << false;
}

void TestMessageStore::undecodableAttachmentStaysInText()
{
    // base64 without its last padding would lose its last byte in a file:
    // the attachment stays in the stored text, next to a whole one that goes.
    QFETCH(bool, withWhole);
    const QByteArray message = "Message-ID: <pad@x>\nSubject: s\nContent-Type: multipart/mixed; boundary=b\n\n"
                               "--b\n\ntext\n"
                               "--b\nContent-Disposition: attachment; filename=cut.bin\n"
                               "Content-Transfer-Encoding: base64\n\nQUJDRA\n" +
                               QByteArray(withWhole ? "--b\nContent-Disposition: attachment; filename=whole.bin\n"
                                                      "Content-Transfer-Encoding: base64\n\nQUJDRA==\n"
                                                    : "") +
                               "--b--\n";
    LogCapture log;
    store(message);
    const QString folder = ArchivePaths::messageFolder(archive, "acct", "INBOX", MailMessage(message).key());
    if (withWhole) {
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"whole.bin"});
        QCOMPARE(readFile(folder + "/whole.bin"), QByteArray("ABCD"));
    } else {
        QVERIFY(!QFileInfo::exists(folder));
    }
    const QList<Row> stored = rows();
    QCOMPARE(stored.size(), 1);
    QVERIFY(stored.first().msg.contains("filename=cut.bin"));
    QVERIFY(stored.first().msg.contains("QUJDRA\n"));
    QVERIFY(!stored.first().msg.contains("QUJDRA=="));
    QVERIFY(log.contains("cut.bin"));
}

void TestMessageStore::uuencodedAttachmentWholeOrInText_data()
{
    QTest::addColumn<QByteArray>("eol");
    QTest::addColumn<bool>("damaged");
    QTest::newRow("CRLF") << QByteArray("\r\n") << false;
    QTest::newRow("LF") << QByteArray("\n") << false;
    QTest::newRow("CRLF, a line past the first megabyte cut short") << QByteArray("\r\n") << true;
}

void TestMessageStore::uuencodedAttachmentWholeOrInText()
{
    // 3 MB uuencoded, its begin line as long as puts the end of the first
    // megabyte decoded at a time right after a line feed: once stored as a
    // quarter of its bytes, the rest cut from the text.
    QFETCH(QByteArray, eol);
    QFETCH(bool, damaged);
    QByteArray data(3 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((quint32(i) * 2654435761u) >> 24);
    QByteArray begin = "begin 644 big.bin";
    while ((MailMessage::defaultSlice - begin.size() - eol.size()) % (61 + eol.size()) != 0)
        begin += 'n';
    QByteArray content = uuencoded(data, begin, eol);
    QCOMPARE(content.at(int(MailMessage::defaultSlice) - 1), '\n');
    if (damaged)
        content.remove(int(MailMessage::defaultSlice) + 30, 1);
    const QByteArray message = "Message-ID: <uu@x>\r\nSubject: uu\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                               "--b\r\n\r\ntext\r\n"
                               "--b\r\nContent-Type: application/octet-stream\r\n"
                               "Content-Disposition: attachment; filename=big.bin\r\n"
                               "Content-Transfer-Encoding: x-uuencode\r\n\r\n" +
                               content + "\r\n--b--\r\n";
    LogCapture log;
    store(message);
    const QList<Row> stored = rows();
    QCOMPARE(stored.size(), 1);
    const QString folder = ArchivePaths::messageFolder(archive, "acct", "INBOX", MailMessage(message).key());
    if (damaged) {
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(stored.first().msg.toLatin1(), message);
        QVERIFY(log.contains("big.bin"));
        return;
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"big.bin"});
    const QByteArray file = readFile(folder + "/big.bin");
    QCOMPARE(file.size(), data.size());
    QVERIFY(file == data);
    QVERIFY(!stored.first().msg.contains(QString::fromLatin1(begin)));
    QVERIFY(stored.first().msg.contains("text"));
}

void TestMessageStore::fileFoundInPlaceIsSynced()
{
    // A file left by a store whose chunk was never synced and committed
    // (its run died, or the sync failed) is taken as it is by the next
    // store of the message, whose sync must cover it before the row points
    // at it.
    const QString folder = archive + "/m";
    QString error;
    {
        AttachmentWriter earlier(folder);
        QVERIFY2(earlier.save("a.txt", QByteArray("content"), &error), qPrintable(error));
        QVERIFY(earlier.written().wrote);
    }
    AttachmentWriter again(folder);
    QVERIFY2(again.save("a.txt", QByteArray("content"), &error), qPrintable(error));
    const WrittenFiles written = again.written();
    QVERIFY(written.wrote);
    QVERIFY(written.device != 0);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"a.txt"});
}

void TestMessageStore::failedSyncLeavesNoFileToTake()
{
    // Once a sync reported a write-back failure, later syncs report none
    // for it, while the files still read back from memory: a later store
    // that took them as they are would commit rows for files lost on disk.
    const QByteArray message = kitFixture("related-crlf.eml");
    const QString folder = ArchivePaths::messageFolder(archive, "acct", "INBOX", MailMessage(message).key());
    FileSync::failNextSync(EIO);
    LogCapture log;
    store(message);
    QVERIFY(log.contains("syncing the attachment files failed"));
    QCOMPARE(rows().size(), 0);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());

    store(message);
    QCOMPARE(rows().size(), 1);
    QCOMPARE(readFile(folder + "/message.eml"), kitFixture("inner-crlf.eml"));
}

void TestMessageStore::syncfsOnlyWhereKernelReports_data()
{
    QTest::addColumn<QByteArray>("release");
    QTest::addColumn<bool>("reports");
    QTest::newRow("5.8") << QByteArray("5.8.0") << true;
    QTest::newRow("5.10 Debian") << QByteArray("5.10.0-28-amd64") << true;
    QTest::newRow("6.1") << QByteArray("6.1.0-18-amd64") << true;
    QTest::newRow("10.0") << QByteArray("10.0") << true;
    QTest::newRow("5.7") << QByteArray("5.7.19") << false;
    QTest::newRow("4.19") << QByteArray("4.19.0-26-amd64") << false;
    QTest::newRow("5.08 reads as 5.8") << QByteArray("5.08") << true;
    QTest::newRow("no minor") << QByteArray("5") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("not a number") << QByteArray("linux") << false;
}

void TestMessageStore::syncfsOnlyWhereKernelReports()
{
    QFETCH(QByteArray, release);
    QFETCH(bool, reports);
    QCOMPARE(FileSync::syncfsReportsErrors(release), reports);
}

void TestMessageStore::filesDurableInEitherMode_data()
{
    QTest::addColumn<bool>("eachFile");
    QTest::newRow("one syncfs per chunk") << false;
    QTest::newRow("each file and its folders") << true;
}

void TestMessageStore::filesDurableInEitherMode()
{
    QFETCH(bool, eachFile);
    FileSync::setSyncEachFile(eachFile);
    const QByteArray message = kitFixture("related-crlf.eml");
    const FileSync::Counts before = FileSync::counts();
    // A mailbox below another: every folder on the way is new.
    store(message, "Work/Projects");
    const FileSync::Counts after = FileSync::counts();
    QCOMPARE(rows().size(), 1);
    const QString folder = ArchivePaths::messageFolder(archive, "acct", "Work/Projects", MailMessage(message).key());
    QCOMPARE(readFile(folder + "/Q A final.doc"), kitFixture("parts.bin"));
    QCOMPARE(readFile(folder + "/logo@x"), kitFixture("png.bin"));
    QCOMPARE(readFile(folder + "/message.eml"), kitFixture("inner-crlf.eml"));
    if (eachFile) {
        QCOMPARE(after.fileSystems - before.fileSystems, 0);
        QCOMPARE(after.files - before.files, 4);
        // The message folder, and the folder each new folder was made in:
        // the archive, attachments, acct, Work and Projects.
        QCOMPARE(after.folders - before.folders, 6);
    } else {
        QCOMPARE(after.fileSystems - before.fileSystems, 1);
        QCOMPARE(after.files - before.files, 0);
        QCOMPARE(after.folders - before.folders, 0);
    }
}

void TestMessageStore::foundFileWrittenAgainAfterFailedSync_data()
{
    filesDurableInEitherMode_data();
}

void TestMessageStore::foundFileWrittenAgainAfterFailedSync()
{
    // A store that never synced left the file (its run died); the sync of
    // the next store of the message fails. The file found in place is not
    // removed (it may be another stored message's), but may lack on disk
    // what memory shows and no later sync reports that again: the store
    // after writes it anew instead of taking it as it is.
    QFETCH(bool, eachFile);
    FileSync::setSyncEachFile(eachFile);
    const QByteArray message = "Message-ID: <found@x>\nSubject: s\nContent-Type: multipart/mixed; boundary=b\n\n"
                               "--b\n\ntext\n--b\nContent-Disposition: attachment; filename=a.txt\n\n"
                               "content\n--b--\n";
    const QString folder = ArchivePaths::messageFolder(archive, "acct", "INBOX", MailMessage(message).key());
    QString error;
    {
        AttachmentWriter earlier(folder);
        QVERIFY2(earlier.save("a.txt", QByteArray("content"), &error), qPrintable(error));
    }
    auto inode = [&] {
        struct stat st;
        return ::stat(QFile::encodeName(folder + "/a.txt").constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const auto left = inode();

    FileSync::failNextSync(EIO);
    LogCapture log;
    store(message);
    QVERIFY(log.contains("syncing the attachment files failed"));
    QCOMPARE(rows().size(), 0);
    QCOMPARE(inode(), left);

    store(message);
    QCOMPARE(rows().size(), 1);
    QVERIFY(inode() != left);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"a.txt"});
    QCOMPARE(readFile(folder + "/a.txt"), QByteArray("content"));
}

void TestMessageStore::folderMadeAheadIsSyncedWithEarlierMessage()
{
    // Files synced one by one: a message of a later chunk, prepared first,
    // made the mailbox's folders; an earlier message's folder lands in them
    // and its chunk commits first. Its sync must make the entries on the
    // way durable too, or a crash takes its folder from a committed row.
    FileSync::setSyncEachFile(true);
    const QString mailbox = ArchivePaths::messageFolder(archive, "acct", "Work", "k");
    const QString later = QFileInfo(mailbox).absolutePath() + "/later";
    const QString earlier = QFileInfo(mailbox).absolutePath() + "/earlier";
    QString error;
    AttachmentWriter ahead(later);
    QVERIFY2(ahead.save("b.txt", QByteArray("b"), &error), qPrintable(error));
    AttachmentWriter first(earlier);
    QVERIFY2(first.save("a.txt", QByteArray("a"), &error), qPrintable(error));

    FileSync sync;
    sync.watch(archive);
    sync.add(first.written());
    const FileSync::Counts before = FileSync::counts();
    QVERIFY2(sync.sync(&error), qPrintable(error));
    // Its own folder, then Work, acct, attachments and the archive.
    QCOMPARE(FileSync::counts().folders - before.folders, 5);
}

QTEST_GUILESS_MAIN(TestMessageStore)
#include "tst_messagestore.moc"
