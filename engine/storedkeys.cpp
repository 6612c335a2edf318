#include "storedkeys.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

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

bool StoredKeys::popRead(const QList<QByteArray> &uidls, QVector<qint64> *sizes, QString *error)
{
    sizes->fill(notRecorded, uidls.size());
    // Through SQLite's own API and many UIDLs to a statement: an idle pass
    // asks this of every message the server lists, and Qt's driver, or a
    // statement (and so a read transaction) for each, costs several times
    // the lookup. No transaction of its own: the run's store writes on the
    // same connection.
    sqlite3 *handle = SqliteHandle::of(db);
    if (!handle) {
        *error = QStringLiteral("the database connection is not SQLite's own (driver %1)").arg(db.driverName());
        return false;
    }
    if (!popLookup) {
        QByteArray sql = "SELECT uidl, size FROM read_pop3 WHERE uidl IN (?1";
        for (int i = 2; i <= popBatch; ++i)
            sql += ",?" + QByteArray::number(i);
        sql += ") ORDER BY uidl";
        sqlite3_stmt *statement = nullptr;
        const int prepared = sqlite3_prepare_v2(handle, sql.constData(), sql.size(), &statement, nullptr);
        popLookup.reset(statement);
        if (prepared != SQLITE_OK) {
            *error = QString::fromUtf8(sqlite3_errmsg(handle));
            popLookup.reset();
            return false;
        }
    }
    sqlite3_stmt *lookup = popLookup.get();
    // Rows come in the order SQLite sorts BLOBs: their bytes, then their
    // length; the batch's positions in that order meet them one by one.
    auto before = [](const QByteArray &a, const QByteArray &b) {
        const int common = memcmp(a.constData(), b.constData(), size_t(qMin(a.size(), b.size())));
        return common != 0 ? common < 0 : a.size() < b.size();
    };
    std::vector<int> order;
    for (int from = 0; from < uidls.size(); from += popBatch) {
        const int count = qMin(popBatch, uidls.size() - from);
        order.resize(size_t(count));
        for (int i = 0; i < count; ++i) {
            order[size_t(i)] = from + i;
            // Recorded as a BLOB, which no TEXT value equals.
            const QByteArray &uidl = uidls.at(from + i);
            sqlite3_bind_blob(lookup, i + 1, uidl.constData(), uidl.size(), SQLITE_STATIC);
        }
        // A short last batch asks its first UIDL again in the places left.
        for (int i = count; i < popBatch; ++i)
            sqlite3_bind_blob(lookup, i + 1, uidls.at(from).constData(), uidls.at(from).size(), SQLITE_STATIC);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return before(uidls.at(a), uidls.at(b)); });
        size_t next = 0;
        int result;
        while ((result = sqlite3_step(lookup)) == SQLITE_ROW) {
            const QByteArray found = QByteArray::fromRawData(static_cast<const char *>(sqlite3_column_blob(lookup, 0)),
                                                             sqlite3_column_bytes(lookup, 0));
            const qint64 size = sqlite3_column_type(lookup, 1) == SQLITE_NULL ? -1 : sqlite3_column_int64(lookup, 1);
            while (next < order.size() && before(uidls.at(order[next]), found))
                ++next;
            for (size_t at = next; at < order.size() && uidls.at(order[at]) == found; ++at)
                (*sizes)[order[at]] = size;
        }
        if (result != SQLITE_DONE)
            *error = QString::fromUtf8(sqlite3_errmsg(handle));
        sqlite3_reset(lookup);
        sqlite3_clear_bindings(lookup);
        if (result != SQLITE_DONE)
            return false;
    }
    return true;
}
