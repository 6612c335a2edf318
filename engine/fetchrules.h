#ifndef FETCHRULES_H
#define FETCHRULES_H

#include "storedkeys.h"

#include <QByteArray>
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
    // messages as UIDL and LIST give them (-1: no size) and, for
    // each, what the record holds (StoredKeys::popRead: the size the
    // message was stored at, -1: not kept, notRecorded). A recorded UIDL
    // counts as read only while it names the message it was recorded with,
    // which the size shows; one listed at another size proves that the
    // server gives old UIDLs to other messages, and then none is taken on
    // its word. A UIDL listed twice makes none a record.
    enum PopState { PopNew, PopRead, PopCheck };
    struct PopRecords
    {
        QVector<PopState> states; // one per listed message
        bool repeated = false;    // a UIDL listed twice
        bool reused = false;      // a recorded UIDL at another size
    };
    static PopRecords popRecords(const QVector<Pop3Message> &listed, const QVector<qint64> &recorded);
    // Whether a UIDL stands twice in the list.
    static bool anyRepeated(const QVector<Pop3Message> &listed);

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

    // IMAP read records. What a folder's record says beside the UIDVALIDITY
    // and UIDNEXT the server gives now (0 where it gave none). None: nothing
    // to go by (no record, no UIDVALIDITY, or another one). Void: the
    // server contradicts it, as a changed UIDVALIDITY would (a UIDNEXT at or
    // below the UID it holds, or below the UIDNEXT it holds: the folder was
    // made anew with its old UIDVALIDITY, or the record was edited).
    // NothingNew: nothing came since the folder was read to its end.
    // Search: the new messages lie above the recorded UID.
    enum class ImapRecord { None, Void, NothingNew, Search };
    static ImapRecord imapRecord(const StoredKeys::ImapRead &read, qint64 uidValidity, qint64 uidNext);
    // The messages a folder's first FETCHes address before its EXAMINE and
    // its search answer: from first up to end (exclusive), in chunks of ten
    // from first; none when end <= first. From the STATUS figures and the
    // record (byStatus, what the record says beside them): a folder without
    // a row and without a record that holds starts at 1 and ends at its
    // count, which, where no record may hold after all, only mail that came
    // or went since STATUS changes (sure); one whose record places the new messages
    // above its UID ends at its count and starts that many below it as
    // UIDs lie between the record and UIDNEXT, which holds while no new UID
    // was skipped or expunged, and is guessed only where those are one
    // chunk at most: a server whose UIDs leave gaps costs no more than a
    // chunk read for nothing. Any other folder is placed by its answers
    // first. The answers decide what is read: a FETCH that does not fit
    // them is read and thrown away.
    struct ImapGuess
    {
        qint64 first = 0;
        qint64 end = 0;
        bool sure = false;
    };
    static ImapGuess imapGuess(ImapRecord byStatus, const StoredKeys::ImapRead &read, bool anyRows, qint64 messages,
                               qint64 uidNext);
    // The size of the chunk from first within a folder's messages up to
    // end: ten, or what is left.
    static qint64 imapChunkAt(qint64 first, qint64 end) { return qMax<qint64>(0, qMin(imapChunk, end - first)); }

    // Whether the UID a FETCH gave for message seq may be recorded: a UID
    // (1 to 4 294 967 295), above the one proven before it, and, where the
    // EXAMINE gave UIDNEXT with its n messages, low enough to leave room
    // below UIDNEXT for the n - seq messages after it.
    static bool imapUidProven(qint64 uid, qint64 seq, qint64 previous, qint64 n, qint64 uidNext);
    // Whether a search for the messages with a UID of from or above agrees
    // with the mailbox's n messages: it named sequence numbers of 1..n
    // only (sound), the first no later than from (the message at from, if
    // there is one, has a UID of from or above), and it found none only
    // where n < from.
    static bool imapSearchBelieved(bool sound, qint64 first, qint64 last, qint64 from, qint64 n);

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

    // A port text read in base 10; 0 for no number or one out of range.
    static quint16 port(const QString &text);
};

#endif
