#ifndef CONTROLLERWIZARD_H
#define CONTROLLERWIZARD_H

#include <QDateTime>
#include <QObject>

#include <memory>

class Debug;
class HandlerThread;
class MainWizard;
class ThreadHandler;

// Opens the first-run window's editors for its three steps and tells the
// window when one completes. It keeps the thread handler that deletes the
// database of an account removed in step 1, on its own thread, from the
// first press of step 1 until the program quits.
class ControllerWizard : public QObject
{
    Q_OBJECT
public:
    // A child of appProps.
    ControllerWizard(Debug *debug, QObject *appProps, MainWizard *wizard);
    ~ControllerWizard() override;

    // Step 1's handler; null before the first press of step 1 and after the
    // program began to quit.
    ThreadHandler *threadHandler() const;

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);

public slots:
    void controllerWizard_step1();
    void controllerWizard_step2();
    void controllerWizard_step3();
    // At QCoreApplication::aboutToQuit: the removals already queued run,
    // then the handler and its thread go. The settings object, this one's
    // parent, is never deleted, so this cannot wait for a destructor.
    void controllerWizard_aboutToQuit();

private:
    void log(const QString &text);

    QObject *appProps;
    Debug *debug;
    MainWizard *mainWizard;
    std::unique_ptr<HandlerThread> handlerThread;
};

#endif
