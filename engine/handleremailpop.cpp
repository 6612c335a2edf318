#include "handleremailpop.h"

#include "debug.h"
#include "messagestore.h"

HandlerEmailPop::HandlerEmailPop(QObject *appProps, Debug *debug, QList<AcctDetails *> *acctList, QSqlDatabase db,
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

HandlerEmailPop::HandlerEmailPop(QObject *appProps, Debug *debug)
    : HandlerEmailPop(appProps, debug, nullptr, QSqlDatabase(), QString())
{
}

HandlerEmailPop::~HandlerEmailPop() = default;

void HandlerEmailPop::log(QtMsgType type, const QString &text)
{
    emit debugSig(type, QDateTime::currentDateTime(), text);
}

MessageStore &HandlerEmailPop::store()
{
    if (!messageStore)
        messageStore.reset(new MessageStore(debug, db, acctName));
    return *messageStore;
}

void HandlerEmailPop::handlerEmail_storeBundle(const QList<QByteArray> &bundle, const QString &folder,
                                               const QString &archiveDir)
{
    for (const QByteArray &message : bundle)
        store().store(message, folder, archiveDir);
}

void HandlerEmailPop::handlerEmail_insert(QString msg, QString folder, QString key, QString emailSubject,
                                          QString emailTo, QString emailFrom, QString emailDatetime,
                                          QString emailSize)
{
    store().insert(msg, folder, key, emailSubject, emailTo, emailFrom, emailDatetime, emailSize);
}

bool HandlerEmailPop::handlerEmail_process()
{
    log(QtWarningMsg, QStringLiteral("handlerEmail_process: fetching is not available yet"));
    return false;
}

bool HandlerEmailPop::handlerEmail_connect(AcctDetails *)
{
    log(QtWarningMsg, QStringLiteral("handlerEmail_connect: connecting is not available yet"));
    return false;
}

// Browse reads: the same for every server type.

#include "browsereader.h"

void HandlerEmailPop::handlerEmail_getTable(QStatusBar *status, QTableWidget *table, QWidget *parent)
{
    BrowseReader(debug, db, acctName, archiveDir).getTable(status, table, parent);
}

void HandlerEmailPop::handlerEmail_getDetails(QString id, QWebView *view, QWidget *, QPushButton *saveButton)
{
    BrowseReader(debug, db, acctName, archiveDir).getDetails(id, view, saveButton);
}

void HandlerEmailPop::handlerEmail_getDetailsSave(QString id, QWidget *parent)
{
    BrowseReader(debug, db, acctName, archiveDir).getDetailsSave(id, parent);
}
