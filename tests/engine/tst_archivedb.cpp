#include "accthandler.h"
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

private:
    QStringList tables() const { return db.tables(QSql::Tables); }
    void setup(const QString &acct);
    bool exec(const QString &sql);

    std::unique_ptr<TestEnv> env;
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
    db = QSqlDatabase::addDatabase("QSQLITE", "acct");
    db.setDatabaseName(env->path() + "/acct.sqlite");
    QVERIFY(db.open());
}

void TestArchiveDb::cleanup()
{
    db.close();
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
    QCOMPARE(found, (QStringList{"admin", "data", "sqlite_sequence"}));
    QVERIFY(log.contains("acctHandler_sqlHandlerSetup: acct"));
    QVERIFY(log.contains("handlerEmail_verifyAcct"));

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
    old.finish();
    count.finish();
    QSqlQuery probe(db);
    QVERIFY(probe.exec("SELECT * FROM data LIMIT 0"));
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
    const QString insert = "INSERT INTO data (msg, folder, key, flagEnc, emailSubject, emailTo, emailFrom, "
                           "emailDatetime, emailSize) VALUES ('m', 'INBOX', 'k', 'false', 's', 't', 'f', '%1', '1')";
    QVERIFY(exec(insert.arg("1/1/2020 0:0:0")));
    QVERIFY(exec(insert.arg("1/1/2020 0:0:0")));
    QVERIFY(exec(insert.arg("1/1/2020 0:0:1")));
    QSqlQuery count(db);
    QVERIFY(count.exec("SELECT count(*) FROM data") && count.next());
    QCOMPARE(count.value(0).toInt(), 2);
}

QTEST_GUILESS_MAIN(TestArchiveDb)
#include "tst_archivedb.moc"
