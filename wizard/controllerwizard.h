#ifndef CONTROLLERWIZARD_H
#define CONTROLLERWIZARD_H

#include <QDateTime>
#include <QObject>

class Debug;
class MainWizard;

// Opens the first-run window's editors for its three steps.
class ControllerWizard : public QObject
{
    Q_OBJECT
public:
    ControllerWizard(Debug *debug, QObject *appProps, MainWizard *wizard);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);

public slots:
    void controllerWizard_step1();
    void controllerWizard_step2();
    void controllerWizard_step3();

private:
    Debug *debug;
    QObject *appProps;
    MainWizard *wizard;
};

#endif
