#include "imaprecordrules.h"

#include "fetchrules.h"
#include "imapcommands.h"

ImapRecordRules::Record ImapRecordRules::record(const StoredKeys::ImapRead &read, qint64 uidValidity, qint64 uidNext)
{
    if (!read.known || uidValidity <= 0 || read.uidValidity != uidValidity)
        return Record::None;
    // UIDNEXT never falls while UIDVALIDITY stays.
    if (read.uid < 0 || read.uid > ImapCommands::maxUid ||
        (uidNext > 0 && (uidNext <= read.uid || uidNext < read.uidNext)))
        return Record::Void;
    if (uidNext > 0 && (uidNext == read.uid + 1 || uidNext == read.uidNext))
        return Record::NothingNew;
    return Record::Search;
}

ImapRecordRules::Guess ImapRecordRules::guess(Record byStatus, const StoredKeys::ImapRead &read, bool anyRows,
                                              qint64 messages, qint64 uidNext)
{
    Guess guess;
    if (messages <= 0)
        return guess;
    if (byStatus == Record::None || byStatus == Record::Void) {
        if (anyRows)
            return guess; // the stored keys place it
        guess.first = 1;
        guess.end = messages + 1;
        // A record the EXAMINE's own figures may still take (STATUS named
        // another UIDVALIDITY, or none) may place it elsewhere.
        guess.sure = byStatus == Record::Void || !read.known;
    } else if (byStatus == Record::Search && uidNext > read.uid + 1 &&
               uidNext - 1 - read.uid <= FetchRules::imapChunk) {
        const qint64 fresh = qMin(messages, uidNext - 1 - read.uid);
        guess.first = messages - fresh + 1;
        guess.end = messages + 1;
    }
    return guess;
}

bool ImapRecordRules::uidProven(qint64 uid, qint64 seq, qint64 previous, qint64 n, qint64 uidNext)
{
    if (uid < 1 || uid > ImapCommands::maxUid || uid <= previous)
        return false;
    // The n - seq messages after it have UIDs of their own above it, all
    // below UIDNEXT.
    return uidNext <= 0 || (seq <= n && uid <= uidNext - 1 - (n - seq));
}

bool ImapRecordRules::searchBelieved(bool sound, qint64 first, qint64 last, qint64 from, qint64 n)
{
    if (!sound)
        return false;
    if (first == 0)
        return n < from;
    return last <= n && first <= from;
}
