/*
 * Turns account names, mail folders, message keys and attachment names into folder paths and file
 * names under an archive folder that the local file system accepts. Names lose characters outside
 * a small set and characters some systems refuse. They are then cut to maxNameBytes of encoded
 * bytes without splitting a character, and numbered when a name repeats within one message.
 * Account names are checked for a list of problems, so the database file plus SQLite's longest
 * side file still fits. Folders and files are made owner-only through POSIX calls, and statfs
 * tells whether a path lies on a listed shared file system type.
 */
#include "archivepaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

const char *const ArchivePaths::indexName = "index";
const char *const ArchivePaths::safeFileName = "unnamed";
const char *const ArchivePaths::safeSegment = "_";

namespace {

int encodedLength(const QString &text)
{
    // Counts bytes on disk, which can exceed the character count for non-ASCII text.
    return QFile::encodeName(text).size();
}

// Cuts text to at most max bytes on disk, never inside a character.
QString shortened(const QString &text, int max)
{
    QString result = text;
    // Drops one UTF-16 unit at a time until the text fits. A high surrogate left at the end has
    // just lost its pair, so it goes too. Under a UTF-8 locale, with max 4, "abcdé" (6 bytes)
    // becomes "abcd".
    while (!result.isEmpty() && encodedLength(result) > max) {
        result.chop(1);
        if (!result.isEmpty() && result.at(result.size() - 1).isHighSurrogate())
            result.chop(1);
    }
    return result;
}

// A name that fits the file system, its suffix kept.
QString fitName(const QString &name)
{
    if (encodedLength(name) <= ArchivePaths::maxNameBytes)
        return name;
    // A dot at position 0 counts as no suffix. A suffix over 32 bytes is dropped from the split,
    // so the whole name is cut from its end. Otherwise, a 300-byte name ending ".pdf" keeps ".pdf"
    // after a base of maxNameBytes minus 4 bytes.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    QString suffix = dot > 0 ? name.mid(dot) : QString();
    if (encodedLength(suffix) > 32)
        suffix.clear();
    const QString base = suffix.isEmpty() ? name : name.left(dot);
    return shortened(base, ArchivePaths::maxNameBytes - encodedLength(suffix)) + suffix;
}

QString safeName(const QString &name)
{
    // Empty, "." and ".." would name no file or a folder, so they become safeFileName; every other
    // name is only fitted.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString::fromLatin1(ArchivePaths::safeFileName);
    return fitName(name);
}

// What gets written to disk besides the cleaning, for both kinds of file.
QString diskForm(QString name, bool attachment)
{
    name.replace(QLatin1Char('|'), QLatin1Char('_'));
    name.remove(QLatin1Char('<'));
    name.remove(QLatin1Char('>'));
    name.remove(QLatin1Char('*'));
    name.remove(QLatin1Char('?'));
    name.remove(QLatin1Char('"'));
    name.replace(QLatin1Char('\t'), QLatin1Char(' '));
    if (attachment) {
        // Attachments keep only what follows the last slash or backslash, so a name given with a
        // path lands as a plain name in the message folder.
        const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
        if (cut >= 0)
            name = name.mid(cut + 1);
    }
    for (int i = 0; i < name.size(); ++i) {
        // Each colon becomes '_' except one in second place after a letter: "C:a:b" becomes
        // "C:a_b".
        if (name.at(i) == QLatin1Char(':') && !(i == 1 && name.at(0).isLetter()))
            name[i] = QLatin1Char('_');
    }
    return name;
}

// The names given so far, and for each name the number to try next: the
// numbers below it were taken when it was last given and stay taken, so
// many parts of one name cost a try each, not a try per part before them.
struct UsedNames
{
    // Every name given so far, including the taken names passed in.
    QSet<QString> names;
    QHash<QString, qint64> next;
};

QString uniqueName(const QString &name, UsedNames &used)
{
    QString result = name;
    // Giving "a.txt" three times: the first call keeps "a.txt"; the second tries "a_(1).txt",
    // keeps it and stores 2; the third starts at 2 and gives "a_(2).txt".
    qint64 n = used.next.value(name, 1);
    for (; used.names.contains(result); ++n)
        result = ArchivePaths::numberedName(name, n);
    used.next.insert(name, n);
    used.names.insert(result);
    return result;
}

}

namespace {

// The longest of SQLite's files beside a database ("-wal" and "-shm" are
// shorter).
const char *const longestDatabaseFile = ".sqlite-journal";

bool isControl(QChar c)
{
    // The characters DisplayText blanks: U+2028 and U+2029 are the only
    // line and paragraph separators.
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

}

int ArchivePaths::maxAccountNameBytes()
{
    // Leaves room for ".sqlite-journal", which takes 15 bytes after the account name.
    return fileSystemNameBytes - int(qstrlen(longestDatabaseFile));
}

ArchivePaths::NameProblem ArchivePaths::accountNameProblem(const QString &acct)
{
    // The checks run in this order and the first problem found is reported, so a long name
    // starting with a dot gives NotPlain.
    if (acct.isEmpty())
        return NameProblem::Empty;
    if (acct.startsWith(QLatin1Char('.')) || acct.contains(QLatin1Char('/')) || acct.contains(QLatin1Char('\\')))
        return NameProblem::NotPlain;
    if (std::any_of(acct.cbegin(), acct.cend(), isControl))
        return NameProblem::Control;
    if (encodedLength(acct) > maxAccountNameBytes())
        return NameProblem::TooLong;
    // Matched in any letter case, while databaseFile and acctHandler_isIndex take only the exact
    // index name.
    if (acct.compare(QLatin1String(indexName), Qt::CaseInsensitive) == 0)
        return NameProblem::Reserved;
    return NameProblem::None;
}

QString ArchivePaths::nameProblemText(NameProblem problem)
{
    switch (problem) {
    case NameProblem::None:
        break;
    case NameProblem::Empty:
        return QStringLiteral("empty");
    case NameProblem::NotPlain:
        return QStringLiteral("not a plain file name");
    case NameProblem::Control:
        return QStringLiteral("control characters");
    case NameProblem::TooLong:
        return QStringLiteral("longer than %1 bytes").arg(maxAccountNameBytes());
    case NameProblem::Reserved:
        return QStringLiteral("reserved for the program's own index");
    }
    return QString();
}

QString ArchivePaths::databaseFile(const QString &archiveDir, const QString &acct)
{
    // Gives an empty path unless acct is exactly the index name or passes isAccountName, so
    // callers must handle an empty result.
    if (acct != QLatin1String(indexName) && !isAccountName(acct))
        return QString();
    return QStringLiteral("%1/%2.sqlite").arg(archiveDir, acct);
}

bool ArchivePaths::makePrivateFolder(const QString &path, QString *error)
{
    // Walks down from the root and makes each missing folder with mode 0700, which the umask can
    // only narrow. Folders that already exist keep their own permissions.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    for (const QString &part : parts) {
        prefix += QLatin1Char('/') + part;
        if (QFileInfo(prefix).isDir())
            continue;
        if (::mkdir(QFile::encodeName(prefix).constData(), 0700) == 0)
            continue;
        const int cause = errno;
        if (cause == EEXIST && QFileInfo(prefix).isDir())
            continue; // made meanwhile by another thread
        *error = QStringLiteral("cannot create folder %1: %2").arg(prefix, qt_error_string(cause));
        return false;
    }
    return true;
}

bool ArchivePaths::makePrivateFile(const QString &path, QString *error)
{
    // With O_EXCL the create fails with EEXIST when the file exists, and that counts as success.
    // An existing file is neither opened nor changed, so its mode stays as it was.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    const int cause = errno;
    if (cause == EEXIST)
        return true;
    *error = qt_error_string(cause);
    return false;
}

bool ArchivePaths::isNetworkFileSystemType(qint64 type)
{
    static const qint64 shared[] = {
        0x6969,     // NFS
        0x517B,     // SMB
        0xFF534D42, // CIFS
        0xFE534D42, // SMB2
        0x5346414F, // AFS
        0x6B414653, // kAFS
        0x73757245, // Coda
        0x564C,     // NCP
        0x00C36400, // Ceph
        0x01021997, // 9P
        0x65735546, // FUSE (sshfs and others that may be remote)
        0x01161970, // GFS2
        0x7461636F, // OCFS2
        0x47504653, // GPFS
        0x0BD00BD0, // Lustre
    };
    for (const qint64 t : shared) {
        if (type == t)
            return true;
    }
    return false;
}

bool ArchivePaths::onNetworkFileSystem(const QString &path)
{
    struct statfs fs;
    // A path that statfs cannot read counts as being on a network file system.
    if (::statfs(QFile::encodeName(path).constData(), &fs) != 0)
        return true;
    // f_type goes through quint32, so a value with its top bit set compares as positive against
    // the table instead of sign-extending.
    return isNetworkFileSystemType(qint64(quint32(fs.f_type)));
}

QString ArchivePaths::numberedName(const QString &name, qint64 n)
{
    // The number goes before the last dot unless that dot comes first, and the base is cut so the
    // whole result fits maxNameBytes. With n 3, "report.pdf" gives "report_(3).pdf" and ".profile"
    // gives ".profile_(3)".
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    const QString tag = QStringLiteral("_(%1)").arg(n);
    return shortened(base, maxNameBytes - encodedLength(tag + suffix)) + tag + suffix;
}

QString ArchivePaths::cleanName(const QString &name)
{
    // The range "@-(" is read in code order: it keeps "(" to "@" as well.
    static const QRegExp unwanted(QStringLiteral("[^ \\w\\.@-()]"));
    QString result = name;
    QRegExp rx(unwanted);
    // Each character outside the set becomes a space, so the length in characters is kept.
    result.replace(rx, QStringLiteral(" "));
    return result;
}

QString ArchivePaths::attachmentFileName(const QString &name)
{
    // Cleaning comes first and safeName last, so a name emptied by the earlier steps still becomes
    // safeFileName.
    return safeName(diskForm(cleanName(name), true));
}

QString ArchivePaths::relatedFileName(const QString &contentId)
{
    QString name = diskForm(cleanName(contentId), false);
    // A '/' survives cleanName, and a content ID is not a path, so slashes are replaced here
    // instead of cut.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return safeName(name);
}

QString ArchivePaths::pathSegment(const QString &text)
{
    QString segment = text;
    segment.replace(QLatin1Char('/'), QLatin1Char('_'));
    segment.replace(QLatin1Char('\\'), QLatin1Char('_'));
    // Also replaces NUL, which no file name may hold. The segment is cut from its end with no
    // suffix kept.
    segment.replace(QChar(0), QLatin1Char('_'));
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
        return QString::fromLatin1(safeSegment);
    return shortened(segment, maxNameBytes);
}

QString ArchivePaths::folderPath(const QString &folder)
{
    // Each '/' of the folder name becomes one folder level. Empty levels and "." or ".." become
    // safeSegment, so "INBOX/../x" gives "INBOX/_/x".
    QStringList segments = folder.split(QLatin1Char('/'));
    for (QString &segment : segments)
        segment = pathSegment(segment);
    return segments.join(QLatin1Char('/'));
}

QString ArchivePaths::accountFolder(const QString &archiveDir, const QString &acct)
{
    // cleanPath drops a trailing slash and any "." or ".." parts of the archive folder, so the
    // joined path has no doubled separator.
    return QStringLiteral("%1/attachments/%2").arg(QDir::cleanPath(archiveDir), pathSegment(acct));
}

QString ArchivePaths::messageFolder(const QString &archiveDir, const QString &acct, const QString &folder,
                                    const QString &key)
{
    // Joined, not arg(): a chained arg() would read "%1" inside a name.
    return accountFolder(archiveDir, acct) + QLatin1Char('/') + folderPath(folder) + QLatin1Char('/') +
           pathSegment(key);
}

QStringList ArchivePaths::relatedFileNames(const QList<MailPart> &related)
{
    // Related names are made unique only among themselves.
    UsedNames used;
    QStringList names;
    for (const MailPart &part : related)
        names << uniqueName(relatedFileName(part.contentId), used);
    return names;
}

QStringList ArchivePaths::attachmentFileNames(const QList<MailPart> &attachments, const QStringList &taken)
{
    UsedNames used;
    // Names in taken are avoided as well, although numbering for them starts at 1.
    used.names = QSet<QString>(taken.begin(), taken.end());
    QStringList names;
    for (const MailPart &part : attachments) {
        QString name = part.fileName;
        // An attached message without a file name is written as message.eml; other parts without a
        // name become safeFileName through safeName.
        if (name.isEmpty() && part.mimeType == QLatin1String("message/rfc822"))
            name = QStringLiteral("message.eml");
        names << uniqueName(attachmentFileName(name), used);
    }
    return names;
}
