#include "sqlite.h"

#include "accthandler.h"
#include "appdefaults.h"
#include "appprops.h"
#include "archivepaths.h"
#include "config.h"
#include "debug.h"
#include "displaytext.h"
#include "runstop.h"
#include "storelock.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>

Sqlite::Sqlite(QObject *appProps, Debug *debug, QThread *owner, QString acct)
    : QThread(nullptr)
    , appProps(appProps)
    , debug(debug)
    , acct(acct)
    , owner(owner)
    , stop(std::make_shared<RunStop>())
{
    Debug::wire(this, debug);
}

Sqlite::~Sqlite() = default;

void Sqlite::log(QtMsgType type, const QString &text)
{
    emit debugSig(type, QDateTime::currentDateTime(), text);
}

void Sqlite::sqlite_setup()
{
    sqlite_loadDbDir();
    // Refused before any connection is touched: a name such as "x/BROWSE"
    // from a hand-edited config.xml is a browse read's connection, which
    // sqlite_killStopAcct leaves alone too.
    if (ArchivePaths::databaseFile(dbDir, acct).isEmpty())
        sqlite_refuseName();
    else
        sqlite_process();
    sqlite_killStopAcct(acct);
    emit sqlite_statusUpdate(acct, 100);
}

void Sqlite::sqlite_refuseName()
{
    warnOnce(
        tr("Account name refused: %1 - %2")
            .arg(DisplayText::printable(acct), ArchivePaths::nameProblemText(ArchivePaths::accountNameProblem(acct))));
}

void Sqlite::sqlite_loadDbDir()
{
    config.reset(new Config(appProps, debug));
    config->configLoad(AppProps::text(appProps, SettingsKey::config));
    dbDir = QDir(config->configDbLoc()).absolutePath();
    // Other code still expects the archive folder as the current folder;
    // nothing of this run depends on it.
    QDir::setCurrent(dbDir);
}

void Sqlite::sqlite_process()
{
    sqlite_closeRemoveDb(acct);
    // Held from the table setup, which may set rows aside, to the last pass.
    std::shared_ptr<StoreLock> lock;
    const bool held = sqlite_holdStore(&lock);
    if (!held)
        runFlag = false;

    // The run's own settings, so its Config objects decrypt with the
    // password of this moment and never prompt.
    std::unique_ptr<QObject> runProps(new QObject);
    AppDefaults defaults(runProps.get(), QCoreApplication::applicationDirPath());
    AppProps::set(runProps.get(), SettingsKey::passwd, AppProps::text(appProps, SettingsKey::passwd));

    // The run's one connection, from the table setup to the last pass: the
    // run's store keeps its statements, its page cache and its threads on it
    // from pass to pass. Declared before the handler, which holds the store:
    // the store is gone before the connection, which sqlite_killStopAcct
    // removes once the run is over.
    QSqlDatabase db;
    {
        AcctHandler handler(runProps.get(), debug);
        handler.acctHandler_setArchiveDir(dbDir);
        handler.acctHandler_setRunStop(stop.get());
        handler.acctHandler_setStoreLock(lock);
        connect(&handler, &AcctHandler::acctHandler_statusUpdate, this, &Sqlite::sqlite_statusUpdate);
        handler.acctHandler_loadAccts();

        log(QtDebugMsg, tr("sqlite_process  - call handler"));
        const bool opened = held && sqlite_openDb(db, acct, acct);
        if (opened)
            handler.acctHandler_sqlHandlerSetup(acct, db);
        else
            runFlag = false;
        log(QtDebugMsg, tr("sqlite_process  - call thread"));
        sqlite_processLoop(&handler, db);
    }
}

bool Sqlite::sqlite_holdStore(std::shared_ptr<StoreLock> *lock)
{
    // The program's own index stores nothing.
    if (acct == QLatin1String(ArchivePaths::indexName))
        return true;
    lock->reset(new StoreLock(ArchivePaths::databaseFile(dbDir, acct)));
    if ((*lock)->held())
        return true;
    // The other copy's run goes on; this one leaves everything to it.
    if ((*lock)->heldByAnotherOpen()) {
        warnOnce(StoreLock::heldElsewhereText(acct));
    } else {
        log(QtDebugMsg, tr("sqlite_openDb: open failed for %1").arg(DisplayText::printable(acct)));
        warnOnce(tr("sqlite_openDb: archive of account %1 not opened: %2 - %3")
                     .arg(DisplayText::printable(acct), DisplayText::printable((*lock)->file()),
                          DisplayText::printable((*lock)->error())));
    }
    lock->reset();
    return false;
}

void Sqlite::warnOnce(const QString &text)
{
    // A run tries its setup and its first pass: one warning says it.
    if (text == lastWarning)
        return;
    lastWarning = text;
    log(QtWarningMsg, text);
}

bool Sqlite::sqlite_openDb(QSqlDatabase &db, QString connName, QString acct)
{
    const QString path = ArchivePaths::databaseFile(dbDir, acct);
    if (path.isEmpty()) {
        sqlite_refuseName();
        return false;
    }
    if (QSqlDatabase::contains(connName))
        return true;
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connName);
    if (!db.isValid()) {
        log(QtDebugMsg, tr("sqlite_openDb: invalid driver QSQLITE for %1").arg(connName));
        return false;
    }
    // Made owner-only before SQLite opens it, which would make it readable
    // by all. A missing archive folder is not made: it may be a drive that
    // is not mounted.
    QString error;
    if (ArchivePaths::makePrivateFile(path, &error)) {
        db.setDatabaseName(path);
        if (db.open()) {
            if (connName == acct)
                sqlite_setJournal(db);
            return true;
        }
        error = db.lastError().text();
    }
    log(QtDebugMsg, tr("sqlite_openDb: open failed for %1").arg(DisplayText::printable(acct)));
    warnOnce(tr("sqlite_openDb: archive of account %1 not opened: %2 - %3")
                 .arg(DisplayText::printable(acct), DisplayText::printable(path), DisplayText::printable(error)));
    return false;
}

void Sqlite::sqlite_setJournal(QSqlDatabase &db)
{
    // A write-ahead log lets the browse window read while a run writes and
    // commits a chunk with one sync; it needs memory shared between the
    // processes that open the file, which a network file system lacks:
    // there the rollback journal stays. Every commit is synced either way.
    const bool shared = ArchivePaths::onNetworkFileSystem(dbDir);
    QSqlQuery mode(db);
    if (!mode.exec(shared ? QStringLiteral("PRAGMA journal_mode=DELETE") : QStringLiteral("PRAGMA journal_mode=WAL")))
        log(QtDebugMsg, tr("sqlite_openDb: journal mode not set: %1").arg(mode.lastError().text()));
    mode.finish();
    QSqlQuery sync(db);
    if (!sync.exec(QStringLiteral("PRAGMA synchronous=FULL")))
        log(QtDebugMsg, tr("sqlite_openDb: synchronous not set: %1").arg(sync.lastError().text()));
}

void Sqlite::sqlite_closeRemoveDb(QString connName)
{
    log(QtDebugMsg, tr("sqlite_closeRemoveDb: %1").arg(connName));
    if (QSqlDatabase::contains(connName))
        QSqlDatabase::removeDatabase(connName);
}

void Sqlite::sqlite_processLoop(AcctHandler *handler, QSqlDatabase db)
{
    while (runFlag) {
        if (stop->requested()) {
            // A pass was due: the run leaves it to the next one.
            stop->markCut();
            break;
        }
        runFlag = handler->acctHandler_sqlHandlerProcess(acct, db);
        // The pass's end; the connection stays for the next pass.
        log(QtDebugMsg, tr("STATUS: DONE - sqlite_closeRemoveDb - %1").arg(DisplayText::printable(acct)));
    }
    log(QtDebugMsg, tr("STATUS: stop - %1").arg(DisplayText::printable(acct)));
}

void Sqlite::sqlite_setStop()
{
    stop->request();
    runFlag = false;
}

void Sqlite::sqlite_setStopAcct(QString dbNameTemp)
{
    if (dbNameTemp == acct)
        sqlite_setStop();
}

void Sqlite::sqlite_killStopAcct(QString dbNameTemp)
{
    if (!ArchivePaths::databaseFile(dbDir, dbNameTemp).isEmpty())
        sqlite_closeRemoveDb(dbNameTemp);
    if (owner)
        owner->quit();
}

void Sqlite::sqlite_closeDbAcct(QString dbNameTemp)
{
    if (dbNameTemp == acct)
        sqlite_killStopAcct(acct);
}

AcctHandler *Sqlite::sqlite_makeBrowseHandler()
{
    sqlite_loadDbDir();
    // Settings like a run's, so an encrypted config.xml loads without a prompt.
    browseProps.reset(new QObject);
    AppDefaults defaults(browseProps.get(), QCoreApplication::applicationDirPath());
    AppProps::set(browseProps.get(), SettingsKey::passwd, AppProps::text(appProps, SettingsKey::passwd));

    auto *handler = new AcctHandler(browseProps.get(), debug);
    handler->acctHandler_setArchiveDir(dbDir);
    handler->acctHandler_loadAccts();
    return handler;
}

template<typename Read> void Sqlite::sqlite_browse(const QString &openFailed, Read read)
{
    std::unique_ptr<AcctHandler> handler(sqlite_makeBrowseHandler());
    // A "/" no account name may hold (ArchivePaths::isAccountName): no run
    // can ever use this connection's name as its own.
    const QString conn = QStringLiteral("%1/BROWSE").arg(acct);
    sqlite_closeRemoveDb(conn);
    {
        QSqlDatabase db = QSqlDatabase::database(conn, true);
        if (sqlite_openDb(db, conn, acct))
            read(handler.get(), db);
        else
            log(QtDebugMsg, openFailed.arg(conn));
    }
    sqlite_closeRemoveDb(conn);
    handler.reset();
    browseProps.reset();
}

void Sqlite::sqlite_handlerBrowse(QStatusBar *status, QTableWidget *table, QWidget *parent)
{
    sqlite_browse(tr("sqlite_handlerBrowse open db failed! - %1"), [&](AcctHandler *handler, QSqlDatabase db) {
        handler->acctHandler_sqlHandlerBrowse(acct, db, status, table, parent);
    });
}

void Sqlite::sqlite_handlerBrowseDetails(QString id, QWebView *view, QWidget *detailsWidget, QPushButton *saveButton)
{
    sqlite_browse(tr("sqlite_handlerBrowseDetails open db failed! - %1"), [&](AcctHandler *handler, QSqlDatabase db) {
        handler->acctHandler_sqlHandlerBrowseDetails(acct, db, id, view, detailsWidget, saveButton);
    });
}

void Sqlite::sqlite_handlerBrowseDetailsSave(QString id, QWidget *parent, QStatusBar *status)
{
    sqlite_browse(tr("sqlite_handlerBrowseDetailsSave open db failed! - %1"),
                  [&](AcctHandler *handler, QSqlDatabase db) {
                      handler->acctHandler_sqlHandlerBrowseDetailsSave(acct, db, id, parent, status);
                  });
}
