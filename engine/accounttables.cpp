#include "accounttables.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

AccountTables::AccountTables(QSqlDatabase db, const QString &acctName, Log log)
    : db(db)
    , acctName(acctName)
    , log(std::move(log))
{
}

void AccountTables::verify()
{
    const QStringList tables = db.tables(QSql::Tables);
    if (tables.contains(QStringLiteral("data"))) {
        bool readable = false;
        if (!dataMatches(&readable) && readable)
            setDataAside(tables);
    }
    createData();
    createBeside();
    addPopSizes();
}

bool AccountTables::dataMatches(bool *readable)
{
    const QStringList expected = {"id",           "msg",     "folder",    "key",           "flagEnc",
                                  "emailSubject", "emailTo", "emailFrom", "emailDatetime", "emailSize"};
    QSqlQuery probe(db);
    probe.prepare(QStringLiteral("SELECT * FROM data LIMIT 0"));
    *readable = probe.exec();
    if (!*readable) {
        log(QtWarningMsg, QStringLiteral("Verify acct: %1").arg(probe.lastError().text()));
        return false;
    }
    QSqlRecord record = probe.record();
    bool matches = record.count() == expected.size();
    for (int i = 0; i < record.count(); ++i) {
        if (!expected.contains(record.fieldName(i)))
            matches = false;
    }
    probe.clear();
    record.clear();
    return matches;
}

void AccountTables::setDataAside(const QStringList &tables)
{
    // The old rows stay, under another name: messages that are gone from
    // the server exist nowhere else.
    int n = 1;
    while (tables.contains(QStringLiteral("data_replaced_%1").arg(n)))
        ++n;
    const QString aside = QStringLiteral("data_replaced_%1").arg(n);
    log(QtDebugMsg, QStringLiteral("Verify acct: rename table data to %1").arg(aside));
    // The indexes would go aside with the table and keep their names from
    // the new one; they hold nothing of their own. The records of how far
    // the server was read tell of the rows set aside: with them kept, the
    // new table would never get those messages. All of it or nothing.
    QStringList statements = {QStringLiteral("DROP INDEX IF EXISTS data_folder_key"),
                              QStringLiteral("DROP INDEX IF EXISTS data_browse"),
                              QStringLiteral("ALTER TABLE data RENAME TO %1").arg(aside)};
    for (const char *record : {"read_imap", "read_pop3"}) {
        if (tables.contains(QLatin1String(record)))
            statements << QStringLiteral("DELETE FROM %1").arg(QLatin1String(record));
    }
    QString error;
    if (!db.transaction()) {
        error = db.lastError().text();
    } else {
        for (const QString &statement : statements) {
            QSqlQuery step(db);
            if (!step.exec(statement)) {
                error = step.lastError().text();
                break;
            }
        }
        if (error.isEmpty() && !db.commit())
            error = db.lastError().text();
        if (!error.isEmpty())
            db.rollback();
    }
    if (!error.isEmpty())
        log(QtDebugMsg, QStringLiteral("Verify acct: rename - %1").arg(error));
}

void AccountTables::createData()
{
    QSqlQuery create(db);
    create.prepare(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS data (id INTEGER PRIMARY KEY AUTOINCREMENT, msg BLOB, folder TEXT, key TEXT, "
        "flagEnc TEXT, emailSubject TEXT, emailTo TEXT, emailFrom TEXT, emailDatetime TEXT, emailSize TEXT, "
        "UNIQUE(msg, folder, key, flagEnc, emailSubject, emailTo, emailFrom, emailDatetime, emailSize) "
        "ON CONFLICT IGNORE)"));
    if (!create.exec()) {
        const QString error = create.lastError().text();
        log(QtDebugMsg, QStringLiteral("Verify acct: %2 tables failed: %1 - %3").arg(error, acctName, error));
    }
    create.finish();
}

void AccountTables::createBeside()
{
    // A pass asks per message whether it is stored, by folder and key; the
    // browse table reads these columns of every row without the stored text
    // that shares their pages. How far each folder was read is kept apart
    // from the rows: identical copies share a row and rows outlive their
    // messages on the server, so the rows cannot tell where a pass starts.
    const QString indexes[] = {
        QStringLiteral("CREATE INDEX IF NOT EXISTS data_folder_key ON data(folder, key)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS data_browse ON data(id, folder, emailSubject, emailTo, emailFrom, "
                       "emailDatetime, emailSize)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS read_imap (folder TEXT PRIMARY KEY, uidvalidity INTEGER NOT NULL, "
                       "uid INTEGER NOT NULL, uidnext INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS read_pop3 (uidl BLOB PRIMARY KEY, size INTEGER) WITHOUT ROWID")};
    for (const QString &statement : indexes) {
        QSqlQuery index(db);
        if (!index.exec(statement))
            log(QtDebugMsg, QStringLiteral("Verify acct: %1 index failed: %2").arg(acctName, index.lastError().text()));
    }
}

void AccountTables::addPopSizes()
{
    // Those UIDLs are checked by their keys once.
    if (db.record(QStringLiteral("read_pop3")).contains(QStringLiteral("size")))
        return;
    QSqlQuery add(db);
    if (!add.exec(QStringLiteral("ALTER TABLE read_pop3 ADD COLUMN size INTEGER")))
        log(QtDebugMsg, QStringLiteral("Verify acct: %1 size column of read_pop3 not added: %2")
                            .arg(acctName, add.lastError().text()));
}
