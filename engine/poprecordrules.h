#ifndef POPRECORDRULES_H
#define POPRECORDRULES_H

#include "pop3list.h"

#include <QVector>

// What the POP3 read record proves of the messages a server lists, kept
// apart from the servers so that it can be checked with tables.
class PopRecordRules
{
public:
    // What the read record tells of each listed message, given the messages
    // as UIDL and LIST give them (-1: no size) and, for each, what the record
    // holds (StoredKeys::popRead: the size the message was stored at, -1:
    // not kept, notRecorded). A recorded UIDL counts as read only while it
    // names the message it was recorded with, which the size shows; one
    // listed at another size proves that the server gives old UIDLs to other
    // messages, and then none is taken on its word. A UIDL listed twice
    // makes none a record.
    enum State { New, Read, Check };
    struct Records
    {
        QVector<State> states; // one per listed message
        bool repeated = false; // a UIDL listed twice
        bool reused = false;   // a recorded UIDL at another size
    };
    static Records records(const QVector<Pop3Message> &listed, const QVector<qint64> &recorded);
    // Whether a UIDL stands twice in the list.
    static bool anyRepeated(const QVector<Pop3Message> &listed);
};

#endif
