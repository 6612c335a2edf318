#ifndef IMAPPIPELINE_H
#define IMAPPIPELINE_H

#include "imapclient.h"
#include "imaprun.h"

#include <functional>

// Keeps an IMAP run's commands on their way, so that the server never waits
// for the next: the folders' EXAMINEs with their sizes and chunks, asked
// while the bytes on their way stay within the link's window, across
// folders and passes, and their answers taken in the order sent. The one
// place where the FETCHes in flight are asked, taken and counted in bytes
// (ImapRun keeps them, and their bytes, from pass to pass). Made for a pass.
class ImapPipeline
{
public:
    // What the pipeline needs of the pass it serves.
    struct Pass
    {
        std::function<bool()> stopRequested;
        // The connection broke off: the pass asks nothing more (the client's
        // error says why).
        std::function<void()> connectionLost;
        // Messages the pass has taken: stored, or read and not committed.
        std::function<qint64()> taken;
        qint64 maxCount = 0;
    };
    ImapPipeline(ImapRun &run, ImapClient &imap, Pass pass);

    // Starts the next folder to read: its EXAMINE (and search) with the
    // FETCHes its STATUS figures and record let guess (ahead), or alone when
    // it reaches the front. false when none is left, or, ahead, when the
    // next one cannot go out before its turn.
    bool startNextFolder(bool ahead);
    // Asks for what comes next while the bytes on their way stay within the
    // link's window: the folders' chunks in order, and the next folder's
    // EXAMINE behind the last chunk of one whose messages are known.
    void askAhead();
    bool askChunk(ImapRun::Folder &folder);
    bool askSizes(ImapRun::Folder &folder);
    qint64 chunkBytes(const ImapRun::Folder &folder, qint64 first, qint64 count) const;
    qint64 bytesAhead() const;
    // Messages this pass is to read: those taken, or asked for.
    qint64 projected() const;

    // Takes the answer of the folder's oldest FETCH where it is no chunk to
    // store: one marked dropped, read and thrown away, or sizes, at which
    // what is on its way counts from then on. false when the oldest is a
    // chunk, or nothing is on its way.
    bool takeAside(ImapRun::Folder &folder);
    // Takes the answer of the folder's oldest FETCH, a chunk (*chunk says
    // what it asked for); false when the server's answer failed.
    bool takeChunk(ImapRun::Folder &folder, ImapRun::Asked *chunk, ImapFetchResult *result);
    // A message read whole, of so many bytes: unknown sizes are guessed at
    // the mean.
    void countRead(qint64 bytes);

    // The folder is placed: its chunks run from first up to end. What was
    // asked before its answers came is read where it fits them, the rest
    // marked to be thrown away; once a later folder's EXAMINE is out behind
    // it, the folder ends where what was asked stops fitting. The end kept.
    qint64 place(ImapRun::Folder &folder, qint64 first, qint64 end);
    // What is on its way for the folder is not wanted (a FETCH that does not
    // fit): marked to be thrown away, or read and thrown away now.
    void markDropped(ImapRun::Folder &folder);
    void dropAsked(ImapRun::Folder &folder);

private:
    ImapRun &run;
    ImapClient &imap;
    Pass pass;
};

#endif
