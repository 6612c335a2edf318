#include "passchunks.h"

#include "displaytext.h"
#include "fetchrules.h"
#include "retrievalhandler.h"

PassChunks::PassChunks(RetrievalHandler &pass)
    : pass(pass)
{
}

void PassChunks::begin(Folder next)
{
    folder = std::move(next);
    chunks.clear();
    goingOn = true;
}

void PassChunks::close(const Chunk &chunk)
{
    chunks.append(chunk);
    waiting += chunk.size;
    pass.store().closeChunk(chunks.size() - 1);
}

bool PassChunks::settle(bool all)
{
    MessageStore::Chunk done;
    while (goingOn && pass.store().settled(&done, all))
        goingOn = settleOne(done);
    return goingOn;
}

bool PassChunks::settleOne(const MessageStore::Chunk &done)
{
    const int at = int(done.tag);
    const Chunk &chunk = chunks.at(at);
    waiting -= chunk.size;
    if (!chunk.fetchError.isNull())
        pass.log(QtDebugMsg, folder.fetchFailed.arg(chunk.fetchError));
    if (done.stored == chunk.size) {
        pass.count += chunk.size;
        pass.processed = FetchRules::sum(pass.processed, chunk.size);
        pass.log(QtDebugMsg, folder.stored(at, chunk));
        pass.sendStatus(FetchRules::percent(pass.processed, pass.total));
        return true;
    }
    // The next pass starts at the hole again.
    pass.count += done.stored;
    pass.processed = FetchRules::sum(pass.processed, done.stored);
    const qint64 number = folder.hole(at, chunk, done.stored);
    pass.leftBehind = true;
    // Once the server renumbered the folder, the numbers asked for no
    // longer name the messages meant, and the record, which stopped before,
    // places the next pass: nothing is missing but what it fetches.
    if (chunk.renumbered && done.stored == done.queued && folder.connected() && !pass.stopRequested()) {
        pass.log(QtDebugMsg, QStringLiteral("Email: %1: message %2 not read after the folder was renumbered: %3")
                                 .arg(DisplayText::printable(folder.name))
                                 .arg(number)
                                 .arg(chunk.fetchError));
        return false;
    }
    pass.chunkShort(number, folder.name, done.stored < done.queued, chunk.fetchError, folder.connected());
    return false;
}
