#ifndef HANDLEREMAILPOP_H
#define HANDLEREMAILPOP_H

#include "pop3client.h"
#include "poprun.h"
#include "retrievalhandler.h"

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include <memory>

class AcctDetails;
class Debug;

// Retrieval handler of POP3 accounts: one fetch pass over the UIDL list
// (new messages in batches of 30, each stored as it arrives, nothing on the
// server deleted) and the connection test. Its messages are stored under
// the folder "Inbox".
class HandlerEmailPop : public RetrievalHandler
{
    Q_OBJECT
public:
    // run: the run's connection with what a pass leaves the next (PopRun),
    // as for HandlerEmail; null for one of the handler's own.
    HandlerEmailPop(QObject *appProps, Debug *debug, QList<AcctDetails *> *acctList, QSqlDatabase db, QString acct,
                    QString archiveDir = QString(), std::shared_ptr<PopRun> run = nullptr);
    HandlerEmailPop(QObject *appProps, Debug *debug);

    // One fetch pass; true when it stopped at the per-pass limit.
    bool handlerEmail_process();
    bool handlerEmail_connect(AcctDetails *acct) override;
    ~HandlerEmailPop() override;

    // The steps of a pass, on the list handlerEmail_process took. Messages
    // are addressed by their 0-based position in it and asked for by their
    // own numbers.
    void handlerEmail_fetchFolder();
    // The positions of listing (n entries) to fetch, in order, into
    // *wanted: those not stored in folder, as the read record and, where
    // it is no proof, the stored keys tell. The first of them, or n.
    qint64 handlerEmail_seqStart(qint64 n, QString folder, const Pop3List &listing, QList<qint64> *wanted);
    bool handlerEmail_emailCheck(const Pop3Message &message, QString folder);
    // Ends the POP3 session (QUIT); the client's result.
    bool handlerEmail_endSession();

private:
    // The client's last error, fit for one log line.
    QString errorText() const;
    // Whether a message of folder with this header's key is stored; false
    // also when the rows could not be read (logged).
    bool storedByKey(const QByteArray &header, const Pop3Message &message, const QString &folder);
    // Which of the messages at positions of listing are stored, by their
    // keys, the headers asked for ahead; one answer per position (false
    // for one whose header did not come). Stops early on a stop, a lost
    // connection or unreadable rows.
    QVector<bool> storedByKeys(const QString &folder, const Pop3List &listing, const QList<qint64> &positions);

    const bool keepSession;
    std::shared_ptr<PopRun> run;
    Pop3Client &mailMan;
    // The pass goes on with the list and the requests the last one left.
    bool goesOn = false;
};

#endif
