#ifndef MESSAGESTORE_H
#define MESSAGESTORE_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <memory>

class Debug;
class QSqlQuery;

// Stores fetched messages of one account: the attachment and inline files
// first, then one row of "data". Both retrieval handlers store through it.
class MessageStore : public QObject
{
    Q_OBJECT
public:
    MessageStore(Debug *debug, QSqlDatabase db, const QString &acctName);
    ~MessageStore() override;

    // archiveDir is the account's archive directory; every file goes below
    // it. False when the row could not be written.
    bool store(const QByteArray &message, const QString &folder, const QString &archiveDir);

    // Stores the messages in order and stops at the first that fails, so no
    // later message is stored past a gap; the number stored.
    int storeBundle(const QList<QByteArray> &bundle, const QString &folder, const QString &archiveDir);

    bool insert(const QString &msg, const QString &folder, const QString &key, const QString &emailSubject,
                const QString &emailTo, const QString &emailFrom, const QString &emailDatetime,
                const QString &emailSize);

    // "month/day/year hour:minute:second", no leading zeros.
    static QString dateText(const QDateTime &local);

    // The bytes of a stored "msg" value: text holds one byte per character
    // (Latin-1); a message with a NUL byte is kept as a BLOB, since SQLite
    // cuts text at the first NUL.
    static QByteArray messageBytes(const QVariant &msg);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);

private:
    void log(QtMsgType type, const QString &text);
    bool insertRow(const QVariant &msg, const QString &folder, const QString &key, const QString &emailSubject,
                   const QString &emailTo, const QString &emailFrom, const QString &emailDatetime,
                   const QString &emailSize);

    QSqlDatabase db;
    QString acctName;
    std::unique_ptr<QSqlQuery> insertQuery; // prepared once, reused for every row
};

#endif
