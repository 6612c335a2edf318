#ifndef MAINWIZARDLOOK_H
#define MAINWIZARDLOOK_H

#include <QDateTime>
#include <QDialog>

class Config;
class Debug;

// The look editor. (A stand-in until the editor itself arrives: it shows
// and closes, and changes nothing.)
class MainWizardLook : public QDialog
{
    Q_OBJECT
public:
    MainWizardLook(QObject *appProps, Debug *debug, Config *config);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void mainwizardlook_completed();
};

#endif
