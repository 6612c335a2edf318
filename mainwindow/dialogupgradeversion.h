#ifndef DIALOGUPGRADEVERSION_H
#define DIALOGUPGRADEVERSION_H

#include <QDateTime>
#include <QDialog>

class Config;
class Debug;

// The notice that a newer version exists. (A stand-in until the dialog itself arrives: it shows and
// closes, and changes nothing.)
class DialogUpgradeVersion : public QDialog
{
    Q_OBJECT
public:
    DialogUpgradeVersion(QObject *appProps, Debug *debug, Config *config);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
};

#endif
