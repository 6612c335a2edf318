/*
 * Qt Test cases for Alarm. Each one fixes Alarm's clock through Alarm::setNowFunction and a
 * file-level fake time. It then checks the seconds to the next firing, the single-shot timer that
 * gets armed, how long waits are split into chunks, the signals sent per account and the log lines
 * written. init gives each test a fresh TestEnv, and every Alarm and AlarmVerify is built with
 * that environment's props and debug objects. cleanup clears the now function before dropping the
 * environment, so a test that installs none runs on the real clock. All expected waits assume the
 * Europe/Berlin zone set once in initTestCase.
 */
#include "alarm.h"
#include "alarmverify.h"
#include "appprops.h"
#include "debug.h"
#include "testenv.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <time.h>

namespace {
// Time returned by fixedNow; each test that installs fixedNow sets it first, and chunksCarryOn
// moves it forward by hand to stand for the waits that have passed.
QDateTime fakeNow;
QDateTime fixedNow()
{
    return fakeNow;
}

// Builds a wall-clock time in the local zone; near a clock change such a time may be missing or
// repeated, which is why the clock-change rows start from fromUtc.
QDateTime local(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Unambiguous moments around the clock changes.
QDateTime fromUtc(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC).toLocalTime();
}

// Reaches the timer Alarm owns as a child object; findChild returns the first QTimer child, so the
// checks rely on the alarm arming through that one.
QTimer *timerOf(Alarm &alarm)
{
    return alarm.findChild<QTimer *>();
}
}

// QTest runs the private slots in declaration order, and each *_data slot supplies the rows for
// the slot of the same name without the suffix.
class TestAlarm : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nextFiring_data();
    void nextFiring();
    void chunksCarryOn_data();
    void chunksCarryOn();
    void realTimerFiresOncePerOccurrence_data();
    void realTimerFiresOncePerOccurrence();
    void executeIgnoresEnabledAndLogs();
    void unknownKindLogsAndWaitsADay();
    void settersCopyComponents();
    void verifierLogsEverySchedule();

private:
    // Recreated for every test in init, so no state carries over; props and debug point into it
    // and are stale once cleanup resets it.
    std::unique_ptr<TestEnv> env;
    QObject *props = nullptr;
    Debug *debug = nullptr;
};

void TestAlarm::initTestCase()
{
    // Every expected wait below is in this zone, clock changes included.
    qputenv("TZ", "Europe/Berlin");
    // tzset makes the C library reread TZ, so local conversions in this process follow Berlin
    // rules; the comparison checks this took effect, since 07:00 UTC in June is 09:00 summer time.
    tzset();
    QCOMPARE(fromUtc(2024, 6, 12, 7, 0), local(2024, 6, 12, 9, 0));
}

void TestAlarm::init()
{
    env.reset(new TestEnv);
    QVERIFY(env->isValid());
    props = env->appProps();
    debug = env->debug();
}

void TestAlarm::cleanup()
{
    // Drops the fixed clock so the tests that install none, such as
    // realTimerFiresOncePerOccurrence and unknownKindLogsAndWaitsADay, see the real time.
    Alarm::setNowFunction(nullptr);
    env.reset();
}

void TestAlarm::nextFiring_data()
{
    // The columns feed the Alarm setters; secs is the raw alarmSecsToNext value, which may be zero
    // or negative, and armedWait is the interval the timer must hold, capped at
    // Alarm::maxChunkSecs.
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QTime>("tod");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QStringList>("days");
    QTest::addColumn<qint64>("dom");
    QTest::addColumn<qint64>("minutes");
    QTest::addColumn<qint64>("secs");
    QTest::addColumn<qint64>("armedWait"); // 0: not armed
    // False for rows whose wait is longer than one chunk, where only the first chunk is armed.
    QTest::addColumn<bool>("finalChunk");

    // In the days lists Monday is 1 and Sunday 7, as Qt's dayOfWeek counts them, so this Wednesday
    // is day 3.
    const QDateTime wed9 = local(2024, 6, 12, 9, 0); // a Wednesday
    const QDateTime wed11 = local(2024, 6, 12, 11, 0);
    const QTime ten(10, 0);
    const QDate none;
    const QStringList noDays;
    const qint64 day = 86400;

    // 09:00 to 10:00 on the same day is 3600 s.
    QTest::newRow("daily before tod") << wed9 << "Daily" << ten << none << noDays << 1LL << 60LL << 3600LL << 3600LL
                                      << true;
    // Past 10:00 the next firing is tomorrow: 11:00 to 10:00 is 23 h, or 82800 s.
    QTest::newRow("daily after tod") << wed11 << "Daily" << ten << none << noDays << 1LL << 60LL << 82800LL << 82800LL
                                     << true;
    // Exactly at the time of day the firing counts as already past, so the wait is a full day.
    QTest::newRow("daily at tod") << local(2024, 6, 12, 10, 0) << "Daily" << ten << none << noDays << 1LL << 60LL << day
                                  << day << true;
    // A null QTime is taken as 00:00, so from 09:00 the wait runs to midnight: 15 h, or 54000 s.
    QTest::newRow("null time is midnight")
        << wed9 << "Daily" << QTime() << none << noDays << 1LL << 60LL << 54000LL << 54000LL << true;

    QTest::newRow("weekly today before tod")
        << wed9 << "Weekly" << ten << none << QStringList{"1", "3"} << 1LL << 60LL << 3600LL << 3600LL << true;
    // Wednesday's 10:00 has passed, so the next listed day is Monday 17 June: five days less one
    // hour.
    QTest::newRow("weekly today after tod") << wed11 << "Weekly" << ten << none << QStringList{"1", "3"} << 1LL << 60LL
                                            << 5 * day - 3600 << 5 * day - 3600 << true;
    // Saturday 12:00 to Monday 08:00 is one day and 20 h, crossing the end of the week.
    QTest::newRow("weekly across sunday")
        << local(2024, 6, 15, 12, 0) << "Weekly" << QTime(8, 0) << none << QStringList{"1"} << 1LL << 60LL
        << day + 20 * 3600 << day + 20 * 3600 << true;
    // Only Sunday is listed and its time has passed, so the wait runs to next Sunday 08:00: seven
    // days less 4 h.
    QTest::newRow("weekly sunday after tod")
        << local(2024, 6, 16, 12, 0) << "Weekly" << QTime(8, 0) << none << QStringList{"7"} << 1LL << 60LL
        << 7 * day - 4 * 3600 << 7 * day - 4 * 3600 << true;
    // With no days the target is 10:00 the day before, 23 h back, so the wait is negative and
    // nothing is armed.
    QTest::newRow("weekly no days") << wed9 << "Weekly" << ten << none << noDays << 1LL << 60LL << 3600 - day << 0LL
                                    << true;
    // An empty entry is counted as Sunday: Wednesday 09:00 to Sunday 10:00 is four days and an
    // hour.
    QTest::newRow("weekly empty entry waits for sunday") << wed9 << "Weekly" << ten << none << QStringList{""} << 1LL
                                                         << 60LL << 4 * day + 3600 << 4 * day + 3600 << true;
    QTest::newRow("weekly empty entry sunday before tod") << local(2024, 6, 16, 9, 0) << "Weekly" << ten << none
                                                          << QStringList{""} << 1LL << 60LL << 3600LL << 3600LL << true;
    // On Sunday after the time of day, the empty entry gives today's 10:00, 2 h back, without
    // rolling on a week, so nothing is armed.
    QTest::newRow("weekly empty entry sunday after tod") << local(2024, 6, 16, 12, 0) << "Weekly" << ten << none
                                                         << QStringList{""} << 1LL << 60LL << -7200LL << 0LL << true;

    QTest::newRow("monthly 31 on 31 january before tod")
        << local(2024, 1, 31, 9, 0) << "Monthly" << ten << none << noDays << 31LL << 60LL << 3600LL << 3600LL << true;
    // The last day of February, then a chunk: the wait is past 2147483 s.
    QTest::newRow("monthly 31 on 31 january after tod")
        << local(2024, 1, 31, 12, 0) << "Monthly" << ten << none << noDays << 31LL << 60LL << 29 * day - 7200
        << Alarm::maxChunkSecs << false;
    // Day 29 in a 28-day February falls on 28 February: from the 10th that is 18 days.
    QTest::newRow("monthly 29 in a short february") << local(2023, 2, 10, 10, 0) << "Monthly" << ten << none << noDays
                                                    << 29LL << 60LL << 18 * day << 18 * day << true;
    // From 29 February after the time of day, the next firing is 29 March, 29 days less 2 h, which
    // is more than one chunk.
    QTest::newRow("monthly 29 on 29 february after tod")
        << local(2024, 2, 29, 12, 0) << "Monthly" << ten << none << noDays << 29LL << 60LL << 29 * day - 7200
        << Alarm::maxChunkSecs << false;
    // 31 March, computed from the day and not from the clamped 29 February;
    // the clocks go forward on the way.
    QTest::newRow("monthly 31 on 29 february after tod")
        << local(2024, 2, 29, 12, 0) << "Monthly" << ten << none << noDays << 31LL << 60LL << 31 * day - 7200 - 3600
        << Alarm::maxChunkSecs << false;
    // Day 31 in a 30-day April lands on 30 April: 20 days from the 10th.
    QTest::newRow("monthly 31 in april") << local(2024, 4, 10, 10, 0) << "Monthly" << ten << none << noDays << 31LL
                                         << 60LL << 20 * day << 20 * day << true;
    // From 30 April the next day 31 exists in May: 31 days less 2 h, which is more than one chunk.
    QTest::newRow("monthly 31 on 30 april after tod")
        << local(2024, 4, 30, 12, 0) << "Monthly" << ten << none << noDays << 31LL << 60LL << 31 * day - 7200
        << Alarm::maxChunkSecs << false;
    // Day 0 behaves as day 1; 1 June has passed, so the wait runs to 1 July 10:00, which is 19
    // days and an hour.
    QTest::newRow("monthly day 0 clamped to 1")
        << wed9 << "Monthly" << ten << none << noDays << 0LL << 60LL << 19 * day + 3600 << 19 * day + 3600 << true;
    // 4294967308 is 2^32 + 12; only its low 32 bits count, so the day is 12, which is today, one
    // hour ahead.
    QTest::newRow("monthly low 32 bits") << wed9 << "Monthly" << ten << none << noDays << 4294967308LL << 60LL << 3600LL
                                         << 3600LL << true;

    QTest::newRow("one time later today")
        << wed9 << "One Time" << ten << QDate(2024, 6, 12) << noDays << 1LL << 60LL << 3600LL << 3600LL << true;
    // A date already past gives a negative wait, back to 10:00 the day before, and arms nothing.
    QTest::newRow("one time yesterday") << wed9 << "One Time" << ten << QDate(2024, 6, 11) << noDays << 1LL << 60LL
                                        << 3600 - day << 0LL << true;
    // A null date gives a wait of 0 and arms nothing.
    QTest::newRow("one time null date") << wed9 << "One Time" << ten << none << noDays << 1LL << 60LL << 0LL << 0LL
                                        << true;
    // 2147483 s from 12 June 09:00 is 24 days and 20:31:23, landing on 7 July at 05:31:23; this is
    // the longest wait armed in one piece.
    QTest::newRow("one time 2147483 ahead") << wed9 << "One Time" << QTime(5, 31, 23) << QDate(2024, 7, 7) << noDays
                                            << 1LL << 60LL << 2147483LL << 2147483LL << true;
    // One second more and the wait no longer fits one chunk: the timer holds 2147483 s and this is
    // not the final chunk.
    QTest::newRow("one time 2147484 ahead") << wed9 << "One Time" << QTime(5, 31, 24) << QDate(2024, 7, 7) << noDays
                                            << 1LL << 60LL << 2147484LL << 2147483LL << false;

    // The wait is the period in minutes times 60, and the time of day is not used.
    QTest::newRow("every minute") << wed9 << "Every _ Minutes" << ten << none << noDays << 1LL << 1LL << 60LL << 60LL
                                  << true;
    // 50000 minutes is 3000000 s, so the first chunk armed is 2147483 s.
    QTest::newRow("every 50000 minutes") << wed9 << "Every _ Minutes" << ten << none << noDays << 1LL << 50000LL
                                         << 3000000LL << 2147483LL << false;
    // Kind names are matched by case, so lowercase "daily" falls through to the one-day default.
    QTest::newRow("unknown kind") << wed9 << "daily" << ten << none << noDays << 1LL << 60LL << day << day << true;

    // Clock changes (Europe/Berlin): 31 March 2024 02:00 -> 03:00,
    // 27 October 2024 03:00 -> 02:00.
    QTest::newRow("dst spring daily 10:00") << fromUtc(2024, 3, 30, 23, 30) << "Daily" << ten << none << noDays << 1LL
                                            << 60LL << 30600LL << 30600LL << true;
    // Now is 00:30 CET, which is 23:30 UTC; 02:30 does not exist that night, so the firing is
    // 03:30 summer time, 01:30 UTC, 2 h away.
    QTest::newRow("dst spring gap 02:30 fires 03:30") << fromUtc(2024, 3, 30, 23, 30) << "Daily" << QTime(2, 30) << none
                                                      << noDays << 1LL << 60LL << 7200LL << 7200LL << true;
    // From 03:30 summer time the next firing is 02:30 on 1 April, 23 h later, since that day has
    // no gap.
    QTest::newRow("dst spring gap re-armed at 03:30") << local(2024, 3, 31, 3, 30) << "Daily" << QTime(2, 30) << none
                                                      << noDays << 1LL << 60LL << 82800LL << 82800LL << true;
    // Saturday 12:00 winter time to Sunday 10:00 summer time reads 22 h on the clock but is 21 h,
    // or 75600 s, in real seconds.
    QTest::newRow("dst spring weekly") << local(2024, 3, 30, 12, 0) << "Weekly" << ten << none << QStringList{"7"}
                                       << 1LL << 60LL << 75600LL << 75600LL << true;
    // From 00:30 summer time (22:30 UTC) to 10:00 winter time (09:00 UTC) is 10.5 h, because the
    // night gains an hour.
    QTest::newRow("dst autumn daily 10:00") << fromUtc(2024, 10, 26, 22, 30) << "Daily" << ten << none << noDays << 1LL
                                            << 60LL << 37800LL << 37800LL << true;
    // 02:30 happens twice that night; the first pass, at 00:30 UTC, is the one used, 2 h from now.
    QTest::newRow("dst autumn overlap first occurrence") << fromUtc(2024, 10, 26, 22, 30) << "Daily" << QTime(2, 30)
                                                         << none << noDays << 1LL << 60LL << 7200LL << 7200LL << true;
    // Armed again at the first 02:30, the second pass an hour later is skipped, and the wait runs
    // to 02:30 on 28 October, 01:30 UTC: 25 h.
    QTest::newRow("dst autumn overlap re-armed at first")
        << fromUtc(2024, 10, 27, 0, 30) << "Daily" << QTime(2, 30) << none << noDays << 1LL << 60LL << 90000LL
        << 90000LL << true;
    // At 02:00 on the second pass (01:00 UTC), the 02:30 half an hour ahead is not used either;
    // the next firing is 01:30 UTC the following day, 24.5 h away.
    QTest::newRow("dst autumn overlap between occurrences")
        << fromUtc(2024, 10, 27, 1, 0) << "Daily" << QTime(2, 30) << none << noDays << 1LL << 60LL << 88200LL << 88200LL
        << true;
}

// Sets every field on one Alarm, compares the raw wait, then arms with alarmTimersSetup(0) and
// checks the timer against armedWait and finalChunk.
void TestAlarm::nextFiring()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, kind);
    QFETCH(QTime, tod);
    QFETCH(QDate, date);
    QFETCH(QStringList, days);
    QFETCH(qint64, dom);
    QFETCH(qint64, minutes);
    QFETCH(qint64, secs);
    QFETCH(qint64, armedWait);
    QFETCH(bool, finalChunk);

    // fakeNow must hold the row's time before the Alarm is built, because construction already
    // reads the installed now function, as settersCopyComponents shows.
    fakeNow = now;
    Alarm::setNowFunction(&fixedNow);
    Alarm alarm(props, debug);
    alarm.alarmSetSchedule(kind);
    alarm.alarmSetTod(tod);
    alarm.alarmSetDate(date);
    alarm.alarmAddDays(days);
    alarm.alarmSetDom(dom);
    alarm.alarmSetMinutes(minutes);

    QCOMPARE(alarm.alarmSecsToNext(), secs);
    alarm.alarmTimersSetup(0);
    QTimer *timer = timerOf(alarm);
    QVERIFY(timer);
    QCOMPARE(timer->isActive(), armedWait > 0);
    if (armedWait > 0) {
        // QTimer intervals are in milliseconds, hence the factor of 1000.
        QCOMPARE(qint64(timer->interval()), armedWait * 1000);
        QVERIFY(timer->isSingleShot());
        QCOMPARE(timer->timerType(), Qt::PreciseTimer);
        // Arming records the moment of arming, taken from the now function, as the arm date and
        // time.
        QCOMPARE(alarm.alarmGetArmDate(), now.date());
        QCOMPARE(alarm.alarmGetArmTime(), now.time());
    }
    QCOMPARE(alarm.alarmGetFinalChunk(), finalChunk);
}

void TestAlarm::chunksCarryOn_data()
{
    // waits lists every chunk interval in order, ending with the remainder.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("ahead"); // One Time: seconds from now
    QTest::addColumn<qint64>("minutes");
    QTest::addColumn<QList<qint64>>("waits");

    const qint64 max = Alarm::maxChunkSecs;
    QTest::newRow("one time max+1") << "One Time" << max + 1 << 0LL << QList<qint64>{max, 1};
    QTest::newRow("one time past two chunks") << "One Time" << 2 * max + 5 << 0LL << QList<qint64>{max, max, 5};
    QTest::newRow("50000 minutes") << "Every _ Minutes" << 0LL << 50000LL << QList<qint64>{max, 3000000 - max};
    // The period is rounded down to whole minutes, so the last chunk is the period less three full
    // chunks: 60 minus (3 times max) mod 60.
    QTest::newRow("period of three chunks")
        << "Every _ Minutes" << 0LL << (3 * max + 60) / 60 << QList<qint64>{max, max, max, 60 - (3 * max) % 60};
}

void TestAlarm::chunksCarryOn()
{
    QFETCH(QString, kind);
    QFETCH(qint64, ahead);
    QFETCH(qint64, minutes);
    QFETCH(QList<qint64>, waits);

    fakeNow = local(2024, 6, 12, 9, 0);
    Alarm::setNowFunction(&fixedNow);
    Alarm alarm(props, debug);
    // A single account makes each completed occurrence send exactly one alarmTrigger.
    alarm.alarmSetAccounts({"A"});
    alarm.alarmSetSchedule(kind);
    alarm.alarmSetMinutes(minutes);
    // For One Time the target is fakeNow plus ahead; for the minute rows ahead is 0 and the date
    // and time are not used.
    const QDateTime at = fakeNow.addSecs(ahead);
    alarm.alarmSetDate(at.date());
    alarm.alarmSetTod(at.time());
    QSignalSpy spy(&alarm, &Alarm::alarmTrigger);

    alarm.alarmTimersSetup(0);
    for (int i = 0; i < waits.size(); ++i) {
        const bool last = i == waits.size() - 1;
        QTimer *timer = timerOf(alarm);
        QVERIFY2(timer->isActive(), qPrintable(QString("chunk %1").arg(i)));
        QCOMPARE(qint64(timer->interval()), waits.at(i) * 1000);
        QCOMPARE(alarm.alarmGetFinalChunk(), last);
        // What the timer does when its wait is over, without the wait.
        fakeNow = fakeNow.addSecs(waits.at(i));
        // Stopping first keeps the real timer out of the loop; alarmTriggered then arms the next
        // chunk from the advanced clock, as the next round's isActive check expects.
        timer->stop();
        alarm.alarmTriggered();
        // Only the final chunk sends the signal; earlier chunks only re-arm.
        QCOMPARE(spy.count(), last ? 1 : 0);
    }
    if (kind == "One Time") {
        QVERIFY(!timerOf(alarm)->isActive());
    } else {
        // The next period starts again from its first chunk.
        QCOMPARE(qint64(timerOf(alarm)->interval()), waits.first() * 1000);
        QVERIFY(!alarm.alarmGetFinalChunk());
    }
}

void TestAlarm::realTimerFiresOncePerOccurrence_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("daily") << "Daily";
    QTest::newRow("one time") << "One Time";
}

// Uses the real clock and event loop: the alarm is two seconds ahead and has two accounts, so one
// occurrence sends two signals.
void TestAlarm::realTimerFiresOncePerOccurrence()
{
    QFETCH(QString, kind);
    // Date and time come from one moment, so the target stays consistent when the two seconds
    // cross midnight.
    const QDateTime at = QDateTime::currentDateTime().addSecs(2);
    Alarm alarm(props, debug);
    alarm.alarmSetId(9);
    alarm.alarmSetAccounts({"A", "B"});
    alarm.alarmSetSchedule(kind);
    alarm.alarmSetTod(at.time());
    alarm.alarmSetDate(at.date());
    QSignalSpy spy(&alarm, &Alarm::alarmTrigger);
    alarm.alarmTimersSetup(0);
    QVERIFY(timerOf(alarm)->isActive());

    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
    // The extra wait shows that the occurrence does not fire again once handled.
    QTest::qWait(1500);
    QCOMPARE(spy.count(), 2);
    // Each signal carries the account name and the alarm id, in account order.
    QCOMPARE(spy.at(0), (QList<QVariant>{"A", qint64(9)}));
    QCOMPARE(spy.at(1), (QList<QVariant>{"B", qint64(9)}));
    QVERIFY(alarm.alarmGetHasRun());
    if (kind == "Daily") {
        QVERIFY(timerOf(alarm)->isActive());
        // The re-armed Daily wait is about a day, less the seconds already used; the bound accepts
        // anything down to a day less 3 s and a further hour.
        QVERIFY(timerOf(alarm)->interval() / 1000 >= 86400 - 3 - 3600);
    } else {
        QVERIFY(!timerOf(alarm)->isActive());
    }
}

void TestAlarm::executeIgnoresEnabledAndLogs()
{
    fakeNow = local(2024, 6, 12, 9, 0);
    Alarm::setNowFunction(&fixedNow);
    Alarm alarm(props, debug);
    alarm.alarmSetId(3);
    alarm.alarmSetSchedule("Daily");
    alarm.alarmSetTod(QTime(10, 0));
    // A name edited by hand in config.xml may hold a line feed; the run
    // refuses it later, and its log line forges none before.
    alarm.alarmSetAccounts({"Work", "Home\nWARNING: forged"});
    // While disabled, alarmTimersSetup must neither arm nor log, as the next checks require.
    alarm.alarmSetEnabled(0);
    QSignalSpy spy(&alarm, &Alarm::alarmTrigger);

    LogCapture log;
    alarm.alarmTimersSetup(0);
    QVERIFY(!timerOf(alarm)->isActive());
    QVERIFY(log.lines().isEmpty());

    // alarmExecute sends the signal for every account even while disabled; alarmDump writes the
    // account list into the log.
    alarm.alarmExecute();
    alarm.alarmDump();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0), (QList<QVariant>{"Work", qint64(3)}));
    QCOMPARE(spy.at(1), (QList<QVariant>{"Home\nWARNING: forged", qint64(3)}));
    QVERIFY(log.contains("alarmExecute: alarmTrigger - Work"));
    // In the log the line feed shows as a space, so each entry stays one line, while the signal
    // still carries the name as it was set.
    QVERIFY(log.contains("alarmExecute: alarmTrigger - Home WARNING: forged"));
    QVERIFY(log.contains("   Home WARNING: forged"));
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains("\nWARNING"), qPrintable(line));
    QVERIFY(alarm.alarmGetHasRun());
    // The run date and time come from the now function: 09:00 on 12 June.
    QCOMPARE(alarm.alarmGetRunDate(), QDate(2024, 6, 12));
    QCOMPARE(alarm.alarmGetRunTime(), QTime(9, 0));

    // Enabled again: armed, and the arming logs its lines.
    log.clear();
    alarm.alarmSetEnabled(1);
    alarm.alarmTimersSetup(0);
    // 09:00 to 10:00 is 3600 s, logged after id 3 as 60 minutes, one hour and zero days.
    QVERIFY(log.contains("3\tSecs:3600\t-->Mins:60\tHrs:1\tDays:0"));
    QVERIFY(log.contains("alarm timeout: 3"));
    QVERIFY(log.contains("Alarm info - Interval (secs): 3600, Running (-1 means no): "));
    // alarmTimerStop disarms and leaves the final-chunk flag set, since this wait fit one chunk.
    alarm.alarmTimerStop();
    QVERIFY(!timerOf(alarm)->isActive());
    QVERIFY(alarm.alarmGetFinalChunk());
}

void TestAlarm::unknownKindLogsAndWaitsADay()
{
    // No now function is installed here; the expected 86400 s for an unknown kind does not depend
    // on the time.
    Alarm alarm(props, debug);
    // Lowercase does not match "Weekly", so this counts as an unknown kind and both a debug line
    // and a warning line are logged.
    alarm.alarmSetSchedule("weekly");
    LogCapture log;
    QCOMPARE(alarm.alarmSecsToNext(), qint64(86400));
    QVERIFY(log.contains("DEBUG: "));
    QVERIFY(log.contains("Undefined alarm schedule: weekly"));
    QVERIFY(log.contains("WARNING: "));
    QVERIFY(log.contains("weekly - selection not found."));
}

void TestAlarm::settersCopyComponents()
{
    fakeNow = local(2024, 6, 12, 9, 0);
    Alarm::setNowFunction(&fixedNow);
    Alarm alarm(props, debug);
    // Defaults after construction: today's date from the now function, midnight, 60 minutes, day 1
    // and enabled.
    QCOMPARE(alarm.alarmGetDate(), QDate(2024, 6, 12));
    QCOMPARE(alarm.alarmGetTod(), QTime(0, 0, 0));
    QCOMPARE(alarm.alarmGetMinutes(), qint64(60));
    QCOMPARE(alarm.alarmGetDom(), qint64(1));
    QCOMPARE(alarm.alarmGetEnabled(), qint8(1));

    // Only hours, minutes and seconds are kept; the 750 ms are dropped.
    alarm.alarmSetTod(QTime(8, 5, 9, 750));
    QCOMPARE(alarm.alarmGetTod(), QTime(8, 5, 9));
    alarm.alarmSetTod(QTime());
    QCOMPARE(alarm.alarmGetTod(), QTime(0, 0, 0));
    // 30 February is invalid and is stored as a null date.
    alarm.alarmSetDate(QDate(2013, 2, 30));
    QVERIFY(alarm.alarmGetDate().isNull());

    // alarmSetAccounts replaces the list, while alarmAddDays appends and keeps duplicates.
    alarm.alarmSetAccounts({"A", "B"});
    alarm.alarmSetAccounts({"C"});
    QCOMPARE(alarm.alarmGetAccounts(), QStringList{"C"});
    alarm.alarmAddDays({"1", "5"});
    alarm.alarmAddDays({"1", "5"});
    QCOMPARE(alarm.alarmGetDays(), (QStringList{"1", "5", "1", "5"}));
}

void TestAlarm::verifierLogsEverySchedule()
{
    // A one-second period makes AlarmVerify log "Alarm time: 1s" and log its first round within
    // the 3 s wait.
    AppProps::set(props, "threadVerifPeriod", 1);
    Alarm first(props, debug);
    first.alarmSetId(4);
    Alarm second(props, debug);
    second.alarmSetId(7);
    QList<Alarm *> list{&first, &second};
    LogCapture log;
    // AlarmVerify reads the alarms through a pointer to list; list is declared before verify, so
    // it is destroyed after it.
    AlarmVerify verify(props, debug, &list);
    verify.alarmVerify_start();
    QVERIFY(log.contains("Alarm time: 1s"));
    // Once the second alarm's line is there, the round covering both alarms has been logged.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("Status: 0 - Alarm: 7"), 3000);
    QVERIFY(log.contains("Alarm thread check."));
    QVERIFY(log.contains("Status: 0 - Alarm: 4"));
}

QTEST_GUILESS_MAIN(TestAlarm)
#include "tst_alarm.moc"
