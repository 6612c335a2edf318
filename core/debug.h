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

    // Connects sender's debugSig to debug's debugPrint; checked when it
    // compiles. A null debug leaves the sender's messages unconnected.
    template<typename T> static void wire(T *sender, Debug *debug)
    {
        if (sender && debug)
            QObject::connect(sender, &T::debugSig, debug, &Debug::debugPrint);
    }

public slots:
    void debugPrint(QtMsgType msgType, QDateTime msgTime, QString msgText);

private:
    QObject *appProps;
    qint8 level;
};

#endif
