#include "handleremailpop.h"

#include "displaytext.h"
#include "fetchrules.h"
#include "mailmessage.h"
#include "poprecordrules.h"

// Which messages of the POP3 list are to be fetched, and which read marks
// placing them writes.

qint64 HandlerEmailPop::handlerEmail_seqStart(qint64 n, QString folder, const Pop3List &listing, QList<qint64> *wanted)
{
    wanted->clear();
    n = qMin<qint64>(n, listing.size());
    // Shared with the list, not copied, unless n cuts it.
    const QVector<Pop3Message> listed = n < listing.size() ? listing.messages().mid(0, int(n)) : listing.messages();
    // The record is asked about the listed messages only, however many it
    // holds; with nothing stored it has nothing to tell.
    QVector<qint64> recorded;
    bool any = false;
    if (!hasRows(folder, &any) || (any && !popRead(listed, &recorded)))
        return 0;
    PopRecordRules::Records records = PopRecordRules::records(listed, recorded);
    run->uidlsAreRecords = !records.repeated;
    if (records.repeated)
        warnAccount(QStringLiteral("the server gives one unique id (UIDL) to several messages; which are archived "
                                   "is told by the stored messages in this pass"));
    else if (records.reused)
        log(QtDebugMsg, QStringLiteral("Email: the server gives recorded UIDLs to other messages; the stored "
                                       "messages tell which are archived"));

    // Read messages whose record is new or changes: written once placed.
    QList<ReadMark> marks;
    if (!any) {
        // Nothing stored: every message is new, whatever the record says.
        records.states.fill(PopRecordRules::New);
    } else if (!records.states.contains(PopRecordRules::Read) && !records.states.contains(PopRecordRules::Check)) {
        if (!placeByGallop(n, folder, listing, &records.states, &marks))
            return 0;
    } else if (!checkByKeys(n, folder, listing, &records.states, &marks)) {
        return 0;
    }
    if (!marks.isEmpty())
        recordRead(folder, marks);
    for (qint64 pos = 0; pos < n; ++pos) {
        if (records.states.at(int(pos)) == PopRecordRules::New)
            wanted->append(pos);
    }
    return wanted->isEmpty() ? n : wanted->first();
}

bool HandlerEmailPop::placeByGallop(qint64 n, const QString &folder, const Pop3List &listing,
                                    QVector<PopRecordRules::State> *states, QList<ReadMark> *marks)
{
    // No UIDL of the list recorded (an archive of an earlier version, or a
    // server that gave every message a new UIDL): the stored keys place the
    // start, once, and what they place before it is recorded.
    const qint64 start = FetchRules::popGallop(
        n, [this, &folder, &listing](qint64 pos) { return handlerEmail_emailCheck(listing.at(int(pos)), folder); },
        [this](qint64 pos, qint64 step) {
            log(QtDebugMsg, QStringLiteral("    count: %1+%2=%3").arg(pos).arg(step).arg(pos + step));
        });
    if (keysUnreadable() || lost())
        return false;
    for (qint64 pos = 0; pos < start; ++pos) {
        (*states)[int(pos)] = PopRecordRules::Read;
        markRead(listing.at(int(pos)), marks);
    }
    return true;
}

bool HandlerEmailPop::checkByKeys(qint64 n, const QString &folder, const Pop3List &listing,
                                  QVector<PopRecordRules::State> *states, QList<ReadMark> *marks)
{
    // A record that is no proof: the message's key decides.
    QList<qint64> checks;
    for (qint64 pos = 0; pos < n; ++pos) {
        if (states->at(int(pos)) == PopRecordRules::Check)
            checks << pos;
    }
    const QVector<bool> stored = storedByKeys(folder, listing, checks);
    if (keysUnreadable() || lost() || stopRequested())
        return false;
    int found = 0;
    for (int i = 0; i < checks.size(); ++i) {
        const qint64 pos = checks.at(i);
        (*states)[int(pos)] = stored.at(i) ? PopRecordRules::Read : PopRecordRules::New;
        if (stored.at(i)) {
            ++found;
            markRead(listing.at(int(pos)), marks);
        }
    }
    if (!checks.isEmpty())
        log(QtDebugMsg, QStringLiteral("  Checked by key: %1, stored: %2").arg(checks.size()).arg(found));
    return true;
}

void HandlerEmailPop::markRead(const Pop3Message &message, QList<ReadMark> *marks) const
{
    if (!run->uidlsAreRecords || message.size < 0)
        return;
    marks->append(ReadMark());
    marks->last().uidl = message.uidlBytes();
    marks->last().size = message.size;
}

QVector<bool> HandlerEmailPop::storedByKeys(const QString &folder, const Pop3List &listing,
                                            const QList<qint64> &positions)
{
    QVector<bool> stored(positions.size(), false);
    int asked = 0;
    auto ask = [&] {
        while (asked < positions.size() && mailMan.canRequest() && !stopRequested()) {
            if (!mailMan.requestHeader(listing.at(int(positions.at(asked++)))))
                break;
        }
    };
    for (int i = 0; i < positions.size() && !stopRequested() && !lost() && !keysUnreadable(); ++i) {
        ask();
        QByteArray header;
        if (!(mailMan.requestOpen() && mailMan.takeMessage(&header))) {
            // Not known to be stored: fetched with the new ones.
            serverFailure(QStringLiteral("Get 1 email: %1").arg(errorText()), mailMan.isConnected(), errorText());
            continue;
        }
        ask();
        stored[i] = storedByKey(header, listing.at(int(positions.at(i))), folder);
    }
    return stored;
}

bool HandlerEmailPop::storedByKey(const QByteArray &header, const Pop3Message &message, const QString &folder)
{
    const QString key = MailMessage(header).key();
    QString error;
    bool found = false;
    if (!isStored(folder, key, &found, &error)) {
        log(QtDebugMsg, QStringLiteral("Email Check: %1 - %2")
                            .arg(DisplayText::printable(QString::fromLatin1(message.uidlBytes())), error));
        return false;
    }
    return found;
}

bool HandlerEmailPop::handlerEmail_emailCheck(const Pop3Message &message, QString folder)
{
    if (keysUnreadable() || lost())
        return false;
    QByteArray header;
    if (!mailMan.retrieveHeader(message, &header)) {
        serverFailure(QStringLiteral("Get 1 email: %1").arg(errorText()), mailMan.isConnected(), errorText());
        return false;
    }
    return storedByKey(header, message, folder);
}
