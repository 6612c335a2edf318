#ifndef ARCHIVEPATHS_H
#define ARCHIVEPATHS_H

#include "mailpart.h"

#include <QList>
#include <QString>
#include <QStringList>

// Where a stored message's attachment and inline files live:
// "<archive>/attachments/<account>/<folder>/<key>/<file>". Senders and
// servers choose these names, so every piece is made safe here: nothing
// built by this class leaves the archive directory. Storage and the message
// view both name files through it, so inline images are found.
class ArchivePaths
{
public:
    // The program's own database beside the accounts' ("index.sqlite"); no
    // account may bear its name, in any letter case.
    static const char *const indexName;

    // The account's database, "<archive>/<account>.sqlite", or the index
    // database for indexName; empty when the account name is refused (see
    // isAccountName). Everything that opens, creates or deletes an
    // account's files names them through this.
    static QString databaseFile(const QString &archiveDir, const QString &acct);

    // Why an account name is refused.
    enum class NameProblem {
        None,
        Empty,
        // ".", ".." or hidden (a leading "."), or holding "/" or "\": it
        // would name a file outside the archive folder or none at all.
        NotPlain,
        // C0 and C1 control characters (NUL and line feed among them), and
        // the line and paragraph separators: they would break log lines.
        Control,
        // Its longest file, "<name>.sqlite-journal", would pass the file
        // system's limit: SQLite could not journal a write.
        TooLong,
        Reserved, // indexName in any letter case
    };
    static NameProblem accountNameProblem(const QString &acct);
    // The reason for the log ("control characters", ...); empty for None.
    static QString nameProblemText(NameProblem problem);
    static bool isAccountName(const QString &acct) { return accountNameProblem(acct) == NameProblem::None; }
    // The longest account name in bytes on disk.
    static int maxAccountNameBytes();

    // The archive is private to its user. Creates the folder and its missing
    // parents owner-only (0700); folders that exist keep their modes.
    static bool makePrivateFolder(const QString &path, QString *error);
    // Creates an empty file owner-only (0600) unless the path exists, which
    // then keeps its mode. SQLite gives its journal the database's mode.
    static bool makePrivateFile(const QString &path, QString *error);

    // Whether path lies on a file system shared over a network (NFS,
    // SMB/CIFS and the like), where SQLite's write-ahead log is not safe; a
    // path whose file system cannot be told counts as one.
    static bool onNetworkFileSystem(const QString &path);
    // The same for a file system type as statfs() gives it.
    static bool isNetworkFileSystemType(qint64 type);

    // "<archive>/attachments/<account>": every file stored for the account
    // lies below it.
    static QString accountFolder(const QString &archiveDir, const QString &acct);
    static QString messageFolder(const QString &archiveDir, const QString &acct, const QString &folder,
                                 const QString &key);

    // Names for a message's related items, in order, none twice.
    static QStringList relatedFileNames(const QList<MailPart> &related);
    // Names for its attachments, in order, none twice and none in taken.
    static QStringList attachmentFileNames(const QList<MailPart> &attachments, const QStringList &taken);

    // name with "_(n)" before its suffix, fitted to the file system.
    static QString numberedName(const QString &name, qint64 n);

    // The single pieces, exposed for their tests.
    static QString cleanName(const QString &name);
    static QString attachmentFileName(const QString &name);
    static QString relatedFileName(const QString &contentId);
    static QString pathSegment(const QString &text);
    static QString folderPath(const QString &folder);

    static const char *const safeFileName;
    static const char *const safeSegment;
    // The file system allows 255 bytes in a name; a save writes a temporary
    // file of the name plus seven characters first.
    static const int fileSystemNameBytes = 255;
    static const int maxNameBytes = 240;
};

#endif
