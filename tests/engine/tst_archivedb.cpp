/*
 * Tests the archive database setup and the archive path rules against a fresh SQLite file for each
 * test. init opens a QSQLITE connection named "acct" on a file in the test environment. Each test
 * drives AcctHandler's setup through setup() and then checks the tables, indexes, rows and
 * captured log it leaves. cleanup closes and unregisters that connection before dropping the
 * environment. The data-driven cases cover three things: how an existing data table of another
 * layout is set aside, which file system type numbers count as shared, and which account names
 * ArchivePaths accepts and which database file it names for them.
 */
#include "accthandler.h"
#include "archivepaths.h"
#include "debug.h"
#include "testenv.h"
#include "testsupport.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <memory>

class TestArchiveDb : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void accountGetsAdminAndData();
    void indexGetsHeaderAndBody();
    void dataLayoutCheck_data();
    void dataLayoutCheck();
    void identicalRowsOnce();
    void indexesBesideTheTable();
    void failedMigrationSaysWhatFailed();
    void journalByFileSystem_data();
    void journalByFileSystem();
    void accountNames_data();
    void accountNames();

private:
    // Asks only for QSql::Tables, so views are left out, while sqlite_sequence counts as a plain
    // table; that is why the expected lists name it.
    QStringList tables() const { return db.tables(QSql::Tables); }
    // Builds a new AcctHandler on each call over the shared connection; calling it twice on one
    // file is how the tests check a repeated setup.
    void setup(const QString &acct);
    // Reports only success or failure; the error text is dropped, so a bad statement shows up as a
    // failed QVERIFY.
    bool exec(const QString &sql);

    std::unique_ptr<TestEnv> env;
    // Pointers taken from env in init and used only until cleanup resets env.
    QObject *props = nullptr;
    Debug *debug = nullptr;
    QSqlDatabase db;
};

void TestArchiveDb::init()
{
    env.reset(new TestEnv);
    QVERIFY(env->isValid());
    props = env->appProps();
    debug = env->debug();
    // The fixed connection name lets cleanup unregister it again; the file lives under the
    // per-test environment path.
    db = QSqlDatabase::addDatabase("QSQLITE", "acct");
    db.setDatabaseName(env->path() + "/acct.sqlite");
    QVERIFY(db.open());
}

void TestArchiveDb::cleanup()
{
    db.close();
    // The handle is emptied before removeDatabase, since Qt warns that the connection is still in
    // use while any QSqlDatabase copy of it remains.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("acct");
    env.reset();
}

void TestArchiveDb::setup(const QString &acct)
{
    AcctHandler handler(props, debug);
    handler.acctHandler_sqlHandlerSetup(acct, db);
}

bool TestArchiveDb::exec(const QString &sql)
{
    QSqlQuery query(db);
    return query.exec(sql);
}

void TestArchiveDb::accountGetsAdminAndData()
{
    LogCapture log;
    setup("acct");
    QStringList found = tables();
    found.sort();
    QCOMPARE(found, (QStringList{"admin", "data", "read_imap", "read_pop3", "sqlite_sequence"}));
    QVERIFY(log.contains("acctHandler_sqlHandlerSetup: acct"));
    QVERIFY(log.contains("handlerEmail_verifyAcct"));

    // A second setup on a file whose data table already holds a row must neither log a failure nor
    // rename anything, and the row must survive.
    QVERIFY(exec("INSERT INTO data (msg, folder) VALUES ('m', 'f')"));
    log.clear();
    setup("acct");
    QVERIFY2(!log.contains("failed") && !log.contains("rename"), qPrintable(log.lines().join('\n')));
    QSqlQuery rows(db);
    QVERIFY(rows.exec("SELECT count(*) FROM data") && rows.next());
    QCOMPARE(rows.value(0).toInt(), 1);
}

void TestArchiveDb::indexGetsHeaderAndBody()
{
    setup("index");
    QStringList found = tables();
    found.sort();
    QCOMPARE(found, (QStringList{"body", "header", "sqlite_sequence"}));
}

void TestArchiveDb::dataLayoutCheck_data()
{
    QTest::addColumn<QString>("create");
    QTest::addColumn<bool>("kept");

    // Taken together, the rows show the layout check compares column names only: order and
    // declared types don't matter, but an extra column, a missing one or a name differing in case
    // ("Key") sends the table aside.
    QTest::newRow("other order") << "CREATE TABLE data (emailSize TEXT, id INTEGER PRIMARY KEY, msg BLOB, folder TEXT, "
                                    "key TEXT, flagEnc TEXT, emailSubject TEXT, emailTo TEXT, emailFrom TEXT, "
                                    "emailDatetime TEXT)"
                                 << true;
    QTest::newRow("other types") << "CREATE TABLE data (id TEXT, msg TEXT, folder BLOB, key INTEGER, flagEnc, "
                                    "emailSubject, emailTo, emailFrom, emailDatetime, emailSize)"
                                 << true;
    QTest::newRow("one column more") << "CREATE TABLE data (id INTEGER PRIMARY KEY, msg BLOB, folder TEXT, key TEXT, "
                                        "flagEnc TEXT, emailSubject TEXT, emailTo TEXT, emailFrom TEXT, "
                                        "emailDatetime TEXT, emailSize TEXT, extra TEXT)"
                                     << false;
    QTest::newRow("one column less") << "CREATE TABLE data (id INTEGER PRIMARY KEY, msg BLOB, folder TEXT, key TEXT, "
                                        "flagEnc TEXT, emailSubject TEXT, emailTo TEXT, emailFrom TEXT, "
                                        "emailDatetime TEXT)"
                                     << false;
    QTest::newRow("letter case") << "CREATE TABLE data (id INTEGER PRIMARY KEY, msg BLOB, folder TEXT, Key TEXT, "
                                    "flagEnc TEXT, emailSubject TEXT, emailTo TEXT, emailFrom TEXT, "
                                    "emailDatetime TEXT, emailSize TEXT)"
                                 << false;
}

void TestArchiveDb::dataLayoutCheck()
{
    QFETCH(QString, create);
    QFETCH(bool, kept);
    QVERIFY(exec(create));
    // The old row makes the outcome visible: a kept table still counts 1, while a replaced one
    // leaves the new data table empty.
    QVERIFY(exec("INSERT INTO data (msg, folder) VALUES ('old message', 'INBOX')"));

    LogCapture log;
    setup("acct");
    QSqlQuery count(db);
    QVERIFY(count.exec("SELECT count(*) FROM data") && count.next());
    QCOMPARE(count.value(0).toInt(), kept ? 1 : 0);
    QCOMPARE(tables().contains("data_replaced_1"), !kept);
    QCOMPARE(log.contains("Verify acct: rename table data to data_replaced_1"), !kept);
    if (kept)
        return;

    // The old rows are still there, aside; the new table has the layout.
    QSqlQuery old(db);
    QVERIFY(old.exec("SELECT msg, folder FROM data_replaced_1") && old.next());
    QCOMPARE(old.value(0).toString(), QString("old message"));
    // Both open statements are finished first, because SQLite refuses to drop a table while
    // statements on it are still pending.
    old.finish();
    count.finish();
    QSqlQuery probe(db);
    QVERIFY(probe.exec("SELECT * FROM data LIMIT 0"));
    // The new table has the full ten-column layout, with lowercase "key" at position 3 after id,
    // msg and folder.
    QCOMPARE(probe.record().count(), 10);
    QCOMPARE(probe.record().fieldName(3), QString("key"));
    probe.clear();

    // A second table of another layout goes aside under the next name.
    QVERIFY(exec("DROP TABLE data"));
    QVERIFY(exec(create));
    setup("acct");
    QVERIFY(tables().contains("data_replaced_2"));
    QVERIFY(exec("INSERT INTO data (msg, folder) VALUES ('new', 'INBOX')"));
}

void TestArchiveDb::identicalRowsOnce()
{
    setup("acct");
    // Only emailDatetime varies. Three inserts all report success, yet the count is 2, so the
    // exact duplicate is dropped without an error, while a one-second difference makes a row of
    // its own.
    const QString insert = "INSERT INTO data (msg, folder, key, flagEnc, emailSubject, emailTo, emailFrom, "
                           "emailDatetime, emailSize) VALUES ('m', 'INBOX', 'k', 'false', 's', 't', 'f', '%1', '1')";
    QVERIFY(exec(insert.arg("1/1/2020 0:0:0")));
    QVERIFY(exec(insert.arg("1/1/2020 0:0:0")));
    QVERIFY(exec(insert.arg("1/1/2020 0:0:1")));
    QSqlQuery count(db);
    QVERIFY(count.exec("SELECT count(*) FROM data") && count.next());
    QCOMPARE(count.value(0).toInt(), 2);
}

void TestArchiveDb::indexesBesideTheTable()
{
    // An archive made before the indexes gets them at its next setup; a
    // table set aside takes its own along, and the new one gets them anew.
    QVERIFY(exec("CREATE TABLE data (id INTEGER PRIMARY KEY AUTOINCREMENT, msg BLOB, folder TEXT, key TEXT, flagEnc "
                 "TEXT, emailSubject TEXT, emailTo TEXT, emailFrom TEXT, emailDatetime TEXT, emailSize TEXT)"));
    // "sql IS NOT NULL" skips the automatic indexes SQLite makes for key constraints, leaving only
    // named, created indexes.
    auto indexes = [this](const QString &table) {
        QStringList names;
        QSqlQuery query(db);
        query.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = :table AND sql IS NOT NULL "
                      "ORDER BY name");
        query.bindValue(":table", table);
        query.exec();
        while (query.next())
            names << query.value(0).toString();
        return names;
    };
    setup("acct");
    QCOMPARE(indexes("data"), (QStringList{"data_browse", "data_folder_key"}));

    // An extra column changes the layout, so the next setup sets this table aside.
    QVERIFY(exec("ALTER TABLE data ADD COLUMN extra TEXT"));
    LogCapture log;
    setup("acct");
    QVERIFY2(!log.contains("index failed"), qPrintable(log.lines().join('\n')));
    // No named index is left on the set-aside table, and both names sit on the new data table.
    QCOMPARE(indexes("data_replaced_1"), QStringList());
    QCOMPARE(indexes("data"), (QStringList{"data_browse", "data_folder_key"}));

    // The lookups of a pass and the browse table's reads go through them.
    auto plan = [this](const QString &sql) {
        QSqlQuery query(db);
        query.exec("EXPLAIN QUERY PLAN " + sql);
        QStringList steps;
        while (query.next())
            steps << query.value(3).toString();
        return steps.join('|');
    };
    QVERIFY(plan("SELECT 1 FROM data WHERE folder = 'f' AND key = 'k' LIMIT 1").contains("data_folder_key"));
    QVERIFY(plan("SELECT count(*) FROM data WHERE folder = 'f'").contains("data_folder_key"));
    // "COVERING INDEX" means the browse read is answered from data_browse alone, without visiting
    // the table rows.
    QVERIFY(plan("SELECT id, folder, emailSubject, emailTo, emailFrom, emailDatetime, emailSize FROM data WHERE id >= "
                 "0 AND id < 100")
                .contains("COVERING INDEX data_browse"));
}

// A POP3 record of an earlier version that cannot take its size column
// (here a view, as a hand-made repair might leave): the setup says so in
// its own words and makes the rest.
void TestArchiveDb::failedMigrationSaysWhatFailed()
{
    // A view named read_pop3 can't take an added column. Since tables() ignores views, the test
    // checks only that the other tables were still made.
    QVERIFY(exec("CREATE VIEW read_pop3 AS SELECT 'u1' AS uidl"));
    LogCapture log;
    setup("acct");
    QVERIFY2(log.contains("Verify acct: acct size column of read_pop3 not added: "),
             qPrintable(log.lines().join('\n')));
    QVERIFY2(!log.contains("index failed"), qPrintable(log.lines().join('\n')));
    QVERIFY(tables().contains("data") && tables().contains("read_imap"));
}

void TestArchiveDb::journalByFileSystem_data()
{
    QTest::addColumn<qint64>("type");
    QTest::addColumn<bool>("shared");
    // Each row pairs a file system type number with whether isNetworkFileSystemType should class
    // it as shared; the local ones expect false.
    QTest::newRow("ext4") << qint64(0xEF53) << false;
    QTest::newRow("xfs") << qint64(0x58465342) << false;
    QTest::newRow("btrfs") << qint64(0x9123683E) << false;
    QTest::newRow("tmpfs") << qint64(0x01021994) << false;
    QTest::newRow("NFS") << qint64(0x6969) << true;
    QTest::newRow("SMB") << qint64(0x517B) << true;
    QTest::newRow("CIFS") << qint64(0xFF534D42) << true;
    QTest::newRow("SMB2") << qint64(0xFE534D42) << true;
    QTest::newRow("FUSE") << qint64(0x65735546) << true;
}

// WAL needs memory shared by everything that opens the file, which a file
// system on another machine cannot give.
void TestArchiveDb::journalByFileSystem()
{
    QFETCH(qint64, type);
    QFETCH(bool, shared);
    QCOMPARE(ArchivePaths::isNetworkFileSystemType(type), shared);
}

// Registers the enum with the meta-type system so addColumn<P> and QFETCH can carry it.
Q_DECLARE_METATYPE(ArchivePaths::NameProblem)

void TestArchiveDb::accountNames_data()
{
    using P = ArchivePaths::NameProblem;
    QTest::addColumn<QString>("name");
    QTest::addColumn<P>("problem");
    const QString e = QString::fromUtf8("\xc3\xa9");        // 2 bytes
    const QString euro = QString::fromUtf8("\xe2\x82\xac"); // 3 bytes
    QTest::newRow("plain") << "Work mail@home" << P::None;
    // A name only containing "index" is fine; rows 291 to 293 show the reserved check matches the
    // whole name in any letter case.
    QTest::newRow("index inside") << "index2" << P::None;
    QTest::newRow("empty") << "" << P::Empty;
    QTest::newRow("dot dot") << ".." << P::NotPlain;
    QTest::newRow("hidden") << ".x" << P::NotPlain;
    QTest::newRow("slash") << "a/BROWSE" << P::NotPlain;
    QTest::newRow("backslash") << "a\\b" << P::NotPlain;
    // Control covers C0 characters, DEL, C1 characters and the Unicode line and paragraph
    // separators, not just NUL and line breaks.
    QTest::newRow("NUL") << QString("a") + QChar(0) + "b" << P::Control;
    QTest::newRow("line feed") << "a\nWARNING: forged" << P::Control;
    QTest::newRow("carriage return") << "a\r" << P::Control;
    QTest::newRow("tab") << "a\tb" << P::Control;
    QTest::newRow("DEL") << "a\x7f" << P::Control;
    QTest::newRow("C1 next line") << "a" + QString(QChar(0x85)) + "b" << P::Control;
    QTest::newRow("C1 CSI") << "a" + QString(QChar(0x9b)) + "31m" << P::Control;
    QTest::newRow("line separator") << "a" + QString(QChar(0x2028)) + "b" << P::Control;
    QTest::newRow("paragraph separator") << "a" + QString(QChar(0x2029)) + "b" << P::Control;
    // "<name>.sqlite-journal" has 15 bytes more than the name; 255 fit.
    QTest::newRow("240 bytes") << QString(240, 'a') << P::None;
    QTest::newRow("241 bytes") << QString(241, 'a') << P::TooLong;
    QTest::newRow("248 bytes") << QString(248, 'a') << P::TooLong;
    // The limit is counted in UTF-8 bytes, not characters: 120 × 2 = 240 passes, 121 × 2 = 242 is
    // over, and 80 × 3 = 240 passes.
    QTest::newRow("120 two-byte letters") << e.repeated(120) << P::None;
    QTest::newRow("121 two-byte letters") << e.repeated(121) << P::TooLong;
    QTest::newRow("80 three-byte signs") << euro.repeated(80) << P::None;
    QTest::newRow("index") << "index" << P::Reserved;
    QTest::newRow("Index") << "Index" << P::Reserved;
    QTest::newRow("INDEX") << "INDEX" << P::Reserved;
}

namespace {
// A write in a transaction with a rollback journal beside the file.
bool journaledWrite(const QString &path)
{
    // DELETE journal mode forces a separate -journal file beside the database for the transaction.
    // The row is then counted through a second open, so the data must really be on disk.
    bool written = false;
    TestSupport::withDatabase(path, [&written](QSqlDatabase &named) {
        QSqlQuery q(named);
        written = q.exec("PRAGMA journal_mode=DELETE") && q.exec("BEGIN") && q.exec("CREATE TABLE t (x)") &&
                  q.exec("INSERT INTO t VALUES (1)") && q.exec("COMMIT");
    });
    return written && TestSupport::rowCount(path, "SELECT COUNT(*) FROM t") == 1;
}
}

// An accepted name is one SQLite can journal a write for in the archive
// folder; a refused one names no database file.
void TestArchiveDb::accountNames()
{
    QFETCH(QString, name);
    QFETCH(ArchivePaths::NameProblem, problem);
    QCOMPARE(ArchivePaths::accountNameProblem(name), problem);
    QCOMPARE(ArchivePaths::isAccountName(name), problem == ArchivePaths::NameProblem::None);
    // For refused names databaseFile returns an empty path, except for "index", which is reserved
    // as an account name yet still names its file.
    const QString path = ArchivePaths::databaseFile(env->path(), name);
    // The index database keeps its name.
    QCOMPARE(path.isEmpty(), problem != ArchivePaths::NameProblem::None && name != "index");
    if (problem == ArchivePaths::NameProblem::None)
        QVERIFY(journaledWrite(path));
    // Too long indeed: the database file itself is made, its journal not.
    if (problem == ArchivePaths::NameProblem::TooLong)
        QVERIFY(!journaledWrite(env->path() + '/' + name + ".sqlite"));
}

// GUI-less main: the test runs under a QCoreApplication and needs no display.
QTEST_GUILESS_MAIN(TestArchiveDb)
#include "tst_archivedb.moc"
