#include "filesync.h"

#include "attachmentwriter.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
std::atomic<int> syncFailure{0};
}

void FileSync::failNextSync(int error)
{
    syncFailure = error;
}

FileSync::~FileSync()
{
    for (const auto &entry : qAsConst(fds))
        ::close(entry.second);
}

void FileSync::add(const AttachmentWriter &writer)
{
    const quint64 device = writer.folderDevice;
    if (device == 0)
        return;
    waiting.insert(device);
    added += writer.added;
    for (const auto &entry : qAsConst(fds)) {
        if (entry.first == device)
            return;
    }
    // Kept for the whole pass. syncfs() reports the write-back errors seen
    // since its file was opened: the writer's folder was opened before its
    // first write, a folder opened now could miss an error of that write.
    const int fd = ::fcntl(writer.folderFd, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0)
        fds.append(qMakePair(device, fd));
}

bool FileSync::sync(QString *error)
{
    bool ok = true;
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
        const int failure = syncFailure.exchange(0);
        if (failure != 0)
            errno = failure;
        if (failure != 0 || ::syncfs(fd) != 0) {
            ok = false;
            *error = QStringLiteral("syncing the attachment files failed: %1").arg(qt_error_string(errno));
        }
    }
    // After a failed sync the files read back fine from memory while the
    // disk may lack them, and no later sync reports it again: removed, they
    // are written anew when their messages are stored again.
    if (!ok) {
        for (const QString &path : qAsConst(added))
            ::unlink(QFile::encodeName(path).constData());
    }
    added.clear();
    if (ok)
        waiting.clear();
    return ok;
}
