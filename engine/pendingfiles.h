#ifndef PENDINGFILES_H
#define PENDINGFILES_H

#include <QByteArray>
#include <QMutex>
#include <QSet>
#include <QSqlDatabase>
#include <QString>

#include <functional>

// The record of what the store makes on disk ahead of its rows, so that no
// file outlives a row that never came. Every attachment folder is named here
// before it is made, every file with its inode before it gets a name, and a
// chunk's messages are marked committed once its COMMIT is done. clean()
// removes the files of every message not committed that lie in no stored
// row's folder (its mailbox and key), and the folders made for them that
// stayed empty; the store runs it when it starts (after a
// crash), when its queue is settled and when it ends. Whatever a line says,
// it removes nothing outside the account's attachment folder and no file in
// the folder of a stored row: a record is a hint, the rows are the truth.
// Only the holder of the account's StoreLock uses the record.
//
// The record lies beside the account's database ("<database>-pending").
// Lines are appended whole, without a sync: a process that dies leaves them
// to the next start. A file is removed only while its name still holds the
// recorded inode, so a name that was taken meanwhile keeps its file. After a
// power cut a file may stay unrecorded, which costs room, never a message.
class PendingFiles
{
public:
    PendingFiles(const QString &databaseFile, const QString &acct);
    ~PendingFiles();
    PendingFiles(const PendingFiles &) = delete;
    PendingFiles &operator=(const PendingFiles &) = delete;

    // Removes what earlier stores left unowned (db must hold no open
    // transaction), then the record itself, made again by the next line.
    // False, with *error, when the record or the rows could not be read:
    // then nothing is removed. log tells what was removed, and what was
    // not and why.
    using Log = std::function<void(QtMsgType type, const QString &text)>;
    bool clean(const QSqlDatabase &db, QString *error, const Log &log);

    // Safe in any thread; false, with *error, when the line could not be
    // written, and then the folder or name must not be made. fd: the file
    // that is to get the name.
    bool willMakeFolder(qint64 message, const QString &path, QString *error);
    bool willName(qint64 message, const QString &path, int fd, QString *error);
    // Messages first to last are stored for good, or their files are gone.
    bool committed(qint64 first, qint64 last, QString *error);

    static QString fileFor(const QString &databaseFile);

private:
    bool append(const QByteArray &line, QString *error);
    bool openRecord(bool create, QString *error);
    QByteArray relative(const QString &path) const;
    // Where the path a line names lies: in the account's attachment folder
    // (below it; for a folder also the folder itself and the one it is in),
    // links resolved against realRoot, the folder's own real path; outside
    // it; or nowhere now.
    enum class Place { Inside, Outside, Gone };
    Place place(const QString &named, bool folder, const QString &realRoot, QString *path) const;
    // Of the folders given, those that are the folder of a stored row.
    bool rowFolders(const QSqlDatabase &db, const QSet<QString> &among, QSet<QString> *found, QString *error) const;

    QString file;
    QString base; // paths are kept relative to it
    QString acct;
    QString root; // the account's attachment folder
    QMutex lock;
    int fd = -1;
};

#endif
