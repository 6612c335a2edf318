#include "pendingfiles.h"

#include "messagestore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray digest(const QByteArray &storedText)
{
    return QCryptographicHash::hash(storedText, QCryptographicHash::Md5).toHex();
}

QByteArray field(const QString &text)
{
    return text.toUtf8().toPercentEncoding();
}

QString text(const QByteArray &field)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

struct Named
{
    qint64 message;
    QString path;
    quint64 device;
    quint64 inode;
};

struct Prepared
{
    QString folder, key;
    QByteArray digest;
};

}

PendingFiles::PendingFiles(const QString &databaseFile)
    : file(databaseFile + QStringLiteral("-pending"))
    , base(QFileInfo(databaseFile).absolutePath())
{
}

PendingFiles::~PendingFiles()
{
    if (fd >= 0)
        ::close(fd);
}

bool PendingFiles::openRecord(bool create, QString *error)
{
    if (fd >= 0)
        return true;
    fd = ::open(QFile::encodeName(file).constData(),
                O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd >= 0)
        return true;
    const int cause = errno;
    *error = QStringLiteral("%1: %2").arg(file, qt_error_string(cause));
    errno = cause;
    return false;
}

QByteArray PendingFiles::relative(const QString &path) const
{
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
        const int cause = n < 0 ? errno : ENOSPC;
        // A part of a line is no line: cut it off again.
        if (n > 0) {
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

bool PendingFiles::prepared(qint64 message, const QString &folder, const QString &key, const QByteArray &storedText,
                            QString *error)
{
    return append(
        "M " + QByteArray::number(message) + ' ' + field(folder) + ' ' + field(key) + ' ' + digest(storedText), error);
}

bool PendingFiles::committed(qint64 first, qint64 last, QString *error)
{
    return append("S " + QByteArray::number(first) + ' ' + QByteArray::number(last), error);
}

bool PendingFiles::clean(const QSqlDatabase &db, QString *error)
{
    QMutexLocker locker(&lock);
    if (!openRecord(false, error))
        return errno == ENOENT; // nothing recorded
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *error = QStringLiteral("%1: %2").arg(file, qt_error_string(errno));
        return false;
    }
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

    QList<Named> named;
    QStringList folders;
    QHash<qint64, Prepared> prepared;
    QList<QPair<qint64, qint64>> committed;
    // The last line may be cut short by a crash: only whole lines count.
    const QList<QByteArray> lines = record.left(record.lastIndexOf('\n') + 1).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.split(' ');
        bool ok = f.size() >= 3;
        const qint64 message = ok ? f.at(1).toLongLong(&ok) : 0;
        if (!ok)
            continue;
        const char kind = f.at(0).size() == 1 ? f.at(0).at(0) : '\0';
        if (kind == 'D') {
            folders << QDir(base).absoluteFilePath(text(f.at(2)));
        } else if (kind == 'F' && f.size() == 5) {
            named << Named{message, QDir(base).absoluteFilePath(text(f.at(4))), f.at(2).toULongLong(),
                           f.at(3).toULongLong()};
        } else if (kind == 'M' && f.size() == 5) {
            prepared.insert(message, Prepared{text(f.at(2)), text(f.at(3)), f.at(4)});
        } else if (kind == 'S') {
            committed << qMakePair(message, f.at(2).toLongLong());
        }
    }
    auto isCommitted = [&committed](qint64 message) {
        return std::any_of(committed.cbegin(), committed.cend(), [message](const QPair<qint64, qint64> &range) {
            return message >= range.first && message <= range.second;
        });
    };

    // A message owns its files when its row is there: the same folder, key
    // and stored text (an identical row refused by the UNIQUE rule is the
    // same row).
    QHash<qint64, bool> owned;
    QSqlQuery rows(db);
    if (!rows.prepare(QStringLiteral("SELECT msg FROM data WHERE folder = ? AND key = ?"))) {
        *error = rows.lastError().text();
        return false;
    }
    for (const Named &entry : qAsConst(named)) {
        if (owned.contains(entry.message))
            continue;
        bool mine = isCommitted(entry.message);
        const auto it = prepared.constFind(entry.message);
        if (!mine && it != prepared.constEnd()) {
            rows.addBindValue(it->folder);
            rows.addBindValue(it->key);
            if (!rows.exec()) {
                *error = rows.lastError().text();
                return false;
            }
            while (!mine && rows.next())
                mine = digest(MessageStore::messageBytes(rows.value(0))) == it->digest;
            rows.finish();
        }
        owned.insert(entry.message, mine);
    }
    for (const Named &entry : qAsConst(named)) {
        if (owned.value(entry.message))
            continue;
        const QByteArray path = QFile::encodeName(entry.path);
        struct stat at;
        if (::lstat(path.constData(), &at) == 0 && S_ISREG(at.st_mode) && quint64(at.st_dev) == entry.device &&
            quint64(at.st_ino) == entry.inode)
            ::unlink(path.constData());
    }
    // Deepest first; a folder that holds anything stays.
    std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &folder : qAsConst(folders))
        ::rmdir(QFile::encodeName(folder).constData());

    // Gone until something is recorded again.
    if (::unlink(QFile::encodeName(file).constData()) != 0 && ::ftruncate(fd, 0) != 0) {
        *error = QStringLiteral("%1: %2").arg(file, qt_error_string(errno));
        return false;
    }
    ::close(fd);
    fd = -1;
    return true;
}
