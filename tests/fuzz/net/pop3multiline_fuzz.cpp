// Fuzz target: the POP3 multi-line reader, whole, in pieces and dropping
// what it reads, and the X-UIDL insertion. Aborts on a broken invariant.
#include "pop3client.h"
#include "pop3multilinereader.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const qint64 total = qint64(size);

    Pop3MultiLineReader whole;
    const qint64 used = whole.feed(bytes, total);
    check(used >= 0 && used <= total);
    check(whole.isDone() || used == total);
    check(whole.body().size() <= used);

    // Pieces whose sizes come from the input itself give the same result.
    Pop3MultiLineReader pieces;
    qint64 offset = 0;
    qint64 step = size > 0 ? (data[0] % 7) + 1 : 1;
    while (offset < total && !pieces.isDone()) {
        const qint64 n = qMin(step, total - offset);
        const qint64 took = pieces.feed(bytes + offset, n);
        check(took >= 0 && took <= n);
        offset += took;
        if (took < n)
            break;
        step = (step * 5 + 3) % 11 + 1;
    }
    check(pieces.isDone() == whole.isDone() && offset == used && pieces.body() == whole.body());

    // An answer dropped unread ends where the kept one does.
    Pop3MultiLineReader dropped(false);
    check(dropped.feed(bytes, total) == used && dropped.isDone() == whole.isDone() && dropped.body().isEmpty());

    const QByteArray message = whole.body();
    const QByteArray once = Pop3Client::withUidlHeader(message, "00000001abcdef01");
    check(once.endsWith(message));
    check(Pop3Client::withUidlHeader(once, "00000001abcdef01") == once);
    return 0;
}
