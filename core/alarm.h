#ifndef ALARM_H
#define ALARM_H

#include <QDateTime>
#include <QObject>
#include <QString>

class Debug;

// One schedule record with its own single-shot timer.
class Alarm : public QObject
{
    Q_OBJECT
public:
    Alarm(QObject *appProps, Debug *debug);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void alarmTrigger(QString acctName, qint64 acctId);

private:
    QObject *appProps;
    Debug *debug;
};

#endif
