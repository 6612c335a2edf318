/*
 * Serializes every read and write of the settings object's dynamic properties behind one
 * process-wide mutex; a null object reads as an invalid QVariant and ignores writes.
 */
#include "appprops.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>

namespace {
QMutex &propsLock()
{
    static QMutex lock;
    return lock;
}
}

QVariant AppProps::get(const QObject *appProps, const char *key)
{
    if (!appProps)
        return QVariant();
    QMutexLocker locker(&propsLock());
    return appProps->property(key);
}

QString AppProps::text(const QObject *appProps, const char *key)
{
    return get(appProps, key).toString();
}

void AppProps::set(QObject *appProps, const char *key, const QVariant &value)
{
    if (!appProps)
        return;
    QMutexLocker locker(&propsLock());
    appProps->setProperty(key, value);
}
