#ifndef FILESYNC_H
#define FILESYNC_H

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

class WrittenFiles;

// Makes files written without a sync of their own durable, once for many:
// one syncfs() per file system they lie on, which also makes their folder
// entries durable. A row may point at a file only after this succeeded.
//
// syncfs() reports write-back errors only from Linux 5.8 on; below that a
// failed write-back would go unseen, so there each new file is synced by
// itself as it is written (AttachmentWriter) and sync() syncs the folders
// that got entries instead.
class FileSync
{
public:
    FileSync() = default;
    ~FileSync();
    FileSync(const FileSync &) = delete;
    FileSync &operator=(const FileSync &) = delete;

    // Remembers the file system of the folder a writer wrote into (or its
    // folders, file by file), the files and folders it added there, which a
    // failed sync removes, and a sync that failed while it wrote.
    void add(WrittenFiles &&written);
    // Opens dir, below which the files will lie, before any of them is
    // written: syncfs() reports the write-back errors seen since its file
    // was opened, and files are written by several threads at once.
    void watch(const QString &dir);
    bool pending() const { return !waiting.isEmpty() || !folders.isEmpty() || !failure.isEmpty(); }
    // Syncs what was remembered; false, with *error, when a sync failed.
    bool sync(QString *error);

    // Whether files are synced one by one: the kernel's syncfs() does not
    // report write-back errors (or a test asked for it).
    static bool syncEachFile();
    // Whether a kernel of this release (uname -r) reports write-back errors
    // through syncfs(); false when the text cannot be read.
    static bool syncfsReportsErrors(const QByteArray &release);
    // Once any sync failed, a file found in place may be one whose write-
    // back failed unseen: writers write such files again.
    static bool distrustFoundFiles();

    // fdatasync() or fsync() of fd, counted, and failed by failNextSync.
    static int syncFile(int fd);
    static int syncFolder(int fd);

    // For tests only: the next sync of any kind fails with this error
    // number, as if a file system reported a write-back failure.
    static void failNextSync(int error);
    // For tests only: files synced one by one (on), or by the kernel's
    // release (off).
    static void setSyncEachFile(bool on);
    // For tests only: no failure injected or seen, the kernel's mode.
    static void resetForTests();
    // For tests only: the syncs made so far in this process.
    struct Counts
    {
        int files = 0;
        int folders = 0;
        int fileSystems = 0;
    };
    static Counts counts();

private:
    static void failed();

    QSet<quint64> waiting;
    QStringList added;              // since the last sync
    QStringList madeFolders;        // the same
    QList<QPair<quint64, int>> fds; // one open folder per file system
    QSet<QString> watched;
    // File by file: the folders whose entries changed since the last sync,
    // by path, with an open descriptor where the writer had one.
    QList<QPair<QString, int>> folders;
    QString failure; // a writer's failed sync since the last sync
};

#endif
