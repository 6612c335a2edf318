#include "controllerwizard.h"

#include "debug.h"
#include "mainwizard.h"

ControllerWizard::ControllerWizard(Debug *debug, QObject *appProps, MainWizard *wizard)
    : QObject(appProps)
    , debug(debug)
    , appProps(appProps)
    , wizard(wizard)
{
    Debug::wire(this, debug);
    connect(wizard, &MainWizard::mainwizard_step1, this, &ControllerWizard::controllerWizard_step1);
    connect(wizard, &MainWizard::mainwizard_step2, this, &ControllerWizard::controllerWizard_step2);
    connect(wizard, &MainWizard::mainwizard_step3, this, &ControllerWizard::controllerWizard_step3);
}

// The editors arrive with the wizard itself; until then each step only logs.
void ControllerWizard::controllerWizard_step1()
{
    emit debugSig(QtDebugMsg, QDateTime::currentDateTime(), tr("Step 1 Pressed"));
}

void ControllerWizard::controllerWizard_step2()
{
    emit debugSig(QtDebugMsg, QDateTime::currentDateTime(), tr("Step 2 Pressed"));
}

void ControllerWizard::controllerWizard_step3()
{
    emit debugSig(QtDebugMsg, QDateTime::currentDateTime(), tr("Step 3 Pressed"));
}
