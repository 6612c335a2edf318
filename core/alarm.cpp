#include "alarm.h"

#include "debug.h"

Alarm::Alarm(QObject *appProps, Debug *debug)
    : QObject(nullptr)
    , appProps(appProps)
    , debug(debug)
{
    if (debug)
        connect(this, SIGNAL(debugSig(QtMsgType,QDateTime,QString)),
                debug, SLOT(debugPrint(QtMsgType,QDateTime,QString)));
}
