#ifndef STOREDKEYS_H
#define STOREDKEYS_H

#include <QByteArray>
#include <QHash>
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
    // The UIDLs of every POP3 message stored, each with the size LIST gave
    // it then (-1 when none was kept).
    bool popRead(QHash<QByteArray, qint64> *uidls, QString *error);

private:
    QSqlDatabase db;
    std::unique_ptr<QSqlQuery> lookup; // prepared once, reused for every probe
};

#endif
