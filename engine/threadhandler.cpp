#include "threadhandler.h"

#include "appprops.h"
#include "archivepaths.h"
#include "config.h"
#include "debug.h"
#include "displaytext.h"
#include "pendingfiles.h"
#include "runstop.h"
#include "sqlite.h"
#include "storelock.h"

#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>
#include <cstdlib>

namespace {
QAtomicInt workersInRun;
QAtomicInt versionChecksOpen;
const int versionTimeoutMs = 30000;
}

ThreadHandler::ThreadHandler(QObject *appProps, Debug *debug, QThread *owner)
    : QThread(nullptr)
    , appProps(appProps)
    , debug(debug)
    , owner(owner)
{
    Debug::wire(this, debug);
    threadhandler_loadDbDir();
}

ThreadHandler::~ThreadHandler()
{
    QMutexLocker locker(&workersLock);
    for (const Worker &worker : qAsConst(workers))
        release(worker.thread);
    workers.clear();
}

int ThreadHandler::runningWorkers()
{
    return workersInRun.loadAcquire();
}

void ThreadHandler::exitNowIfRunsRemain(int code)
{
    // The run uses the database driver, the log and the settings; every row
    // it stored is already committed and the next run goes on from there.
    // A version check has nothing to keep.
    if (runningWorkers() == 0 && versionChecksOpen.loadAcquire() == 0)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void ThreadHandler::log(QtMsgType type, const QString &text)
{
    emit debugSig(type, QDateTime::currentDateTime(), text);
}

void ThreadHandler::threadhandler_loadDbDir()
{
    Config config(appProps, debug);
    config.configLoad(AppProps::text(appProps, SettingsKey::config));
    dbDir = QDir(config.configDbLoc()).absolutePath();
    QDir::setCurrent(dbDir);
}

// A thread object is destroyed only once its thread has finished; Qt aborts
// the whole process otherwise.
void ThreadHandler::release(QThread *thread)
{
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished() || !thread->isRunning())
        thread->deleteLater();
}

bool ThreadHandler::isRunning(const QString &dbName) const
{
    QMutexLocker locker(&workersLock);
    QThread *thread = workers.value(dbName).thread;
    return thread && thread->isRunning();
}

bool ThreadHandler::anyRunning() const
{
    QMutexLocker locker(&workersLock);
    for (const Worker &worker : workers) {
        if (worker.thread->isRunning())
            return true;
    }
    return false;
}

QMap<QString, std::shared_ptr<RunStop>> ThreadHandler::requestStop(const QString *dbName)
{
    QMutexLocker locker(&workersLock);
    QMap<QString, std::shared_ptr<RunStop>> running;
    for (auto it = workers.constBegin(); it != workers.constEnd(); ++it) {
        if (dbName && it.key() != *dbName)
            continue;
        it.value().stop->request();
        if (it.value().thread->isRunning())
            running.insert(it.key(), it.value().stop);
    }
    return running;
}

QStringList ThreadHandler::threadhandler_runningAccts()
{
    QMutexLocker locker(&workersLock);
    QStringList names;
    for (auto it = workers.constBegin(); it != workers.constEnd(); ++it) {
        if (it.value().thread->isRunning())
            names << it.key();
    }
    return names;
}

void ThreadHandler::threadhandler_addAndProcess(QString dbName)
{
    log(QtDebugMsg, tr("Process: %1").arg(DisplayText::printable(dbName)));

    QStringList purged;
    {
        QMutexLocker locker(&workersLock);
        for (auto it = workers.begin(); it != workers.end();) {
            if (it.value().thread->isRunning()) {
                ++it;
                continue;
            }
            purged << it.key();
            release(it.value().thread);
            it = workers.erase(it);
        }
    }
    for (const QString &name : qAsConst(purged)) {
        emit threadhandler_acctUpdate(1, name);
        emit threadhandler_statusUpdate(name, 100);
    }

    {
        QMutexLocker locker(&workersLock);
        if (workers.contains(dbName))
            return;
    }

    auto *thread = new QThread;
    auto *worker = new Sqlite(appProps, debug, thread, dbName);
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    // Counted from before the start to the end of the thread, in that thread.
    workersInRun.ref();
    connect(
        thread, &QThread::finished, thread, [] { workersInRun.deref(); }, Qt::DirectConnection);

    // Everything is connected before the run is queued, so even a run that
    // ends at once reaches its listeners.
    connect(worker, &Sqlite::sqlite_statusUpdate, this, &ThreadHandler::threadhandler_statusUpdate);
    connect(this, &ThreadHandler::threadhandler_acctKill, worker, &Sqlite::sqlite_closeDbAcct);
    connect(this, &ThreadHandler::threadhandler_setStopAcct, worker, &Sqlite::sqlite_setStopAcct);
    connect(this, &ThreadHandler::threadhandler_setStopAll, worker, &Sqlite::sqlite_setStop);

    thread->start(QThread::InheritPriority);
    {
        QMutexLocker locker(&workersLock);
        workers.insert(dbName, Worker{thread, worker->sqlite_runStop()});
    }
    emit threadhandler_acctUpdate(2, dbName);
    QMetaObject::invokeMethod(worker, "sqlite_setup", Qt::QueuedConnection);
}

void ThreadHandler::threadhandler_killAcct(const QString &dbName)
{
    emit threadhandler_acctKill(dbName);
    QMutexLocker locker(&workersLock);
    QThread *thread = workers.value(dbName).thread;
    if (!thread)
        return;
    if (thread->isRunning())
        thread->exit(0);
    workers.remove(dbName);
    release(thread);
}

void ThreadHandler::threadhandler_remove(QString dbName)
{
    emit threadhandler_setStopAcct(dbName);
    requestStop(&dbName);
    while (isRunning(dbName))
        QThread::msleep(20);
    threadhandler_killAcct(dbName);

    // The folder may have changed since construction, and runs follow it:
    // the database the user asked to delete is the one in the folder now.
    threadhandler_loadDbDir();
    const QString path = ArchivePaths::databaseFile(dbDir, dbName);
    if (path.isEmpty()) {
        log(QtWarningMsg, tr("Account name refused: %1 - %2")
                              .arg(DisplayText::printable(dbName),
                                   ArchivePaths::nameProblemText(ArchivePaths::accountNameProblem(dbName))));
        return;
    }
    log(QtDebugMsg, tr("Delete db file: %1").arg(path));
    // Another copy of the program may be archiving the account (a second
    // session, an archive folder shared by two data folders): its run keeps
    // its files, and the log says why they stay.
    const StoreLock lock(path);
    if (!lock.held()) {
        const QString why = lock.heldByAnotherOpen()
                                ? StoreLock::heldElsewhereCause()
                                : tr("its lock %1 could not be taken: %2").arg(lock.file(), lock.error());
        // Nothing to delete where the folder is gone.
        if (lock.heldByAnotherOpen() || QFileInfo::exists(path))
            log(QtWarningMsg, tr("Delete db file: %1 not deleted: %2")
                                  .arg(DisplayText::printable(path), DisplayText::printable(why)));
        return;
    }
    // SQLite's companion files and the record of new files go with the
    // database; the lock last, while it is held.
    for (const QString &file : {path, path + QStringLiteral("-journal"), path + QStringLiteral("-wal"),
                                path + QStringLiteral("-shm"), PendingFiles::fileFor(path), lock.file()}) {
        QFile gone(file);
        if (gone.exists() && !gone.remove())
            log(QtWarningMsg, tr("Delete db file: %1 not deleted: %2")
                                  .arg(DisplayText::printable(file), DisplayText::printable(gone.errorString())));
    }
}

void ThreadHandler::threadhandler_shutdown()
{
    emit threadhandler_setStopAll();
    const QMap<QString, std::shared_ptr<RunStop>> stopped = requestStop(nullptr);
    // A stop also ends the runs' waits for their servers, so runs end
    // within moments; one still at work after the wait ends with the process.
    const QDeadlineTimer waited(shutdownWaitMs);
    while (anyRunning() && !waited.hasExpired())
        QThread::msleep(20);

    QStringList names;
    QStringList cut;
    {
        QMutexLocker locker(&workersLock);
        names = workers.keys();
        // A run still at work ends with the process; one that stopped may
        // have left messages for the next run.
        for (auto it = stopped.constBegin(); it != stopped.constEnd(); ++it) {
            const Worker worker = workers.value(it.key());
            const bool going = worker.stop == it.value() && worker.thread->isRunning();
            // The program's own index run is no account's.
            if ((going || it.value()->wasCut()) && it.key() != QLatin1String(ArchivePaths::indexName))
                cut << it.key();
        }
    }
    for (const QString &name : qAsConst(cut))
        log(QtWarningMsg, tr("Archive run of account %1 stopped before it finished").arg(DisplayText::printable(name)));
    for (const QString &name : qAsConst(names))
        threadhandler_killAcct(name);
    emit threadhandler_quitApp();
}

void ThreadHandler::threadhandler_setPasswd(QString, QString)
{
    emit threadhandler_passwdReset();
}

void ThreadHandler::upgradeServer()
{
    const QString version = AppProps::text(appProps, SettingsKey::version);
    const QString url = AppProps::text(appProps, SettingsKey::licVer);

    auto *manager = new QNetworkAccessManager;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("version"), version);
    QUrl body;
    body.setQuery(query);
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(versionTimeoutMs);
    QNetworkReply *reply = manager->post(request, body.query(QUrl::FullyEncoded).toLatin1());
    versionChecksOpen.ref();
    connect(reply, &QObject::destroyed, [] { versionChecksOpen.deref(); });
    // Handled where the reply lives, not behind a busy handler thread. The
    // reply is passed along: once the handler has moved to its own thread,
    // sender() is null in a call from the reply's.
    connect(
        reply, &QNetworkReply::finished, this, [this, reply] { upgradeServer_reply(reply); }, Qt::DirectConnection);
}

void ThreadHandler::upgradeServer_response()
{
    if (auto *reply = qobject_cast<QNetworkReply *>(sender()))
        upgradeServer_reply(reply);
}

void ThreadHandler::upgradeServer_reply(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::NoError) {
        QByteArray body = reply->readAll();
        const int nul = body.indexOf('\0');
        if (nul >= 0)
            body.truncate(nul);
        if (QString::fromLatin1(body) == QLatin1String("version=false"))
            emit versionChange();
    }
    reply->deleteLater();
    if (QNetworkAccessManager *manager = reply->manager())
        manager->deleteLater();
}
