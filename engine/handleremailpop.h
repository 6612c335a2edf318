#ifndef HANDLEREMAILPOP_H
#define HANDLEREMAILPOP_H

#include "pop3client.h"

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
class StoredKeys;

// Retrieval handler of POP3 accounts: one fetch pass over the UIDL list
// (new messages in batches of 30, each stored as it arrives, nothing on the
// server deleted) and the connection test. Stores fetched messages exactly
// as the IMAP handler does (folder "Inbox"), through the same MessageStore.
class HandlerEmailPop : public QObject
{
    Q_OBJECT
public:
    // archiveDir: the run's archive directory; every file of the account is
    // written below it.
    HandlerEmailPop(QObject *appProps, Debug *debug, QList<AcctDetails *> *acctList, QSqlDatabase db, QString acct,
                 QString archiveDir = QString());
    HandlerEmailPop(QObject *appProps, Debug *debug);

    // One fetch pass; true when it stopped at the per-pass limit.
    bool handlerEmail_process();
    // Connects and logs in: with acct null as this handler's account, else
    // with the given details (connection test); true on success.
    bool handlerEmail_connect(AcctDetails *acct);
    ~HandlerEmailPop() override;

    // The steps of a pass. Messages are addressed by their 0-based position
    // in the server's UIDL list.
    void handlerEmail_fetchFolder();
    // Position of the first message of uidls (n entries) not stored in
    // folder; n when all are.
    qint64 handlerEmail_seqStart(qint64 n, QString folder, const QList<QByteArray> &uidls);
    bool handlerEmail_emailCheck(const QByteArray &uidl, QString folder);
    // Ends the POP3 session (QUIT); the client's result.
    bool handlerEmail_endSession();

    // Stores the messages of a fetched chunk (raw bytes as the server sent
    // them) in order under folder, their files below archiveDir. Stops at
    // the first message whose row could not be written; the result is the
    // number stored.
    int handlerEmail_storeBundle(const QList<QByteArray> &bundle, const QString &folder,
                                 const QString &archiveDir);
    void handlerEmail_insert(QString msg, QString folder, QString key, QString emailSubject, QString emailTo,
                             QString emailFrom, QString emailDatetime, QString emailSize);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void statusUpdate(QString acct, qint8 percent);

private:
    void log(QtMsgType type, const QString &text);
    // The client's last error, fit for one log line.
    QString errorText() const;
    MessageStore &store();
    StoredKeys &storedKeys();
    void sendStatus(qint8 percent);

    Debug *debug;
    QObject *appProps;
    Pop3Client mailMan;
    QList<AcctDetails *> *acctList = nullptr;
    QSqlDatabase db;
    QString acctName;
    QString archiveDir;
    qint64 count = 0;       // UIDLs requested in this pass
    qint64 processed = 0;   // first new position plus UIDLs requested since
    qint64 total = 0;       // UIDLs the server listed in this pass
    qint64 maxCount = 0;
    std::unique_ptr<MessageStore> messageStore;
    std::unique_ptr<StoredKeys> keys;

    // Browse reads, called by the account handler in the GUI thread.
public:
    void handlerEmail_getTable(class QStatusBar *status, class QTableWidget *table, class QWidget *parent);
    void handlerEmail_getDetails(QString id, class QWebView *view, QWidget *detailsWidget,
                                 class QPushButton *saveButton);
    void handlerEmail_getDetailsSave(QString id, QWidget *parent);
};

#endif
