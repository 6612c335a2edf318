#ifndef IMAPRECORDRULES_H
#define IMAPRECORDRULES_H

#include "storedkeys.h"

#include <QtGlobal>

// What an IMAP folder's read record (StoredKeys::ImapRead) proves beside
// what the server answers, kept apart from the servers so that it can be
// checked with tables: whether the record places the folder, where its
// first FETCHes may go before the answers come, and which UIDs and searches
// may move it on.
class ImapRecordRules
{
public:
    // What a folder's record says beside the UIDVALIDITY and UIDNEXT the
    // server gives now (0 where it gave none). None: nothing to go by (no
    // record, no UIDVALIDITY, or another one). Void: the server contradicts
    // it, as a changed UIDVALIDITY would (a UIDNEXT at or below the UID it
    // holds, or below the UIDNEXT it holds: the folder was made anew with its
    // old UIDVALIDITY, or the record was edited). NothingNew: nothing came
    // since the folder was read to its end. Search: the new messages lie
    // above the recorded UID.
    enum class Record { None, Void, NothingNew, Search };
    static Record record(const StoredKeys::ImapRead &read, qint64 uidValidity, qint64 uidNext);

    // The messages a folder's first FETCHes address before its EXAMINE and
    // its search answer: from first up to end (exclusive), in chunks of ten
    // from first; none when end <= first. From the STATUS figures and the
    // record (byStatus, what the record says beside them): a folder without
    // a row and without a record that holds starts at 1 and ends at its
    // count, which, where no record may hold after all, only mail that came
    // or went since STATUS changes (sure); one whose record places the new
    // messages above its UID ends at its count and starts that many below it
    // as UIDs lie between the record and UIDNEXT, which holds while no new
    // UID was skipped or expunged, and is guessed only where those are one
    // chunk at most: a server whose UIDs leave gaps costs no more than a
    // chunk read for nothing. Any other folder is placed by its answers
    // first. The answers decide what is read: a FETCH that does not fit them
    // is read and thrown away.
    struct Guess
    {
        qint64 first = 0;
        qint64 end = 0;
        bool sure = false;
    };
    static Guess guess(Record byStatus, const StoredKeys::ImapRead &read, bool anyRows, qint64 messages,
                       qint64 uidNext);

    // Whether the UID a FETCH gave for message seq may be recorded: a UID
    // (1 to 4 294 967 295), above the one proven before it, and, where the
    // EXAMINE gave UIDNEXT with its n messages, low enough to leave room
    // below UIDNEXT for the n - seq messages after it.
    static bool uidProven(qint64 uid, qint64 seq, qint64 previous, qint64 n, qint64 uidNext);
    // Whether a search for the messages with a UID of from or above agrees
    // with the mailbox's n messages: it named sequence numbers of 1..n only
    // (sound), the first no later than from (the message at from, if there
    // is one, has a UID of from or above), and it found none only where
    // n < from.
    static bool searchBelieved(bool sound, qint64 first, qint64 last, qint64 from, qint64 n);
};

#endif
