/*
 * Clears the run's kept folders and figures for a fresh pass, and guesses unknown message sizes
 * from the mean read.
 */
#include "imaprun.h"

void ImapRun::reset()
{
    // bytesRead and messagesRead are not cleared here, so the size guess keeps its mean across
    // resets.
    forget();
    mailboxes.clear();
    kept.clear();
    starts.clear();
    nextKept = 0;
    folders.clear();
    total = 0;
    processed = 0;
    bytesAhead = 0;
}

qint64 ImapRun::sizeGuess() const
{
    const qint64 least = 64 * 1024;
    // No message read yet means no division, just 64 KB; e.g. 300000 bytes over 2 messages gives
    // 150000.
    return messagesRead > 0 ? qMax(least, bytesRead / messagesRead) : least;
}
