#include "fetchrules.h"

#include "imapcommands.h"

#include <QHash>

#include <cstring>
#include <limits>
#include <vector>

qint64 FetchRules::imapGallop(qint64 n, const Probe &stored, const StepLog &step)
{
    qint64 pos = 0;
    qint64 width = 1000;
    for (;;) {
        if (pos >= n)
            return pos + 1;
        if (step)
            step(pos, width);
        pos += width;
        if (pos <= n) {
            if (stored(pos))
                continue;
            if (width == 1)
                return pos;
        }
        pos -= width;
        if (width != 1)
            width /= 10;
    }
}

qint64 FetchRules::popGallop(qint64 n, const Probe &stored, const StepLog &step)
{
    if (n <= 0)
        return 0;
    qint64 pos = 0;
    qint64 width = 1000;
    for (;;) {
        if (step)
            step(pos, width);
        const qint64 c = pos + width;
        bool hit = false;
        if (c <= n) {
            // Position 0 is not covered by pos = 0, so it is probed by itself.
            if (c == 1 && !stored(0))
                return 0;
            hit = c < n && stored(c);
        }
        if (hit) {
            pos = c;
            continue;
        }
        if (width == 1)
            return c;
        width /= 10;
    }
}

bool FetchRules::anyRepeated(const QVector<Pop3Message> &listed)
{
    // Servers commonly list their UIDLs in order: then a repeat stands
    // beside its twin, and one walk tells.
    int i = 1;
    for (; i < listed.size(); ++i) {
        const int order = listed.at(i - 1).uidl.compare(listed.at(i).uidl);
        if (order == 0)
            return true;
        if (order > 0)
            break;
    }
    if (i >= listed.size())
        return false;
    // Else positions in an open table by hash: an idle pass checks every
    // listed UIDL, tens of thousands, without a node for each.
    int buckets = 16;
    while (buckets < 2 * listed.size())
        buckets *= 2;
    const uint mask = uint(buckets - 1);
    std::vector<int> table(size_t(buckets), -1);
    for (int i = 0; i < listed.size(); ++i) {
        const std::string_view uidl = listed.at(i).uidl;
        for (uint slot = qHashBits(uidl.data(), uidl.size()) & mask;; slot = (slot + 1) & mask) {
            const int at = table[slot];
            if (at < 0) {
                table[slot] = i;
                break;
            }
            if (listed.at(at).uidl == uidl)
                return true;
        }
    }
    return false;
}

FetchRules::PopRecords FetchRules::popRecords(const QVector<Pop3Message> &listed, const QVector<qint64> &recorded)
{
    PopRecords out;
    out.states.fill(PopNew, listed.size());
    if (anyRepeated(listed)) {
        out.repeated = true;
        out.states.fill(PopCheck);
        return out;
    }
    for (int i = 0; i < listed.size(); ++i) {
        const qint64 kept = recorded.value(i, StoredKeys::notRecorded);
        if (kept == StoredKeys::notRecorded)
            continue;
        const qint64 size = listed.at(i).size;
        if (kept >= 0 && size >= 0 && kept != size)
            out.reused = true;
        out.states[i] = kept >= 0 && kept == size ? PopRead : PopCheck;
    }
    if (out.reused) {
        for (PopState &state : out.states) {
            if (state == PopRead)
                state = PopCheck;
        }
    }
    return out;
}

FetchRules::Plan FetchRules::imapChunks(qint64 seq, qint64 n, qint64 count, qint64 maxCount)
{
    Plan plan;
    if (seq < 1 || seq > n) {
        plan.complete = true;
        return plan;
    }
    if (count >= maxCount)
        return plan;
    qint64 start = seq;
    for (;;) {
        qint64 size = imapChunk;
        if (start + size > n)
            size = n + 1 - start;
        count += size;
        const qint64 next = start + size;
        plan.chunks << Chunk{start, size, next, next - 1};
        if (next > n) {
            plan.complete = true;
            return plan;
        }
        if (count >= maxCount)
            return plan;
        start = next;
    }
}

FetchRules::Plan FetchRules::popBatches(qint64 s, qint64 n, qint64 count, qint64 maxCount)
{
    Plan plan;
    qint64 seqCntr = s;
    qint64 last = qMin(s + popBatch - 1, n - 1);
    if (count >= maxCount)
        return plan;
    for (;;) {
        const qint64 first = seqCntr;
        const qint64 size = qMax<qint64>(0, last - seqCntr + 1);
        count += size;
        last = qMin(last + popBatch, n - 1);
        seqCntr += popBatch;
        if (seqCntr >= n)
            last = n;
        plan.chunks << Chunk{first, size, seqCntr, last};
        if (last >= n) {
            plan.complete = true;
            return plan;
        }
        if (count >= maxCount)
            return plan;
    }
}

FetchRules::ImapRecord FetchRules::imapRecord(const StoredKeys::ImapRead &read, qint64 uidValidity, qint64 uidNext)
{
    if (!read.known || uidValidity <= 0 || read.uidValidity != uidValidity)
        return ImapRecord::None;
    // UIDNEXT never falls while UIDVALIDITY stays.
    if (read.uid < 0 || read.uid > ImapCommands::maxUid ||
        (uidNext > 0 && (uidNext <= read.uid || uidNext < read.uidNext)))
        return ImapRecord::Void;
    if (uidNext > 0 && (uidNext == read.uid + 1 || uidNext == read.uidNext))
        return ImapRecord::NothingNew;
    return ImapRecord::Search;
}

FetchRules::ImapGuess FetchRules::imapGuess(ImapRecord byStatus, const StoredKeys::ImapRead &read, bool anyRows,
                                            qint64 messages, qint64 uidNext)
{
    ImapGuess guess;
    if (messages <= 0)
        return guess;
    if (byStatus == ImapRecord::None || byStatus == ImapRecord::Void) {
        if (anyRows)
            return guess; // the stored keys place it
        guess.first = 1;
        guess.end = messages + 1;
        // A record the EXAMINE's own figures may still take (STATUS named
        // another UIDVALIDITY, or none) may place it elsewhere.
        guess.sure = byStatus == ImapRecord::Void || !read.known;
    } else if (byStatus == ImapRecord::Search && uidNext > read.uid + 1 && uidNext - 1 - read.uid <= imapChunk) {
        const qint64 fresh = qMin(messages, uidNext - 1 - read.uid);
        guess.first = messages - fresh + 1;
        guess.end = messages + 1;
    }
    return guess;
}

bool FetchRules::imapUidProven(qint64 uid, qint64 seq, qint64 previous, qint64 n, qint64 uidNext)
{
    if (uid < 1 || uid > ImapCommands::maxUid || uid <= previous)
        return false;
    // The n - seq messages after it have UIDs of their own above it, all
    // below UIDNEXT.
    return uidNext <= 0 || (seq <= n && uid <= uidNext - 1 - (n - seq));
}

bool FetchRules::imapSearchBelieved(bool sound, qint64 first, qint64 last, qint64 from, qint64 n)
{
    if (!sound)
        return false;
    if (first == 0)
        return n < from;
    return last <= n && first <= from;
}

qint64 FetchRules::sum(qint64 a, qint64 b)
{
    const qint64 most = std::numeric_limits<qint64>::max();
    return b > most - a ? most : a + b;
}

qint8 FetchRules::percent(qint64 processed, qint64 total)
{
    if (total <= 0)
        return 100;
    if (processed <= 0)
        return 0;
    if (processed >= total)
        return 100;
    // processed < total, so the quotient is below 100; the product may
    // not fit 64 bits.
    return qint8(static_cast<__int128>(processed) * 100 / total);
}

qint64 FetchRules::maxCount(const QVariant &value)
{
    bool ok = false;
    const qint64 limit = value.toLongLong(&ok);
    return ok && limit >= 1 ? limit : defaultMaxCount;
}

quint16 FetchRules::port(const QString &text)
{
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    return ok && number > 0 && number <= 65535 ? quint16(number) : quint16(0);
}
