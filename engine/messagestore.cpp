#include "messagestore.h"

#include "archivepaths.h"
#include "attachmentwriter.h"
#include "debug.h"
#include "displaytext.h"
#include "filesync.h"
#include "mailmessage.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <cstring>
#include <sqlite3.h>

namespace {
const char *const insertSql = "INSERT INTO data (msg, folder, key, flagEnc, emailSubject, emailTo, emailFrom, "
                              "emailDatetime, emailSize) VALUES (:msg, :folder, :key, :flagEnc, :emailSubject, "
                              ":emailTo, :emailFrom, :emailDatetime, :emailSize)";

sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}
}

MessageStore::MessageStore(Debug *debug, QSqlDatabase db, const QString &acctName)
    : QObject(nullptr)
    , db(db)
    , acctName(acctName)
{
    Debug::wire(this, debug);
}

sqlite3 *MessageStore::handle()
{
    // Asked in the caller's thread before the storing thread starts.
    if (!sqlite)
        sqlite = sqliteHandle(db);
    return sqlite;
}

class MessageStore::Runner : public QThread
{
public:
    explicit Runner(MessageStore *store)
        : store(store)
    {
    }

protected:
    void run() override { store->runJobs(); }

private:
    MessageStore *store;
};

class MessageStore::Preparer : public QThread
{
public:
    explicit Preparer(MessageStore *store)
        : store(store)
    {
    }

protected:
    void run() override { store->prepareSteps(); }

private:
    MessageStore *store;
};

MessageStore::~MessageStore()
{
    if (runner) {
        {
            QMutexLocker locker(&lock);
            quitting = true;
            toPrepare.wakeAll();
            toStore.wakeAll();
        }
        // What was queued is still stored: the preparing threads end once
        // every message is taken, the runner once every step is done.
        runner->wait();
        for (auto &preparer : preparers)
            preparer->wait();
        preparers.clear();
        runner.reset();
    }
    flushLog();
    // A chunk never committed is not stored: its rows go.
    if (open) {
        QString error;
        exec("ROLLBACK", &error);
    }
}

void MessageStore::log(QtMsgType type, const QString &text)
{
    if (runner && QThread::currentThread() == runner.get()) {
        QMutexLocker locker(&lock);
        held.append(qMakePair(type, text));
        return;
    }
    emit debugSig(type, QDateTime::currentDateTime(), text);
}

// The handler names the account, its server and this cause in the one
// warning of a chunk that fell short; here it is a debug line.
void MessageStore::failed(const QString &cause, const QString &text)
{
    {
        // The first failure of a chunk: what follows from it (a COMMIT with
        // no transaction left) says less.
        QMutexLocker locker(&lock);
        if (failure.isEmpty())
            failure = cause;
    }
    log(QtDebugMsg, text);
}

QString MessageStore::takeFailure()
{
    QMutexLocker locker(&lock);
    QString cause;
    cause.swap(failure);
    return cause;
}

void MessageStore::flushLog()
{
    QList<QPair<QtMsgType, QString>> lines;
    {
        QMutexLocker locker(&lock);
        lines.swap(held);
    }
    for (const auto &line : qAsConst(lines))
        emit debugSig(line.first, QDateTime::currentDateTime(), line.second);
}

QString MessageStore::dateText(const QDateTime &local)
{
    const QDate date = local.date();
    const QTime time = local.time();
    return QStringLiteral("%1/%2/%3 %4:%5:%6")
        .arg(date.month())
        .arg(date.day())
        .arg(date.year())
        .arg(time.hour())
        .arg(time.minute())
        .arg(time.second());
}

namespace {
bool transactionPerMessage = false;
// The threads that parse and write files, at most; and the bytes of the
// messages queued, at most, unless a single message is larger.
const int maxPreparers = 8;
const qint64 maxBytesInFlight = 32 * 1024 * 1024;
}

void MessageStore::setTransactionPerMessage(bool on)
{
    transactionPerMessage = on;
}

bool MessageStore::add(const QByteArray &message, const QString &folder, const QString &archiveDir)
{
    if (!open && !begin())
        return false;
    files->watch(archiveDir);
    Prepared prepared = prepare(message, folder, archiveDir, nullptr);
    return insertPrepared(prepared, ReadMark());
}

MessageStore::Prepared MessageStore::prepare(const QByteArray &message, const QString &folder,
                                             const QString &archiveDir,
                                             const std::function<void(const QString &path)> &filesAt) const
{
    Prepared result;
    auto log = [&result](QtMsgType type, const QString &text) { result.lines.append(qMakePair(type, text)); };
    const MailMessage mail(message);
    const QString key = mail.key();
    const QString date = dateText(mail.localDate());
    const QString path = ArchivePaths::messageFolder(archiveDir, acctName, folder, key);

    const QList<MailPart> related = mail.relatedItems();
    const QList<MailPart> attachments = mail.attachments();
    const QStringList relatedNames = ArchivePaths::relatedFileNames(related);
    const QStringList attachmentNames = ArchivePaths::attachmentFileNames(attachments, relatedNames);
    if (filesAt)
        filesAt(attachments.isEmpty() && related.isEmpty() ? QString() : path);

    // Only an attachment that is safely on disk leaves the stored text.
    QList<MailPart> saved;
    {
        AttachmentWriter writer(path);
        for (int i = 0; i < attachments.size(); ++i) {
            QString error;
            if (writer.save(attachmentNames.at(i), mail, attachments.at(i), &error))
                saved << attachments.at(i);
            else
                log(QtWarningMsg, tr("Email attachment fail: %1").arg(error));
        }
        for (int i = 0; i < related.size(); ++i) {
            QString error;
            if (!writer.save(relatedNames.at(i), mail, related.at(i), &error))
                log(QtWarningMsg, tr("Email related item fail: %1").arg(error));
        }
        result.files.reset(new WrittenFiles(writer.written()));
    }

    bool allCut = true;
    const QByteArray stored = mail.mimeTextWithout(saved, &allCut);
    if (!allCut)
        log(QtDebugMsg, tr("Email attachments kept in the message text: %1").arg(key));

    // NULL never equals NULL, so a NULL column would defeat the UNIQUE
    // check that refuses a message stored before.
    auto text = [](const QString &value) { return value.isNull() ? QString(QLatin1String("")) : value; };
    result.msg.bytes = stored;
    result.msg.fromBytes = true;
    result.folder = text(folder);
    result.key = key;
    result.subject = text(mail.subject());
    result.to = text(mail.to().join(QStringLiteral(", ")));
    result.from = text(mail.from());
    result.date = date;
    result.size = QString::number(stored.size());
    return result;
}

bool MessageStore::insertPrepared(Prepared &prepared, const ReadMark &mark)
{
    if (!open && !begin()) {
        prepared.files->removeAdded();
        return false;
    }
    for (const auto &line : qAsConst(prepared.lines))
        log(line.first, line.second);
    files->add(std::move(*prepared.files));
    if (!insertRow(prepared.msg, prepared.folder, prepared.key, prepared.subject, prepared.to, prepared.from,
                   prepared.date, prepared.size))
        return false;
    ++added;
    // After the row: a mark without its row would make the next pass step
    // over the message; a row without its mark is only fetched again.
    if (!writeMark(prepared.folder, mark))
        return false;
    if (transactionPerMessage) {
        const int before = committed;
        committed += commitOpen();
        return committed > before;
    }
    return true;
}

bool MessageStore::exec(const char *sql, QString *error)
{
    if (sqlite3 *connection = handle()) {
        char *message = nullptr;
        if (sqlite3_exec(connection, sql, nullptr, nullptr, &message) == SQLITE_OK)
            return true;
        *error = QString::fromUtf8(message ? message : sqlite3_errmsg(connection));
        sqlite3_free(message);
        return false;
    }
    QSqlQuery query(db);
    if (query.exec(QString::fromLatin1(sql)))
        return true;
    *error = query.lastError().text();
    return false;
}

bool MessageStore::begin()
{
    if (!files)
        files.reset(new FileSync);
    QString error;
    if (!exec("BEGIN", &error)) {
        failed(tr("no transaction could be started: %1").arg(error),
               tr("Email: account %1: no transaction could be started, nothing is stored: %2")
                   .arg(DisplayText::printable(acctName), error));
        return false;
    }
    open = true;
    added = 0;
    return true;
}

// Files first, then the rows: a row never points at a file that a crash
// could take away. The rows of the open transaction, or 0.
int MessageStore::commitOpen()
{
    if (!open)
        return 0;
    open = false;
    const int rows = added;
    added = 0;
    QString error;
    QString ignored;
    if (files && files->pending() && !files->sync(&error)) {
        exec("ROLLBACK", &ignored);
        failed(error, tr("Email: account %1: %2; the messages of this chunk are not stored")
                          .arg(DisplayText::printable(acctName), error));
        return 0;
    }
    if (!exec("COMMIT", &error)) {
        // A failed statement may have ended the transaction already; then
        // its rows are gone and this reports it.
        exec("ROLLBACK", &ignored);
        failed(error, tr("Email: account %1: the messages of this chunk are not stored: %2")
                          .arg(DisplayText::printable(acctName), error));
        return 0;
    }
    return rows;
}

namespace {
const char *const imapMarkSql =
    "INSERT INTO read_imap (folder, uidvalidity, uid, uidnext) VALUES (?1, ?2, ?3, ?4) ON CONFLICT(folder) DO "
    "UPDATE SET uid = CASE WHEN uidvalidity = excluded.uidvalidity THEN max(uid, excluded.uid) ELSE excluded.uid END, "
    "uidvalidity = excluded.uidvalidity, uidnext = excluded.uidnext";
const char *const popMarkSql = "INSERT OR IGNORE INTO read_pop3 (uidl) VALUES (?1)";
}

bool MessageStore::writeMark(const QString &folder, const ReadMark &mark)
{
    const bool imap = mark.uid > 0;
    if (!imap && mark.uidl.isEmpty())
        return true;
    if (!open && !begin())
        return false;
    sqlite3 *connection = handle();
    auto &statement = imap ? imapMarkStatement : popMarkStatement;
    QString error;
    if (!connection) {
        error = QStringLiteral("no SQLite connection");
    } else if (!statement) {
        sqlite3_stmt *prepared = nullptr;
        if (sqlite3_prepare_v2(connection, imap ? imapMarkSql : popMarkSql, -1, &prepared, nullptr) == SQLITE_OK)
            statement.reset(prepared);
        else
            error = QString::fromUtf8(sqlite3_errmsg(connection));
        if (!statement)
            sqlite3_finalize(prepared);
    }
    if (statement) {
        sqlite3_stmt *s = statement.get();
        const QByteArray name = folder.toUtf8();
        if (imap) {
            sqlite3_bind_text(s, 1, name.constData(), name.size(), SQLITE_STATIC);
            sqlite3_bind_int64(s, 2, mark.uidValidity);
            sqlite3_bind_int64(s, 3, mark.uid);
            sqlite3_bind_int64(s, 4, mark.uidNext);
        } else {
            sqlite3_bind_blob(s, 1, mark.uidl.constData(), mark.uidl.size(), SQLITE_STATIC);
        }
        if (sqlite3_step(s) != SQLITE_DONE)
            error = QString::fromUtf8(sqlite3_errmsg(connection));
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (error.isEmpty())
            return true;
    }
    failed(error, tr("Email: account %1: how far folder %2 was read could not be written: %3")
                      .arg(DisplayText::printable(acctName), DisplayText::printable(folder), error));
    return false;
}

void MessageStore::runStep(Step &step)
{
    if (step.markOnly) {
        if (!fellShort && !writeMark(step.folder, step.mark))
            fellShort = true;
        return;
    }
    if (!step.commit) {
        if (fellShort) {
            // Stored in order or not at all: its files go with it.
            step.prepared.files->removeAdded();
        } else if (!insertPrepared(step.prepared, step.mark)) {
            fellShort = true;
        }
        ++queuedAdds;
        return;
    }
    const int stored = commit();
    if (stored < queuedAdds)
        fellShort = true;
    queuedAdds = 0;
    QMutexLocker locker(&lock);
    results.push_back(stored);
}

// The rows, one step after another in the order queued.
void MessageStore::runJobs()
{
    for (;;) {
        std::unique_ptr<Step> step;
        {
            QMutexLocker locker(&lock);
            while (steps.empty() || (!steps.front()->commit && !steps.front()->ready)) {
                if (steps.empty() && quitting)
                    return;
                toStore.wait(&lock);
            }
            step = std::move(steps.front());
            steps.pop_front();
            busy = true;
        }
        runStep(*step);
        const qint64 size = step->size;
        step.reset();
        QMutexLocker locker(&lock);
        inFlight -= size;
        busy = false;
        changed.wakeAll();
    }
}

// Under lock. Messages that share a folder write their files one after
// another in the order queued, so that the free-name rule names them as
// storing one by one would; a message may write once every message before it
// knows its folder and none with the same folder is still writing.
bool MessageStore::mayWriteFiles(const Step &step) const
{
    if (step.path.isEmpty())
        return true;
    for (const auto &earlier : steps) {
        if (earlier.get() == &step)
            return true;
        if (earlier->commit)
            continue;
        if (!earlier->pathKnown || (earlier->path == step.path && !earlier->ready))
            return false;
    }
    return true;
}

// Parses the queued messages and writes their files, a few at once.
void MessageStore::prepareSteps()
{
    QMutexLocker locker(&lock);
    for (;;) {
        Step *step = nullptr;
        for (const auto &queued : steps) {
            if (!queued->commit && !queued->claimed) {
                step = queued.get();
                break;
            }
        }
        if (!step) {
            if (quitting)
                return;
            toPrepare.wait(&lock);
            continue;
        }
        step->claimed = true;
        locker.unlock();
        // The step stays in the queue until it is ready: the runner waits.
        Prepared prepared = prepare(step->message, step->folder, step->archiveDir, [this, step](const QString &path) {
            QMutexLocker pathLocker(&lock);
            step->path = path;
            step->pathKnown = true;
            if (waitingToWrite > 0)
                toWrite.wakeAll();
            while (!mayWriteFiles(*step)) {
                ++waitingToWrite;
                toWrite.wait(&lock);
                --waitingToWrite;
            }
        });
        locker.relock();
        step->prepared = std::move(prepared);
        step->message = QByteArray();
        step->ready = true;
        if (waitingToWrite > 0)
            toWrite.wakeAll();
        if (step == steps.front().get())
            toStore.wakeOne();
    }
}

void MessageStore::queueAdd(const QByteArray &message, const QString &folder, const QString &archiveDir,
                            const ReadMark &mark)
{
    ++queuedSinceClose;
    std::unique_ptr<Step> step(new Step);
    step->mark = mark;
    step->message = message;
    step->folder = folder;
    step->archiveDir = archiveDir;
    step->size = message.size();
    // Without SQLite's own handle the connection serves its thread alone.
    if (!handle()) {
        if (!files)
            files.reset(new FileSync);
        files->watch(archiveDir);
        step->prepared = prepare(message, folder, archiveDir, nullptr);
        step->ready = true;
        runStep(*step);
        return;
    }
    if (!runner) {
        // Before the threads start, which then use it alone.
        if (!files)
            files.reset(new FileSync);
        files->watch(archiveDir);
        runner.reset(new Runner(this));
        runner->start();
        const int threads = qBound(1, QThread::idealThreadCount(), maxPreparers);
        for (int i = 0; i < threads; ++i) {
            preparers.emplace_back(new Preparer(this));
            preparers.back()->start();
        }
    }
    QMutexLocker locker(&lock);
    // A few messages ahead at most, and their bytes bounded: the fetching
    // waits for the storing. A message larger than the bound goes alone.
    const int ahead = 8 * int(preparers.size());
    while (int(steps.size()) >= ahead || (inFlight > 0 && inFlight + step->size > maxBytesInFlight))
        changed.wait(&lock);
    inFlight += step->size;
    steps.push_back(std::move(step));
    toPrepare.wakeOne();
}

void MessageStore::queueMark(const QString &folder, const ReadMark &mark)
{
    std::unique_ptr<Step> step(new Step);
    step->markOnly = true;
    step->folder = folder;
    step->mark = mark;
    // Nothing to prepare: the runner takes it in turn.
    step->claimed = true;
    step->pathKnown = true;
    step->ready = true;
    queueForRunner(std::move(step));
}

void MessageStore::queueCommit()
{
    std::unique_ptr<Step> step(new Step);
    step->commit = true;
    queueForRunner(std::move(step));
}

// A step with nothing to prepare, run in its turn.
void MessageStore::queueForRunner(std::unique_ptr<Step> step)
{
    if (!runner) {
        runStep(*step);
        return;
    }
    QMutexLocker locker(&lock);
    steps.push_back(std::move(step));
    if (steps.size() == 1)
        toStore.wakeOne();
}

int MessageStore::takeCommitted()
{
    int stored = 0;
    {
        QMutexLocker locker(&lock);
        while (results.empty() && (!steps.empty() || busy))
            changed.wait(&lock);
        if (!results.empty()) {
            stored = results.front();
            results.pop_front();
        }
    }
    flushLog();
    return stored;
}

void MessageStore::closeChunk(qint64 tag)
{
    Chunk chunk;
    chunk.tag = tag;
    chunk.queued = queuedSinceClose;
    queuedSinceClose = 0;
    // An empty chunk has nothing to commit.
    if (chunk.queued > 0)
        queueCommit();
    closed.push_back(chunk);
}

bool MessageStore::settled(Chunk *chunk, bool all)
{
    if (closed.empty() || (!all && int(closed.size()) <= chunksAhead))
        return false;
    *chunk = closed.front();
    closed.pop_front();
    chunk->stored = chunk->queued == 0 ? 0 : takeCommitted();
    return true;
}

void MessageStore::settleQueue()
{
    closed.clear();
    queuedSinceClose = 0;
    {
        QMutexLocker locker(&lock);
        while (!steps.empty() || busy)
            changed.wait(&lock);
        results.clear();
        // The thread waits for jobs: what it keeps is safe to reset here.
        fellShort = false;
        queuedAdds = 0;
    }
    flushLog();
}

int MessageStore::commit()
{
    const int stored = committed + commitOpen();
    committed = 0;
    return stored;
}

QByteArray MessageStore::messageBytes(const QVariant &msg)
{
    if (msg.userType() == QMetaType::QByteArray)
        return msg.toByteArray();
    return msg.toString().toLatin1();
}

bool MessageStore::insert(const QString &msg, const QString &folder, const QString &key, const QString &emailSubject,
                          const QString &emailTo, const QString &emailFrom, const QString &emailDatetime,
                          const QString &emailSize)
{
    MessageText text;
    text.text = msg;
    return insertRow(text, folder, key, emailSubject, emailTo, emailFrom, emailDatetime, emailSize);
}

namespace {
// What a message's bytes hold besides ASCII: a NUL byte, a byte above 127.
// Eight bytes at a time: every stored message passes through here.
void scanBytes(const QByteArray &bytes, bool *nul, bool *high)
{
    const char *p = bytes.constData();
    const qint64 n = bytes.size();
    const quint64 ones = 0x0101010101010101ULL;
    const quint64 highs = 0x8080808080808080ULL;
    quint64 highSeen = 0;
    bool zero = false;
    qint64 i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        memcpy(&word, p + i, 8);
        highSeen |= word;
        // Not zero exactly when some byte of word is zero.
        zero = zero || ((word - ones) & ~word & highs) != 0;
    }
    for (; i < n; ++i) {
        highSeen |= quint64(static_cast<unsigned char>(p[i]));
        zero = zero || p[i] == 0;
    }
    *high = (highSeen & highs) != 0;
    *nul = zero;
}

// The UTF-8 form of text that holds one character per byte.
QByteArray latin1ToUtf8(const QByteArray &bytes)
{
    QByteArray utf8;
    utf8.reserve(bytes.size() + bytes.size() / 8);
    for (const char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            utf8 += c;
        } else {
            utf8 += char(0xC0 | (u >> 6));
            utf8 += char(0x80 | (u & 0x3F));
        }
    }
    return utf8;
}
}

void MessageStore::StatementFinalize::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

void MessageStore::insertFailed(const QString &folder, const QString &key, const QString &error,
                                const QString &executed)
{
    failed(error, tr("Insert failed - folder:%1, key:%2 - %3").arg(folder, key, error));
    log(QtDebugMsg, QStringLiteral("QUERY last: ") + QString::fromLatin1(insertSql));
    log(QtDebugMsg, QStringLiteral("QUERY exec: ") + executed);
}

// The row straight into SQLite: the message's bytes are handed over as
// they are (ASCII is UTF-8 already), not widened to UTF-16 and converted
// back, so a large message is held once more at most, not three times.
// The stored values are those Qt's driver would store.
bool MessageStore::insertDirect(const MessageText &msg, const QVariant values[9], QString *error)
{
    sqlite3 *handle = this->handle();
    if (!insertStatement) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(handle, insertSql, -1, &statement, nullptr) != SQLITE_OK) {
            *error = QString::fromUtf8(sqlite3_errmsg(handle));
            sqlite3_finalize(statement);
            return false;
        }
        insertStatement.reset(statement);
    }
    sqlite3_stmt *statement = insertStatement.get();
    QByteArray text[9];
    if (msg.fromBytes) {
        bool nul = false;
        bool high = false;
        scanBytes(msg.bytes, &nul, &high);
        if (nul) {
            // SQLite would cut text at a NUL byte: such a message is a BLOB.
            sqlite3_bind_blob(statement, 1, msg.bytes.constData(), msg.bytes.size(), SQLITE_STATIC);
        } else {
            text[0] = high ? latin1ToUtf8(msg.bytes) : msg.bytes;
            sqlite3_bind_text(statement, 1, text[0].constData(), text[0].size(), SQLITE_STATIC);
        }
    } else {
        text[0] = msg.text.toUtf8();
        sqlite3_bind_text(statement, 1, text[0].constData(), text[0].size(), SQLITE_STATIC);
    }
    for (int i = 1; i < 9; ++i) {
        text[i] = values[i].toString().toUtf8();
        sqlite3_bind_text(statement, i + 1, text[i].constData(), text[i].size(), SQLITE_STATIC);
    }
    const int result = sqlite3_step(statement);
    if (result != SQLITE_DONE)
        *error = QString::fromUtf8(sqlite3_errmsg(handle));
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return result == SQLITE_DONE;
}

bool MessageStore::insertRow(const MessageText &msg, const QString &folder, const QString &key,
                             const QString &emailSubject, const QString &emailTo, const QString &emailFrom,
                             const QString &emailDatetime, const QString &emailSize)
{
    const QVariant values[] = {QVariant(), folder,        key,      QStringLiteral("false"), emailSubject, emailTo,
                               emailFrom,  emailDatetime, emailSize};
    if (handle()) {
        QString error;
        if (insertDirect(msg, values, &error))
            return true;
        insertFailed(folder, key, error,
                     insertStatement ? QString::fromUtf8(sqlite3_sql(insertStatement.get())) : QString());
        return false;
    }

    // Another driver than SQLite's own: through Qt.
    if (!insertQuery) {
        insertQuery.reset(new QSqlQuery(db));
        if (!insertQuery->prepare(QString::fromLatin1(insertSql))) {
            insertFailed(folder, key, insertQuery->lastError().text(), insertQuery->executedQuery());
            insertQuery.reset(); // prepared again for the next row
            return false;
        }
    }
    QSqlQuery &query = *insertQuery;
    query.bindValue(0,
                    !msg.fromBytes             ? QVariant(msg.text)
                    : msg.bytes.contains('\0') ? QVariant(msg.bytes)
                                               : QVariant(QString::fromLatin1(msg.bytes.constData(), msg.bytes.size())),
                    QSql::In);
    for (int i = 1; i < 9; ++i)
        query.bindValue(i, values[i], QSql::In);
    if (!query.exec()) {
        insertFailed(folder, key, query.lastError().text(), query.executedQuery());
        return false;
    }
    // Frees the statement's hold on the table until the next row.
    query.finish();
    return true;
}

int MessageStore::storeBundle(const QList<QByteArray> &bundle, const QString &folder, const QString &archiveDir)
{
    for (const QByteArray &message : bundle) {
        if (!add(message, folder, archiveDir))
            break;
    }
    return commit();
}
