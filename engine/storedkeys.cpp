#include "storedkeys.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

bool StoredKeys::loadAll(QString *error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT id, folder, key FROM data")) || !query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    QHash<QString, Folder> read;
    QHash<QString, qint64> newestId;
    while (query.next()) {
        const qint64 id = query.value(0).toLongLong();
        const QString name = query.value(1).toString();
        const QString key = query.value(2).toString();
        Folder &f = read[name];
        ++f.rows;
        f.keys.insert(key);
        auto it = newestId.find(name);
        if (it == newestId.end() || id > it.value()) {
            newestId.insert(name, id);
            f.newestKey = key;
        }
    }
    if (query.lastError().isValid()) {
        *error = query.lastError().text();
        return false;
    }
    folders = read;
    return true;
}

bool StoredKeys::loadFolder(const QString &name, QString *error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT id, key FROM data WHERE folder = :folder"))) {
        *error = query.lastError().text();
        return false;
    }
    query.bindValue(QStringLiteral(":folder"), name);
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    Folder f;
    qint64 newestId = -1;
    while (query.next()) {
        const qint64 id = query.value(0).toLongLong();
        const QString key = query.value(1).toString();
        ++f.rows;
        f.keys.insert(key);
        if (id > newestId) {
            newestId = id;
            f.newestKey = key;
        }
    }
    if (query.lastError().isValid()) {
        *error = query.lastError().text();
        return false;
    }
    folders.insert(name, f);
    return true;
}

const StoredKeys::Folder *StoredKeys::folder(const QString &name, QString *error)
{
    if (!loaded) {
        loaded = true;
        if (!loadAll(&loadError))
            folders.clear();
    }
    if (!loadError.isEmpty()) {
        *error = loadError;
        return nullptr;
    }
    if (stale.contains(name)) {
        if (!loadFolder(name, error))
            return nullptr;
        stale.remove(name);
    }
    static const Folder none;
    const auto it = folders.constFind(name);
    return it == folders.constEnd() ? &none : &it.value();
}

void StoredKeys::changed(const QString &name)
{
    stale.insert(name);
}
