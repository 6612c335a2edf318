#ifndef HANDLEREMAIL_H
#define HANDLEREMAIL_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <memory>

class Debug;
class MessageStore;

// Retrieval handler of IMAP accounts: checks the "data" table of an account
// database (for accounts of every server type) and stores fetched messages.
class HandlerEmail : public QObject
{
    Q_OBJECT
public:
    HandlerEmail(QObject *appProps, Debug *debug, QSqlDatabase db, QString acct);
    HandlerEmail(QObject *appProps, Debug *debug);
    ~HandlerEmail() override;

    void handlerEmail_verifyAcct();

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
