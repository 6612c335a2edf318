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
    QString keyOf(qint64 seq, bool *fetched);
    // The server's answers about the folder at work disagree: one debug
    // line, and its record goes no further in this run.
    void disagree(const QString &why);

    // The folders of a pass that does not go on from the last one: listed,
    // counted, their records read.
    void listFolders();
    // The folder at work answered: where it starts, what of the FETCHes
    // asked ahead fits that. false when nothing is read in it.
    bool placeFolder(ImapRun::Folder &folder);
    ImapRun::Folder &atWork() { return run->folders.front(); }
    QString nameOf(const ImapRun::Folder &folder) const;

    const bool keepSession;
    std::shared_ptr<ImapRun> run;
    ImapClient &imap;
    ImapPipeline pipeline;
};

#endif
