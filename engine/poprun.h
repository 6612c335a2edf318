#ifndef POPRUN_H
#define POPRUN_H

#include "keptrun.h"
#include "pop3client.h"

#include <QList>
#include <QVector>

#include <memory>

// What a POP3 archive run carries from one fetch pass to the next, kept
// beside its connection: the list the server gave (UIDLs and sizes), the
// messages to fetch in it, how far they were stored, and how many of them
// are asked for already (the client keeps those requests on their way). A
// pass that stops at its limit leaves them there; the next one goes on
// without a round trip, asking for neither list again. A pass without a
// run of its own starts afresh and asks nothing beyond itself.
class PopRun : public KeptRun<Pop3Client>
{
public:
    using KeptRun::KeptRun;

    // Forgets everything: the next pass starts afresh.
    void reset();

    Pop3List listing;
    bool listed = false;
    // Whether the server's UIDLs are records: none is when one is listed
    // twice.
    bool uidlsAreRecords = true;
    QList<qint64> wanted; // positions in listing to fetch, in order
    qint64 done = 0;      // of wanted: taken by earlier passes
    qint64 asked = 0;     // of wanted: asked for
    qint64 total = 0;
    qint64 processed = 0;
};

#endif
