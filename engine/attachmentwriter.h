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

// What an AttachmentWriter leaves to the sync that must cover it (FileSync),
// handed on once the writer is done: the folder written into, open since
// before its first write, and the files it added.
class WrittenFiles
{
public:
    WrittenFiles() = default;
    ~WrittenFiles();
    WrittenFiles(WrittenFiles &&other) noexcept;
    WrittenFiles &operator=(WrittenFiles &&other) noexcept;
    WrittenFiles(const WrittenFiles &) = delete;
    WrittenFiles &operator=(const WrittenFiles &) = delete;

    // Removes the files added and the folders made for them: their message
    // will not be stored now.
    void removeAdded();

    QString folder;
    int folderFd = -1;  // owned
    quint64 device = 0; // of the folder; 0 before the first file
    bool wrote = false; // a file was added or found in place
    bool eachFile = false;
    QStringList added;
    QStringList madeFolders; // deepest first
    QStringList changedFolders;
    QString syncError;
};

// Writes the attachment and inline files of one stored message into its
// folder (ArchivePaths::messageFolder) under names that ArchivePaths made
// safe. Each part is decoded straight into its file. A file appears under
// its name only once it is complete: never a partial one, and nothing is
// left behind when the process dies while writing. Files are not synced
// here: the caller syncs once for many (FileSync) before it commits the rows
// that point at them; only where the kernel would not report a failed
// write-back that way is each file synced as it is written. Folders and
// files it makes are its user's alone (0700, 0600); folders it made and
// left empty go again.
class AttachmentWriter
{
public:
    explicit AttachmentWriter(const QString &folder);
    ~AttachmentWriter(); // removes the folders it made when they stayed empty
    AttachmentWriter(const AttachmentWriter &) = delete;
    AttachmentWriter &operator=(const AttachmentWriter &) = delete;

    // Told of every folder before it is made (fd -1) and of every file,
    // open, before it gets a name; false, with *error, forbids it.
    typedef std::function<bool(const QString &path, int fd, QString *error)> Recorder;
    void setRecorder(const Recorder &recorder) { record = recorder; }

    // Saves the part as name or, when a file of that name holds other bytes
    // (another message with the same key), under the first free numbered
    // name beside it; the same part stored again keeps its own file. False,
    // with *error telling why, when nothing was saved; then *fileFault says
    // whether the file system (or the record) refused, rather than the part
    // (it does not decode, or every name is taken by other files).
    bool save(const QString &name, const MailMessage &mail, const MailPart &part, QString *error,
              bool *fileFault = nullptr);
    bool save(const QString &name, const QByteArray &content, QString *error, bool *fileFault = nullptr);

    // What a sync must cover; the writer keeps writing into its folder.
    WrittenFiles written() const;

private:
    typedef std::function<bool(QIODevice *)> Producer;
    bool saveWith(const QString &name, const Producer &produce, QString *error, bool *fileFault);
    bool openFolder(QString *error);
    bool recorded(const QString &path, int fd, QString *error);
    bool sameContent(int tempFd, qint64 size, const QString &candidate, bool *synced);
    bool install(int tempFd, const QString &tempName, const QString &candidate, bool replace, QString *error);
    void syncFailed();

    QString folder;
    int folderFd = -1;
    quint64 folderDevice = 0;
    bool made = false;       // the folder is this writer's own
    QStringList madeFolders; // the folder and those above it it made, deepest first
    Recorder record;
    const bool eachFile; // each file synced as it is written
    QSet<QString> names; // the folder's entries, listed once per message
    bool wrote = false;
    QStringList added;          // files made under names that were free
    QStringList changedFolders; // folders that got a folder made in them
    QString syncError;          // a sync of a file failed: nothing is durable
};

#endif
