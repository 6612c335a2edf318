#ifndef MAINWIZARDACCT_H
#define MAINWIZARDACCT_H

#include <QDateTime>
#include <QDialog>
#include <QList>

class Alarm;
class Config;
class Debug;
class ThreadHandler;

// The account editor. (A stand-in until the editor itself arrives: it
// shows and closes, and changes nothing.)
class MainWizardAcct : public QDialog
{
    Q_OBJECT
public:
    MainWizardAcct(QObject *appProps, Debug *debug, Config *configMain, Config *configDefs, QList<Alarm *> *alarmList,
                   ThreadHandler *threadHandler);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void acctRemove(QString acctName);
    void mainwizardaccount_completed();
};

#endif
