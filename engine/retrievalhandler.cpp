#include "retrievalhandler.h"

#include "appprops.h"
#include "browsereader.h"
#include "debug.h"
#include "fetchrules.h"
#include "messagestore.h"
#include "storedkeys.h"

#include <QDir>

RetrievalHandler::RetrievalHandler(QObject *appProps, Debug *debug, QList<AcctDetails *> *acctList, QSqlDatabase db,
                                   QString acct, QString archiveDir)
    : QObject(nullptr)
    , debug(debug)
    , appProps(appProps)
    , acctList(acctList)
    , db(db)
    , acctName(acct)
    , archiveDir(archiveDir)
    , maxCount(FetchRules::maxCount(appProps ? AppProps::get(appProps, "email_maxCount") : QVariant()))
{
    if (debug)
        connect(this, SIGNAL(debugSig(QtMsgType,QDateTime,QString)),
                debug, SLOT(debugPrint(QtMsgType,QDateTime,QString)));
}

RetrievalHandler::~RetrievalHandler() = default;

void RetrievalHandler::log(QtMsgType type, const QString &text)
{
    emit debugSig(type, QDateTime::currentDateTime(), text);
}

MessageStore &RetrievalHandler::store()
{
    if (!messageStore)
        messageStore.reset(new MessageStore(debug, db, acctName));
    return *messageStore;
}

StoredKeys &RetrievalHandler::storedKeys()
{
    if (!keys)
        keys.reset(new StoredKeys(db));
    return *keys;
}

void RetrievalHandler::sendStatus(qint8 percent)
{
    emit statusUpdate(db.connectionName(), percent);
}

QString RetrievalHandler::storageDir() const
{
    return archiveDir.isEmpty() ? QDir::currentPath() : archiveDir;
}

int RetrievalHandler::handlerEmail_storeBundle(const QList<QByteArray> &bundle, const QString &folder,
                                               const QString &archiveDir)
{
    return store().storeBundle(bundle, folder, archiveDir);
}

void RetrievalHandler::handlerEmail_insert(QString msg, QString folder, QString key, QString emailSubject,
                                           QString emailTo, QString emailFrom, QString emailDatetime,
                                           QString emailSize)
{
    store().insert(msg, folder, key, emailSubject, emailTo, emailFrom, emailDatetime, emailSize);
}

void RetrievalHandler::handlerEmail_getTable(QStatusBar *status, QTableWidget *table, QWidget *parent)
{
    BrowseReader(debug, db, acctName, archiveDir).getTable(status, table, parent);
}

void RetrievalHandler::handlerEmail_getDetails(QString id, QWebView *view, QWidget *, QPushButton *saveButton)
{
    BrowseReader(debug, db, acctName, archiveDir).getDetails(id, view, saveButton);
}

void RetrievalHandler::handlerEmail_getDetailsSave(QString id, QWidget *parent)
{
    BrowseReader(debug, db, acctName, archiveDir).getDetailsSave(id, parent);
}
