#include "handleremail.h"

#include "debug.h"
#include "messagestore.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

HandlerEmail::HandlerEmail(QObject *appProps, Debug *debug, QList<AcctDetails *> *acctList, QSqlDatabase db,
                           QString acct, QString archiveDir)
    : QObject(nullptr)
    , debug(debug)
    , appProps(appProps)
    , acctList(acctList)
    , db(db)
    , acctName(acct)
    , archiveDir(archiveDir)
{
    if (debug)
        connect(this, SIGNAL(debugSig(QtMsgType,QDateTime,QString)),
                debug, SLOT(debugPrint(QtMsgType,QDateTime,QString)));
}

HandlerEmail::HandlerEmail(QObject *appProps, Debug *debug)
    : HandlerEmail(appProps, debug, nullptr, QSqlDatabase(), QString())
{
}

HandlerEmail::~HandlerEmail() = default;

void HandlerEmail::log(QtMsgType type, const QString &text)
{
    emit debugSig(type, QDateTime::currentDateTime(), text);
}

MessageStore &HandlerEmail::store()
{
    if (!messageStore)
        messageStore.reset(new MessageStore(debug, db, acctName));
    return *messageStore;
}

void HandlerEmail::handlerEmail_verifyAcct()
{
    log(QtDebugMsg, QStringLiteral("handlerEmail_verifyAcct"));
    const QStringList expected = { "id", "msg", "folder", "key", "flagEnc", "emailSubject",
                                   "emailTo", "emailFrom", "emailDatetime", "emailSize" };

    const QStringList tables = db.tables(QSql::Tables);
    if (tables.contains(QStringLiteral("data"))) {
        QSqlQuery probe(db);
        probe.prepare(QStringLiteral("SELECT * FROM data LIMIT 0"));
        if (!probe.exec()) {
            log(QtWarningMsg, QStringLiteral("Verify acct: %1").arg(probe.lastError().text()));
        } else {
            QSqlRecord record = probe.record();
            bool matches = record.count() == expected.size();
            for (int i = 0; i < record.count(); ++i) {
                if (!expected.contains(record.fieldName(i)))
                    matches = false;
            }
            probe.clear();
            record.clear();
            if (!matches) {
                // The old rows stay, under another name: messages that are
                // gone from the server exist nowhere else.
                int n = 1;
                while (tables.contains(QStringLiteral("data_replaced_%1").arg(n)))
                    ++n;
                const QString aside = QStringLiteral("data_replaced_%1").arg(n);
                log(QtDebugMsg, QStringLiteral("Verify acct: rename table data to %1").arg(aside));
                QSqlQuery rename(db);
                rename.prepare(QStringLiteral("ALTER TABLE data RENAME TO %1").arg(aside));
                if (!rename.exec())
                    log(QtDebugMsg, QStringLiteral("Verify acct: rename - %1").arg(rename.lastError().text()));
            }
        }
    }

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
}

void HandlerEmail::handlerEmail_storeBundle(const QList<QByteArray> &bundle, const QString &folder,
                                            const QString &archiveDir)
{
    for (const QByteArray &message : bundle)
        store().store(message, folder, archiveDir);
}

void HandlerEmail::handlerEmail_insert(QString msg, QString folder, QString key, QString emailSubject,
                                       QString emailTo, QString emailFrom, QString emailDatetime,
                                       QString emailSize)
{
    store().insert(msg, folder, key, emailSubject, emailTo, emailFrom, emailDatetime, emailSize);
}

bool HandlerEmail::handlerEmail_process()
{
    log(QtWarningMsg, QStringLiteral("handlerEmail_process: fetching is not available yet"));
    return false;
}

bool HandlerEmail::handlerEmail_connect(AcctDetails *)
{
    log(QtWarningMsg, QStringLiteral("handlerEmail_connect: connecting is not available yet"));
    return false;
}

// Browse reads: the same for every server type.

#include "browsereader.h"

void HandlerEmail::handlerEmail_getTable(QStatusBar *status, QTableWidget *table, QWidget *parent)
{
    BrowseReader(debug, db, acctName, archiveDir).getTable(status, table, parent);
}

void HandlerEmail::handlerEmail_getDetails(QString id, QWebView *view, QWidget *, QPushButton *saveButton)
{
    BrowseReader(debug, db, acctName, archiveDir).getDetails(id, view, saveButton);
}

void HandlerEmail::handlerEmail_getDetailsSave(QString id, QWidget *parent)
{
    BrowseReader(debug, db, acctName, archiveDir).getDetailsSave(id, parent);
}
