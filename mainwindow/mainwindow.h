#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QDateTime>
#include <QList>
#include <QMainWindow>

#include <memory>

class Alarm;
class Config;
class Debug;
class HandlerThread;
class ThreadHandler;

// The scheduler window. It is built on the main Config and the schedule
// list that the Controller keeps; it owns neither. It owns the thread
// handler that runs the archive requests, and that handler's thread.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow(QList<Alarm *> *alarmList, QObject *appProps, Debug *debug, Config *config, QWidget *parent = nullptr);
    ~MainWindow() override;

    ThreadHandler *threadHandler() const;

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void threadhandler_addAndProcess(QString dbName);

public slots:
    void versionChange();
    void mainwindow_processTrigger(QString acctName, qint64 acctId);
    void mainwindow_gracefulShutdown();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void log(const QString &text);
    void mainwindow_loadSchedules();

    QList<Alarm *> *alarmList;
    QObject *appProps;
    Debug *debug;
    Config *config;
    std::unique_ptr<HandlerThread> handlerThread;
};

#endif
