#include "attachmentwriter.h"

#include "archivepaths.h"
#include "filesync.h"
#include "mailmessage.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int cause)
{
    return qt_error_string(cause);
}

// Writes into a file descriptor it does not own; a failed write is kept.
class FdDevice : public QIODevice
{
public:
    explicit FdDevice(int fd)
        : fd(fd)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    qint64 written = 0;
    int failure = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size_t(size - done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                failure = errno;
                return -1;
            }
            done += n;
        }
        written += done;
        return done;
    }

private:
    int fd;
};

class Fd
{
public:
    explicit Fd(int fd = -1)
        : fd(fd)
    {
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd; }

private:
    int fd;
};

bool equalFiles(int a, int b, qint64 size)
{
    char left[64 * 1024];
    char right[64 * 1024];
    for (qint64 at = 0; at < size;) {
        const size_t want = size_t(qMin<qint64>(sizeof left, size - at));
        const ssize_t n = ::pread(a, left, want, off_t(at));
        const ssize_t m = ::pread(b, right, want, off_t(at));
        if (n <= 0 || m != n || memcmp(left, right, size_t(n)) != 0)
            return false;
        at += n;
    }
    return true;
}

}

WrittenFiles::~WrittenFiles()
{
    if (folderFd >= 0)
        ::close(folderFd);
}

WrittenFiles::WrittenFiles(WrittenFiles &&other) noexcept
{
    *this = std::move(other);
}

WrittenFiles &WrittenFiles::operator=(WrittenFiles &&other) noexcept
{
    if (this != &other) {
        if (folderFd >= 0)
            ::close(folderFd);
        folder = std::move(other.folder);
        folderFd = other.folderFd;
        other.folderFd = -1;
        device = other.device;
        wrote = other.wrote;
        eachFile = other.eachFile;
        added = std::move(other.added);
        madeFolders = std::move(other.madeFolders);
        changedFolders = std::move(other.changedFolders);
        syncError = std::move(other.syncError);
    }
    return *this;
}

void WrittenFiles::removeAdded()
{
    for (const QString &path : qAsConst(added))
        ::unlink(QFile::encodeName(path).constData());
    added.clear();
    // A folder that holds anything stays: another message's, or one being
    // written into.
    for (const QString &path : qAsConst(madeFolders))
        ::rmdir(QFile::encodeName(path).constData());
    madeFolders.clear();
}

WrittenFiles AttachmentWriter::written() const
{
    WrittenFiles result;
    result.folder = folder;
    // syncfs() reports the write-back errors seen since its file was
    // opened: this folder was opened before the first write.
    result.folderFd = folderFd >= 0 ? ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0) : -1;
    result.device = folderDevice;
    result.wrote = wrote;
    result.eachFile = eachFile;
    result.added = added;
    result.madeFolders = madeFolders;
    result.changedFolders = changedFolders;
    result.syncError = syncError;
    return result;
}

AttachmentWriter::AttachmentWriter(const QString &folder)
    : folder(folder)
    , eachFile(FileSync::syncEachFile())
{
}

AttachmentWriter::~AttachmentWriter()
{
    if (folderFd >= 0)
        ::close(folderFd);
    // Made for parts that could not be saved (an attachment that would not
    // decode): an empty folder would only stand for files that are not. The
    // folders above may serve a message being written meanwhile; the
    // store's clean-up removes them once nothing is written.
    if (made && !wrote && names.isEmpty())
        ::rmdir(QFile::encodeName(folder).constData());
}

bool AttachmentWriter::save(const QString &name, const MailMessage &mail, const MailPart &part, QString *error,
                            bool *fileFault)
{
    return saveWith(
        name, [&mail, &part](QIODevice *out) { return mail.writePartContent(part, out); }, error, fileFault);
}

bool AttachmentWriter::save(const QString &name, const QByteArray &content, QString *error, bool *fileFault)
{
    return saveWith(
        name, [&content](QIODevice *out) { return out->write(content) == content.size(); }, error, fileFault);
}

bool AttachmentWriter::recorded(const QString &path, int fd, QString *error)
{
    if (!record)
        return true;
    QString why;
    if (record(path, fd, &why))
        return true;
    *error = QStringLiteral("the record of new files could not be written: %1").arg(why);
    return false;
}

bool AttachmentWriter::openFolder(QString *error)
{
    if (folderFd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(folder);
    // A new message's folder is new: made in one step, nothing to list.
    if (!QFileInfo(folder).isDir() && !recorded(folder, -1, error))
        return false;
    made = ::mkdir(path.constData(), 0700) == 0;
    if (made) {
        madeFolders << folder;
        changedFolders << QFileInfo(folder).absolutePath();
    } else if (errno == ENOENT) {
        // The folders above are missing too: each one made changes the
        // folder it is made in.
        QStringList missing{folder};
        QString existing = QFileInfo(folder).absolutePath();
        while (!QFileInfo(existing).isDir() && existing != QFileInfo(existing).absolutePath()) {
            missing << existing;
            existing = QFileInfo(existing).absolutePath();
        }
        for (int i = 1; i < missing.size(); ++i) {
            if (!recorded(missing.at(i), -1, error))
                return false;
        }
        QString folderError;
        if (!ArchivePaths::makePrivateFolder(folder, &folderError)) {
            *error = folderError;
            return false;
        }
        made = true;
        madeFolders = missing;
        for (QString at = QFileInfo(folder).absolutePath();; at = QFileInfo(at).absolutePath()) {
            changedFolders << at;
            if (at == existing || at == QFileInfo(at).absolutePath())
                break;
        }
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot create folder %1: %2").arg(folder, systemError(errno));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *error = QStringLiteral("%1: %2").arg(folder, systemError(errno));
        ::close(fd);
        return false;
    }
    folderFd = fd;
    folderDevice = quint64(st.st_dev);
    if (made)
        return true;
    // The folder was there: one listing serves every name of the message.
    const int listFd = ::dup(fd);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        *error = QStringLiteral("%1: %2").arg(folder, systemError(errno));
        return false;
    }
    ::rewinddir(dir);
    while (struct dirent *entry = ::readdir(dir)) {
        if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
            names.insert(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    return true;
}

// Whether candidate holds these bytes; *synced, where files are synced one
// by one, whether it is durable now (a store that never synced it may have
// left it).
bool AttachmentWriter::sameContent(int tempFd, qint64 size, const QString &candidate, bool *synced)
{
    Fd existing(::openat(folderFd, QFile::encodeName(candidate).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st;
    if (existing.get() < 0 || ::fstat(existing.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size)
        return false;
    if (!equalFiles(tempFd, existing.get(), size))
        return false;
    *synced = !eachFile || FileSync::distrustFoundFiles() || FileSync::syncFile(existing.get()) == 0;
    return true;
}

void AttachmentWriter::syncFailed()
{
    if (syncError.isEmpty())
        syncError = QStringLiteral("syncing the attachment files failed: %1").arg(systemError(errno));
}

// Never over a file of that name, which belongs to another message; only
// with replace, over a file of the same bytes.
bool AttachmentWriter::install(int tempFd, const QString &tempName, const QString &candidate, bool replace,
                               QString *error)
{
    const QByteArray target = QFile::encodeName(candidate);
    if (replace) {
        // In one step: the name never stands without its bytes.
        QByteArray from = QFile::encodeName(tempName);
        if (tempName.isEmpty()) {
            const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(tempFd);
            for (int attempt = 0; attempt < 100; ++attempt) {
                from = ".quorvane-" + QByteArray::number(qint64(::getpid())) + "-" + QByteArray::number(attempt) +
                       ".again";
                if (!recorded(folder + QLatin1Char('/') + QFile::decodeName(from), tempFd, error))
                    return false;
                if (::linkat(AT_FDCWD, procPath.constData(), folderFd, from.constData(), AT_SYMLINK_FOLLOW) == 0)
                    break;
                from.clear();
                if (errno != EEXIST)
                    break;
            }
        }
        if (!from.isEmpty()) {
            if (::renameat(folderFd, from.constData(), folderFd, target.constData()) == 0)
                return true;
            const int cause = errno;
            if (tempName.isEmpty())
                ::unlinkat(folderFd, from.constData(), 0);
            errno = cause;
        }
    } else if (!recorded(folder + QLatin1Char('/') + candidate, tempFd, error)) {
        return false;
    } else if (!tempName.isEmpty()) {
        // A named temporary file (no O_TMPFILE here): renamed into place.
        if (::faccessat(folderFd, target.constData(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
            errno = EEXIST;
        else if (::renameat(folderFd, QFile::encodeName(tempName).constData(), folderFd, target.constData()) == 0)
            return true;
    } else {
        // An unnamed file gets its name by a link, which never replaces.
        const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(tempFd);
        if (::linkat(AT_FDCWD, procPath.constData(), folderFd, target.constData(), AT_SYMLINK_FOLLOW) == 0)
            return true;
    }
    *error = QStringLiteral("%1/%2: %3").arg(folder, candidate, systemError(errno));
    return false;
}

bool AttachmentWriter::saveWith(const QString &name, const Producer &produce, QString *error, bool *fileFault)
{
    // Whatever fails below is the file system's, unless said otherwise.
    bool faultless = false;
    if (!fileFault)
        fileFault = &faultless;
    *fileFault = true;
    QString failure;
    if (!openFolder(&failure)) {
        if (error)
            *error = failure;
        return false;
    }
    // Unnamed until complete: a crash leaves nothing behind. Where the file
    // system has no unnamed files, a hidden temporary name stands in.
    QString tempName;
    int fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            tempName = QStringLiteral(".quorvane-%1-%2.part").arg(qint64(::getpid())).arg(attempt);
            fd = ::openat(folderFd, QFile::encodeName(tempName).constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        // Named after the fact: a crash right here leaves a hidden file.
        if (fd >= 0 && !recorded(folder + QLatin1Char('/') + tempName, fd, &failure)) {
            ::unlinkat(folderFd, QFile::encodeName(tempName).constData(), 0);
            ::close(fd);
            if (error)
                *error = failure;
            return false;
        }
    }
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("%1/%2: %3").arg(folder, name, systemError(errno));
        return false;
    }
    Fd temp(fd);
    auto dropTemp = [&] {
        if (!tempName.isEmpty())
            ::unlinkat(folderFd, QFile::encodeName(tempName).constData(), 0);
    };

    FdDevice out(fd);
    if (!produce(&out) || out.failure != 0) {
        *fileFault = out.failure != 0;
        if (error)
            *error = QStringLiteral("%1/%2: %3").arg(folder, name, systemError(out.failure ? out.failure : EBADMSG));
        dropTemp();
        return false;
    }
    auto notSynced = [&] {
        syncFailed();
        if (error)
            *error = QStringLiteral("%1/%2: %3").arg(folder, name, syncError);
        dropTemp();
        return false;
    };
    if (eachFile && FileSync::syncFile(fd) != 0)
        return notSynced();

    // The first name that is free or holds these very bytes.
    QString candidate = name;
    for (qint64 n = 1; names.contains(candidate); ++n) {
        bool synced = false;
        if (sameContent(fd, out.written, candidate, &synced)) {
            if (!synced)
                return notSynced();
            if (!FileSync::distrustFoundFiles()) {
                // Stored before: the file stays as it is, but the store
                // that wrote it may never have synced it.
                dropTemp();
                wrote = true;
                return true;
            }
            // A sync failed since: the file found may lack on disk what
            // memory still shows. These bytes, durable first, take its place.
            if (!eachFile && FileSync::syncFile(fd) != 0)
                return notSynced();
            if (!install(fd, tempName, candidate, true, &failure)) {
                if (error)
                    *error = failure;
                dropTemp();
                return false;
            }
            wrote = true;
            return true;
        }
        // Every name taken by other bytes: the part is not saved, the
        // files in the way belong to other messages.
        if (n > 100) {
            *fileFault = false;
            if (error)
                *error = QStringLiteral("%1/%2: %3").arg(folder, name, systemError(EEXIST));
            dropTemp();
            return false;
        }
        candidate = ArchivePaths::numberedName(name, n);
    }
    if (!install(fd, tempName, candidate, false, &failure)) {
        if (error)
            *error = failure;
        dropTemp();
        return false;
    }
    names.insert(candidate);
    wrote = true;
    added << folder + QLatin1Char('/') + candidate;
    return true;
}
