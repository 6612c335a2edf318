#ifndef PENDINGFILES_H
#define PENDINGFILES_H

#include <QByteArray>
#include <QMutex>
#include <QSqlDatabase>
#include <QString>

// The record of what the store makes on disk ahead of its rows, so that no
// file outlives a row that never came. Every attachment folder is named here
// before it is made, every file with its inode before it gets a name; a
// message's files are tied to its row (folder, key and a digest of the
// stored text) once it is prepared, and a chunk's messages are marked
// committed once its COMMIT is done. clean() removes the files of every
// message not committed whose row is not in the database, and the folders
// made for them that stayed empty; the store runs it when it starts (after a
// crash), when its queue is settled and when it ends.
//
// The record lies beside the account's database ("<database>-pending").
// Lines are appended whole, without a sync: a process that dies leaves them
// to the next start. A file is removed only while its name still holds the
// recorded inode, so a name that was taken meanwhile keeps its file. After a
// power cut a file may stay unrecorded, which costs room, never a message.
class PendingFiles
{
public:
    explicit PendingFiles(const QString &databaseFile);
    ~PendingFiles();
    PendingFiles(const PendingFiles &) = delete;
    PendingFiles &operator=(const PendingFiles &) = delete;

    // Removes what earlier stores left unowned (db must hold no open
    // transaction), then the record itself, made again by the next line. False, with *error, when the
    // record or the rows could not be read: then nothing is removed.
    bool clean(const QSqlDatabase &db, QString *error);

    // Safe in any thread; false, with *error, when the line could not be
    // written, and then the folder or name must not be made. fd: the file
    // that is to get the name.
    bool willMakeFolder(qint64 message, const QString &path, QString *error);
    bool willName(qint64 message, const QString &path, int fd, QString *error);
    bool prepared(qint64 message, const QString &folder, const QString &key, const QByteArray &storedText,
                  QString *error);
    // Messages first to last are stored for good, or their files are gone.
    bool committed(qint64 first, qint64 last, QString *error);

private:
    bool append(const QByteArray &line, QString *error);
    bool openRecord(bool create, QString *error);
    QByteArray relative(const QString &path) const;

    QString file;
    QString base; // paths are kept relative to it
    QMutex lock;
    int fd = -1;
};

#endif
