/*
 * Works out the seconds until one scheduled alarm's next run and waits for it on a single-shot
 * precise timer, in chunks of at most maxChunkSecs. The setters fill in the schedule fields, and
 * alarmTimersSetup reads them through alarmSecsToNext and arms the timer. When the timer fires,
 * alarmTriggered runs the alarm only if that wait was the final chunk, then arms the timer again.
 * sumTime and finalChunk carry the chunking from one arming to the next. Tests can set the clock
 * through setNowFunction.
 */
#include "alarm.h"

#include "debug.h"
#include "displaytext.h"

#include <QTimer>

namespace {
const QString kindOnce = QStringLiteral("One Time");
const QString kindMinutes = QStringLiteral("Every _ Minutes");
const QString kindDaily = QStringLiteral("Daily");
const QString kindWeekly = QStringLiteral("Weekly");
const QString kindMonthly = QStringLiteral("Monthly");

// Day `day` of a month, or the month's last day when it is shorter.
QDate dayOfMonth(int year, int month, int day)
{
    const int last = QDate(year, month, 1).daysInMonth();
    return QDate(year, month, qMin(day, last));
}
}

// Null means the real clock.
Alarm::NowFunction Alarm::nowFunction = nullptr;

void Alarm::setNowFunction(NowFunction now)
{
    nowFunction = now;
}

QDateTime Alarm::now()
{
    return nowFunction ? nowFunction() : QDateTime::currentDateTime();
}

Alarm::Alarm(QObject *appProps, Debug *debug)
    : QObject(nullptr)
    , debug(debug)
    , appProps(appProps)
    , date(now().date())
    , timer(new QTimer(this))
{
    Debug::wire(this, debug);
    // A coarse timer fires up to 0.6 s early; with waits in whole seconds
    // the re-arming could then find the same moment still ahead.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
}

Alarm::~Alarm()
{
    delete timer;
}

void Alarm::log(QtMsgType type, const QString &text)
{
    emit debugSig(type, QDateTime::currentDateTime(), text);
}

qint64 Alarm::secsBetween(const QDateTime &from, const QDateTime &to)
{
    // An invalid end gives 0, which alarmTimersSetup treats as nothing to wait for; otherwise the
    // milliseconds are truncated to whole seconds.
    if (!from.isValid() || !to.isValid())
        return 0;
    return from.msecsTo(to) / 1000;
}

QDateTime Alarm::localMoment(const QDate &day, const QTime &time)
{
    if (!day.isValid() || !time.isValid())
        return QDateTime();

    // The offsets in force a day before and a day after bracket any change
    // of the clocks on that day.
    const QDateTime wallAsUtc(day, time, Qt::UTC);
    const int offsetBefore = wallAsUtc.addDays(-1).toLocalTime().offsetFromUtc();
    const int offsetAfter = wallAsUtc.addDays(1).toLocalTime().offsetFromUtc();
    auto withOffset = [&](int offset) { return QDateTime(day, time, Qt::OffsetFromUTC, offset).toLocalTime(); };
    auto showsWallTime = [&](const QDateTime &moment) { return moment.date() == day && moment.time() == time; };

    const QDateTime before = withOffset(offsetBefore);
    if (offsetBefore == offsetAfter)
        return before;
    const QDateTime after = withOffset(offsetAfter);
    const bool beforeFits = showsWallTime(before);
    // Example: clocks go back an hour at 02:00, so 01:30 fits both offsets; clocks go forward at
    // 02:00, so 02:30 fits neither and comes out as 03:30.
    const bool afterFits = showsWallTime(after);
    if (beforeFits && afterFits)
        return qMin(before, after); // the time occurs twice: the first one
    if (beforeFits)
        return before;
    if (afterFits)
        return after;
    // Skipped by the clocks going forward: read with the offset before the
    // change, which is the same wall time moved on by the gap.
    return before;
}

qint64 Alarm::alarmSecsToNext()
{
    const QDateTime current = now();
    const QDate today = current.date();
    const QTime time = tod.isValid() ? tod : QTime(0, 0, 0);
    auto secsTo = [&](const QDate &day) { return secsBetween(current, localMoment(day, time)); };
    // Positive while today's time is still ahead; zero or negative once it has passed.
    const qint64 t = secsTo(today);

    if (schedule == kindOnce) {
        // A null date is no moment at all (Qt 5 counts 0 days to it).
        if (!date.isValid())
            return 0;
        return secsTo(date);
    }
    if (schedule == kindMinutes)
        return minutes * 60;
    if (schedule == kindDaily)
        return t > 0 ? t : secsTo(today.addDays(1));
    if (schedule == kindWeekly) {
        if (days.isEmpty())
            return qMin<qint64>(t - 86400, 0);
        const qint64 weekday = today.dayOfWeek();
        qint64 best = 0;
        bool first = true;
        // Each entry is a weekday number as dayOfWeek gives it, and a non-number counts as 0.
        // Example: on day 3, entry "1" gives -2, then 5 days; entry "3" after its time gives 7.
        // The smallest offset wins.
        for (const QString &entry : days) {
            bool ok = false;
            qint64 day = entry.toInt(&ok, 10);
            if (!ok)
                day = 0;
            qint64 off = day - weekday;
            if (off < 0)
                off += 7;
            else if (off == 0 && t <= 0)
                off = 7;
            if (first || off < best)
                best = off;
            first = false;
        }
        return secsTo(today.addDays(best));
    }
    if (schedule == kindMonthly) {
        // Only the low 32 bits count; a day outside 1 to 31 is brought into
        // range, and a month without the day uses its last day.
        const int day = qBound(1, static_cast<int>(static_cast<qint32>(dom)), 31);
        QDate target = dayOfMonth(today.year(), today.month(), day);
        // Example: on the 20th with a day of 15, the target moves to the 15th of next month.
        if (target < today || (target == today && t <= 0)) {
            // Stepping from the first of the month keeps addMonths from shortening the day before
            // dayOfMonth clamps it.
            const QDate next = QDate(today.year(), today.month(), 1).addMonths(1);
            target = dayOfMonth(next.year(), next.month(), day);
        }
        return secsTo(target);
    }

    log(QtDebugMsg, QStringLiteral("Undefined alarm schedule: %1").arg(schedule));
    log(QtWarningMsg, QStringLiteral("%1 - selection not found.").arg(schedule));
    // An unknown kind waits a day.
    return 86400;
}

void Alarm::alarmTimersSetup(qint8 code)
{
    Q_UNUSED(code);
    // Disabled alarms arm nothing and leave the timer as it stands.
    if (enabled == 0)
        return;

    const qint64 secs = alarmSecsToNext();
    log(QtDebugMsg, QStringLiteral("%1\tSecs:%2\t-->Mins:%3\tHrs:%4\tDays:%5")
                        .arg(QString::number(id), QString::number(secs), QString::number(secs / 60),
                             QString::number(secs / 3600), QString::number(secs / 86400)));
    // Nothing is ahead, so no timer is started and the chunk count starts over.
    if (secs <= 0) {
        sumTime = 0;
        finalChunk = true;
        return;
    }

    // A period goes on with what is left of it after the chunks already
    // waited; the kinds with a time of day count afresh from now.
    qint64 remaining = secs;
    // For a period, secs is always minutes * 60, so the chunks already waited come off it. Example
    // with a 3600 s chunk limit and 150 minutes (9000 s): the waits are 3600 (sumTime 3600), then
    // 3600 (sumTime 7200), then the final 1800, with sumTime reset to 0.
    if (sumTime > 0 && secs > maxChunkSecs && schedule == kindMinutes) {
        remaining = secs - sumTime;
        // Once the chunks already waited reach the period, the period starts afresh.
        if (remaining <= 0) {
            sumTime = 0;
            remaining = secs;
        }
    }

    qint64 wait;
    if (remaining > maxChunkSecs) {
        sumTime += maxChunkSecs;
        // This is not the final chunk, so when it fires alarmTriggered only arms again.
        finalChunk = false;
        wait = maxChunkSecs;
        log(QtDebugMsg,
            QStringLiteral("Sum Time: %1 maxNum:%2 secs:%3")
                .arg(QString::number(sumTime), QString::number(maxChunkSecs), QString::number(maxChunkSecs)));
    } else {
        sumTime = 0;
        finalChunk = true;
        wait = remaining;
    }

    log(QtDebugMsg, QStringLiteral("alarm timeout: %1").arg(id));
    const QDateTime current = now();
    armTime = current.time();
    armDate = current.date();
    timer->stop();
    // Without the disconnect, each re-arming would add another connection, and one timeout would
    // call alarmTriggered several times.
    disconnect(timer, &QTimer::timeout, this, &Alarm::alarmTriggered);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &Alarm::alarmTriggered);
    timer->start(static_cast<int>(wait * 1000));
    alarmInfo();
}

void Alarm::alarmTriggered()
{
    log(QtDebugMsg, QStringLiteral("triggered: %1").arg(id));
    // Only the wait that reaches the moment runs the alarm; every timeout then arms the next wait.
    if (finalChunk)
        alarmExecute();
    alarmTimersSetup(0);
}

void Alarm::alarmExecute()
{
    // The loop runs over a copy, so accounts changed by a slot during the emit do not affect it.
    const QStringList names = accounts;
    for (const QString &name : names) {
        log(QtDebugMsg, QStringLiteral("alarmExecute: alarmTrigger - %1").arg(DisplayText::printable(name)));
        emit alarmTrigger(name, id);
    }
    const QDateTime current = now();
    lastRunTime = current.time();
    lastRunDate = current.date();
    hasRun = true;
}

void Alarm::alarmTimerStop()
{
    timer->stop();
}

void Alarm::alarmInfo()
{
    log(QtDebugMsg, QStringLiteral("Alarm info - Interval (secs): %1, Running (-1 means no): %2")
                        .arg(QString::number(timer->interval() / 1000), QString::number(timer->timerId())));
}

void Alarm::alarmDump()
{
    log(QtDebugMsg, QStringLiteral("---------- DEBUG - ALARM VARIABLES ----------"));
    log(QtDebugMsg, QStringLiteral("Checked Accounts:"));
    for (const QString &name : accounts)
        log(QtDebugMsg, QStringLiteral("   %1").arg(DisplayText::printable(name)));
    log(QtDebugMsg, QStringLiteral("Schedule Chosen:\n   %1").arg(schedule));
    log(QtDebugMsg, QStringLiteral("Minutes (Periodic):\n   %1").arg(minutes));
    log(QtDebugMsg, QStringLiteral("Time of Day (Once, Daily, Weekly, Monthly):\n   %1").arg(tod.toString()));
    log(QtDebugMsg, QStringLiteral("Checked Days (Weekly): "));
    for (const QString &day : days)
        log(QtDebugMsg, QStringLiteral("   %1").arg(day));
    log(QtDebugMsg, QStringLiteral("Day of the Month (Monthly):\n   %1").arg(dom));
    log(QtDebugMsg, QStringLiteral("Date (Once):\n   %1").arg(date.toString()));
    log(QtDebugMsg, QStringLiteral("Enabled: %1").arg(enabled));
    log(QtDebugMsg, QStringLiteral("ID: %1").arg(id));
}

int Alarm::alarmStatus()
{
    return 0;
}

int Alarm::alarmSetAccounts(const QStringList &names)
{
    accounts.clear();
    accounts.append(names);
    return 0;
}

int Alarm::alarmSetSchedule(const QString &kind)
{
    schedule = kind;
    return 0;
}

int Alarm::alarmSetMinutes(qint64 value)
{
    minutes = value;
    return 0;
}

int Alarm::alarmSetTod(const QTime &time)
{
    // Copies the components: a null time is midnight, milliseconds drop.
    tod = time.isValid() ? QTime(time.hour(), time.minute(), time.second()) : QTime(0, 0, 0);
    return 0;
}

int Alarm::alarmAddDays(const QStringList &entries)
{
    days.append(entries);
    return 0;
}

int Alarm::alarmSetDom(qint64 value)
{
    dom = value;
    return 0;
}

int Alarm::alarmSetDate(const QDate &value)
{
    // An invalid date is stored as a null date, for which alarmSecsToNext returns 0 and no timer
    // is armed.
    date = value.isValid() ? QDate(value.year(), value.month(), value.day()) : QDate();
    return 0;
}

int Alarm::alarmSetEnabled(qint8 value)
{
    enabled = value;
    return 0;
}

int Alarm::alarmSetId(qint64 value)
{
    id = value;
    return 0;
}

int Alarm::alarmSetArmTime(const QTime &value)
{
    armTime = value;
    return 0;
}

int Alarm::alarmSetArmDate(const QDate &value)
{
    armDate = value;
    return 0;
}

int Alarm::alarmSetRunTime(const QTime &value)
{
    lastRunTime = value;
    return 0;
}

int Alarm::alarmSetRunDate(const QDate &value)
{
    lastRunDate = value;
    return 0;
}

int Alarm::alarmSetHasRun(bool value)
{
    hasRun = value;
    return 0;
}
