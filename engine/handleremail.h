#ifndef HANDLEREMAIL_H
#define HANDLEREMAIL_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <memory>

class AcctDetails;
class Debug;
class MessageStore;

// Retrieval handler of IMAP accounts: checks the "data" table of an account
// database (for accounts of every server type) and stores fetched messages.
class HandlerEmail : public QObject
{
    Q_OBJECT
public:
    // archiveDir: the run's archive directory; every file of the account is
    // written below it.
    HandlerEmail(QObject *appProps, Debug *debug, QList<AcctDetails *> *acctList, QSqlDatabase db, QString acct,
                 QString archiveDir = QString());
    HandlerEmail(QObject *appProps, Debug *debug);

    // One fetch pass; true when it stopped at the per-pass limit.
    bool handlerEmail_process();
    // Connects and logs in with the given details; true on success.
    bool handlerEmail_connect(AcctDetails *acct);
    ~HandlerEmail() override;

    void handlerEmail_verifyAcct();

    // Stores every message of a fetched chunk (raw bytes as the server sent
    // them) under folder, its files below archiveDir.
    void handlerEmail_storeBundle(const QList<QByteArray> &bundle, const QString &folder,
                                  const QString &archiveDir);
    void handlerEmail_insert(QString msg, QString folder, QString key, QString emailSubject, QString emailTo,
                             QString emailFrom, QString emailDatetime, QString emailSize);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void statusUpdate(QString acct, qint8 percent);

private:
    void log(QtMsgType type, const QString &text);
    MessageStore &store();

    Debug *debug;
    QObject *appProps;
    QList<AcctDetails *> *acctList = nullptr;
    QSqlDatabase db;
    QString acctName;
    QString archiveDir;
    std::unique_ptr<MessageStore> messageStore;

    // Browse reads, called by the account handler in the GUI thread.
public:
    void handlerEmail_getTable(class QStatusBar *status, class QTableWidget *table, class QWidget *parent);
    void handlerEmail_getDetails(QString id, class QWebView *view, QWidget *detailsWidget,
                                 class QPushButton *saveButton);
    void handlerEmail_getDetailsSave(QString id, QWidget *parent);
};

#endif
