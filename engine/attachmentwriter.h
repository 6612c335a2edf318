#ifndef ATTACHMENTWRITER_H
#define ATTACHMENTWRITER_H

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class MailMessage;
class QIODevice;
struct MailPart;

// Writes the attachment and inline files of one stored message into its
// folder (ArchivePaths::messageFolder) under names that ArchivePaths made
// safe. Each part is decoded straight into its file. A file appears under
// its name only once it is complete: never a partial one, and nothing is
// left behind when the process dies while writing. Files are not synced
// here: the caller syncs once for many (FileSync) before it commits the rows
// that point at them. Folders and files it makes are its user's alone
// (0700, 0600).
class AttachmentWriter
{
public:
    explicit AttachmentWriter(const QString &folder);
    ~AttachmentWriter();
    AttachmentWriter(const AttachmentWriter &) = delete;
    AttachmentWriter &operator=(const AttachmentWriter &) = delete;

    // Saves the part as name or, when a file of that name holds other bytes
    // (another message with the same key), under the first free numbered
    // name beside it; the same part stored again keeps its own file. False,
    // with *error telling why, when nothing was saved.
    bool save(const QString &name, const MailMessage &mail, const MailPart &part, QString *error);
    bool save(const QString &name, const QByteArray &content, QString *error);

    // Whether a file was added or found in place, which a sync must cover.
    bool wroteFiles() const { return wrote; }
    // The device of the folder written into; 0 before the first file.
    quint64 device() const { return folderDevice; }

private:
    friend class FileSync;
    typedef std::function<bool(QIODevice *)> Producer;
    bool saveWith(const QString &name, const Producer &produce, QString *error);
    bool openFolder(QString *error);
    bool sameContent(int tempFd, qint64 size, const QString &candidate);
    bool install(int tempFd, const QString &tempName, const QString &candidate, QString *error);

    QString folder;
    int folderFd = -1;
    quint64 folderDevice = 0;
    QSet<QString> names; // the folder's entries, listed once per message
    bool wrote = false;
    QStringList added; // files made under names that were free
};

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
