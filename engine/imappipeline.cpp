#include "imappipeline.h"

#include "fetchrules.h"
#include "imaprecordrules.h"

#include <algorithm>

namespace {
using Record = ImapRecordRules::Record;
}

ImapPipeline::ImapPipeline(ImapRun &run, ImapClient &imap, Pass pass)
    : run(run)
    , imap(imap)
    , pass(std::move(pass))
{
}

bool ImapPipeline::startNextFolder(bool ahead)
{
    ImapRun &r = run;
    if (r.nextKept >= r.kept.size() || r.nextKept >= r.starts.size())
        return false;
    const int index = int(r.kept.at(r.nextKept));
    const ImapMailbox &box = r.mailboxes.at(index);
    ImapRun::Folder f;
    f.box = index;
    f.read = r.starts.at(r.nextKept).read;
    f.anyRows = r.starts.at(r.nextKept).anyRows;
    const Record byStatus =
        box.hasStatus ? ImapRecordRules::record(f.read, box.uidValidity, box.uidNext) : Record::None;
    if (byStatus == Record::NothingNew) {
        // Read to its end before, and STATUS says nothing came since.
        f.skip = true;
        ++r.nextKept;
        r.folders.push_back(f);
        return true;
    }
    // A STATUS that contradicts the record voids it, whatever the EXAMINE
    // says. Where the record says the new messages start is asked with the
    // EXAMINE; the answer counts only if the EXAMINE's figures agree with
    // the record.
    if (byStatus == Record::Void)
        f.voidedBy = box.uidNext;
    const qint64 from = f.read.known && f.voidedBy == 0 ? f.read.uid + 1 : 0;
    const int selection = imap.beginExamine(box.rawName, from);
    if (selection < 0) {
        if (!imap.isConnected()) {
            pass.connectionLost();
            return false;
        }
        // A name that must go as a literal is examined alone in its turn.
        if (ahead)
            return false;
    } else {
        // FETCHes sent from now on are this folder's.
        for (ImapRun::Folder &earlier : r.folders)
            earlier.nextExamineSent = true;
        f.selection = selection;
        f.searchedFrom = from;
        if (box.hasStatus) {
            const ImapRecordRules::Guess guess =
                ImapRecordRules::guess(byStatus, f.read, f.anyRows, box.messages, box.uidNext);
            if (guess.end > guess.first) {
                f.first = guess.first;
                f.end = guess.end;
                f.askedTo = guess.first;
                f.sure = guess.sure;
            }
        }
    }
    ++r.nextKept;
    r.folders.push_back(f);
    // The sizes go with the EXAMINE; the chunks follow within the window.
    if (f.end > f.first)
        askSizes(r.folders.back());
    return true;
}

qint64 ImapPipeline::chunkBytes(const ImapRun::Folder &folder, qint64 first, qint64 count) const
{
    const qint64 guess = run.sizeGuess();
    qint64 bytes = 0;
    for (qint64 s = first; s < first + count; ++s)
        bytes += folder.sizes.value(s, guess);
    return bytes;
}

qint64 ImapPipeline::bytesAhead() const
{
    return run.bytesAhead;
}

qint64 ImapPipeline::projected() const
{
    qint64 messages = pass.taken();
    for (const ImapRun::Folder &f : run.folders) {
        for (const ImapRun::Asked &a : f.asked) {
            if (!a.sizes && !a.drop)
                messages += a.count;
        }
    }
    return messages;
}

bool ImapPipeline::askSizes(ImapRun::Folder &folder)
{
    // At most a hundred thousand at a time: one FETCH names no more.
    const qint64 from = qMax(folder.sizedTo, folder.askedTo);
    const qint64 to = qMin(folder.end, from + 100000);
    if (folder.nextExamineSent || from >= to)
        return true;
    ImapRun::Asked sizes;
    if (!imap.beginFetch(from, to - from, ImapClient::SizeOnly, &sizes.tag)) {
        if (!imap.isConnected())
            pass.connectionLost();
        return false;
    }
    sizes.first = from;
    sizes.count = to - from;
    sizes.sizes = true;
    folder.asked.push_back(sizes);
    folder.sizedTo = to;
    return true;
}

bool ImapPipeline::askChunk(ImapRun::Folder &folder)
{
    const qint64 size = FetchRules::imapChunkAt(folder.askedTo, folder.end);
    if (size <= 0 || folder.nextExamineSent)
        return false;
    ImapRun::Asked chunk;
    if (!imap.beginFetch(folder.askedTo, size, ImapClient::WholeMessage, &chunk.tag)) {
        if (!imap.isConnected())
            pass.connectionLost();
        return false;
    }
    chunk.first = folder.askedTo;
    chunk.count = size;
    chunk.bytes = chunkBytes(folder, chunk.first, size);
    run.bytesAhead += chunk.bytes;
    folder.asked.push_back(chunk);
    folder.askedTo += size;
    return true;
}

void ImapPipeline::askAhead()
{
    ImapRun &r = run;
    while (!pass.stopRequested() && imap.isConnected() && !r.folders.empty() && bytesAhead() < imap.window()) {
        // A pass of its own asks nothing a later pass would read.
        if (!r.continues() && projected() >= pass.maxCount)
            return;
        ImapRun::Folder &f = r.folders.back();
        if (!f.skip) {
            if (f.selection < 0)
                return; // examined alone in its turn
            if (!f.nextExamineSent && f.askedTo < f.end) {
                // Without the sizes a chunk may be far larger than
                // guessed: one at a time then.
                if (f.sizesFailed && std::any_of(f.asked.cbegin(), f.asked.cend(),
                                                 [](const ImapRun::Asked &a) { return !a.sizes && !a.drop; }))
                    return;
                if (f.sizedTo < f.askedTo + FetchRules::imapChunk && f.sizedTo < f.end && !askSizes(f))
                    return;
                if (!askChunk(f))
                    return;
                continue;
            }
            // Where the answers may ask for more of it or other messages,
            // they come first; a first read's guess is what they give but
            // for mail that came or went since STATUS.
            if (!f.placed && !f.sure)
                return;
        }
        if (!startNextFolder(true))
            return;
    }
}

bool ImapPipeline::takeAside(ImapRun::Folder &folder)
{
    if (folder.asked.empty())
        return false;
    const ImapRun::Asked item = folder.asked.front();
    if (item.drop) {
        folder.asked.pop_front();
        run.bytesAhead -= item.bytes;
        ImapFetchResult dropped;
        if (!imap.takeFetch(item.tag, &dropped) && !imap.isConnected())
            pass.connectionLost();
        return true;
    }
    if (!item.sizes)
        return false;
    folder.asked.pop_front();
    ImapFetchResult sized;
    // A size that does not come counts as guessed; a failure shows at the
    // chunk. Sizes asked past the folder's end by a guess fail for the
    // guess.
    if (!imap.takeFetch(item.tag, &sized) && item.first + item.count <= folder.end)
        folder.sizesFailed = true;
    for (auto s = sized.sizes.cbegin(); s != sized.sizes.cend(); ++s)
        folder.sizes.insert(s.key(), s.value());
    // What is on its way counts at its sizes now.
    for (ImapRun::Asked &a : folder.asked) {
        if (a.sizes)
            continue;
        const qint64 bytes = chunkBytes(folder, a.first, a.count);
        run.bytesAhead += bytes - a.bytes;
        a.bytes = bytes;
    }
    return true;
}

bool ImapPipeline::takeChunk(ImapRun::Folder &folder, ImapRun::Asked *chunk, ImapFetchResult *result)
{
    *chunk = folder.asked.front();
    folder.asked.pop_front();
    run.bytesAhead -= chunk->bytes;
    return imap.takeFetch(chunk->tag, result);
}

void ImapPipeline::countRead(qint64 bytes)
{
    run.bytesRead += bytes;
    ++run.messagesRead;
}

qint64 ImapPipeline::place(ImapRun::Folder &folder, qint64 first, qint64 end)
{
    // What was asked before the answers came is read where it goes on from
    // the first message they place, within the folder, in its order;
    // anything else is thrown away.
    qint64 fits = first;
    for (ImapRun::Asked &a : folder.asked) {
        if (a.sizes || a.drop)
            continue;
        if (a.first == fits && a.first + a.count <= end)
            fits += a.count;
        else
            a.drop = true;
    }
    folder.first = first;
    folder.end = end;
    folder.askedTo = fits;
    // Nothing more is asked here once a later folder's EXAMINE is out.
    if (folder.nextExamineSent && fits < end)
        folder.end = fits;
    return folder.end;
}

void ImapPipeline::markDropped(ImapRun::Folder &folder)
{
    for (ImapRun::Asked &a : folder.asked)
        a.drop = true;
    folder.sizedTo = 0;
}

void ImapPipeline::dropAsked(ImapRun::Folder &folder)
{
    while (!folder.asked.empty()) {
        const ImapRun::Asked a = folder.asked.front();
        folder.asked.pop_front();
        run.bytesAhead -= a.bytes;
        ImapFetchResult dropped;
        if (imap.isConnected() && !imap.takeFetch(a.tag, &dropped) && !imap.isConnected())
            pass.connectionLost();
    }
}
