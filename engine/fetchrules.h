#ifndef FETCHRULES_H
#define FETCHRULES_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>

// The arithmetic of a fetch pass, kept apart from the servers so that it can
// be checked with tables: where a mailbox's new messages start, how they are
// cut into chunks, and the progress figure.
class FetchRules
{
public:
    // Answers whether the message at a position is stored already.
    typedef std::function<bool(qint64)> Probe;
    // Told every step of a search: position, step width.
    typedef std::function<void(qint64, qint64)> StepLog;
    // IMAP: the first not-archived sequence number (1-based) among n
    // messages, taking the archived ones to be 1..k. Steps of 1000, 100, 10
    // and 1 forward from the start; probe(seq) for 1 <= seq <= n.
    static qint64 imapGallop(qint64 n, const Probe &stored, const StepLog &step);

    // POP3: the first not-archived position (0-based) among n UIDLs, which
    // is also the number of archived ones; n when all are. The same steps,
    // position 0 probed by itself when the step comes down to 1.
    static qint64 popGallop(qint64 n, const Probe &stored, const StepLog &step);

    // POP3: what the read record tells of each listed message, given the
    // UIDLs and sizes as UIDL and LIST give them (-1: no size) and the
    // record (UIDL -> size the message was stored at, -1: not kept). A
    // recorded UIDL counts as read only while it names the message it was
    // recorded with, which the size shows; one listed at another size
    // proves that the server gives old UIDLs to other messages, and then
    // none is taken on its word. A UIDL listed twice makes none a record.
    enum PopState { PopNew, PopRead, PopCheck };
    struct PopRecords
    {
        QVector<PopState> states; // one per listed message
        bool repeated = false;    // a UIDL listed twice
        bool reused = false;      // a recorded UIDL at another size
    };
    static PopRecords popRecords(const QList<QByteArray> &uidls, const QList<qint64> &sizes,
                                 const QHash<QByteArray, qint64> &recorded);

    struct Chunk
    {
        qint64 first; // IMAP: sequence number; POP3: position
        qint64 size;  // messages requested
        qint64 next;  // IMAP: sequence number after it; POP3: the status line's seqCntr
        qint64 last;  // POP3: the status line's last position; IMAP: last sequence number
    };
    struct Plan
    {
        QList<Chunk> chunks;
        // true when the chunks reach the end of the mailbox; false when the
        // per-pass limit stops them first.
        bool complete = false;
    };

    // IMAP: chunks of ten from seq to n while count stays below maxCount;
    // count grows by each chunk's size.
    static Plan imapChunks(qint64 seq, qint64 n, qint64 count, qint64 maxCount);
    // POP3: batches of 30 positions from s to n - 1, in the same way. When
    // nothing is new the plan holds one empty batch.
    static Plan popBatches(qint64 s, qint64 n, qint64 count, qint64 maxCount);

    static const qint64 imapChunk = 10;
    static const qint64 popBatch = 30;

    // processed * 100 / total, truncated, within 0..100; 100 when there is
    // nothing to count.
    static qint8 percent(qint64 processed, qint64 total);

    // The per-pass limit from the settings value; anything below 1 (or no
    // number) counts as 1000.
    static qint64 maxCount(const QVariant &value);
    static const qint64 defaultMaxCount = 1000;

    // A port text read in base 10; 0 for no number or one out of range.
    static quint16 port(const QString &text);
};

#endif
