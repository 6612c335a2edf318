#ifndef HANDLEREMAILPOP_H
#define HANDLEREMAILPOP_H

#include "fetchrules.h"
#include "pop3client.h"
#include "poprecordrules.h"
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

    // The pass over the list: where it starts, the last pass's place or
    // handlerEmail_seqStart's (*start, the first position to fetch); false
    // when nothing is fetched in this pass.
    bool placeList(qint64 *start);
    // The batches of this pass over the messages to fetch, from where the
    // last pass stopped.
    struct Batches
    {
        QString dir;        // where the files go
        qint64 n = 0;       // messages listed
        qint64 from = 0;    // of the wanted positions: where this pass starts
        qint64 askable = 0; // of the wanted positions: how far requests may go ahead
        FetchRules::Plan plan;
        qint64 seqCntr = 0; // the status lines' position behind the last batch stored
    };
    Batches planBatches(qint64 start) const;
    // The status lines' position of the wanted position at index: its place
    // in the list, and past its end as if the list went on.
    qint64 position(const Batches &batches, qint64 index) const;
    // Requests on their way as far as the client's window lets.
    void askAhead(const Batches &batches);
    void beginChunks(Batches &batches);
    // Reads batch at of the plan and hands it the store: whether it came
    // whole. A stop ends it early (*stopping).
    bool readBatch(Batches &batches, int at, bool *stopping);
    // Every batch answered: the pass's end of the list.
    void listRead(const Batches &batches, bool stopping);

    // Placing the list (handleremailpopplacement.cpp). With no UIDL of the
    // list recorded, the stored keys place the start by probes; else those
    // whose record is no proof are checked by their keys. The messages
    // found stored are marked read (*states, *marks); false when the pass
    // ends.
    bool placeByGallop(qint64 n, const QString &folder, const Pop3List &listing, QVector<PopRecordRules::State> *states,
                       QList<ReadMark> *marks);
    bool checkByKeys(qint64 n, const QString &folder, const Pop3List &listing, QVector<PopRecordRules::State> *states,
                     QList<ReadMark> *marks);
    // The read mark of a message found stored, where its UIDL may be one.
    void markRead(const Pop3Message &message, QList<ReadMark> *marks) const;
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
