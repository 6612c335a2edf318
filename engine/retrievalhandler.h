#ifndef RETRIEVALHANDLER_H
#define RETRIEVALHANDLER_H

#include "messagestore.h"
#include "passchunks.h"
#include "storedkeys.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class AcctDetails;
class QAtomicInt;
class Debug;
class QPushButton;
class RunStop;
class QStatusBar;
class QTableWidget;
class QWebView;
class QWidget;

// What the IMAP and the POP3 handler share: the account with its database
// and archive directory, the pass's counters, the storing of fetched
// messages and the browse reads. The account handler calls either alike.
class RetrievalHandler : public QObject
{
    Q_OBJECT
public:
    ~RetrievalHandler() override;

    // Stores the messages of a fetched chunk (raw bytes as the server sent
    // them) in order under folder, their files below archiveDir. Stops at
    // the first message whose row could not be written, so that no later
    // message is stored past it; the result is the number stored.
    int handlerEmail_storeBundle(const QList<QByteArray> &bundle, const QString &folder, const QString &archiveDir);
    void handlerEmail_insert(QString msg, QString folder, QString key, QString emailSubject, QString emailTo,
                             QString emailFrom, QString emailDatetime, QString emailSize);
    // Removes the files a crashed run wrote ahead for messages whose rows
    // never came. Only at the start of a pass: never beside a storing one.
    void clearUnownedFiles();

    // Connects and logs in: with acct null as this handler's account, else
    // with the given details (connection test); true on success.
    virtual bool handlerEmail_connect(AcctDetails *acct) = 0;
    // Why the last handlerEmail_connect failed, fit for one line.
    QString handlerEmail_connectFailure() const { return connectFailure; }
    // Bounds the whole of a later handlerEmail_connect (connection,
    // greeting, TLS, login), whatever the client's time-outs allow.
    void handlerEmail_setDeadline(QDeadlineTimer until) { connectDeadline = until; }

    // The run's stop request, read between messages; none for a connection
    // test or a browse read.
    void setRunStop(RunStop *stop) { runStop = stop; }
    // The run's store, kept from pass to pass; a pass given none (no run)
    // makes its own, which takes the account's lock when it first stores.
    void setStore(std::shared_ptr<MessageStore> runStore) { messageStore = std::move(runStore); }

    // The port of an account's details: its text read in base 10; 0 for no
    // number or one out of range.
    static quint16 portNumber(const QString &text);

    // Browse reads, called by the account handler in the GUI thread.
    void handlerEmail_getTable(QStatusBar *status, QTableWidget *table, QWidget *parent);
    void handlerEmail_getDetails(QString id, QWebView *view, QWidget *detailsWidget, QPushButton *saveButton);
    void handlerEmail_getDetailsSave(QString id, QWidget *parent, QStatusBar *status);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void statusUpdate(QString acct, qint8 percent);

protected:
    // archiveDir: the run's archive directory; every file of the account is
    // written below it.
    RetrievalHandler(QObject *appProps, Debug *debug, QList<AcctDetails *> *acctList, QSqlDatabase db, QString acct,
                     QString archiveDir);

    struct ServerLogin
    {
        QString login;
        QString passwd;
        QString host;
        quint16 port = 0;
    };
    // The details to connect with: those given (connection test), else this
    // account's own from the account list.
    ServerLogin serverLogin(AcctDetails *acct) const;
    // The pass's connection, tried three times; false (logged with the
    // account and the last try's cause) when none took.
    bool connectWithTries();
    // Opens a pass with its first request (firstRequest: true when the
    // server answered it; *failure why not). kept: the run's connection
    // from the last pass is still logged in. A server may close a kept
    // connection while it waits between passes (an idle time-out, a
    // restart), which shows only when the first request fails: then the
    // pass logs in once more and asks again, and only what fails on the
    // new connection is told. False when no connection could be made.
    bool openPass(bool kept, const std::function<bool(QString *failure)> &firstRequest);
    // Whether this pass goes on with what the last one left on the run's
    // connection (KeptRun::carries). A connection the server closed
    // meanwhile took that along: it is dropped and the pass starts afresh.
    template<typename Run> bool goesOnFrom(Run &run)
    {
        if (!run.carries())
            return false;
        if (run.client().stillConnected())
            return true;
        keptConnectionClosed(run.client().lastError());
        run.client().disconnect();
        return false;
    }
    // A client made ready for a connection of this handler: its time-outs,
    // the bound of the whole connection and the run's stop.
    template<typename Client> void prepareClient(Client &client)
    {
        client.setConnectTimeout(20);
        client.setReadTimeout(60);
        client.setDeadline(connectDeadline);
        client.setAbortFlag(stopFlag());
    }

    void log(QtMsgType type, const QString &text);
    MessageStore &store();
    StoredKeys &storedKeys();
    // Whether folder holds a row with key (any row); how far the folder
    // was read; what the POP3 record holds of the UIDLs given
    // (StoredKeys::popRead). False when the rows could not be read
    // (*error says why). A failed read ends the pass: nothing is fetched on
    // the strength of it, and the next pass or run reads again.
    bool isStored(const QString &folder, const QString &key, bool *found, QString *error);
    bool hasRows(const QString &folder, bool *any);
    bool imapRead(const QString &folder, StoredKeys::ImapRead *read);
    bool popRead(const QVector<Pop3Message> &listed, QVector<qint64> *sizes);
    // Records, in a transaction of its own, how far folder was found read.
    // A failure is logged and only costs the search again next time.
    void recordRead(const QString &folder, const QList<ReadMark> &marks);
    bool keysUnreadable() const { return !keysError.isEmpty(); }
    // The warning that ends a pass whose stored keys could not be read.
    void logKeysUnreadable();
    // One warning naming the account, its server and what went wrong.
    void warnAccount(const QString &what);
    // The server connection broke off during the pass: one warning with the
    // cause, the first time; the pass then asks the server nothing more.
    void connectionLost(const QString &cause);
    bool lost() const { return lostConnection; }
    // A failed server request: text as a warning while the connection
    // holds; once it is gone, a debug line beside the one warning of
    // connectionLost(cause).
    void serverFailure(const QString &text, bool connected, const QString &cause);
    // A chunk fell short at message number (1-based) of folder: one warning
    // with the cause, the store's (storeShort) or the fetch's; a fetch that
    // lost the connection ends the pass.
    void chunkShort(qint64 number, const QString &folder, bool storeShort, const QString &fetchError, bool connected);
    // The status signal names the account by its connection.
    void sendStatus(qint8 percent);
    // Where this pass stores files.
    QString storageDir() const;
    // Whether the run was asked to stop. A pass that then leaves messages
    // for the next run says so with cutShort().
    bool stopRequested() const;
    void cutShort();
    // The stop's flag, for the pass's connection to end its waits on (a
    // server that sends nothing must not hold the stop); null without a
    // run.
    const QAtomicInt *stopFlag() const;

    Debug *debug;
    QObject *appProps;
    QList<AcctDetails *> *acctList = nullptr;
    QSqlDatabase db;
    QString acctName;
    QString archiveDir;
    qint64 count = 0;     // messages requested in this pass
    qint64 processed = 0; // archived before this pass plus requested in it
    qint64 total = 0;     // messages counted at the start of the pass
    qint64 maxCount = 0;
    // Why the last connection try failed, fit for one log line; set by
    // handlerEmail_connect.
    QString connectFailure;
    QDeadlineTimer connectDeadline{QDeadlineTimer::Forever};
    // Something of a folder was left behind in this pass (a chunk that fell
    // short, messages left for the next run): the next pass starts afresh,
    // so that it reads them.
    bool leftBehind = false;
    PassChunks chunks;

private:
    // It counts the pass's chunks as they settle, and tells of them.
    friend class PassChunks;

    void keptConnectionClosed(const QString &clientError);
    // Keeps the first failure to read the stored rows; answers ok.
    bool keysRead(bool ok, const QString &error);

    std::shared_ptr<MessageStore> messageStore;
    std::unique_ptr<StoredKeys> keys;
    QString keysError;
    RunStop *runStop = nullptr;
    bool wasCutShort = false;
    bool lostConnection = false;
    bool resuming = false; // the first request on a kept connection is out
};

#endif
