#ifndef THREADHANDLER_H
#define THREADHANDLER_H

#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

class Debug;
class RunStop;
class QNetworkReply;

// Turns archive requests into one worker thread per account run; relays
// progress, stops and removes runs, and asks whether a newer version exists.
class ThreadHandler : public QThread
{
    Q_OBJECT
public:
    ThreadHandler(QObject *appProps, Debug *debug, QThread *owner);
    ~ThreadHandler() override;

    QStringList threadhandler_runningAccts();
    // Worker threads of any handler still inside a run: the process must not
    // tear down what they use.
    static int runningWorkers();
    // After the event loop: while a run still goes on, end the process at
    // once with code instead of tearing down what the run uses; also while
    // a version check does, whose name lookup Qt would wait for at exit for
    // as long as the name server takes.
    static void exitNowIfRunsRemain(int code);
    // How long the shutdown waits for stopped runs to end. A run's waits on
    // the network (its name lookup included) end within a slice of its
    // stop; this bounds what no stop reaches, a chunk's files made durable
    // and committed on a slow disk.
    static const int shutdownWaitMs = 11000;

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void threadhandler_quitApp();
    void threadhandler_acctKill(QString dbName);
    void threadhandler_setStopAcct(QString dbName);
    void threadhandler_setStopAll();
    void threadhandler_acctUpdate(qint8 state, QString dbName);
    void versionChange();
    void threadhandler_passwdReset();
    void threadhandler_statusUpdate(QString acct, qint8 percent);

public slots:
    void threadhandler_addAndProcess(QString dbName);
    void threadhandler_remove(QString dbName);
    void threadhandler_shutdown();
    void upgradeServer();
    void upgradeServer_response();
    void threadhandler_setPasswd(QString pwNew, QString pwOld);

private:
    void log(QtMsgType type, const QString &text);
    void threadhandler_loadDbDir();
    void upgradeServer_reply(QNetworkReply *reply);
    void threadhandler_killAcct(const QString &dbName);
    bool isRunning(const QString &dbName) const;
    bool anyRunning() const;
    // Asks the runs of dbName, or of every account when it is null, to stop
    // between two messages; the requests of those still running.
    QMap<QString, std::shared_ptr<RunStop>> requestStop(const QString *dbName);
    static void release(QThread *thread);

    QObject *appProps;
    Debug *debug;
    QThread *owner;
    struct Worker
    {
        QThread *thread;
        std::shared_ptr<RunStop> stop;
    };
    // Changed in the handler's thread, read and changed from the GUI thread.
    QMap<QString, Worker> workers;
    mutable QMutex workersLock;
    QString dbDir;
};

#endif
