#include "fuzzentry.h"

#include "accthandler.h"
#include "appprops.h"
#include "archivepaths.h"
#include "debug.h"
#include "handleremail.h"
#include "mailmessage.h"
#include "messagedisplay.h"
#include "messagestore.h"
#include "readingcheck.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz entry: %s\n", what);
    std::abort();
}

// In memory where the system offers it: every input syncs its files and
// commits its row, which on a disk would be most of the time an input takes.
// Named after the process: a fuzzer's jobs, and a process a time-out or a
// crash ends, never reach their exit handlers, so a run first removes the
// folders of processes gone.
QString scratchTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    QDir parent(shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath());
    const QString prefix = QStringLiteral("quorvane-fuzz-");
    for (const QString &name : parent.entryList({prefix + "*"}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = name.mid(prefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&number);
        if (number && pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            QDir(parent.filePath(name)).removeRecursively();
    }
    return parent.filePath(prefix + QString::number(::getpid()) + QStringLiteral("-XXXXXX"));
}

struct Archive
{
    QTemporaryDir root{scratchTemplate()};
    QString dir;
    QObject props;
    Debug *debug = nullptr;
    QSqlDatabase db;
    // One store for the whole run, as a run keeps one for its passes: its
    // threads, lock and record of new files are made once, not per input.
    std::shared_ptr<MessageStore> store;

    Archive()
    {
        if (!root.isValid())
            fail("no temporary folder");
        dir = root.path() + "/archive";
        QDir().mkpath(dir);
        // Only critical lines: failures here are checked, not read.
        AppProps::set(&props, "debugLevel", 2);
        debug = new Debug(&props);
        db = QSqlDatabase::addDatabase("QSQLITE", "fuzz");
        db.setDatabaseName(dir + "/fuzz.sqlite");
        if (!db.open())
            fail("database does not open");
        AcctHandler handler(&props, debug);
        handler.acctHandler_sqlHandlerSetup("fuzz", db);
        store = std::make_shared<MessageStore>(debug, db, "fuzz");
    }
};

Archive &archive()
{
    // Lives as long as the process (worker code may still use it while the
    // process ends); only its folder goes at exit.
    static Archive *instance = [] {
        auto *made = new Archive;
        std::atexit([] { archive().root.remove(); });
        return made;
    }();
    return *instance;
}

struct Decoded
{
    bool whole = false;
    QByteArray bytes;
};

Decoded decodeAt(const MailMessage &mail, const MailPart &part, qint64 slice)
{
    Decoded decoded;
    QBuffer buffer(&decoded.bytes);
    buffer.open(QIODevice::WriteOnly);
    decoded.whole = mail.writePartContent(part, &buffer, slice);
    return decoded;
}

// Where a slice ends never changes a part's bytes, nor whether it is taken
// whole: compared with the slice that storing uses.
void checkSlices(const MailMessage &mail, const MailPart &part, const QList<qint64> &sizes)
{
    const Decoded stored = decodeAt(mail, part, MailMessage::defaultSlice);
    if (stored.whole && stored.bytes != mail.partContent(part))
        fail("a part written differs from its content");
    for (qint64 slice : sizes) {
        const Decoded sliced = decodeAt(mail, part, slice);
        if (sliced.whole != stored.whole)
            fail(qPrintable(QStringLiteral("slice %1 changed whether a part decodes whole").arg(slice)));
        // A refused part's bytes written before the fault showed are dropped.
        if (stored.whole && sliced.bytes != stored.bytes)
            fail(qPrintable(QStringLiteral("slice %1 changed a part's bytes").arg(slice)));
    }
}

void checkInside(const QString &root, const QString &archiveDir)
{
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if ((path != archiveDir && !path.startsWith(archiveDir + "/")) || QFileInfo(path).isSymLink())
            fail(qPrintable("written outside the archive: " + path));
    }
}

}

void FuzzEntry::run(const QByteArray &bytes)
{
    Archive &a = archive();
    static const char *const folders[] = {"INBOX", "..", "a/../b", "50%1", "/abs", ""};
    const QString folder = QString::fromLatin1(folders[bytes.isEmpty() ? 0 : uchar(bytes.at(0)) % 6]);

    const QString differs = ReadingCheck::differences(bytes);
    if (!differs.isEmpty())
        fail(qPrintable("the scan and the tree disagree: " + differs));
    const MailMessage mail(bytes);
    if (mail.mimeText() != bytes || mail.mimeTextWithout({}) != bytes)
        fail("the text changed without a cut");
    const QString key = mail.key();
    const QString messageFolder = ArchivePaths::messageFolder(a.dir, "fuzz", folder, key);
    if (QDir::cleanPath(messageFolder) != messageFolder || !messageFolder.startsWith(a.dir + "/attachments/"))
        fail("message folder leaves the archive");

    // The inputs are far smaller than a slice of storing: small slices,
    // taken from the input, put their ends inside its parts.
    const uint hash = qHash(bytes, 0);
    const QList<qint64> sizes = {1 + hash % 7, 8 + (hash >> 3) % 120, 128 + (hash >> 10) % 4000};
    for (const QList<MailPart> &parts : {mail.attachments(), mail.relatedItems()}) {
        for (const MailPart &part : parts)
            checkSlices(mail, part, sizes);
    }

    {
        HandlerEmail handler(&a.props, a.debug, nullptr, a.db, "fuzz");
        handler.setStore(a.store);
        handler.handlerEmail_storeBundle({bytes}, folder, a.dir);
    }

    QSqlQuery query(a.db);
    query.prepare("SELECT msg FROM data WHERE key = :key AND folder = :folder");
    query.bindValue(":key", key);
    query.bindValue(":folder", folder);
    if (!query.exec() || !query.next())
        fail("message lost: no row");
    const QByteArray stored = MessageStore::messageBytes(query.value(0));
    query.finish();
    // Every attachment either is in the text or was saved whole.
    if (stored != bytes) {
        const QList<MailPart> attachments = mail.attachments();
        const QStringList names =
            ArchivePaths::attachmentFileNames(attachments, ArchivePaths::relatedFileNames(mail.relatedItems()));
        const MailMessage kept(stored);
        if (kept.key() != key)
            fail("stored text gives another key");
        if (kept.attachments().size() >= attachments.size())
            fail("text changed though nothing was cut");
        for (int i = 0; i < attachments.size(); ++i) {
            QFile file(messageFolder + "/" + names.at(i));
            if (file.open(QIODevice::ReadOnly) && file.readAll() == mail.partContent(attachments.at(i)))
                continue;
            bool inText = false;
            for (const MailPart &part : kept.attachments())
                inText = inText || kept.partContent(part) == mail.partContent(attachments.at(i));
            if (!inText)
                fail("attachment lost");
        }
    }

    MessageDisplay::html(stored, messageFolder);
    MessageDisplay::savedFiles(messageFolder);

    checkInside(a.root.path(), a.dir);
    QSqlQuery clear(a.db);
    clear.exec("DELETE FROM data");
    QDir(a.dir + "/attachments").removeRecursively();
}

void FuzzEntry::slices(const QByteArray &bytes)
{
    static const char *const encodings[] = {"base64", "quoted-printable", "x-uuencode", "7bit"};
    const QByteArray encoding = encodings[bytes.isEmpty() ? 0 : uchar(bytes.at(0)) % 4];
    const QByteArray message = "Content-Type: multipart/mixed; boundary=\"=_slice\"\r\n\r\n"
                               "--=_slice\r\nContent-Disposition: attachment; filename=a.bin\r\n"
                               "Content-Transfer-Encoding: " +
                               encoding + "\r\n\r\n" + bytes.mid(1) + "\r\n--=_slice--\r\n";
    const MailMessage mail(message);
    // Every size up to 16 puts a slice's end at every place of each group,
    // escape and line break; larger ones cross lines.
    QList<qint64> sizes;
    for (qint64 slice = 1; slice <= 16; ++slice)
        sizes << slice;
    sizes << 31 << 61 << 62 << 63 << 77 << 100 << 1000 << 4096;
    for (const MailPart &part : mail.attachments())
        checkSlices(mail, part, sizes);
}
