#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QDateTime>
#include <QList>
#include <QMainWindow>

class Alarm;
class Config;
class Debug;

// The scheduler window. It is built on the main Config and the schedule
// list that the Controller keeps; it owns neither.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow(QList<Alarm *> *alarmList, QObject *appProps, Debug *debug, Config *config, QWidget *parent = nullptr);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void threadhandler_addAndProcess(QString dbName);

private:
    QList<Alarm *> *alarmList;
    QObject *appProps;
    Debug *debug;
    Config *config;
};

#endif
