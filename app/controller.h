#ifndef CONTROLLER_H
#define CONTROLLER_H

#include <QDateTime>
#include <QList>
#include <QObject>

class Alarm;
class Config;
class Debug;
class DialogPassword;
class MainWindow;

// Opens the main phase and owns what it is made of for the rest of the run.
class Controller : public QObject
{
    Q_OBJECT
public:
    Controller(Debug *debug, QObject *appProps);
    ~Controller() override;

    MainWindow *mainWindow() const { return mainwindow; }
    Config *mainConfig() const { return config; }

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);

public slots:
    void controller_trigger();

private:
    QObject *appProps;
    Debug *debug;
    MainWindow *mainwindow = nullptr;
    Config *config = nullptr;
    QList<Alarm *> *alarmList = nullptr;
    DialogPassword *dialogPassword = nullptr;
};

#endif
