#ifndef IMAPCOMMANDS_H
#define IMAPCOMMANDS_H

#include "imapresponse.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <list>

// One mailbox of a LIST answer.
struct ImapMailbox
{
    // The name as the server sent it (modified UTF-7): select with this.
    QByteArray rawName;
    // The decoded name, for showing and storing.
    QString name;
    // Hierarchy separator; empty when the server has none (NIL).
    QByteArray separator;
    QList<QByteArray> flags;
    // From STATUS (or LIST-STATUS): hasStatus false when the server gave none.
    bool hasStatus = false;
    qint64 messages = 0;
    qint64 uidNext = 0;
    qint64 uidValidity = 0;

    bool hasFlag(const char *flag) const;
    // false for \Noselect (and \NonExistent).
    bool isSelectable() const;
    // false for \Noinferiors or \HasNoChildren.
    bool hasInferiors() const;
    bool isMarked() const;
};

// What a FETCH of a range delivered.
struct ImapFetchResult
{
    // Bytes by sequence number, for every message that came back.
    QMap<qint64, QByteArray> messages;
    // UIDs by sequence number, for every message whose UID came back (only
    // numbers that can be UIDs, 1 to 4 294 967 295).
    QMap<qint64, qint64> uids;
    // RFC822.SIZE by sequence number (SizeOnly).
    QMap<qint64, qint64> sizes;
    // Requested sequence numbers that did not come back, ascending.
    QList<qint64> missing;
    // The server ended the command with OK.
    bool commandOk = false;

    // The first requested number that did not come back; 0 when none.
    qint64 firstMissing() const { return missing.isEmpty() ? 0 : missing.first(); }
};

// A mailbox's figures from a STATUS answer.
struct ImapStatus
{
    bool known = false; // the server answered for the mailbox
    qint64 messages = 0;
    qint64 uidNext = 0;
    qint64 uidValidity = 0;
};

// What a SEARCH for sequence numbers answered, as the server gave it: the
// caller judges whether it agrees with the mailbox.
struct ImapSearchResult
{
    bool completed = false; // the command ended with OK
    // false when the answer named what no sequence number can be: 0, a
    // word, or UIDs (ESEARCH's UID indicator) for a search of sequence
    // numbers.
    bool sound = true;
    qint64 first = 0; // the smallest number named; 0 when none
    qint64 last = 0;  // the largest
};

// The commands of one session that were sent and whose completion was not
// taken yet, and what each received. A server may complete pipelined
// commands in any order and send their data side by side (RFC 3501 5.5):
// each response is sorted to the commands it belongs to, whichever the
// client waits for, so that a pipeline of any commands rests on it. A
// command that selects a mailbox may follow FETCHes of the last one: the
// server completes what came before it first (an ambiguity is never
// reordered), so the FETCH and SEARCH answers that come while a command
// sent before it waits are the last mailbox's, those after its own, and
// each command knows the selection it was sent in. Pure: no socket, so it
// can be fed anything.
class ImapCommands
{
public:
    enum FetchPart { WholeMessage, HeaderOnly, UidOnly, SizeOnly };
    typedef std::function<void(const ImapResponse &)> DataHandler;
    static const qint64 maxUid = 4294967295LL;

    // A command just sent; onData sees every untagged response that comes
    // before its completion.
    void open(const QByteArray &tag, const QString &what, const DataHandler &onData = DataHandler());
    // A FETCH of the sequence numbers first..last: the FETCH answers for
    // those numbers are kept for it.
    void openFetch(const QByteArray &tag, const QString &what, qint64 first, qint64 last, FetchPart part);
    // A STATUS of the mailbox rawName: the STATUS answer naming it.
    void openStatus(const QByteArray &tag, const QString &what, const QByteArray &rawName);
    // A SEARCH: its SEARCH or ESEARCH answer (an ESEARCH that names another
    // command's tag is not its).
    void openSearch(const QByteArray &tag, const QString &what);
    // A SELECT or EXAMINE: the commands sent after it are in a new
    // selection, whose number it answers.
    int openSelect(const QByteArray &tag, const QString &what);

    // Sorts one response read from the server: untagged data to every open
    // command, not completed yet, that it belongs to; a tagged one to its
    // command as the completion. false for a tagged response whose tag
    // names no command waiting for its completion.
    bool sortToCommands(const ImapResponse &response);

    bool isOpen(const QByteArray &tag) const;
    bool isCompleted(const QByteArray &tag) const;
    // Whether a command's answer is all there though its completion may not
    // be: a FETCH with every number it asked for, a SEARCH with its result.
    // A server that runs pipelined commands side by side (Dovecot) may send
    // their completions only once all of them are done.
    bool isDelivered(const QByteArray &tag) const;
    // Whether a command sent waits for its completion.
    bool waiting() const;
    // The selection the server's answers are in now: that of the oldest
    // command still waiting, else the newest.
    int streamSelection() const;
    int newestSelection() const { return selections; }
    QString what(const QByteArray &tag) const;
    // The oldest FETCH open, the oldest command open; empty when none.
    QByteArray oldestFetch() const;
    QByteArray oldest() const { return commands.empty() ? QByteArray() : commands.front().tag; }
    int fetchCount() const;
    bool isEmpty() const { return commands.empty(); }
    void clear() { commands.clear(); }

    // Take a command out, with its completion (an empty status when none
    // came) and what it received; the FETCH's result says which requested
    // numbers did not come.
    ImapResponse close(const QByteArray &tag);
    ImapFetchResult closeFetch(const QByteArray &tag, ImapResponse *completion);
    ImapStatus closeStatus(const QByteArray &tag, ImapResponse *completion);
    ImapSearchResult closeSearch(const QByteArray &tag, ImapResponse *completion);
    // What a command delivered, taken before its completion: it stays open
    // for its completion, which then closes it, and takes nothing more.
    // The FETCH's result lists what did not come; the search counts as
    // completed.
    ImapFetchResult takeFetch(const QByteArray &tag);
    ImapSearchResult takeSearch(const QByteArray &tag);

    // Single answers read for what they say. A STATUS answer: the mailbox
    // as named and its figures. A LIST answer: the mailbox.
    static bool status(const ImapResponse &d, QByteArray *name, ImapStatus *figures);
    static bool listed(const ImapResponse &d, ImapMailbox *box);
    // A SEARCH or ESEARCH answer added to what a search of tag found.
    // true when d was such an answer for tag.
    static bool searched(const ImapResponse &d, const QByteArray &tag, ImapSearchResult *into);
    // A FETCH answer's items asked for by a FETCH of first..last.
    static void fetched(const ImapResponse &d, qint64 first, qint64 last, FetchPart part, ImapFetchResult *into);

private:
    struct Command
    {
        enum Kind { Plain, Fetch, Status, Search };
        Kind kind = Plain;
        int selection = 0;
        QByteArray tag;
        QString what;
        DataHandler onData;
        bool completed = false;
        bool taken = false;    // what it received was taken; its completion closes it
        bool answered = false; // a SEARCH's result came
        ImapResponse completion;
        qint64 first = 0;
        qint64 last = 0;
        FetchPart part = WholeMessage;
        ImapFetchResult fetch;
        QByteArray name;
        ImapStatus status;
        ImapSearchResult search;
    };
    Command *find(const QByteArray &tag);
    const Command *find(const QByteArray &tag) const;
    Command remove(const QByteArray &tag);
    void add(Command c);
    // The numbers a FETCH asked for that are not in *result.
    static void listMissing(const Command &c, ImapFetchResult *result);

    std::list<Command> commands; // in the order sent
    int selections = 0;          // SELECTs and EXAMINEs opened
};

#endif
