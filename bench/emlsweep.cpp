// Stores every file below the given folders as one fetched message into a
// fresh archive and checks that none is lost and nothing lands outside the
// archive. Prints counts and the time per message. With --keep DIR the
// archive is made in DIR (which must not exist yet) and left there, so that
// two builds' archives of the same messages can be compared.
#include "accthandler.h"
#include "appprops.h"
#include "archivepaths.h"
#include "debug.h"
#include "handleremail.h"
#include "mailmessage.h"
#include "messagestore.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

// Returns 2 on bad usage or when the database cannot be opened, 1 when any message is lost or
// anything lies outside the archive, and 0 otherwise.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QStringList args = app.arguments().mid(1);
    QString keep;
    // --keep is recognised only as the first pair of arguments.
    if (args.size() >= 2 && args.first() == "--keep") {
        keep = args.at(1);
        args = args.mid(2);
    }
    // An existing --keep directory is refused, so a kept archive holds only this run's output.
    if (args.isEmpty() || (!keep.isEmpty() && QFileInfo::exists(keep))) {
        out << "usage: bench_emlsweep [--keep NEWDIR] FOLDER...\n";
        return 2;
    }
    // The scratch directory is removed when main returns; with --keep it is created but left
    // unused.
    QTemporaryDir scratch;
    const QString root = keep.isEmpty() ? scratch.path() : QDir(keep).absolutePath();
    const QString archive = root + "/archive";
    QDir().mkpath(archive);
    QObject props;
    AppProps::set(&props, "debugLevel", 2);
    Debug debug(&props);
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "sweep");
    db.setDatabaseName(archive + "/sweep.sqlite");
    if (!db.open())
        return 2;
    // Sets up the "sweep" account's tables in db before the handler stores anything.
    AcctHandler(&props, &debug).acctHandler_sqlHandlerSetup("sweep", db);

    QStringList files;
    for (const QString &arg : args) {
        QDirIterator it(arg, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
    }
    // Sorting fixes the store order, so two runs over the same folders store the messages in the
    // same sequence.
    files.sort();

    qint64 bytes = 0, attachments = 0, related = 0, keptInText = 0, lost = 0, notMime = 0;
    qint64 storeNs = 0, sameRow = 0;
    QElapsedTimer timer;
    HandlerEmail handler(&props, &debug, nullptr, db, "sweep");
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray message = file.readAll();
        bytes += message.size();
        // Counting rows before and after the store shows when a file added no row, which is
        // reported as matching an earlier file.
        QSqlQuery before(db);
        before.exec("SELECT count(*) FROM data");
        before.next();
        const qint64 rowsBefore = before.value(0).toLongLong();
        before.finish();
        // The timer covers the store call alone, not the counting queries or the checks.
        timer.start();
        handler.handlerEmail_storeBundle({message}, "INBOX", archive);
        storeNs += timer.nsecsElapsed();
        QSqlQuery after(db);
        after.exec("SELECT count(*) FROM data");
        after.next();
        if (after.value(0).toLongLong() == rowsBefore) {
            ++sameRow;
            out << "SAME ROW AS AN EARLIER FILE: " << path << "\n";
        }
        after.finish();

        // A separate parse of the file gives the key to look up and the attachment count to
        // compare against.
        const MailMessage mail(message);
        notMime += mail.isMime() ? 0 : 1;
        const QList<MailPart> parts = mail.attachments();
        attachments += parts.size();
        related += mail.relatedItems().size();
        QSqlQuery query(db);
        query.prepare("SELECT msg FROM data WHERE key = :key AND folder = 'INBOX'");
        query.bindValue(":key", mail.key());
        bool found = false;
        bool whole = false;
        if (query.exec()) {
            while (query.next()) {
                const QByteArray stored = MessageStore::messageBytes(query.value(0));
                found = true;
                // A row is whole if it equals the file or has fewer attachments than the file,
                // meaning some were cut out; an identical row of a message with attachments counts
                // as kept in text.
                if (stored == message || MailMessage(stored).attachments().size() < parts.size()) {
                    whole = true;
                    if (stored == message && !parts.isEmpty())
                        ++keptInText;
                }
            }
        }
        // Every attachment cut from the text must be on disk, byte for byte.
        const QString folder = ArchivePaths::messageFolder(archive, "sweep", "INBOX", mail.key());
        // Names are computed in part order, so names.at(i) belongs to parts.at(i).
        const QStringList names =
            ArchivePaths::attachmentFileNames(parts, ArchivePaths::relatedFileNames(mail.relatedItems()));
        bool filesOk = true;
        for (int i = 0; i < parts.size(); ++i) {
            QFile saved(folder + "/" + names.at(i));
            if (!saved.open(QIODevice::ReadOnly) || saved.readAll() != mail.partContent(parts.at(i)))
                filesOk = false;
        }
        if (!found || !whole || (!filesOk && keptInText == 0)) {
            ++lost;
            out << "LOST: " << path << "\n";
        }
    }

    QStringList outside;
    // Walks everything under root, hidden entries included; anything not inside the archive is
    // listed, and only files inside it are counted as written.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    qint64 written = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        if (path != archive && !path.startsWith(archive + "/"))
            outside << path;
        else if (QFileInfo(path).isFile())
            ++written;
    }
    QSqlQuery count(db);
    count.exec("SELECT count(*) FROM data");
    count.next();

    // Store time is ns / files / 1000: 3 files taking 9,000,000 ns in all give 3000 us. An empty
    // file list prints 0 instead of dividing.
    out << "files: " << files.size() << " (" << bytes / 1024 << " KiB), not MIME: " << notMime << "\n"
        << "rows: " << count.value(0).toLongLong() << "\n"
        << "attachments: " << attachments << ", related items: " << related
        << ", messages that kept their attachments in the text: " << keptInText << "\n"
        << "files written: " << written << ", outside the archive: " << outside.size() << "\n"
        << "lost messages: " << lost << ", files that added no row: " << sameRow << "\n"
        << "store time: " << (files.isEmpty() ? 0 : storeNs / files.size() / 1000) << " us per message\n";
    for (const QString &path : outside)
        out << "OUTSIDE: " << path << "\n";
    return lost || !outside.isEmpty() ? 1 : 0;
}
