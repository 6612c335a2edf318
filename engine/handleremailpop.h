#ifndef HANDLEREMAILPOP_H
#define HANDLEREMAILPOP_H

#include "pop3client.h"
#include "retrievalhandler.h"

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>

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
    // session: the run's connection, as for HandlerEmail.
    HandlerEmailPop(QObject *appProps, Debug *debug, QList<AcctDetails *> *acctList, QSqlDatabase db, QString acct,
                    QString archiveDir = QString(), std::shared_ptr<Pop3Client> session = nullptr);
    HandlerEmailPop(QObject *appProps, Debug *debug);

    // One fetch pass; true when it stopped at the per-pass limit.
    bool handlerEmail_process();
    bool handlerEmail_connect(AcctDetails *acct) override;
    ~HandlerEmailPop() override;

    // The steps of a pass. Messages are addressed by their 0-based position
    // in the server's UIDL list.
    void handlerEmail_fetchFolder();
    // Position of the first message of uidls (n entries) not stored in
    // folder; n when all are.
    qint64 handlerEmail_seqStart(qint64 n, QString folder, const QList<QByteArray> &uidls);
    bool handlerEmail_emailCheck(const QByteArray &uidl, QString folder);
    // Ends the POP3 session (QUIT); the client's result.
    bool handlerEmail_endSession();

private:
    // The client's last error, fit for one log line.
    QString errorText() const;

    const bool keepSession;
    std::shared_ptr<Pop3Client> session;
    Pop3Client &mailMan;
};

#endif
