/*
 * Serves one account's fetch passes. It makes the message store and the stored-keys reader on
 * first use, logs through debugSig, and handles stops, lost connections and chunks that fell
 * short. Every read of stored keys goes through keysRead, which keeps the first error so
 * logKeysUnreadable can name it. openPass either connects afresh with up to three tries, or tries
 * the connection kept from the last pass first and reconnects when that fails. Each browse call
 * builds its own BrowseReader.
 */
#include "retrievalhandler.h"

#include "acctdetails.h"
#include "appprops.h"
#include "browsereader.h"
#include "debug.h"
#include "displaytext.h"
#include "fetchrules.h"
#include "messagestore.h"
#include "runstop.h"
#include "storedkeys.h"

#include <QDir>

// maxCount comes from the app settings only when appProps is given, otherwise from an empty value.
// chunks is bound to this handler.
RetrievalHandler::RetrievalHandler(QObject *appProps, Debug *debug, QList<AcctDetails *> *acctList, QSqlDatabase db,
                                   QString acct, QString archiveDir)
    : QObject(nullptr)
    , debug(debug)
    , appProps(appProps)
    , acctList(acctList)
    , db(db)
    , acctName(acct)
    , archiveDir(archiveDir)
    , maxCount(FetchRules::maxCount(appProps ? AppProps::get(appProps, SettingsKey::email_maxCount) : QVariant()))
    , chunks(*this)
{
    Debug::wire(this, debug);
}

RetrievalHandler::~RetrievalHandler() = default;

void RetrievalHandler::log(QtMsgType type, const QString &text)
{
    emit debugSig(type, QDateTime::currentDateTime(), text);
}

MessageStore &RetrievalHandler::store()
{
    // Made on first use; every later call returns the same store.
    if (!messageStore)
        messageStore = std::make_shared<MessageStore>(debug, db, acctName);
    return *messageStore;
}

StoredKeys &RetrievalHandler::storedKeys()
{
    if (!keys)
        keys.reset(new StoredKeys(db));
    return *keys;
}

bool RetrievalHandler::keysRead(bool ok, const QString &error)
{
    // Keeps only the first failure of a pass, and an empty error text becomes "unknown error". ok
    // is returned unchanged, so a read can be wrapped in this call.
    if (!ok && keysError.isEmpty())
        keysError = error.isEmpty() ? QStringLiteral("unknown error") : error;
    return ok;
}

bool RetrievalHandler::isStored(const QString &folder, const QString &key, bool *found, QString *error)
{
    // error must point to a string: its text is passed on to keysRead.
    return keysRead(storedKeys().contains(folder, key, found, error), *error);
}

bool RetrievalHandler::hasRows(const QString &folder, bool *any)
{
    QString error;
    return keysRead(storedKeys().hasRows(folder, any, &error), error);
}

bool RetrievalHandler::imapRead(const QString &folder, StoredKeys::ImapRead *read)
{
    QString error;
    return keysRead(storedKeys().imapRead(folder, read, &error), error);
}

bool RetrievalHandler::popRead(const QVector<Pop3Message> &listed, QVector<qint64> *sizes)
{
    QString error;
    return keysRead(storedKeys().popRead(listed, sizes, &error), error);
}

// Queues every mark, closes them as one chunk, then settles every closed chunk with all set and
// drains the queue. A failure is only logged at debug level.
void RetrievalHandler::recordRead(const QString &folder, const QList<ReadMark> &marks)
{
    for (const ReadMark &mark : marks)
        store().queueMark(folder, mark);
    store().closeChunk(0);
    MessageStore::Chunk done;
    while (store().settled(&done, true)) {
    }
    store().settleQueue();
    const QString failure = store().takeFailure();
    if (!failure.isEmpty())
        log(QtDebugMsg, QStringLiteral("Email: %1 not recorded as read: %2")
                            .arg(DisplayText::printable(folder), DisplayText::printable(failure)));
}

void RetrievalHandler::logKeysUnreadable()
{
    log(QtWarningMsg, QStringLiteral("Email: account %1: the stored messages could not be read, nothing is fetched "
                                     "in this pass: %2")
                          .arg(DisplayText::printable(acctName), DisplayText::printable(keysError)));
}

void RetrievalHandler::warnAccount(const QString &what)
{
    const ServerLogin details = serverLogin(nullptr);
    log(QtWarningMsg, QStringLiteral("Email: account %1 (server %2, port %3): %4")
                          .arg(DisplayText::printable(acctName), DisplayText::printable(details.host),
                               QString::number(details.port), what));
}

void RetrievalHandler::connectionLost(const QString &cause)
{
    // Only the first loss is reported; lostConnection stays set until openPass clears it before
    // reconnecting.
    if (lostConnection)
        return;
    lostConnection = true;
    // A stop drops the connection on purpose: the run was cut, not failed.
    if (stopRequested()) {
        log(QtDebugMsg, QStringLiteral("Email: connection closed for the stop: %1").arg(cause));
        cutShort();
        return;
    }
    // openPass connects again and tells what fails then.
    if (resuming)
        return;
    warnAccount(QStringLiteral("connection lost: %1").arg(cause));
}

void RetrievalHandler::serverFailure(const QString &text, bool connected, const QString &cause)
{
    // A failure on a live connection is a warning. Otherwise it is logged at debug level and
    // handled as a lost connection, with cause.
    if (connected) {
        log(QtWarningMsg, text);
        return;
    }
    log(QtDebugMsg, text);
    connectionLost(cause);
}

void RetrievalHandler::chunkShort(qint64 number, const QString &folder, bool storeShort, const QString &fetchError,
                                  bool connected)
{
    // The cause comes from the store when the store fell short, and from the fetch otherwise.
    QString cause = storeShort ? store().takeFailure() : fetchError;
    if (cause.isEmpty())
        cause = QStringLiteral("unknown error");
    // A fetch without a connection marks it lost here, without connectionLost's own warning; the
    // warning below already names the cause.
    if (!storeShort && !connected)
        lostConnection = true;
    // What came before the stop is stored; the next run goes on from there.
    if (!storeShort && stopRequested()) {
        log(QtDebugMsg, QStringLiteral("Email: stopped at message %1 of %2: %3")
                            .arg(number)
                            .arg(DisplayText::printable(folder), cause));
        cutShort();
        return;
    }
    warnAccount(QStringLiteral("message %1 of %2 not archived, the next pass starts there: %3")
                    .arg(number)
                    .arg(DisplayText::printable(folder), cause));
}

void RetrievalHandler::sendStatus(qint8 percent)
{
    emit statusUpdate(db.connectionName(), percent);
}

RetrievalHandler::ServerLogin RetrievalHandler::serverLogin(AcctDetails *acct) const
{
    // With acct, that entry is read, and the port defaults to 993 when unset. Otherwise the
    // acctList entry whose acct matches is used, the last one if several match, with no port
    // default; if none matches, everything is empty and the port is 0.
    ServerLogin details;
    QString portText;
    if (acct) {
        details.login = acct->value(QStringLiteral("login"));
        details.passwd = acct->value(QStringLiteral("passwd"));
        portText = acct->value(QStringLiteral("port"), QStringLiteral("993"));
        // No host, no connection: a default would send the password to a
        // server the user never named.
        details.host = acct->value(QStringLiteral("host"));
    } else if (acctList) {
        for (AcctDetails *entry : qAsConst(*acctList)) {
            if (entry->value(QStringLiteral("acct")) != acctName)
                continue;
            details.login = entry->value(QStringLiteral("login"));
            details.passwd = entry->value(QStringLiteral("passwd"));
            portText = entry->value(QStringLiteral("port"));
            details.host = entry->value(QStringLiteral("host"));
        }
    }
    details.port = RetrievalHandler::portNumber(portText);
    return details;
}

quint16 RetrievalHandler::portNumber(const QString &text)
{
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    // "993" gives 993; "0", "70000" and "abc" each give 0.
    return ok && number > 0 && number <= 65535 ? quint16(number) : quint16(0);
}

bool RetrievalHandler::connectWithTries()
{
    // Up to three tries, each preceded by a stop check. A stop ends the run without the failure
    // warning.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (stopRequested()) {
            cutShort();
            return false;
        }
        log(QtDebugMsg, QStringLiteral("Email: connection try: %1").arg(attempt));
        if (handlerEmail_connect(nullptr))
            return true;
    }
    log(QtWarningMsg, QStringLiteral("Email: connection failed"));
    // Which account of a schedule failed, and why, where a user sees it.
    warnAccount(connectFailure);
    return false;
}

// Without a kept connection, it connects and sends the first request, returning true whatever the
// answer. With one, the request goes out with resuming set, so a loss is not warned. If that
// request goes unanswered and no stop was asked, lostConnection is cleared and a fresh connection
// gets the request once more.
bool RetrievalHandler::openPass(bool kept, const std::function<bool(QString *failure)> &firstRequest)
{
    QString failure;
    if (!kept) {
        if (!connectWithTries())
            return false;
        firstRequest(&failure);
        return true;
    }
    resuming = true;
    const bool answered = firstRequest(&failure);
    resuming = false;
    if (answered || stopRequested())
        return true;
    log(QtDebugMsg, QStringLiteral("Email: the connection kept from the last pass failed (%1); connecting again")
                        .arg(DisplayText::printable(failure)));
    lostConnection = false;
    if (!connectWithTries())
        return false;
    firstRequest(&failure);
    return true;
}

void RetrievalHandler::keptConnectionClosed(const QString &clientError)
{
    // What was on its way went with the connection: afresh.
    const QString cause = DisplayText::printable(clientError);
    log(QtDebugMsg, QStringLiteral("Email: the connection kept from the last pass failed (%1); connecting again")
                        .arg(cause.isEmpty() ? QStringLiteral("closed by the server") : cause));
}

QString RetrievalHandler::storageDir() const
{
    // Falls back to the process's current folder when no archive folder is set.
    return archiveDir.isEmpty() ? QDir::currentPath() : archiveDir;
}

bool RetrievalHandler::stopRequested() const
{
    // Without a RunStop no stop is ever requested, and stopFlag gives null.
    return runStop && runStop->requested();
}

const QAtomicInt *RetrievalHandler::stopFlag() const
{
    return runStop ? runStop->abortFlag() : nullptr;
}

void RetrievalHandler::cutShort()
{
    // Only the first call marks the cut and logs; later calls return while wasCutShort stays set.
    if (wasCutShort)
        return;
    wasCutShort = true;
    if (runStop)
        runStop->markCut();
    log(QtDebugMsg, QStringLiteral("Email: stopped - count: %1").arg(count));
}

int RetrievalHandler::handlerEmail_storeBundle(const QList<QByteArray> &bundle, const QString &folder,
                                               const QString &archiveDir)
{
    return store().storeBundle(bundle, folder, archiveDir);
}

void RetrievalHandler::clearUnownedFiles()
{
    // Unowned files are cleared as the store settles its queue.
    store().settleQueue();
}

void RetrievalHandler::handlerEmail_insert(QString msg, QString folder, QString key, QString emailSubject,
                                           QString emailTo, QString emailFrom, QString emailDatetime, QString emailSize)
{
    store().insert(msg, folder, key, emailSubject, emailTo, emailFrom, emailDatetime, emailSize);
}

void RetrievalHandler::handlerEmail_getTable(QStatusBar *status, QTableWidget *table, QWidget *parent)
{
    // Each browse call builds its own BrowseReader on the same database, account and archive
    // folder.
    BrowseReader(debug, db, acctName, archiveDir).getTable(status, table, parent);
}

void RetrievalHandler::handlerEmail_getDetails(QString id, QWebView *view, QWidget *, QPushButton *saveButton)
{
    BrowseReader(debug, db, acctName, archiveDir).getDetails(id, view, saveButton);
}

void RetrievalHandler::handlerEmail_getDetailsSave(QString id, QWidget *parent, QStatusBar *status)
{
    BrowseReader(debug, db, acctName, archiveDir).getDetailsSave(id, parent, status);
}
