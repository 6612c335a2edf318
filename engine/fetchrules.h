#ifndef FETCHRULES_H
#define FETCHRULES_H

#include <QList>
#include <QVariant>

#include <functional>

// The arithmetic of a fetch pass, kept apart from the servers so that it can
// be checked with tables: where a mailbox's new messages start when the
// stored keys place it, how they are cut into chunks, the per-pass limit
// and the progress figure.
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

    static constexpr qint64 imapChunk = 10;
    static constexpr qint64 popBatch = 30;

    // The size of the chunk from first within a folder's messages up to
    // end: ten, or what is left.
    static qint64 imapChunkAt(qint64 first, qint64 end) { return qMax<qint64>(0, qMin(imapChunk, end - first)); }

    // a + b for counts (not negative), at most the largest qint64: a
    // server's figures may be anything up to 18 digits.
    static qint64 sum(qint64 a, qint64 b);

    // processed * 100 / total, truncated, within 0..100; 100 when there is
    // nothing to count.
    static qint8 percent(qint64 processed, qint64 total);

    // The per-pass limit from the settings value; anything below 1 (or no
    // number) counts as 1000.
    static qint64 maxCount(const QVariant &value);
    static const qint64 defaultMaxCount = 1000;
};

#endif
