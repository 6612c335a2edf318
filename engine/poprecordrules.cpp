#include "poprecordrules.h"

#include "storedkeys.h"

#include <QHash>

#include <string_view>
#include <vector>

bool PopRecordRules::anyRepeated(const QVector<Pop3Message> &listed)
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

PopRecordRules::Records PopRecordRules::records(const QVector<Pop3Message> &listed, const QVector<qint64> &recorded)
{
    Records out;
    out.states.fill(New, listed.size());
    if (anyRepeated(listed)) {
        out.repeated = true;
        out.states.fill(Check);
        return out;
    }
    for (int i = 0; i < listed.size(); ++i) {
        const qint64 kept = recorded.value(i, StoredKeys::notRecorded);
        if (kept == StoredKeys::notRecorded)
            continue;
        const qint64 size = listed.at(i).size;
        if (kept >= 0 && size >= 0 && kept != size)
            out.reused = true;
        out.states[i] = kept >= 0 && kept == size ? Read : Check;
    }
    if (out.reused) {
        for (State &state : out.states) {
            if (state == Read)
                state = Check;
        }
    }
    return out;
}
