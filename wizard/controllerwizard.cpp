/*
 * Connects the wizard's three step signals to slots, each of which opens one editor modally and
 * passes its completion signal on to the wizard's matching done slot. Each slot makes its Config
 * objects and alarm list on the stack, and deletes the alarms once the editor is gone. Step 1
 * starts the handler thread on its first press and reuses it on every later press. The thread is
 * stopped and dropped at aboutToQuit.
 */
#include "controllerwizard.h"

#include "alarm.h"
#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "handlerthread.h"
#include "mainwizard.h"
#include "mainwizardacct.h"
#include "mainwizardlook.h"
#include "mainwizardsched.h"

#include <QCoreApplication>

#include <limits>

ControllerWizard::ControllerWizard(Debug *debug, QObject *appProps, MainWizard *wizard)
    : QObject(appProps)
    , appProps(appProps)
    , debug(debug)
    , mainWizard(wizard)
{
    Debug::wire(this, debug);
    connect(wizard, &MainWizard::mainwizard_step1, this, &ControllerWizard::controllerWizard_step1);
    connect(wizard, &MainWizard::mainwizard_step2, this, &ControllerWizard::controllerWizard_step2);
    connect(wizard, &MainWizard::mainwizard_step3, this, &ControllerWizard::controllerWizard_step3);
    // Without an application object there is no quit hook, and the handler thread goes only with
    // this object.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ControllerWizard::controllerWizard_aboutToQuit);
}

ControllerWizard::~ControllerWizard() = default;

ThreadHandler *ControllerWizard::threadHandler() const
{
    return handlerThread ? handlerThread->handler() : nullptr;
}

void ControllerWizard::log(const QString &text)
{
    emit debugSig(QtDebugMsg, QDateTime::currentDateTime(), text);
}

// Each editor runs modally as a top-level window (the wizard has no parent
// to give it) and is gone when its slot returns; only its completion signal
// marks the step.

void ControllerWizard::controllerWizard_step1()
{
    log(tr("Step 1!"));
    Config configMain(appProps, debug);
    Config configDefs(appProps, debug);
    QList<Alarm *> alarmList;
    // Made once: a second press of step 1 keeps the removals queued by the first.
    if (!handlerThread) {
        handlerThread.reset(new HandlerThread(appProps, debug));
        handlerThread->start();
    }
    {
        MainWizardAcct editor(appProps, debug, &configMain, &configDefs, &alarmList, handlerThread->handler());
        // Passing the editor's own flags keeps it a dialog window, because setParent alone would
        // reset them.
        editor.setParent(mainWizard->parentWidget(), editor.windowFlags());
        connect(&editor, &MainWizardAcct::mainwizardaccount_completed, mainWizard, &MainWizard::mainwizard_doneStep1);
        editor.exec();
    }
    // The editor filled this list. The editor is destroyed first, so it never holds a deleted
    // alarm.
    qDeleteAll(alarmList);
}

void ControllerWizard::controllerWizard_step2()
{
    log(tr("Step 2!"));
    QStringList names;
    {
        Config config(appProps, debug);
        // Read in a scope of its own, so this Config is gone before the schedule editor opens.
        config.configLoad(AppProps::text(appProps, SettingsKey::config));
        config.configAcctNames(names);
    }
    QList<Alarm *> alarmList;
    {
        MainWizardSched editor(names, &alarmList, appProps, debug);
        editor.setParent(mainWizard->parentWidget(), editor.windowFlags());
        connect(&editor, &MainWizardSched::mainwizardsched_completed, mainWizard, &MainWizard::mainwizard_doneStep2);
        editor.exec();
    }
    qDeleteAll(alarmList);
}

void ControllerWizard::controllerWizard_step3()
{
    log(tr("Step 3!"));
    Config config(appProps, debug);
    MainWizardLook editor(appProps, debug, &config);
    editor.setParent(mainWizard->parentWidget(), editor.windowFlags());
    connect(&editor, &MainWizardLook::mainwizardlook_completed, mainWizard, &MainWizard::mainwizard_doneStep3);
    editor.exec();
}

void ControllerWizard::controllerWizard_aboutToQuit()
{
    // Each removal takes about a second once its account's run has stopped
    // (the wizard starts none): wait for all of them, however many.
    if (handlerThread)
        handlerThread->stop(std::numeric_limits<int>::max());
    // From here on threadHandler() returns null.
    handlerThread.reset();
}
