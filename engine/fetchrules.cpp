/*
 * Fetch-pass arithmetic: two gallop searches find where unstored messages begin by probing the
 * caller's predicate, two planners cut the rest into chunks until the mailbox ends or the per-pass
 * count is reached, and helpers saturate sums, bound percentages and read the limit.
 */
#include "fetchrules.h"

#include <limits>

qint64 FetchRules::imapGallop(qint64 n, const Probe &stored, const StepLog &step)
{
    // With n = 25 and 1..12 stored: 1000 and 100 overshoot, 10 hits, 20 misses, then width 1
    // passes 11 and 12 and returns 13; with all 25 stored it returns 26.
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
        // Back off to the last hit; at width 1, pos < n keeps pos + 1 within n.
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
            // c == n is never probed: at width 1 it comes back as n, meaning all are stored.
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
        // seq = 21, n = 45 gives sizes 10, 10, 5 from 21, 31, 41; a chunk that carries count past
        // maxCount is still kept whole.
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
        // s = 0, n = 45: the first batch is 0 with size 30, its last already moved on to 44; the
        // next is 30 with size 15, last set to n, and the plan is complete.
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
