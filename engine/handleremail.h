#ifndef HANDLEREMAIL_H
#define HANDLEREMAIL_H

#include "imapclient.h"
#include "imappipeline.h"
#include "imaprun.h"
#include "retrievalhandler.h"

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include <memory>

class AcctDetails;
class Debug;

// Retrieval handler of IMAP accounts: one fetch pass (every selectable
// mailbox but junk, trash and spam, read-only, new messages in chunks of
// ten, nothing on the server changed), the connection test and the check
// of the "data" table (for accounts of every server type).
class HandlerEmail : public RetrievalHandler
{
    Q_OBJECT
public:
    // run: the run's connection, kept from one pass to the next (a pass
    // that stops at its limit leaves it logged in), with what a pass leaves
    // the next (ImapRun); null for one of the handler's own, logged out at
    // the end of the pass.
    HandlerEmail(QObject *appProps, Debug *debug, QList<AcctDetails *> *acctList, QSqlDatabase db, QString acct,
                 QString archiveDir = QString(), std::shared_ptr<ImapRun> run = nullptr);
    HandlerEmail(QObject *appProps, Debug *debug);

    // One fetch pass; true when it stopped at the per-pass limit.
    bool handlerEmail_process();
    bool handlerEmail_connect(AcctDetails *acct) override;
    ~HandlerEmail() override;

    // The steps of a pass, in the order handlerEmail_process calls them.
    // Mailboxes are addressed by their position in the run's list.
    bool handlerEmail_getFolders();
    QList<qint64> handlerEmail_folderList();
    qint64 handlerEmail_countEmails(int index);
    // Reads the folder at work (mailbox index), started ahead or now; true
    // when it is done, false when the pass stops in it (its limit, a stop,
    // a lost connection).
    bool handlerEmail_fetchFolder(int index);
    // First sequence number of the folder at work that is not archived;
    // n + 1 when all are, 0 when n is 0. Behind the folder's read record,
    // or, without one the server's answers agree with, found by the stored
    // keys and then recorded.
    qint64 handlerEmail_seqStart(qint64 n, QString folder);
    bool handlerEmail_emailCheck(qint64 seq, QString folder);

    void handlerEmail_verifyAcct();

private:
    // The client's last error, fit for one log line.
    QString errorText() const;
    // A failed request (see RetrievalHandler::serverFailure).
    void failed(const QString &text);

    // The folders of a pass that does not go on from the last one: listed,
    // counted, their records read.
    void listFolders();
    ImapRun::Folder &atWork() { return run->folders.front(); }
    QString nameOf(const ImapRun::Folder &folder) const;

    // Reading the folder at work once it is placed: its chunks are told to
    // PassChunks, read in order as the pipeline brings them and each handed
    // the store; readChunks is true when a stop came.
    void beginChunks(ImapRun::Folder &folder);
    bool readChunks(ImapRun::Folder &folder);
    // The oldest chunk asked for, queued for the store: whether it came
    // whole.
    bool readChunk(ImapRun::Folder &folder, const QString &dir);
    // Every chunk answered: whether the folder is done (false at the limit,
    // at a stop or where a chunk fell short).
    bool folderRead(ImapRun::Folder &folder, bool stopping);

    // Placing the folder at work (handleremailplacement.cpp).
    // The folder at work answered: where it starts, what of the FETCHes
    // asked ahead fits that. false when nothing is read in it.
    bool placeFolder(ImapRun::Folder &folder);
    // Its EXAMINE answered (or sent now, alone): *n messages, its figures
    // kept. false when it did not.
    bool examined(ImapRun::Folder &folder, qint64 *n);
    // The folder starts at seq: what was asked ahead is kept where it fits
    // (ImapPipeline::place), and what cannot be read now is left for the
    // next pass.
    void keepWhatFits(ImapRun::Folder &folder, qint64 seq, qint64 n);
    // The folder at work's selection and its EXAMINE's figures, as placing
    // it begins.
    struct Selected
    {
        int selection = -1;
        qint64 validity = 0;
        qint64 uidNext = 0;
    };
    // Where the record places the folder: true with *start when it does (0
    // when the connection is lost meanwhile); false when the stored keys
    // must, with *disagreement saying why where the server contradicts a
    // record it kept the UIDVALIDITY of.
    bool placeByRecord(qint64 n, const QString &folder, const Selected &selected, qint64 *start, QString *disagreement);
    // The same by the search for the UIDs above the record.
    bool placeBySearch(qint64 n, const QString &folder, const Selected &selected, qint64 *start, QString *disagreement);
    // Where the stored keys place it, the record then set to that.
    qint64 placeByStoredKeys(qint64 n, const QString &folder, const Selected &selected, const QString &disagreement);
    // Numbers the server gave before it renumbered the folder may name other
    // messages now, and the probes take the stored messages for a prefix of
    // it: nothing places such a folder but its first message. Logged.
    bool renumberedWhilePlaced(const QString &folder, const Selected &selected);
    // The record follows a placement by the stored keys: set back where the
    // server voided it, made where there was none.
    void recordPlacement(qint64 n, const QString &folder, const Selected &selected, qint64 start);
    QString keyOf(qint64 seq, bool *fetched);
    // The mark of message seq of the folder read now: its UID, where the
    // answers agree with the highest UID recorded so far in the folder
    // (every message up to it stored) and with each other; none where they
    // do not.
    ReadMark markOf(ImapRun::Folder &folder, qint64 seq, const ImapFetchResult &result);
    // The server's answers about the folder at work disagree: one debug
    // line, and its record goes no further in this run.
    void disagree(const QString &why);

    const bool keepSession;
    std::shared_ptr<ImapRun> run;
    ImapClient &imap;
    ImapPipeline pipeline;
};

#endif
