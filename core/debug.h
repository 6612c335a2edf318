#ifndef DEBUG_H
#define DEBUG_H

#include <QDateTime>
#include <QObject>
#include <QString>

// The one log sink: every component emits debugSig, connected here.
class Debug : public QObject
{
    Q_OBJECT
public:
    explicit Debug(QObject *appProps);

public slots:
    void debugPrint(QtMsgType msgType, QDateTime msgTime, QString msgText);

private:
    QObject *appProps;
    qint8 level;
};

#endif
