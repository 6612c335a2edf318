#ifndef DIALOGENCRYPTION_H
#define DIALOGENCRYPTION_H

#include <QDateTime>
#include <QDialog>

class Config;
class Debug;

// The encryption options. (A stand-in until the dialog itself arrives: it shows and
// closes, and changes nothing.)
class DialogEncryption : public QDialog
{
    Q_OBJECT
public:
    DialogEncryption(QObject *appProps, Debug *debug, Config *config);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
};

#endif
