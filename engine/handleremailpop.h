#ifndef HANDLEREMAILPOP_H
#define HANDLEREMAILPOP_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <memory>

class Debug;
class MessageStore;

// Retrieval handler of POP3 accounts; stores fetched messages exactly as the
// IMAP handler does (folder "Inbox"), through the same MessageStore.
class HandlerEmailPop : public QObject
{
    Q_OBJECT
public:
    HandlerEmailPop(QObject *appProps, Debug *debug, QSqlDatabase db, QString acct);
    HandlerEmailPop(QObject *appProps, Debug *debug);
    ~HandlerEmailPop() override;

    // Stores every message of a fetched chunk (raw bytes as the server sent
    // them) under folder, its files below archiveDir.
    void handlerEmail_storeBundle(const QList<QByteArray> &bundle, const QString &folder,
                                  const QString &archiveDir);
    void handlerEmail_insert(QString msg, QString folder, QString key, QString emailSubject, QString emailTo,
                             QString emailFrom, QString emailDatetime, QString emailSize);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void statusUpdate(QString acct, qint8 percent);

private:
    void log(QtMsgType type, const QString &text);
    MessageStore &store();

    Debug *debug;
    QObject *appProps;
    QSqlDatabase db;
    QString acctName;
    std::unique_ptr<MessageStore> messageStore;
};

#endif
