#ifndef IMAPRUN_H
#define IMAPRUN_H

#include "imapclient.h"
#include "keptrun.h"
#include "storedkeys.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QVector>

#include <deque>
#include <memory>

// What an IMAP archive run carries from one fetch pass to the next, kept
// beside its connection: the folders to read with their figures and
// records, and the folders started, the one at work first, each with the
// FETCHes on their way and what they are for. A pass that stops at its
// limit leaves them there; the next one goes on without a round trip,
// asking for no list, no count and no size again and selecting nothing
// anew. A pass without a run of its own starts afresh and asks nothing
// beyond itself. ImapPipeline alone asks, takes and counts the FETCHes kept
// here.
class ImapRun : public KeptRun<ImapClient>
{
public:
    using KeptRun::KeptRun;

    // One FETCH on its way.
    struct Asked
    {
        QByteArray tag;
        qint64 first = 0;
        qint64 count = 0;
        bool sizes = false; // RFC822.SIZE; else whole messages
        qint64 bytes = 0;   // counted on their way
        bool drop = false;  // not what the folder's answers ask for: read and thrown away
    };
    // A folder as a pass starts it: its figures, and where it is read.
    struct Start
    {
        StoredKeys::ImapRead read;
        bool anyRows = false; // asked only where no record places the folder
    };
    // A folder started: its EXAMINE sent (none when STATUS shows nothing
    // new), its messages asked for in chunks of ten from first up to end.
    struct Folder
    {
        int box = -1; // position in mailboxes
        bool skip = false;
        StoredKeys::ImapRead read;
        qint64 voidedBy = 0; // the UIDNEXT of a STATUS that voided the record
        bool anyRows = false;
        int selection = -1;      // the client's, once EXAMINE went out
        qint64 searchedFrom = 0; // the search sent with it; 0 when none answered
        ImapSearchResult search;
        bool placed = false; // the EXAMINE answered and the first message is known
        qint64 n = 0;        // the EXAMINE's figures
        qint64 validity = 0;
        qint64 uidNext = 0;
        // The chunks run from first to end (exclusive); guessed from STATUS
        // until the folder is placed.
        qint64 first = 0;
        qint64 end = 0;
        bool sure = false;            // the guess stands unless mail came or went since STATUS
        bool nextExamineSent = false; // a later folder's EXAMINE is out: nothing more is asked here
        qint64 askedTo = 0;           // after the last chunk asked
        qint64 sizedTo = 0;           // RFC822.SIZE asked for first..sizedTo-1
        bool sizesFailed = false;
        QHash<qint64, qint64> sizes;
        std::deque<Asked> asked; // in the order sent
        qint64 next = 0;         // the first message not stored: where a later pass goes on
        qint64 proven = 0;       // every message up to this UID is stored
        bool proving = true;     // the server's answers agreed so far
    };

    // Forgets everything: the next pass starts afresh.
    void reset();
    // What an unknown message's size is taken to be: the mean of those
    // read so far, at least 64 KB.
    qint64 sizeGuess() const;

    QVector<ImapMailbox> mailboxes;
    QList<qint64> kept;    // positions of the folders read, in order
    QVector<Start> starts; // one per kept folder
    int nextKept = 0;      // of kept: the next folder to start
    std::deque<Folder> folders;
    qint64 total = 0;
    qint64 processed = 0;
    qint64 bytesAhead = 0; // of the chunks asked and not read, by their sizes or the guess
    qint64 bytesRead = 0;
    qint64 messagesRead = 0;
};

#endif
