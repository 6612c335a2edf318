#ifndef FILESYNC_H
#define FILESYNC_H

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

class AttachmentWriter;

// Makes files written without a sync of their own durable, once for many:
// one syncfs() per file system they lie on, which also makes their folder
// entries durable. A row may point at a file only after this succeeded.
class FileSync
{
public:
    FileSync() = default;
    ~FileSync();
    FileSync(const FileSync &) = delete;
    FileSync &operator=(const FileSync &) = delete;

    // Remembers the file system of the folder a writer wrote into, and the
    // files it added there, which a failed sync removes.
    void add(const AttachmentWriter &writer);
    bool pending() const { return !waiting.isEmpty(); }
    // Syncs every remembered file system; false, with *error, when one of
    // them reported a failure.
    bool sync(QString *error);

    // For tests only: the next sync fails with this error number, as if a
    // file system reported a write-back failure.
    static void failNextSync(int error);

private:
    QSet<quint64> waiting;
    QStringList added;              // since the last sync
    QList<QPair<quint64, int>> fds; // one open folder per file system
};

#endif
