#ifndef SQLITE_H
#define SQLITE_H

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QThread>

#include <memory>

class AcctHandler;
class Config;
class Debug;
class QPushButton;
class QStatusBar;
class QTableWidget;
class QWebView;
class QWidget;
class RunStop;
class StoreLock;

// One archive run of one account, run as a single queued slot call on a
// thread of its own; also serves the browse window's reads in the GUI thread.
class Sqlite : public QThread
{
    Q_OBJECT
public:
    Sqlite(QObject *appProps, Debug *debug, QThread *owner, QString acct);
    ~Sqlite() override;

    // The browse window's reads, called directly in the GUI thread on a
    // worker that never runs: each opens the account's database on a
    // connection of its own ("<account>/BROWSE") for the one call.
    void sqlite_handlerBrowse(QStatusBar *status, QTableWidget *table, QWidget *parent);
    void sqlite_handlerBrowseDetails(QString id, QWebView *view, QWidget *detailsWidget, QPushButton *saveButton);
    void sqlite_handlerBrowseDetailsSave(QString id, QWidget *parent, QStatusBar *status);

    // This run's stop request: the thread handler sets it from its own
    // thread, since the queued stop slots arrive only after the run.
    std::shared_ptr<RunStop> sqlite_runStop() const { return stop; }

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void sqlite_passwdReset();
    void sqlite_statusUpdate(QString acct, qint8 percent);

public slots:
    void sqlite_closeDbAcct(QString dbNameTemp);
    void sqlite_setup();
    void sqlite_setStop();
    void sqlite_setStopAcct(QString dbNameTemp);
    void sqlite_killStopAcct(QString dbNameTemp);

private:
    void log(QtMsgType type, const QString &text);
    // A warning, unless it is the one this worker gave last.
    void warnOnce(const QString &text);
    void sqlite_refuseName();
    void sqlite_loadDbDir();
    bool sqlite_openDb(QSqlDatabase &db, QString connName, QString acct);
    void sqlite_closeRemoveDb(QString connName);
    // WAL on a local file system, the rollback journal on a shared one.
    void sqlite_setJournal(QSqlDatabase &db);
    void sqlite_process();
    // Takes the account's store for this run (none for the index); false,
    // with the warning, when another copy holds it or it cannot be taken.
    bool sqlite_holdStore(std::shared_ptr<StoreLock> *lock);
    // The fetch passes, each on the run's connection db.
    void sqlite_processLoop(AcctHandler *handler, QSqlDatabase db);
    // An account handler for one browse read; the caller deletes it.
    AcctHandler *sqlite_makeBrowseHandler();
    template<typename Read> void sqlite_browse(const QString &openFailed, Read read);

    QObject *appProps;
    Debug *debug;
    QString acct;
    QThread *owner;
    bool runFlag = true;
    std::shared_ptr<RunStop> stop;
    std::unique_ptr<Config> config;
    QString dbDir;
    QString lastWarning;
    std::unique_ptr<QObject> browseProps; // the settings of the current browse read
};

#endif
