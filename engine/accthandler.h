#ifndef ACCTHANDLER_H
#define ACCTHANDLER_H

#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

class Debug;

// Stands between the account database worker and the retrieval handlers;
// here: the table setup of an account database.
class AcctHandler : public QObject
{
    Q_OBJECT
public:
    AcctHandler(QObject *appProps, Debug *debug);
    ~AcctHandler() override;

    void acctHandler_sqlHandlerSetup(QString acct, QSqlDatabase db);
    void acctHandler_makeIndexTables(QSqlDatabase db);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void acctHandler_statusUpdate(QString acct, qint8 percent);

private:
    void log(QtMsgType type, const QString &text);

    QObject *appProps;
    Debug *debug;
};

#endif
