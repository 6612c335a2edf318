#include "accthandler.h"

#include "debug.h"
#include "handleremail.h"

#include <QSqlError>
#include <QSqlQuery>

AcctHandler::AcctHandler(QObject *appProps, Debug *debug)
    : QObject(appProps)
    , appProps(appProps)
    , debug(debug)
{
    if (debug)
        connect(this, SIGNAL(debugSig(QtMsgType,QDateTime,QString)),
                debug, SLOT(debugPrint(QtMsgType,QDateTime,QString)));
}

AcctHandler::~AcctHandler() = default;

void AcctHandler::log(QtMsgType type, const QString &text)
{
    emit debugSig(type, QDateTime::currentDateTime(), text);
}

void AcctHandler::acctHandler_sqlHandlerSetup(QString acct, QSqlDatabase db)
{
    log(QtDebugMsg, tr("acctHandler_sqlHandlerSetup: %1").arg(acct));
    if (acct == QLatin1String("index")) {
        acctHandler_makeIndexTables(db);
        return;
    }

    QSqlQuery admin(db);
    admin.prepare(QStringLiteral("CREATE TABLE IF NOT EXISTS admin (password TEXT, flagEnc TEXT)"));
    if (!admin.exec())
        log(QtDebugMsg, tr("Verify acct:%2 tables failed: %1").arg(admin.lastError().text(), acct));

    HandlerEmail handler(appProps, debug, db, acct);
    handler.handlerEmail_verifyAcct();
}

void AcctHandler::acctHandler_makeIndexTables(QSqlDatabase db)
{
    QSqlQuery header(db);
    header.prepare(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS header (id INTEGER PRIMARY KEY AUTOINCREMENT, source INTEGER, hdrTo TEXT, "
        "bcc TEXT, cc TEXT, subject TEXT, body TEXT, date TEXT, hdrFr TEXT, attachNum INTEGER, attachName TEXT, "
        "size INTEGER, uid TEXT)"));
    if (!header.exec())
        log(QtDebugMsg, tr("Verify header tables failed: %1").arg(header.lastError().text()));

    QSqlQuery body(db);
    body.prepare(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS body (id INTEGER PRIMARY KEY AUTOINCREMENT, source INTEGER, word TEXT)"));
    if (!body.exec())
        log(QtDebugMsg, tr("Verify body tables failed: %1").arg(body.lastError().text()));
}
