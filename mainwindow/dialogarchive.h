#ifndef DIALOGARCHIVE_H
#define DIALOGARCHIVE_H

#include <QDateTime>
#include <QDialog>

class Config;
class Debug;

// The archive folder. (A stand-in until the dialog itself arrives: it shows and
// closes, and changes nothing.)
class DialogArchive : public QDialog
{
    Q_OBJECT
public:
    DialogArchive(QObject *appProps, Debug *debug, Config *config);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
};

#endif
