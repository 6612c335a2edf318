#ifndef ALARMVERIFY_H
#define ALARMVERIFY_H

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

class Alarm;
class Debug;

// Diagnostic companion: logs the state of every schedule at a fixed period.
class AlarmVerify : public QObject
{
    Q_OBJECT
public:
    AlarmVerify(QObject *appProps, Debug *debug, QList<Alarm *> *alarmList);

    void alarmVerify_start();

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);

public slots:
    void alarmverifyCheck();

private:
    void print(const QString &text);

    QObject *appProps;
    Debug *debug;
    QList<Alarm *> *alarmList;
};

#endif
