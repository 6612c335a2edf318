#ifndef PASSCHUNKS_H
#define PASSCHUNKS_H

#include "messagestore.h"

#include <QString>
#include <QVector>

#include <functional>

class RetrievalHandler;

// The chunks a fetch pass hands the store, folder by folder, and how each
// settles once its commit is answered, alike for IMAP and POP3: a whole
// chunk counts, moves the folder's place behind it and is reported (its
// status line, the percent); one that fell short counts what came, ends the
// folder for this pass (the next starts at the hole) and is told once, with
// its cause. A chunk counts only once its commit is done.
class PassChunks
{
public:
    struct Chunk
    {
        qint64 first = 0;        // where it starts, as the handler counts
        qint64 size = 0;         // messages asked for
        QString fetchError;      // why the server's answer came short; null when whole
        bool renumbered = false; // IMAP: the server had renumbered the folder when it was read
    };
    // What a handler tells of its folder's chunks; at: a chunk's position
    // among the folder's. Its functions are called only while that folder
    // is read, so they may hold on to what the handler holds for it.
    struct Folder
    {
        QString name;
        // The debug line of a fetch error (%1).
        QString fetchFailed;
        // A whole chunk is stored: the folder's place moves behind it; its
        // status line.
        std::function<QString(int at, const Chunk &chunk)> stored;
        // A chunk fell short, stored of its messages stored: the folder's
        // place moves to the first not stored; its message number.
        std::function<qint64(int at, const Chunk &chunk, qint64 stored)> hole;
        std::function<bool()> connected;
    };

    explicit PassChunks(RetrievalHandler &pass);

    // The chunks of a folder follow.
    void begin(Folder folder);
    // Hands the store a chunk: the messages queued since the last one.
    void close(const Chunk &chunk);
    // Settles the chunks the store has answered, or, with all, every one
    // closed; false once one fell short, which ends the folder.
    bool settle(bool all);
    bool going() const { return goingOn; }
    // Messages of chunks closed in this pass whose commit is not answered.
    qint64 unsettled() const { return waiting; }

private:
    bool settleOne(const MessageStore::Chunk &done);

    RetrievalHandler &pass;
    Folder folder;
    QVector<Chunk> chunks;
    bool goingOn = true;
    qint64 waiting = 0;
};

#endif
