#include "controller.h"

#include "alarm.h"
#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "dialogpassword.h"
#include "mainwindow.h"

#include <QApplication>

Controller::Controller(Debug *debug, QObject *appProps)
    : QObject(appProps)
    , appProps(appProps)
    , debug(debug)
{
    Debug::wire(this, debug);
}

Controller::~Controller()
{
    // The window first: it stops the runs and the schedules it is connected
    // to, and uses the Config until it goes.
    delete mainwindow;
    delete dialogPassword;
    delete config;
    if (alarmList) {
        qDeleteAll(*alarmList);
        delete alarmList;
    }
}

void Controller::controller_trigger()
{
    // The main window hides to the tray: closing a dialog while it is hidden
    // must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString path = AppProps::text(appProps, SettingsKey::config);
    config = new Config(appProps, debug);
    dialogPassword = new DialogPassword(appProps, debug, config);
    connect(config, &Config::getPassword, dialogPassword, &DialogPassword::getPassword);
    config->configLoad(path);
    alarmList = new QList<Alarm *>;
    mainwindow = new MainWindow(alarmList, appProps, debug, config, nullptr);
    mainwindow->setVisible(true);
}
