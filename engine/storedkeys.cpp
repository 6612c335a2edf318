#include "storedkeys.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <functional>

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

namespace {
// Runs a read with the given values bound; false, with *error, when it
// failed, row by row included.
bool read(QSqlQuery &query, const QString &sql, const QVariantList &values, QString *error,
          const std::function<void(const QSqlQuery &)> &row)
{
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        *error = query.lastError().text();
        return false;
    }
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    while (query.next())
        row(query);
    const QSqlError failure = query.lastError();
    if (failure.isValid()) {
        *error = failure.text();
        return false;
    }
    return true;
}
}

bool StoredKeys::hasRows(const QString &folder, bool *any, QString *error)
{
    *any = false;
    QSqlQuery query(db);
    return read(query, QStringLiteral("SELECT 1 FROM data WHERE folder = ? LIMIT 1"), QVariantList() << folder, error,
                [any](const QSqlQuery &) { *any = true; });
}

bool StoredKeys::imapRead(const QString &folder, ImapRead *record, QString *error)
{
    *record = ImapRead();
    QSqlQuery query(db);
    return read(query, QStringLiteral("SELECT uidvalidity, uid, uidnext FROM read_imap WHERE folder = ?"),
                QVariantList() << folder, error, [record](const QSqlQuery &q) {
                    record->known = true;
                    record->uidValidity = q.value(0).toLongLong();
                    record->uid = q.value(1).toLongLong();
                    record->uidNext = q.value(2).toLongLong();
                });
}

bool StoredKeys::popRead(QHash<QByteArray, qint64> *uidls, QString *error)
{
    uidls->clear();
    QSqlQuery query(db);
    return read(query, QStringLiteral("SELECT uidl, size FROM read_pop3"), QVariantList(), error,
                [uidls](const QSqlQuery &q) {
                    uidls->insert(q.value(0).toByteArray(), q.isNull(1) ? -1 : q.value(1).toLongLong());
                });
}
