/*
 * Sends each account request to an IMAP or POP3 handler, chosen by the server entry of the
 * account's configured details, after turning away the index database's name. A processing run
 * keeps its server connection state (imapRun or popRun) and its MessageStore in members from one
 * pass to the next, so each pass reuses what the first one made. The run stop, store lock and
 * archive folder are handed to each handler and store, so they must be set before a pass starts.
 * Setup makes the admin table and has a handler verify the account tables, or it makes the index's
 * header and body tables. Each browse read builds a short-lived handler of the account's type.
 */
#include "accthandler.h"

#include "acctdetails.h"
#include "appprops.h"
#include "archivepaths.h"
#include "config.h"
#include "debug.h"
#include "displaytext.h"
#include "handleremail.h"
#include "handleremailpop.h"
#include "messagestore.h"

#include <QDeadlineTimer>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace {
// Shared by every AcctHandler. setConnectionTestMs sets it, and each connection test reads it
// once; 0 means the connectionTestMs default applies.
std::atomic<int> testBoundMs{0};
}

// Parented to appProps, so it is deleted with it; the account list is owned here and filled by
// acctHandler_loadAccts.
AcctHandler::AcctHandler(QObject *appProps, Debug *debug)
    : QObject(appProps)
    , appProps(appProps)
    , debug(debug)
    , acctList(new QList<AcctDetails *>)
{
    Debug::wire(this, debug);
}

AcctHandler::~AcctHandler()
{
    // Deletes every AcctDetails the list holds, then the list. Handlers given acctList are locals
    // of single requests.
    qDeleteAll(*acctList);
    delete acctList;
}

void AcctHandler::acctHandler_loadAccts()
{
    Config config(appProps, debug);
    // Loads the config file whose path the settings hold under SettingsKey::config, then reads its
    // accounts into acctList.
    config.configLoad(AppProps::text(appProps, SettingsKey::config));
    config.configReadAccts(acctList);
}

void AcctHandler::acctHandler_setRunStop(RunStop *stop)
{
    runStop = stop;
}

void AcctHandler::acctHandler_setStoreLock(std::shared_ptr<StoreLock> lock)
{
    storeLock = std::move(lock);
}

void AcctHandler::acctHandler_setArchiveDir(const QString &dir)
{
    archiveDir = dir;
}

QString AcctHandler::acctHandler_serverOf(QString acctName)
{
    // The first account of that name that has a server entry wins. An unknown name and a missing
    // entry both give an empty string, which the callers treat as an incorrect server type.
    for (AcctDetails *acct : qAsConst(*acctList)) {
        if (acct->value(QStringLiteral("acct")) == acctName && acct->contains(QStringLiteral("server")))
            return acct->value(QStringLiteral("server"));
    }
    return QString();
}

QString AcctHandler::acctHandler_handlerOf(QString acctName)
{
    // Unlike acctHandler_serverOf, stops at the first account of that name whether or not it has a
    // handler entry.
    for (AcctDetails *acct : qAsConst(*acctList)) {
        if (acct->value(QStringLiteral("acct")) == acctName)
            return acct->value(QStringLiteral("handler"));
    }
    return QString();
}

bool AcctHandler::acctHandler_sqlHandlerProcess(QString acct, QSqlDatabase db)
{
    log(QtDebugMsg, tr("acctHandler_sqlHandlerProcess: %1").arg(DisplayText::printable(acct)));
    // The index database is not an account: false, and no pass is run.
    if (acctHandler_isIndex(acct))
        return false;

    const QString server = acctHandler_serverOf(acct);
    if (server == QLatin1String("IMAP")) {
        // Made on the run's first IMAP pass and kept, so later passes reuse it; the handler itself
        // is a local, gone when the pass returns.
        if (!imapRun)
            imapRun = std::make_shared<ImapRun>(nullptr, true);
        HandlerEmail handler(appProps, debug, acctList, db, acct, archiveDir, imapRun);
        // Forwards the pass's progress as this object's acctHandler_statusUpdate; the connection
        // ends when the handler is destroyed.
        connect(&handler, &RetrievalHandler::statusUpdate, this, &AcctHandler::acctHandler_statusUpdate);
        handler.setRunStop(runStop);
        // Every pass of the run gets the same store through runStore.
        handler.setStore(runStore(acct, db));
        handler.clearUnownedFiles();
        return handler.handlerEmail_process();
    }
    if (server == QLatin1String("POP3")) {
        if (!popRun)
            popRun = std::make_shared<PopRun>(nullptr, true);
        HandlerEmailPop handler(appProps, debug, acctList, db, acct, archiveDir, popRun);
        connect(&handler, &RetrievalHandler::statusUpdate, this, &AcctHandler::acctHandler_statusUpdate);
        handler.setRunStop(runStop);
        handler.setStore(runStore(acct, db));
        handler.clearUnownedFiles();
        return handler.handlerEmail_process();
    }
    // Any other server value, including the empty one from an unknown account, ends the request
    // with false.
    log(QtWarningMsg, tr("ERROR: Server incorrect - %1").arg(DisplayText::printable(server)));
    log(QtDebugMsg, tr("PROCESS DONE: %1").arg(DisplayText::printable(acct)));
    return false;
}

std::shared_ptr<MessageStore> AcctHandler::runStore(const QString &acct, const QSqlDatabase &db)
{
    // Made by the run's first pass, on the connection every pass of the run
    // is given.
    if (!store)
        store = std::make_shared<MessageStore>(debug, db, acct, storeLock);
    // Later calls return this same store whatever acct and db they pass.
    return store;
}

void AcctHandler::setConnectionTestMs(int ms)
{
    // Atomic, so a test running in another thread reads either the old bound or the new one.
    testBoundMs = ms;
}

bool AcctHandler::acctHandler_testConnection(AcctDetails *acct, QString *failure)
{
    // The user waits for the answer: a server that accepts and then stays
    // silent must not hold the test for the client's read time-out.
    const int shortened = testBoundMs;
    // With setConnectionTestMs(500) the deadline is 500 ms from now; with 0 or a negative value it
    // is connectionTestMs, 20000 ms. The timer starts before the handler is built, so building the
    // handler counts against the bound too.
    const QDeadlineTimer deadline(shortened > 0 ? shortened : connectionTestMs);
    const QString handlerId = acct->value(QStringLiteral("handler"));
    const QString server = acct->value(QStringLiteral("server"));
    // Captures deadline and failure by reference, which holds because it is called only within
    // this method.
    auto test = [&](RetrievalHandler &handler) {
        handler.handlerEmail_setDeadline(deadline);
        // The editor gives a test up by the same stop as a run.
        handler.setRunStop(runStop);
        const bool connected = handler.handlerEmail_connect(acct);
        // A reason is written only after a failed connect, and only when the caller gave a place
        // for it.
        if (!connected && failure)
            *failure = handler.handlerEmail_connectFailure();
        return connected;
    };
    if (server == QLatin1String("IMAP")) {
        // Built without a database or account list: a test uses only the details passed in.
        HandlerEmail handler(appProps, debug);
        return test(handler);
    }
    if (server == QLatin1String("POP3")) {
        HandlerEmailPop handler(appProps, debug);
        return test(handler);
    }
    log(QtWarningMsg, tr("ERROR: Server incorrect: %1, handler: %2, server: %3")
                          .arg(DisplayText::printable(acct->value(QStringLiteral("acct"))), handlerId,
                               DisplayText::printable(server)));
    // No handler was made to give a reason, so the reason for an unknown server type is written
    // here.
    if (failure)
        *failure = tr("the account type names no known server type (%1)").arg(DisplayText::printable(server));
    return false;
}

bool AcctHandler::acctHandler_isIndex(const QString &acct)
{
    // Exact, case-sensitive match. accountNameProblem reports the name as reserved in any letter
    // case, but only this exact spelling is taken as the index here.
    if (acct != QLatin1String(ArchivePaths::indexName))
        return false;
    // Runs of the index come without an account; a configured one of that
    // name (the editor refuses it) would go unarchived without a word.
    for (const AcctDetails *details : qAsConst(*acctList)) {
        // Warns for the first configured account of that name only; the result is true either way.
        if (details->value(QStringLiteral("acct")) == acct) {
            log(QtWarningMsg, tr("Account name refused: %1 - the name is reserved for the program's own index; the "
                                 "account is not archived")
                                  .arg(DisplayText::printable(acct)));
            break;
        }
    }
    return true;
}

void AcctHandler::log(QtMsgType type, const QString &text)
{
    emit debugSig(type, QDateTime::currentDateTime(), text);
}

void AcctHandler::acctHandler_sqlHandlerSetup(QString acct, QSqlDatabase db)
{
    log(QtDebugMsg, tr("acctHandler_sqlHandlerSetup: %1").arg(DisplayText::printable(acct)));
    // The index database gets its own two tables instead of the admin table and the account
    // tables.
    if (acct == QLatin1String(ArchivePaths::indexName)) {
        acctHandler_makeIndexTables(db);
        return;
    }

    QSqlQuery admin(db);
    admin.prepare(QStringLiteral("CREATE TABLE IF NOT EXISTS admin (password TEXT, flagEnc TEXT)"));
    // A failure here is only logged, so verifying the account tables still runs.
    if (!admin.exec())
        log(QtDebugMsg, tr("Verify acct:%2 tables failed: %1").arg(admin.lastError().text(), acct));

    // The account tables are verified by an IMAP handler for every account, whatever its server
    // type, and that handler is made without a run.
    HandlerEmail handler(appProps, debug, acctList, db, acct, archiveDir);
    handler.handlerEmail_verifyAcct();
}

void AcctHandler::acctHandler_makeIndexTables(QSqlDatabase db)
{
    QSqlQuery header(db);
    // Both tables are made only when absent, so an index from an earlier run keeps its rows and
    // its layout.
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

// The handler is a local of this call, so read must not keep a reference to it. True means read
// ran, not that it succeeded.
template<typename Read> bool AcctHandler::acctHandler_browseWith(const QString &acct, QSqlDatabase db, Read read)
{
    if (acctHandler_isIndex(acct))
        return false;
    const QString server = acctHandler_serverOf(acct);
    if (server == QLatin1String("IMAP")) {
        HandlerEmail handler(appProps, debug, acctList, db, acct, archiveDir);
        read(handler);
        return true;
    }
    if (server == QLatin1String("POP3")) {
        HandlerEmailPop handler(appProps, debug, acctList, db, acct, archiveDir);
        read(handler);
        return true;
    }
    log(QtWarningMsg, tr("ERROR: Server incorrect - %1").arg(DisplayText::printable(server)));
    return false;
}

void AcctHandler::acctHandler_sqlHandlerBrowse(QString acct, QSqlDatabase db, QStatusBar *status, QTableWidget *table,
                                               QWidget *parent)
{
    log(QtDebugMsg, tr("acctHandler_sqlHandlerBrowse: %1").arg(DisplayText::printable(acct)));
    // The lambda is generic, so one body compiles against HandlerEmail and HandlerEmailPop alike.
    acctHandler_browseWith(acct, db, [&](auto &handler) { handler.handlerEmail_getTable(status, table, parent); });
}

void AcctHandler::acctHandler_sqlHandlerBrowseDetails(QString acct, QSqlDatabase db, QString id, QWebView *view,
                                                      QWidget *detailsWidget, QPushButton *saveButton)
{
    log(QtDebugMsg, tr("acctHandler_sqlHandlerBrowseDetails: %1").arg(DisplayText::printable(acct)));
    acctHandler_browseWith(
        acct, db, [&](auto &handler) { handler.handlerEmail_getDetails(id, view, detailsWidget, saveButton); });
}

void AcctHandler::acctHandler_sqlHandlerBrowseDetailsSave(QString acct, QSqlDatabase db, QString id, QWidget *parent,
                                                          QStatusBar *status)
{
    log(QtDebugMsg, tr("acctHandler_sqlHandlerBrowseDetailsSave: %1").arg(DisplayText::printable(acct)));
    acctHandler_browseWith(acct, db, [&](auto &handler) { handler.handlerEmail_getDetailsSave(id, parent, status); });
}
