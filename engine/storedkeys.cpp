#include "storedkeys.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

StoredKeys::StoredKeys(QSqlDatabase db)
    : db(db)
{
}

StoredKeys::~StoredKeys() = default;

bool StoredKeys::contains(const QString &folder, const QString &key, bool *found, QString *error)
{
    *found = false;
    if (!lookup) {
        lookup.reset(new QSqlQuery(db));
        lookup->setForwardOnly(true);
        if (!lookup->prepare(QStringLiteral("SELECT 1 FROM data WHERE folder = :folder AND key = :key LIMIT 1"))) {
            *error = lookup->lastError().text();
            lookup.reset();
            return false;
        }
    }
    lookup->bindValue(QStringLiteral(":folder"), folder);
    lookup->bindValue(QStringLiteral(":key"), key);
    if (!lookup->exec()) {
        *error = lookup->lastError().text();
        return false;
    }
    *found = lookup->next();
    const QSqlError failure = lookup->lastError();
    lookup->finish();
    if (failure.isValid()) {
        *error = failure.text();
        return false;
    }
    return true;
}

bool StoredKeys::rowCount(const QString &folder, qint64 *rows, QString *error)
{
    *rows = 0;
    QSqlQuery count(db);
    count.setForwardOnly(true);
    count.prepare(QStringLiteral("SELECT count(*) FROM data WHERE folder = :folder"));
    count.bindValue(QStringLiteral(":folder"), folder);
    if (!count.exec() || !count.next()) {
        *error = count.lastError().text();
        return false;
    }
    *rows = count.value(0).toLongLong();
    return true;
}

bool StoredKeys::summary(const QString &folder, qint64 *rows, QString *newestKey, QString *error)
{
    newestKey->clear();
    if (!rowCount(folder, rows, error))
        return false;

    QSqlQuery newest(db);
    newest.setForwardOnly(true);
    newest.prepare(QStringLiteral("SELECT id, key FROM data a WHERE a.id = (SELECT max(id) FROM data WHERE folder = "
                                  ":folder)"));
    newest.bindValue(QStringLiteral(":folder"), folder);
    if (!newest.exec()) {
        *error = newest.lastError().text();
        return false;
    }
    if (newest.next())
        *newestKey = newest.value(1).toString();
    const QSqlError failure = newest.lastError();
    newest.finish();
    if (failure.isValid()) {
        *error = failure.text();
        return false;
    }
    return true;
}
