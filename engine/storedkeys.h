#ifndef STOREDKEYS_H
#define STOREDKEYS_H

#include <QSqlDatabase>
#include <QString>

#include <memory>

class QSqlQuery;

// Answers from an account's stored rows whether a message is archived: one
// lookup per question through the index on (folder, key), so a pass reads
// only the rows it asks about, however large the archive.
class StoredKeys
{
public:
    explicit StoredKeys(QSqlDatabase db);
    ~StoredKeys();

    // *found: whether folder holds a row with key. False, with *error, when
    // the rows could not be read.
    bool contains(const QString &folder, const QString &key, bool *found, QString *error);
    // The folder's row count, counted on the index. False, with *error,
    // when it could not be read.
    bool rowCount(const QString &folder, qint64 *rows, QString *error);
    // The folder's row count and the key of its row with the highest id
    // (empty when it has none). False, with *error, when they could not be
    // read.
    bool summary(const QString &folder, qint64 *rows, QString *newestKey, QString *error);

private:
    QSqlDatabase db;
    std::unique_ptr<QSqlQuery> lookup; // prepared once, reused for every probe
};

#endif
