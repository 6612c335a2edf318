#ifndef HANDLEREMAIL_H
#define HANDLEREMAIL_H

#include "imapclient.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include <memory>

class AcctDetails;
class Debug;
class MessageStore;
class StoredKeys;

// Retrieval handler of IMAP accounts: one fetch pass (every selectable
// mailbox but junk, trash and spam, read-only, new messages in chunks of
// ten, nothing on the server changed), the connection test, the check of
// the "data" table (for accounts of every server type) and the storing of
// fetched messages.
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
    // Connects and logs in: with acct null as this handler's account, else
    // with the given details (connection test); true on success.
    bool handlerEmail_connect(AcctDetails *acct);
    ~HandlerEmail() override;

    // The steps of a pass, in the order handlerEmail_process calls them.
    // Mailboxes are addressed by their position in the pass's list.
    bool handlerEmail_getFolders();
    QList<qint64> handlerEmail_folderList();
    qint64 handlerEmail_countEmails(int index);
    void handlerEmail_fetchFolder(int index);
    // First sequence number of the selected mailbox that is not archived;
    // n + 1 when all are, 0 when n is 0.
    qint64 handlerEmail_seqStart(qint64 n, QString folder);
    bool handlerEmail_emailCheck(qint64 seq, QString folder);
    // The folder's row count c when message c is its newest stored one.
    qint64 handlerEmail_checkDb(qint64 n, QString folder);

    void handlerEmail_verifyAcct();

    // Stores the messages of a fetched chunk (raw bytes as the server sent
    // them) in order under folder, their files below archiveDir. Stops at
    // the first message whose row could not be written, so that no later
    // message is stored past it; the result is the number stored.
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
    QString keyOf(qint64 seq, bool *fetched);
    void sendStatus(qint8 percent);

    Debug *debug;
    QObject *appProps;
    std::unique_ptr<QVector<ImapMailbox>> mailboxes;   // the pass's list; null until listed
    ImapClient imap;
    QList<AcctDetails *> *acctList = nullptr;
    QSqlDatabase db;
    QString acctName;
    QString archiveDir;
    qint64 count = 0;       // messages requested in this pass
    qint64 processed = 0;   // archived before this pass plus requested in it
    qint64 total = 0;       // messages of the kept mailboxes at the start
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
