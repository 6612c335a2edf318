/*
 * Keeps an append-only record beside the account's database of the folders and files the store
 * makes before their rows exist, and later removes those that no row owns. willMakeFolder,
 * willName and committed each add one line through append: "D" for a folder, "F" for a file with
 * its device and inode, and "S" for a committed message range. append opens the record on first
 * use, under the mutex. clean reads the whole record and drops every line of a committed message.
 * It keeps any file whose folder belongs to a stored row, unlinks the rest, removes the folders
 * that became empty, and finally removes the record itself.
 */
#include "pendingfiles.h"

#include "archivepaths.h"
#include "displaytext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Percent-encodes the UTF-8 text, so spaces and newlines in a path become escapes and the path
// stays one space-free field of a line; text() reverses it.
QByteArray field(const QString &text)
{
    return text.toUtf8().toPercentEncoding();
}

QString text(const QByteArray &field)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

// One "F" line of a message that is not committed: the absolute path, and the device and inode the
// file had when it was recorded.
struct Named
{
    qint64 message;
    QString path;
    quint64 device;
    quint64 inode;
};

}

// base is the database's folder, cleaned; every path in a line is stored relative to it and
// resolved against it again in place().
PendingFiles::PendingFiles(const QString &databaseFile, const QString &acct)
    : file(fileFor(databaseFile))
    , base(QDir::cleanPath(QFileInfo(databaseFile).absolutePath()))
    , acct(acct)
    , root(ArchivePaths::accountFolder(base, acct))
{
}

QString PendingFiles::fileFor(const QString &databaseFile)
{
    // For example, mail.db gives mail.db-pending.
    return databaseFile + QStringLiteral("-pending");
}

PendingFiles::~PendingFiles()
{
    if (fd >= 0)
        ::close(fd);
}

// Opens the record at most once and keeps fd for later calls. O_APPEND puts every write at the
// end, and O_NOFOLLOW refuses a symbolic link at the record's name. Without create, a missing
// record fails with ENOENT.
bool PendingFiles::openRecord(bool create, QString *error)
{
    if (fd >= 0)
        return true;
    fd = ::open(QFile::encodeName(file).constData(),
                O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd >= 0)
        return true;
    // errno is saved before the message is built and restored after, because clean() reads it to
    // tell a missing record from a real failure.
    const int cause = errno;
    *error = QStringLiteral("%1: %2").arg(file, qt_error_string(cause));
    errno = cause;
    return false;
}

QByteArray PendingFiles::relative(const QString &path) const
{
    // For example, base/a b/x is stored as a%20b/x.
    return field(QDir(base).relativeFilePath(path));
}

bool PendingFiles::append(const QByteArray &line, QString *error)
{
    QMutexLocker locker(&lock);
    if (!openRecord(true, error))
        return false;
    // One write per line: a process that dies leaves whole lines.
    const QByteArray whole = line + '\n';
    for (;;) {
        const ssize_t n = ::write(fd, whole.constData(), size_t(whole.size()));
        if (n == whole.size())
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        // A short write that sets no errno is reported as a full disk.
        const int cause = n < 0 ? errno : ENOSPC;
        // A part of a line is no line: cut it off again.
        if (n > 0) {
            // Because the bytes went to the end, truncating to the current size minus n removes
            // exactly the partial line.
            struct stat st;
            if (::fstat(fd, &st) == 0)
                ::ftruncate(fd, st.st_size - n);
        }
        *error = QStringLiteral("%1: %2").arg(file, qt_error_string(cause));
        return false;
    }
}

bool PendingFiles::willMakeFolder(qint64 message, const QString &path, QString *error)
{
    return append("D " + QByteArray::number(message) + ' ' + relative(path), error);
}

// The inode is taken from the open file before it has a name, so clean() can later check that the
// name still points to this same file.
bool PendingFiles::willName(qint64 message, const QString &path, int file, QString *error)
{
    struct stat st;
    if (::fstat(file, &st) != 0) {
        *error = QStringLiteral("%1: %2").arg(path, qt_error_string(errno));
        return false;
    }
    return append("F " + QByteArray::number(message) + ' ' + QByteArray::number(quint64(st.st_dev)) + ' ' +
                      QByteArray::number(quint64(st.st_ino)) + ' ' + relative(path),
                  error);
}

bool PendingFiles::committed(qint64 first, qint64 last, QString *error)
{
    // The range is inclusive: "S 3 5" covers messages 3, 4 and 5.
    return append("S " + QByteArray::number(first) + ' ' + QByteArray::number(last), error);
}

// Checks the cleaned path as text first, then by its real path. A folder is judged by its own real
// path, a file by the real path of the folder it is in.
PendingFiles::Place PendingFiles::place(const QString &named, bool folder, const QString &realRoot, QString *path) const
{
    *path = QDir::cleanPath(QDir(base).absoluteFilePath(named));
    // The attachments folder above the account's, made on the way when it
    // was missing.
    if (folder && *path == QFileInfo(root).path())
        return Place::Inside;
    // Needs the root followed by a slash, so a sibling such as root + "x/..." counts as outside; a
    // folder may also be root itself.
    if (!path->startsWith(root + QLatin1Char('/')) && !(folder && *path == root))
        return Place::Outside;
    // A link inside the folder may lead out of it.
    const QString real = QFileInfo(folder ? *path : QFileInfo(*path).absolutePath()).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so a missing folder, or a missing
    // root, makes the path Gone.
    if (realRoot.isEmpty() || real.isEmpty())
        return Place::Gone;
    if (real != realRoot && !real.startsWith(realRoot + QLatin1Char('/')))
        return Place::Outside;
    return Place::Inside;
}

// Builds the prefix root/<folder path>/ for each distinct mailbox in data. Keys are queried only
// when some folder in among lies directly under that prefix; each key's folder, prefix plus its
// segment, is added to found when among holds it.
bool PendingFiles::rowFolders(const QSqlDatabase &db, const QSet<QString> &among, QSet<QString> *found,
                              QString *error) const
{
    // A mailbox's folder is found by its name; its keys are read only where
    // one of the folders asked for lies in it.
    QSqlQuery folders(db);
    folders.setForwardOnly(true);
    if (!folders.exec(QStringLiteral("SELECT DISTINCT folder FROM data"))) {
        *error = folders.lastError().text();
        return false;
    }
    QSqlQuery keys(db);
    keys.setForwardOnly(true);
    if (!keys.prepare(QStringLiteral("SELECT DISTINCT key FROM data WHERE folder = ?"))) {
        *error = keys.lastError().text();
        return false;
    }
    while (folders.next()) {
        const QString mailbox = folders.value(0).toString();
        const QString prefix = root + QLatin1Char('/') + ArchivePaths::folderPath(mailbox) + QLatin1Char('/');
        const bool wanted = std::any_of(among.cbegin(), among.cend(), [&prefix](const QString &folder) {
            // Only a direct child counts: there must be no further slash after the prefix.
            return folder.startsWith(prefix) && folder.indexOf(QLatin1Char('/'), prefix.size()) < 0;
        });
        if (!wanted)
            continue;
        keys.addBindValue(mailbox);
        if (!keys.exec()) {
            *error = keys.lastError().text();
            return false;
        }
        while (keys.next()) {
            const QString folder = prefix + ArchivePaths::pathSegment(keys.value(0).toString());
            if (among.contains(folder))
                found->insert(folder);
        }
        if (keys.lastError().isValid()) {
            *error = keys.lastError().text();
            return false;
        }
        // Releases the keys result before the same prepared query runs for the next mailbox.
        keys.finish();
    }
    if (folders.lastError().isValid()) {
        *error = folders.lastError().text();
        return false;
    }
    return true;
}

// The mutex is held throughout, so no line is appended while the record is read and then removed.
bool PendingFiles::clean(const QSqlDatabase &db, QString *error, const Log &log)
{
    QMutexLocker locker(&lock);
    if (!openRecord(false, error))
        return errno == ENOENT; // nothing recorded
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *error = QStringLiteral("%1: %2").arg(file, qt_error_string(errno));
        return false;
    }
    // Reads at most 1 << 30 bytes from offset 0 with pread. A read that returns zero bytes before
    // that size is reached is treated as an I/O error.
    QByteArray record(int(qMin<qint64>(st.st_size, 1 << 30)), Qt::Uninitialized);
    qint64 have = 0;
    while (have < record.size()) {
        const ssize_t n = ::pread(fd, record.data() + have, size_t(record.size() - have), off_t(have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = QStringLiteral("%1: %2").arg(file, qt_error_string(n < 0 ? errno : EIO));
            return false;
        }
        have += n;
    }

    const QString account = DisplayText::printable(acct);
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    // The path of a line, when it lies in the account's folder; a path
    // outside is named in a warning, one that is gone needs nothing.
    auto inside = [&](const QByteArray &field, bool folder, QString *path) {
        const Place where = place(text(field), folder, realRoot, path);
        if (where == Place::Outside)
            log(QtWarningMsg, QStringLiteral("Email: account %1: the record of new files names %2, outside the "
                                             "account's attachment folder; it is not removed")
                                  .arg(account, DisplayText::printable(text(field))));
        return where == Place::Inside;
    };
    // The last line may be cut short by a crash: only whole lines count.
    QList<QList<QByteArray>> lines;
    // Keeps everything up to and including the last newline; with no newline, lastIndexOf gives -1
    // and nothing is kept. The empty piece after the final newline fails the size check and is
    // dropped.
    for (const QByteArray &line : record.left(record.lastIndexOf('\n') + 1).split('\n')) {
        QList<QByteArray> f = line.split(' ');
        // A line counts only if it has a one-letter kind, a numeric message and at least one more
        // field.
        bool ok = f.size() >= 3 && f.at(0).size() == 1;
        if (ok)
            f.at(1).toLongLong(&ok);
        if (ok)
            lines << f;
    }
    auto messageOf = [](const QList<QByteArray> &f) { return f.at(1).toLongLong(); };
    // The files and folders of a committed message are its row's: their
    // lines need no look at the disk.
    using Range = std::pair<qint64, qint64>; // first and last message
    std::vector<Range> ranges;
    for (const QList<QByteArray> &f : qAsConst(lines)) {
        if (f.at(0) == "S")
            ranges.emplace_back(messageOf(f), f.at(2).toLongLong());
    }
    // Sorted ranges are merged whenever one starts at or before the previous end. For example, S 1
    // 3, S 2 5 and S 7 8 give [1,5] and [7,8].
    std::sort(ranges.begin(), ranges.end());
    std::vector<Range> committed; // sorted, none overlapping
    for (const Range &range : ranges) {
        if (!committed.empty() && range.first <= committed.back().second)
            committed.back().second = qMax(committed.back().second, range.second);
        else
            committed.push_back(range);
    }
    auto isCommitted = [&committed](qint64 message) {
        // upper_bound finds the first range that starts after message; message is committed when
        // the range before that one reaches it. With [1,5] and [7,8], message 6 finds [7,8]; the
        // range before ends at 5, so 6 is not committed.
        const auto after = std::upper_bound(committed.cbegin(), committed.cend(), message,
                                            [](qint64 m, const Range &range) { return m < range.first; });
        return after != committed.cbegin() && message <= std::prev(after)->second;
    };
    QList<Named> unowned;
    QSet<QString> parents;
    QStringList folders;
    // For uncommitted messages only: D lines collect folders to try removing, and F lines with
    // five fields collect files along with their parent folders.
    for (const QList<QByteArray> &f : qAsConst(lines)) {
        const qint64 message = messageOf(f);
        if (isCommitted(message))
            continue;
        QString path;
        if (f.at(0) == "D") {
            if (inside(f.at(2), true, &path))
                folders << path;
        } else if (f.at(0) == "F" && f.size() == 5 && inside(f.at(4), false, &path)) {
            unowned << Named{message, path, f.at(2).toULongLong(), f.at(3).toULongLong()};
            parents << QFileInfo(path).absolutePath();
        }
    }
    // A stored row shows every file in its folder as its own, whichever
    // message wrote it (messages that share a key share a folder): such a
    // file stays. So do the files of a message whose COMMIT was done but not
    // yet marked when the process died: its row is there.
    QSet<QString> stored;
    // The database is read only when there are files to judge.
    if (!unowned.isEmpty() && !rowFolders(db, parents, &stored, error))
        return false;
    for (const Named &entry : qAsConst(unowned)) {
        const QString shown = DisplayText::printable(entry.path);
        if (stored.contains(QFileInfo(entry.path).absolutePath())) {
            log(QtDebugMsg,
                QStringLiteral("Email: account %1: kept %2, in the folder of a stored message").arg(account, shown));
            continue;
        }
        const QByteArray path = QFile::encodeName(entry.path);
        struct stat at;
        // lstat does not follow a symbolic link at the name. Only a regular file with the recorded
        // device and inode is unlinked; anything else is passed over silently.
        if (::lstat(path.constData(), &at) != 0 || !S_ISREG(at.st_mode) || quint64(at.st_dev) != entry.device ||
            quint64(at.st_ino) != entry.inode)
            continue;
        if (::unlink(path.constData()) == 0)
            log(QtDebugMsg, QStringLiteral("Email: account %1: removed %2, written for a message that was not stored")
                                .arg(account, shown));
        else
            log(QtDebugMsg,
                QStringLiteral("Email: account %1: %2 not removed: %3").arg(account, shown, qt_error_string(errno)));
    }
    // Deepest first; a folder that holds anything stays.
    std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    // Sorting by length puts a child before its parent, so a parent emptied by its child's removal
    // goes in the same pass; rmdir fails on any folder still holding something.
    for (const QString &folder : qAsConst(folders)) {
        if (::rmdir(QFile::encodeName(folder).constData()) == 0)
            log(QtDebugMsg, QStringLiteral("Email: account %1: removed the empty folder %2")
                                .arg(account, DisplayText::printable(folder)));
    }

    // Gone until something is recorded again.
    if (::unlink(QFile::encodeName(file).constData()) != 0 && ::ftruncate(fd, 0) != 0) {
        *error = QStringLiteral("%1: %2").arg(file, qt_error_string(errno));
        return false;
    }
    ::close(fd);
    // With fd reset, the next append opens the record again, and O_CREAT makes a new one.
    fd = -1;
    return true;
}
