/*
 * Both lookups read QMultiMap's newest-first list for a key and take it from the back: value()
 * takes its last element (the oldest, or the fallback when there is none), and values() takes the
 * whole list reversed.
 */
#include "acctdetails.h"

QString AcctDetails::value(const QString &key, const QString &fallback) const
{
    // QMultiMap keeps the values of one key newest first.
    const QList<QString> newestFirst = QMultiMap<QString, QString>::values(key);
    return newestFirst.isEmpty() ? fallback : newestFirst.last();
}

QStringList AcctDetails::values(const QString &key) const
{
    const QList<QString> newestFirst = QMultiMap<QString, QString>::values(key);
    QStringList ordered;
    ordered.reserve(newestFirst.size());
    for (auto it = newestFirst.crbegin(); it != newestFirst.crend(); ++it)
        ordered << *it;
    return ordered;
}
