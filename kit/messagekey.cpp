/*
 * Turns a list of values into a single key string that can be used as a folder name.
 */
#include "messagekey.h"

#include <QCryptographicHash>

QString MessageKey::fromValues(const QStringList &values)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    // With no separator between values, ("ab", "c") and ("a", "bc") produce the same key.
    for (const QString &value : values)
        md5.addData(value.toUtf8());
    QString key = QString::fromLatin1(md5.result().toBase64());
    key.replace(QLatin1Char('/'), QLatin1Char('-'));
    return key;
}
