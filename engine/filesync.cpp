#include "filesync.h"

#include "attachmentwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {
std::atomic<int> syncFailure{0};
std::atomic<bool> forcedEachFile{false};
std::atomic<bool> anyFailed{false};
std::atomic<int> fileCount{0};
std::atomic<int> folderCount{0};
std::atomic<int> fileSystemCount{0};

// The test hook's error, once; else the call's own result.
int injected()
{
    const int failure = syncFailure.exchange(0);
    if (failure != 0)
        errno = failure;
    return failure;
}

bool kernelReportsErrors()
{
    static const bool reports = [] {
        struct utsname name;
        return ::uname(&name) == 0 && FileSync::syncfsReportsErrors(QByteArray(name.release));
    }();
    return reports;
}
}

void FileSync::failNextSync(int error)
{
    syncFailure = error;
}

void FileSync::setSyncEachFile(bool on)
{
    forcedEachFile = on;
}

void FileSync::resetForTests()
{
    syncFailure = 0;
    forcedEachFile = false;
    anyFailed = false;
}

FileSync::Counts FileSync::counts()
{
    Counts result;
    result.files = fileCount;
    result.folders = folderCount;
    result.fileSystems = fileSystemCount;
    return result;
}

bool FileSync::syncfsReportsErrors(const QByteArray &release)
{
    // "5.10.0-28-amd64", "6.1.0": the first two numbers.
    int numbers[2] = {0, 0};
    int at = 0;
    for (int part = 0; part < 2; ++part) {
        const int start = at;
        while (at < release.size() && release.at(at) >= '0' && release.at(at) <= '9' && at - start < 6)
            numbers[part] = numbers[part] * 10 + (release.at(at++) - '0');
        if (at == start)
            return false;
        if (part == 0) {
            if (at >= release.size() || release.at(at) != '.')
                return false;
            ++at;
        }
    }
    return numbers[0] > 5 || (numbers[0] == 5 && numbers[1] >= 8);
}

bool FileSync::syncEachFile()
{
    return forcedEachFile || !kernelReportsErrors();
}

bool FileSync::distrustFoundFiles()
{
    return anyFailed;
}

void FileSync::failed()
{
    anyFailed = true;
}

int FileSync::syncFile(int fd)
{
    ++fileCount;
    if (injected() != 0 || ::fdatasync(fd) != 0) {
        failed();
        return -1;
    }
    return 0;
}

int FileSync::syncFolder(int fd)
{
    ++folderCount;
    if (injected() != 0 || ::fsync(fd) != 0) {
        failed();
        return -1;
    }
    return 0;
}

FileSync::~FileSync()
{
    for (const auto &entry : qAsConst(fds))
        ::close(entry.second);
    for (const auto &entry : qAsConst(folders)) {
        if (entry.second >= 0)
            ::close(entry.second);
    }
}

void FileSync::watch(const QString &dir)
{
    if (watched.contains(dir))
        return;
    watched.insert(dir);
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        return; // the writers' folders stand in
    }
    for (const auto &entry : qAsConst(fds)) {
        if (entry.first == quint64(st.st_dev)) {
            ::close(fd);
            return;
        }
    }
    fds.append(qMakePair(quint64(st.st_dev), fd));
}

void FileSync::add(WrittenFiles &&written)
{
    if (failure.isEmpty())
        failure = written.syncError;
    added += written.added;
    madeFolders += written.madeFolders;
    const quint64 device = written.device;
    if (device == 0 || !written.wrote)
        return;
    if (written.eachFile) {
        // The files are synced; the entries naming them, and the entries of
        // folders made for them, are not yet.
        auto remember = [this](const QString &path, int fd) {
            for (const auto &entry : qAsConst(folders)) {
                if (entry.first == path)
                    return false;
            }
            folders.append(qMakePair(path, fd));
            return true;
        };
        if (remember(written.folder, written.folderFd))
            written.folderFd = -1;
        for (const QString &path : qAsConst(written.changedFolders))
            remember(path, -1);
        // The folders on the way may have been made by a writer whose
        // message is stored in a later chunk (several write at once): their
        // entries are synced with this one, up to the folder watched.
        for (const QString &dir : qAsConst(watched)) {
            const QString root = QDir::cleanPath(dir);
            if (!written.folder.startsWith(root + QLatin1Char('/')))
                continue;
            for (QString at = QFileInfo(written.folder).absolutePath(); at.startsWith(root);
                 at = QFileInfo(at).absolutePath()) {
                remember(at, -1);
                if (at == root)
                    break;
            }
        }
        return;
    }
    waiting.insert(device);
    for (const auto &entry : qAsConst(fds)) {
        if (entry.first == device)
            return;
    }
    // Kept for the whole pass: opened before the writer's first write
    // (a file system the archive folder is not on).
    if (written.folderFd >= 0) {
        fds.append(qMakePair(device, written.folderFd));
        written.folderFd = -1;
    }
}

bool FileSync::sync(QString *error)
{
    bool ok = failure.isEmpty();
    if (!ok)
        *error = failure;
    auto syncFailed = [&] {
        ok = false;
        *error = QStringLiteral("syncing the attachment files failed: %1").arg(qt_error_string(errno));
    };
    for (const quint64 device : qAsConst(waiting)) {
        int fd = -1;
        for (const auto &entry : qAsConst(fds)) {
            if (entry.first == device)
                fd = entry.second;
        }
        if (fd < 0) {
            ok = false;
            *error = QStringLiteral("no folder to sync on device %1").arg(device);
            continue;
        }
        ++fileSystemCount;
        if (injected() != 0 || ::syncfs(fd) != 0) {
            failed();
            syncFailed();
        }
    }
    for (const auto &entry : qAsConst(folders)) {
        int fd = entry.second;
        if (fd < 0)
            fd = ::open(QFile::encodeName(entry.first).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || syncFolder(fd) != 0)
            syncFailed();
        if (fd >= 0)
            ::close(fd);
    }
    folders.clear();
    failure.clear();
    // After a failed sync the files read back fine from memory while the
    // disk may lack them, and no later sync reports it again: removed, they
    // are written anew when their messages are stored again.
    if (!ok) {
        for (const QString &path : qAsConst(added))
            ::unlink(QFile::encodeName(path).constData());
        std::sort(madeFolders.begin(), madeFolders.end(),
                  [](const QString &a, const QString &b) { return a.size() > b.size(); });
        for (const QString &path : qAsConst(madeFolders))
            ::rmdir(QFile::encodeName(path).constData());
    }
    added.clear();
    madeFolders.clear();
    if (ok)
        waiting.clear();
    return ok;
}
