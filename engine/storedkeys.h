#ifndef STOREDKEYS_H
#define STOREDKEYS_H

#include "pop3list.h"
#include "sqlitehandle.h"

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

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
    // *any: whether folder holds a row at all.
    bool hasRows(const QString &folder, bool *any, QString *error);

    // How far an IMAP folder was read: the UIDVALIDITY and the highest UID
    // stored under it, and the UIDNEXT of the last time it was read to its
    // end (0 when it was not). known false when there is no record.
    struct ImapRead
    {
        bool known = false;
        qint64 uidValidity = 0;
        qint64 uid = 0;
        qint64 uidNext = 0;
    };
    bool imapRead(const QString &folder, ImapRead *read, QString *error);
    // What the POP3 read record holds of each UIDL listed (as the server
    // lists them), by its position: the size LIST gave the message when it was
    // stored (-1 when none was kept), or notRecorded. One walk over the
    // record in the UIDLs' order, which reads about as many rows as UIDLs
    // are given, however many the record holds.
    static constexpr qint64 notRecorded = -2;
    bool popRead(const QVector<Pop3Message> &listed, QVector<qint64> *sizes, QString *error);

private:
    // The walk's statement, prepared once; null (*error) when it cannot be.
    sqlite3_stmt *popLookupOn(sqlite3 *handle, QString *error);

    QSqlDatabase db;
    std::unique_ptr<QSqlQuery> lookup; // prepared once, reused for every probe
    static constexpr int popWalk = 16; // rows stepped over before a seek
    SqliteHandle::Statement popLookup;
};

#endif
