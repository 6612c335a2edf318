/*
 * Filters each message by the debug level read from the settings at construction. It passes the
 * rest to Qt's message functions, prefixed with the type and an ISO 8601 time.
 */
#include "debug.h"

#include "appprops.h"

#include <QMetaType>

Q_DECLARE_METATYPE(QtMsgType)

Debug::Debug(QObject *appProps)
    : QObject(nullptr)
    , appProps(appProps)
    , level(static_cast<qint8>(AppProps::get(appProps, SettingsKey::debugLevel).toInt()))
{
    // Without this Qt 5 refuses every debugSig queued from another thread.
    qRegisterMetaType<QtMsgType>("QtMsgType");
}

void Debug::debugPrint(QtMsgType msgType, QDateTime msgTime, QString msgText)
{
    // QtDebugMsg is 0 and QtWarningMsg is 1, so a level of 1 drops only debug messages.
    if (static_cast<int>(msgType) < static_cast<int>(level))
        return;

    const QByteArray time = msgTime.toString(Qt::ISODate).toLocal8Bit();
    const QByteArray text = msgText.toLocal8Bit();
    switch (msgType) {
    case QtDebugMsg:
        qDebug("DEBUG: %s %s", time.constData(), text.constData());
        break;
    case QtWarningMsg:
        qWarning("WARNING: %s %s", time.constData(), text.constData());
        break;
    case QtCriticalMsg:
        qCritical("CRITICAL: %s %s", time.constData(), text.constData());
        break;
    case QtFatalMsg:
        // qFatal ends the program after printing.
        qFatal("FATAL: %s %s", time.constData(), text.constData());
        break;
    default:
        qDebug("DEBUG: %s Undefined debug level. Msg text: %s", time.constData(), text.constData());
        break;
    }
}
