#ifndef ACCTHANDLER_H
#define ACCTHANDLER_H

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <memory>

class AcctDetails;
class ImapRun;
class MessageStore;
class PopRun;
class Debug;
class QPushButton;
class QStatusBar;
class QTableWidget;
class QWebView;
class QWidget;
class RunStop;
class StoreLock;

// Stands between the account database worker and the retrieval handlers:
// holds the configured accounts, sets up an account database and sends each
// request to the handler that the account's server type names.
class AcctHandler : public QObject
{
    Q_OBJECT
public:
    AcctHandler(QObject *appProps, Debug *debug);
    ~AcctHandler() override;

    void acctHandler_loadAccts();
    // The archive directory every file of a request is written below.
    void acctHandler_setArchiveDir(const QString &dir);
    // The run's stop request, handed to each fetch pass and to the
    // connection test; not owned.
    void acctHandler_setRunStop(RunStop *stop);
    // The run's hold on the account's store, given to the run's store.
    void acctHandler_setStoreLock(std::shared_ptr<StoreLock> lock);
    QString acctHandler_serverOf(QString acctName);
    QString acctHandler_handlerOf(QString acctName);

    void acctHandler_sqlHandlerSetup(QString acct, QSqlDatabase db);
    void acctHandler_makeIndexTables(QSqlDatabase db);
    bool acctHandler_sqlHandlerProcess(QString acct, QSqlDatabase db);
    // One connection and login with the given details, all of it (connect,
    // greeting, TLS, login) within connectionTestMs; a raised run stop
    // (acctHandler_setRunStop) ends its waits at once. On failure *failure,
    // when given, says why (for the user).
    bool acctHandler_testConnection(AcctDetails *acct, QString *failure = nullptr);
    static constexpr int connectionTestMs = 20000;
    // Where tests shorten the connection test's bound; 0 restores it.
    static void setConnectionTestMs(int ms);

    // The browse window's reads, in the GUI thread, on the account's browse
    // connection; an unknown server type leaves the widgets as they are.
    void acctHandler_sqlHandlerBrowse(QString acct, QSqlDatabase db, QStatusBar *status, QTableWidget *table,
                                      QWidget *parent);
    void acctHandler_sqlHandlerBrowseDetails(QString acct, QSqlDatabase db, QString id, QWebView *view,
                                             QWidget *detailsWidget, QPushButton *saveButton);
    void acctHandler_sqlHandlerBrowseDetailsSave(QString acct, QSqlDatabase db, QString id, QWidget *parent,
                                                 QStatusBar *status);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void acctHandler_statusUpdate(QString acct, qint8 percent);

private:
    void log(QtMsgType type, const QString &text);
    // The index database's name given as an account's: warns, when one is
    // configured under that name, that it is not archived. True for the
    // index's name.
    bool acctHandler_isIndex(const QString &acct);
    // Runs read on a new handler of the account's server type; false (and
    // the warning) for any other server value.
    template<typename Read> bool acctHandler_browseWith(const QString &acct, QSqlDatabase db, Read read);
    // The run's store, handed to each fetch pass on the run's connection.
    std::shared_ptr<MessageStore> runStore(const QString &acct, const QSqlDatabase &db);

    QObject *appProps;
    Debug *debug;
    QList<AcctDetails *> *acctList;
    // The run's server connection, kept from one pass to the next, with
    // what a pass leaves the next (the commands on their way among it).
    std::shared_ptr<ImapRun> imapRun;
    std::shared_ptr<PopRun> popRun;
    // The run's store, with its threads, kept from one pass to the next.
    std::shared_ptr<MessageStore> store;
    QString archiveDir;
    RunStop *runStop = nullptr;
    std::shared_ptr<StoreLock> storeLock;
};

#endif
