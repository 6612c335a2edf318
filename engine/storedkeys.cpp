#include "storedkeys.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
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

sqlite3_stmt *StoredKeys::popLookupOn(sqlite3 *handle, QString *error)
{
    if (popLookup)
        return popLookup.get();
    // Recorded as a BLOB, which sorts after every TEXT value: a BLOB bound
    // as the start sees BLOBs only.
    const QByteArray sql = "SELECT uidl, size FROM read_pop3 WHERE uidl >= ?1 ORDER BY uidl";
    sqlite3_stmt *statement = nullptr;
    const int prepared = sqlite3_prepare_v2(handle, sql.constData(), sql.size(), &statement, nullptr);
    popLookup.reset(statement);
    if (prepared != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(handle));
        popLookup.reset();
        return nullptr;
    }
    return statement;
}

bool StoredKeys::popRead(const QVector<Pop3Message> &listed, QVector<qint64> *sizes, QString *error)
{
    sizes->fill(notRecorded, listed.size());
    // Through SQLite's own API, one statement walking the record's index in
    // step with the listed UIDLs sorted: an idle pass asks this of every
    // message the server lists, and a lookup for each (or Qt's driver)
    // costs several times the walk. Where the record holds many UIDLs the
    // server no longer lists, the walk seeks past them, so it reads about
    // as many rows as are listed, however many the record holds. No
    // transaction of its own: the run's store writes on the same connection.
    sqlite3 *handle = SqliteHandle::of(db);
    if (!handle) {
        *error = QStringLiteral("the database connection is not SQLite's own (driver %1)").arg(db.driverName());
        return false;
    }
    sqlite3_stmt *lookup = popLookupOn(handle, error);
    if (!lookup)
        return false;
    // std::string_view compares as SQLite sorts BLOBs: their bytes as
    // unsigned, then their length.
    auto before = [](const Pop3Message &a, const Pop3Message &b) { return a.uidl < b.uidl; };
    // Servers commonly list their UIDLs in order already: then the walk
    // takes them as listed, else by positions sorted.
    std::vector<int> order;
    if (!std::is_sorted(listed.begin(), listed.end(), before)) {
        order.resize(size_t(listed.size()));
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return before(listed.at(a), listed.at(b)); });
    }
    auto position = [&order](int i) { return order.empty() ? i : order[size_t(i)]; };
    qint64 *const kept = sizes->data();
    int result = SQLITE_DONE;
    std::string_view row; // the UIDL of the row the walk stands on
    auto step = [&] {
        result = sqlite3_step(lookup);
        if (result == SQLITE_ROW) {
            const int rowSize = sqlite3_column_bytes(lookup, 0);
            // An empty BLOB comes as a null pointer.
            row = rowSize > 0
                      ? std::string_view(static_cast<const char *>(sqlite3_column_blob(lookup, 0)), size_t(rowSize))
                      : std::string_view();
        }
    };
    auto seek = [&](std::string_view uidl) {
        sqlite3_reset(lookup);
        // A null pointer would bind NULL, not an empty BLOB.
        sqlite3_bind_blob(lookup, 1, uidl.data() ? uidl.data() : "", int(uidl.size()), SQLITE_STATIC);
        step();
    };
    for (int i = 0; i < listed.size(); ++i) {
        const int at = position(i);
        const std::string_view uidl = listed.at(at).uidl;
        if (i == 0)
            seek(uidl);
        // A few rows are stepped over; past more of them a seek is cheaper.
        int rowOrder = 0; // of the row against uidl
        for (int walked = 0; result == SQLITE_ROW && (rowOrder = row.compare(uidl)) < 0; ++walked) {
            if (walked < popWalk)
                step();
            else
                seek(uidl);
        }
        if (result != SQLITE_ROW)
            break; // the record holds nothing from here on, or failed
        if (rowOrder == 0) {
            // A NULL reads as 0: only then is the type asked.
            const qint64 size = sqlite3_column_int64(lookup, 1);
            kept[at] = size == 0 && sqlite3_column_type(lookup, 1) == SQLITE_NULL ? -1 : size;
        }
    }
    const bool read = result == SQLITE_ROW || result == SQLITE_DONE;
    if (!read)
        *error = QString::fromUtf8(sqlite3_errmsg(handle));
    sqlite3_reset(lookup);
    sqlite3_clear_bindings(lookup);
    return read;
}
