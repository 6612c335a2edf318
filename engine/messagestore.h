#ifndef MESSAGESTORE_H
#define MESSAGESTORE_H

#include "sqlitehandle.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class Debug;
class FileSync;
class PendingFiles;
class StoreLock;
class WrittenFiles;

// How far the server has been read, written in the transaction of the
// row it comes with: the UID of an IMAP message in its folder (with the
// folder's UIDVALIDITY, and its UIDNEXT when the message is the last of
// a folder read to its end), or the UIDL of a POP3 message with the size
// LIST gave it (which tells whether the UIDL still names that message).
// A pass starts behind it.
struct ReadMark
{
    qint64 uidValidity = 0;
    qint64 uid = 0; // none when 0
    qint64 uidNext = 0;
    // The folder's record is set to this UID (0 included), not raised to
    // it: the stored keys placed the folder anew.
    bool replace = false;
    QByteArray uidl;  // none when empty
    qint64 size = -1; // with uidl; -1 when LIST gave none
};

// Stores fetched messages of one account: the attachment and inline files
// first, then one row of "data". Both retrieval handlers store through it.
class MessageStore : public QObject
{
    Q_OBJECT
public:
    // lock: the run's hold on the account's store. A store given none takes
    // its own at its first step; one whose lock another copy of the program
    // holds stores and removes nothing, and says so once.
    MessageStore(Debug *debug, QSqlDatabase db, const QString &acctName, std::shared_ptr<StoreLock> lock = nullptr);
    ~MessageStore() override;

    // Stores a fetched chunk through the queue below and waits for it: the
    // messages in order, none past the first that fails. The number stored.
    int storeBundle(const QList<QByteArray> &bundle, const QString &folder, const QString &archiveDir);

    // The one way messages are stored, in threads of their own, so that the
    // caller fetches the next messages meanwhile: a few threads parse the
    // messages and write their files, several at once, while one writes the
    // rows in the order the messages were queued. A chunk's messages
    // (queueAdd) and marks (queueMark) are queued in order, then
    // closeChunk(tag) ends the chunk: one transaction, its files made
    // durable before its COMMIT (an empty chunk commits nothing). settled()
    // answers the oldest closed chunk once it is committed, with how many
    // of its messages are stored for good: it waits for it only while more
    // than chunksAhead are closed and not answered, or with all (then until
    // none is left); false when none is due. archiveDir is the account's
    // archive directory; every file goes below it. A message whose file
    // cannot be written is not stored, like one whose row cannot be: the
    // chunk ends before it. Once one chunk fell short, later chunks store
    // nothing until settleQueue(), which waits for everything queued,
    // forgets the chunks not answered yet, removes the files no row came
    // for and starts afresh. Log lines of the storing are sent by these
    // calls, in the caller's thread. The store needs SQLite's own handle of
    // the connection; without it nothing is stored and takeFailure() says
    // so.
    // Chunks a caller keeps queued beyond the one it waits for.
    static const int chunksAhead = 4;
    struct Chunk
    {
        qint64 tag = 0; // the caller's
        int queued = 0; // messages queued for it
        int stored = 0; // of them stored for good
    };
    void queueAdd(const QByteArray &message, const QString &folder, const QString &archiveDir,
                  const ReadMark &mark = ReadMark());
    // A mark without a message, for a folder found read up to it: written
    // with its chunk unless the chunk fell short.
    void queueMark(const QString &folder, const ReadMark &mark);
    void closeChunk(qint64 tag);
    bool settled(Chunk *chunk, bool all);
    void settleQueue();

    // Why a chunk fell short (a file or the database's error, the first
    // since the last call); empty when nothing failed.
    QString takeFailure();

    // For tests only: every message in a transaction of its own, synced
    // and committed before the next (the outcome must not differ).
    static void setTransactionPerMessage(bool on);

    // One row as given, in whatever transaction the connection holds, once
    // no queued step is at work; the row writer's own insert.
    bool insert(const QString &msg, const QString &folder, const QString &key, const QString &emailSubject,
                const QString &emailTo, const QString &emailFrom, const QString &emailDatetime,
                const QString &emailSize);

    // "month/day/year hour:minute:second", no leading zeros.
    static QString dateText(const QDateTime &local);
    // The same of a UTC time in local time, as toLocalTime() gives it.
    static QString localDateText(const QDateTime &utc);

    // The bytes of a stored "msg" value: text holds one byte per character
    // (Latin-1); a message with a NUL byte is kept as a BLOB, since SQLite
    // cuts text at the first NUL.
    static QByteArray messageBytes(const QVariant &msg);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);

private:
    void log(QtMsgType type, const QString &text);
    void notSqlite();
    // Whether this store may write and remove: it holds the account's lock.
    bool holdsStore();
    // The stored text: a message's bytes (one character each) or a text.
    struct MessageText
    {
        QByteArray bytes;
        QString text;
        bool fromBytes = false;
    };
    bool insertRow(const MessageText &msg, const QString &folder, const QString &key, const QString &emailSubject,
                   const QString &emailTo, const QString &emailFrom, const QString &emailDatetime,
                   const QString &emailSize);
    void insertFailed(const QString &folder, const QString &key, const QString &error, const QString &executed);
    // Keeps the cause for takeFailure() and logs text.
    void failed(const QString &cause, const QString &text);

    // Before the first step: the threads, the sync and the record of new
    // files. False when nothing can be stored.
    bool start(const QString &archiveDir);
    // Removes the files and folders no row came for (see PendingFiles).
    void cleanPending();
    // Whether new files may be recorded (and so made); else why not.
    bool recording(QString *error) const;
    bool begin();
    int commitOpen();
    bool exec(const char *sql, QString *error);

    // A message parsed and its files written: what its row needs.
    struct Prepared
    {
        qint64 id = 0;                          // in the record of new files
        QList<QPair<QtMsgType, QString>> lines; // logged when its row is written
        std::unique_ptr<WrittenFiles> files;
        QString fault; // why it cannot be stored (a file not written)
        MessageText msg;
        QString folder, key, subject, to, from, date, size;
    };
    // Safe in any thread: changes nothing here. Before it writes files,
    // filesAt(path) is called with the message's folder.
    Prepared prepare(qint64 id, const QByteArray &message, const QString &folder, const QString &archiveDir,
                     const std::function<void(const QString &path)> &filesAt) const;
    bool insertPrepared(Prepared &prepared, const ReadMark &mark);
    bool writeMark(const QString &folder, const ReadMark &mark);

    // One queued step: a message to store, or the commit of a chunk.
    struct Step
    {
        bool commit = false;
        bool markOnly = false;
        ReadMark mark;
        QByteArray message;
        QString folder;
        QString archiveDir;
        qint64 size = 0;
        bool claimed = false;   // a preparing thread took it
        bool pathKnown = false; // its folder is known, path below
        bool ready = false;     // prepared below
        QString path;
        Prepared prepared;
    };
    class Worker;
    void enqueue(std::unique_ptr<Step> step);
    // The commit of the chunk queued since the last one, and its answer:
    // how many of its messages are stored for good.
    void queueCommit();
    int takeCommitted();
    bool roomAhead(int share) const;
    template<typename Done> void waitForStore(Done done);
    void runJobs();
    void runStep(Step &step);
    void prepareSteps();
    bool mayWriteFiles(const Step &step) const;
    void flushLog();

    QSqlDatabase db;
    sqlite3 *sqlite = nullptr; // SQLite's own handle of db
    QString acctName;
    SqliteHandle::Statement insertStatement; // prepared once, reused for every row
    SqliteHandle::Statement imapMarkStatement;
    SqliteHandle::Statement popMarkStatement;
    std::unique_ptr<FileSync> files; // files written since the last commit
    std::shared_ptr<StoreLock> storeLock;
    QString refusal; // why this store stores nothing at all
    std::unique_ptr<PendingFiles> pending;
    QString pendingError; // the record is unusable: no file may be made
    bool started = false;
    bool cleaned = false; // the record was cleaned since this store began
    qint64 lastId = 0;    // of the messages queued
    // The storing threads and what they share with the caller, under lock.
    std::unique_ptr<Worker> runner;
    std::vector<std::unique_ptr<Worker>> preparers;
    QMutex lock;
    QWaitCondition changed;   // a step stored: for the caller
    QWaitCondition toPrepare; // a message queued: for the preparing threads
    QWaitCondition toWrite;   // a folder known or files written: for those
    QWaitCondition toStore;   // the oldest step can be stored: for the runner
    int waitingToWrite = 0;
    std::deque<std::unique_ptr<Step>> steps; // in the order queued
    qint64 inFlight = 0;                     // bytes of the messages queued
    std::deque<int> results;
    // The caller's: chunks closed and not answered.
    struct Closed
    {
        Chunk chunk;
        bool commits = false; // it queued a commit (it was not empty)
    };
    std::deque<Closed> closed;
    int queuedSinceClose = 0;              // the caller's: messages
    bool markedSinceClose = false;         // the caller's: marks
    QList<QPair<QtMsgType, QString>> held; // log lines of the storing thread
    QString failure;                       // for takeFailure()
    bool busy = false;
    bool quitting = false;
    bool callerWaits = false; // on changed
    // The storing thread's alone.
    bool fellShort = false; // a chunk fell short: store nothing more
    int queuedAdds = 0;     // adds of the chunk being queued
    bool open = false;      // a transaction of this chunk is open
    int added = 0;          // rows in the open transaction
    qint64 firstAdded = -1; // their ids in the record, first and last
    qint64 lastAdded = -1;
    int committed = 0; // rows of this chunk committed already
};

#endif
