#include "handleremail.h"

#include "displaytext.h"
#include "fetchrules.h"
#include "imaprecordrules.h"
#include "mailmessage.h"
#include "storedkeys.h"

// Where a folder's fetch starts, and which read marks it writes.

bool HandlerEmail::placeFolder(ImapRun::Folder &f)
{
    const ImapMailbox &box = run->mailboxes.at(f.box);
    const QString folder = box.name;
    qint64 n = 0;
    qint64 seq = 0;
    if (f.skip) {
        n = box.messages;
        log(QtDebugMsg, QStringLiteral("  Number of messages: %1").arg(n));
        seq = n > 0 ? n + 1 : 0;
    } else {
        if (!examined(f, &n))
            return false;
        log(QtDebugMsg, QStringLiteral("  Number of messages: %1").arg(n));
        seq = handlerEmail_seqStart(n, folder);
    }
    if (keysUnreadable() || lost())
        return false;
    if (seq >= 1 && seq <= n)
        processed = FetchRules::sum(processed, seq - 1);
    else if (n > 0 && seq == n + 1)
        processed = FetchRules::sum(processed, n);
    log(QtDebugMsg, QStringLiteral("  SeqStart: %1").arg(seq));
    keepWhatFits(f, seq, n);
    f.placed = true;
    return true;
}

bool HandlerEmail::examined(ImapRun::Folder &f, qint64 *n)
{
    const ImapMailbox &box = run->mailboxes.at(f.box);
    bool answered = false;
    if (f.selection >= 0) {
        answered = imap.finishExamine(f.selection, n, &f.search);
    } else {
        f.searchedFrom = f.read.known && f.voidedBy == 0 ? f.read.uid + 1 : 0;
        answered = imap.examine(box.rawName, n, f.searchedFrom, &f.search);
        f.selection = imap.selection();
    }
    if (!answered) {
        // A name IMAP cannot carry never reaches the server: say which
        // folder of which account stays unread.
        if (imap.isConnected() && !ImapClient::sendableName(box.rawName))
            warnAccount(QStringLiteral("folder %1 not read: %2").arg(DisplayText::printable(box.name), errorText()));
        else
            failed(errorText());
        return false;
    }
    if (!f.search.completed)
        f.searchedFrom = 0;
    // The EXAMINE's figures, which every UID recorded must agree with.
    f.n = *n;
    f.validity = imap.uidValidity(f.selection);
    f.uidNext = imap.uidNext(f.selection);
    return true;
}

void HandlerEmail::keepWhatFits(ImapRun::Folder &f, qint64 seq, qint64 n)
{
    const qint64 end = seq >= 1 && seq <= n ? n + 1 : seq;
    f.next = seq;
    if (pipeline.place(f, seq, end) < end) {
        // The next folder's EXAMINE went out behind these FETCHes: what
        // came since STATUS is read next time, from the record.
        log(QtDebugMsg, QStringLiteral("Email: %1: messages %2 to %3 are left for the next pass: they came since the "
                                       "count")
                            .arg(DisplayText::printable(nameOf(f)))
                            .arg(f.end)
                            .arg(end - 1));
        leftBehind = true;
    }
}

qint64 HandlerEmail::handlerEmail_seqStart(qint64 n, QString folder)
{
    if (n <= 0 || run->folders.empty())
        return 0;
    // The folder at work, with its record and the search sent with its
    // EXAMINE, as placing it begins.
    const ImapRun::Folder &atFolder = atWork();
    const Selected selected{atFolder.selection, imap.uidValidity(atFolder.selection), imap.uidNext(atFolder.selection)};
    qint64 start = 0;
    // Why the record cannot place the folder though the server kept its
    // UIDVALIDITY; empty when it can.
    QString disagreement;
    if (placeByRecord(n, folder, selected, &start, &disagreement))
        return start;
    return placeByStoredKeys(n, folder, selected, disagreement);
}

bool HandlerEmail::placeByRecord(qint64 n, const QString &folder, const Selected &selected, qint64 *start,
                                 QString *disagreement)
{
    const ImapRun::Folder &atFolder = atWork();
    const StoredKeys::ImapRead &read = atFolder.read;
    ImapRecordRules::Record record = ImapRecordRules::record(read, selected.validity, selected.uidNext);
    if (atFolder.voidedBy > 0 && record != ImapRecordRules::Record::None)
        record = ImapRecordRules::Record::Void;
    if (record == ImapRecordRules::Record::NothingNew) {
        *start = n + 1;
        return true;
    }
    if (record == ImapRecordRules::Record::Void) {
        *disagreement = QStringLiteral("UIDNEXT %1 contradicts the record (UID %2, UIDNEXT %3)")
                            .arg(atFolder.voidedBy > 0 ? atFolder.voidedBy : selected.uidNext)
                            .arg(read.uid)
                            .arg(read.uidNext);
        return false;
    }
    return record == ImapRecordRules::Record::Search && placeBySearch(n, folder, selected, start, disagreement);
}

bool HandlerEmail::placeBySearch(qint64 n, const QString &folder, const Selected &selected, qint64 *start,
                                 QString *disagreement)
{
    ImapRun::Folder &atFolder = atWork();
    const StoredKeys::ImapRead &read = atFolder.read;
    const int selection = selected.selection;
    const qint64 from = read.uid + 1;
    ImapSearchResult search = atFolder.search;
    // A search of its own goes out alone: what was asked ahead is read and
    // thrown away first.
    if (atFolder.searchedFrom != from) {
        pipeline.markDropped(atFolder);
        if (!imap.firstFromUid(from, &search)) {
            failed(QStringLiteral("Imap: %1").arg(errorText()));
            // Placed by the stored keys instead: at worst too early.
            *start = 0;
            return lost();
        }
    }
    // Every message up to the recorded UID is stored; the search places the
    // first above it, where it agrees with the mailbox.
    const bool believed =
        ImapRecordRules::searchBelieved(search.sound, search.first, search.last, from, imap.exists(selection));
    if (believed && imap.renumberings(selection) == 0) {
        atFolder.proven = read.uid;
        if (search.first > 0) {
            *start = search.first;
            return true;
        }
        // What lay above was expunged: UIDNEXT alone answers next time.
        ReadMark mark;
        mark.uidValidity = selected.validity;
        mark.uid = read.uid;
        mark.uidNext = selected.uidNext;
        recordRead(folder, {mark});
        *start = n + 1;
        return true;
    }
    if (!search.sound)
        *disagreement = QStringLiteral("the search for UIDs from %1 named no sequence numbers").arg(from);
    else if (!believed && search.first == 0)
        *disagreement = QStringLiteral("the search for UIDs from %1 found none of %2 messages")
                            .arg(from)
                            .arg(imap.exists(selection));
    else if (!believed)
        *disagreement = QStringLiteral("the search for UIDs from %1 named messages %2 to %3 of %4")
                            .arg(from)
                            .arg(search.first)
                            .arg(search.last)
                            .arg(imap.exists(selection));
    return false;
}

qint64 HandlerEmail::placeByStoredKeys(qint64 n, const QString &folder, const Selected &selected,
                                       const QString &disagreement)
{
    if (renumberedWhilePlaced(folder, selected))
        return 1;
    if (!disagreement.isEmpty())
        log(QtDebugMsg, QStringLiteral("Email: %1: %2; placed by the stored keys")
                            .arg(DisplayText::printable(folder), disagreement));
    // No record for the folder (an archive of an earlier version, or the
    // server renumbered it), or one the server contradicts: the stored keys
    // place the start, once.
    bool any = false;
    if (!hasRows(folder, &any))
        return 0;
    const qint64 start =
        !any ? 1
             : FetchRules::imapGallop(
                   n, [this, &folder](qint64 seq) { return handlerEmail_emailCheck(seq, folder); },
                   [this](qint64 pos, qint64 step) {
                       log(QtDebugMsg, QStringLiteral("    count: %1+%2=%3").arg(pos).arg(step).arg(pos + step));
                   });
    if (keysUnreadable() || lost())
        return 0;
    if (renumberedWhilePlaced(folder, selected))
        return 1;
    recordPlacement(n, folder, selected, start);
    return start;
}

bool HandlerEmail::renumberedWhilePlaced(const QString &folder, const Selected &selected)
{
    if (imap.renumberings(selected.selection) == 0)
        return false;
    log(QtDebugMsg, QStringLiteral("Email: %1: the server renumbered the folder (EXPUNGE) while it was placed; read "
                                   "from its first message")
                        .arg(DisplayText::printable(folder)));
    return true;
}

void HandlerEmail::recordPlacement(qint64 n, const QString &folder, const Selected &selected, qint64 start)
{
    // The record follows the placement: set back where the server voided
    // it, made where there was none.
    ImapRun::Folder &atFolder = atWork();
    const StoredKeys::ImapRead &read = atFolder.read;
    const bool replacing = read.known && read.uidValidity == selected.validity;
    if (selected.validity <= 0 || (start <= 1 && !replacing))
        return;
    ReadMark mark;
    mark.uidValidity = selected.validity;
    mark.replace = true;
    if (start > 1) {
        ImapFetchResult result;
        imap.fetch(start - 1, 1, ImapClient::UidOnly, &result);
        const qint64 uid = result.uids.value(start - 1);
        if (imap.renumberings(selected.selection) == 0 &&
            ImapRecordRules::uidProven(uid, start - 1, 0, n, selected.uidNext))
            mark.uid = uid;
    }
    if (mark.uid > 0 || replacing) {
        recordRead(folder, {mark});
        atFolder.proven = mark.uid;
    }
}

ReadMark HandlerEmail::markOf(ImapRun::Folder &f, qint64 seq, const ImapFetchResult &result)
{
    ReadMark mark;
    if (f.validity <= 0 || !f.proving)
        return mark;
    const qint64 uid = result.uids.value(seq);
    if (imap.renumberings(f.selection) > 0) {
        disagree(QStringLiteral("the server renumbered the folder (EXPUNGE) while messages were fetched"));
    } else if (!ImapRecordRules::uidProven(uid, seq, f.proven, f.n, f.uidNext)) {
        disagree(QStringLiteral("message %1 came with UID %2, not above UID %3 and below UIDNEXT %4 with %5 messages")
                     .arg(seq)
                     .arg(uid)
                     .arg(f.proven)
                     .arg(f.uidNext)
                     .arg(f.n));
    } else {
        mark.uidValidity = f.validity;
        mark.uid = uid;
        // The folder's last message closes it until UIDNEXT moves.
        mark.uidNext = seq == f.n ? f.uidNext : 0;
        f.proven = uid;
    }
    return mark;
}

void HandlerEmail::disagree(const QString &why)
{
    ImapRun::Folder &f = atWork();
    if (!f.proving)
        return;
    f.proving = false;
    log(QtDebugMsg, QStringLiteral("Email: %1: %2; nothing past UID %3 is recorded")
                        .arg(DisplayText::printable(nameOf(f)), why)
                        .arg(f.proven));
}

// The key of message seq from its header alone; *fetched false when the
// server gave no message.
QString HandlerEmail::keyOf(qint64 seq, bool *fetched)
{
    ImapFetchResult result;
    imap.fetch(seq, 1, ImapClient::HeaderOnly, &result);
    *fetched = result.messages.contains(seq);
    return *fetched ? MailMessage(result.messages.value(seq)).key() : QString();
}

bool HandlerEmail::handlerEmail_emailCheck(qint64 seq, QString folder)
{
    if (keysUnreadable() || lost())
        return false;
    bool fetched = false;
    const QString key = keyOf(seq, &fetched);
    if (!fetched) {
        failed(QStringLiteral("Imap: %1").arg(errorText()));
        return false;
    }
    QString error;
    bool found = false;
    if (!isStored(folder, key, &found, &error)) {
        log(QtDebugMsg, QStringLiteral("Email Check: %1 - %2").arg(seq).arg(error));
        return false;
    }
    return found;
}
