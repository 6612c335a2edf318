/*
 * Takes an exclusive, non-blocking flock on a "-lock" file beside a database and keeps its
 * descriptor open for as long as the object lives. If the name was replaced while the lock was
 * being taken, it locks again on the file the name holds now. The static helpers give the lock
 * file's name and the translated texts used when another open holds the lock.
 */
#include "storelock.h"

#include "displaytext.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

StoreLock::StoreLock(const QString &databaseFile)
    : path(fileFor(databaseFile))
{
    // Encoded once with the platform's file name encoding, then used by both open and stat.
    const QByteArray name = QFile::encodeName(path);
    // An account's removal unlinks the file while it holds it: a lock taken
    // on a name that was unlinked meanwhile guards nothing, so it is taken
    // again on the file the name holds now.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // O_CREAT makes the file on first use with owner-only rights. O_NOFOLLOW refuses a symlink
        // at that name. O_CLOEXEC keeps an exec'd program from inheriting the descriptor and, with
        // it, the lock.
        const int file = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (file < 0) {
            why = qt_error_string(errno);
            return;
        }
        // With LOCK_NB a held lock fails at once instead of waiting; only a call cut short by a
        // signal is tried again.
        int locked;
        do
            locked = ::flock(file, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            // errno is saved before close(), which may overwrite it.
            const int cause = errno;
            ::close(file);
            // Only EWOULDBLOCK counts as another open holding the lock; any other failure leaves
            // busy false and sets only why.
            busy = cause == EWOULDBLOCK;
            why = qt_error_string(cause);
            return;
        }
        struct stat opened;
        struct stat named;
        // Same device and inode means the name still points at the locked file. A failed stat
        // means the name was unlinked meanwhile, so the file is closed and the loop tries again.
        if (::fstat(file, &opened) == 0 && ::stat(name.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino) {
            fd = file;
            return;
        }
        ::close(file);
    }
    // Reached after 100 attempts that each found the name pointing elsewhere; fd stays -1, so
    // held() is false.
    why = QStringLiteral("the file was replaced again and again");
}

StoreLock::~StoreLock()
{
    if (fd >= 0)
        ::close(fd);
}

QString StoreLock::fileFor(const QString &databaseFile)
{
    // For example, "acct.db" gives "acct.db-lock".
    return databaseFile + QStringLiteral("-lock");
}

QString StoreLock::heldElsewhereCause()
{
    return QCoreApplication::translate("StoreLock", "another copy of Quorvane is archiving the account");
}

QString StoreLock::heldElsewhereText(const QString &acct)
{
    return QCoreApplication::translate("StoreLock",
                                       "Email: account %1: another copy of Quorvane is archiving it now; this run "
                                       "stores nothing")
        .arg(DisplayText::printable(acct));
}
