#ifndef ALARM_H
#define ALARM_H

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>

class Debug;
class QTimer;

// One schedule record with its own single-shot timer. Lives in the GUI thread.
class Alarm : public QObject
{
    Q_OBJECT
public:
    // The longest wait one arming may take: its milliseconds must fit the
    // timer's signed 32-bit interval.
    static constexpr qint64 maxChunkSecs = 2147483;

    // Where the record reads "now" (local time). Tests set a fixed clock;
    // nullptr restores the system clock.
    typedef QDateTime (*NowFunction)();
    static void setNowFunction(NowFunction now);
    static QDateTime now();

    Alarm(QObject *appProps, Debug *debug);
    ~Alarm() override;

    qint64 alarmSecsToNext();
    void alarmTimerStop();
    void alarmInfo();
    void alarmDump();
    int alarmStatus();

    QStringList alarmGetAccounts() const { return accounts; }
    QString alarmGetSchedule() const { return schedule; }
    qint64 alarmGetMinutes() const { return minutes; }
    QTime alarmGetTod() const { return tod; }
    QStringList alarmGetDays() const { return days; }
    qint64 alarmGetDom() const { return dom; }
    QDate alarmGetDate() const { return date; }
    qint8 alarmGetEnabled() const { return enabled; }
    qint64 alarmGetId() const { return id; }
    QTime alarmGetArmTime() const { return armTime; }
    QDate alarmGetArmDate() const { return armDate; }
    QTime alarmGetRunTime() const { return lastRunTime; }
    QDate alarmGetRunDate() const { return lastRunDate; }
    bool alarmGetHasRun() const { return hasRun; }
    bool alarmGetFinalChunk() const { return finalChunk; }

    int alarmSetAccounts(const QStringList &names);
    int alarmSetSchedule(const QString &kind);
    int alarmSetMinutes(qint64 value);
    int alarmSetTod(const QTime &time);
    int alarmAddDays(const QStringList &entries);
    int alarmSetDom(qint64 value);
    int alarmSetDate(const QDate &value);
    int alarmSetEnabled(qint8 value);
    int alarmSetId(qint64 value);
    int alarmSetArmTime(const QTime &value);
    int alarmSetArmDate(const QDate &value);
    int alarmSetRunTime(const QTime &value);
    int alarmSetRunDate(const QDate &value);
    int alarmSetHasRun(bool value);

    // The moment a wall-clock time of day falls on at a local date: a time
    // skipped by a spring-forward change moves on by the gap, a time that
    // occurs twice gives its first occurrence.
    static QDateTime localMoment(const QDate &day, const QTime &time);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void alarmTrigger(QString acctName, qint64 acctId);

public slots:
    void alarmTriggered();
    void alarmExecute();
    void alarmTimersSetup(qint8 code = 0);

private:
    void log(QtMsgType type, const QString &text);
    static qint64 secsBetween(const QDateTime &from, const QDateTime &to);

    Debug *debug;
    QObject *appProps;
    QStringList accounts;
    QString schedule;
    qint64 minutes = 60;
    QTime tod = QTime(0, 0, 0);
    QStringList days;
    qint64 dom = 1;
    QDate date;
    qint8 enabled = 1;
    qint64 id = 0;
    QTimer *timer = nullptr;
    QTime armTime;
    QDate armDate;
    qint64 sumTime = 0;
    bool finalChunk = true;
    QTime lastRunTime;
    QDate lastRunDate;
    bool hasRun = false;

    static NowFunction nowFunction;
};

#endif
