/*
 * Periodically logs every schedule's status and id through the debug object. alarmVerify_start
 * reads the check period from the settings object, bounds it and starts a repeating timer whose
 * timeout runs alarmverifyCheck over the shared schedule list.
 */
#include "alarmverify.h"

#include "alarm.h"
#include "appprops.h"
#include "debug.h"

#include <QTimer>

AlarmVerify::AlarmVerify(QObject *appProps, Debug *debug, QList<Alarm *> *alarmList)
    : QObject(nullptr)
    , appProps(appProps)
    , debug(debug)
    , alarmList(alarmList)
{
    Debug::wire(this, debug);
}

void AlarmVerify::print(const QString &text)
{
    if (debug)
        debug->debugPrint(QtDebugMsg, QDateTime::currentDateTime(), text);
}

void AlarmVerify::alarmVerify_start()
{
    bool ok = false;
    int period = AppProps::get(appProps, SettingsKey::threadVerifPeriod).toInt(&ok);
    // A missing or non-positive period would make the timer spin.
    if (!ok || period <= 0)
        period = 300;
    // Capped at Alarm::maxChunkSecs so that period * 1000 fits the timer's signed 32-bit
    // millisecond interval: 3000000 becomes 2147483.
    period = static_cast<int>(qMin<qint64>(period, Alarm::maxChunkSecs));
    print(QStringLiteral("Alarm time: %1s").arg(period));

    // Parented to the settings object when there is one, so the timer is deleted with that object.
    auto *timer = new QTimer(appProps ? appProps : this);
    connect(timer, &QTimer::timeout, this, &AlarmVerify::alarmverifyCheck);
    timer->start(period * 1000);
}

void AlarmVerify::alarmverifyCheck()
{
    print(QStringLiteral("Alarm thread check."));
    if (!alarmList)
        return;
    for (Alarm *alarm : *alarmList)
        print(QStringLiteral("Status: %1 - Alarm: %2")
                  .arg(QString::number(alarm->alarmStatus()), QString::number(alarm->alarmGetId())));
}
