#include "mainwindow.h"

#include "alarm.h"
#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "handlerthread.h"
#include "threadhandler.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>

MainWindow::MainWindow(QList<Alarm *> *alarmList, QObject *appProps, Debug *debug, Config *config, QWidget *parent)
    : QMainWindow(parent)
    , alarmList(alarmList)
    , appProps(appProps)
    , debug(debug)
    , config(config)
{
    Debug::wire(this, debug);
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(AppProps::text(appProps, SettingsKey::appName));
    setCentralWidget(new QLabel(tr("Schedules"), this));

    // The window keeps its handler and the handler's thread for its whole life.
    handlerThread.reset(new HandlerThread(appProps, debug));
    ThreadHandler *handler = handlerThread->handler();
    connect(config, &Config::pwChange, handler, &ThreadHandler::threadhandler_setPasswd);
    connect(handler, &ThreadHandler::threadhandler_passwdReset, config, &Config::passwdResetCompleteSlot);
    QMetaObject::invokeMethod(handler, "threadhandler_addAndProcess", Qt::QueuedConnection,
                              Q_ARG(QString, QStringLiteral("index")));
    // Direct: the handler has not moved yet, so the version check and its
    // reply live in this thread.
    QMetaObject::invokeMethod(handler, "upgradeServer");
    connect(handler, &ThreadHandler::versionChange, this, &MainWindow::versionChange);
    connect(this, &MainWindow::threadhandler_addAndProcess, handler, &ThreadHandler::threadhandler_addAndProcess);
    connect(handler, &ThreadHandler::threadhandler_quitApp, qApp, &QCoreApplication::quit);
    handlerThread->start();

    config->configLoad(AppProps::text(appProps, SettingsKey::config));
    mainwindow_loadSchedules();
    config->configReadLook();
    config->configLookDefaults();
    config->configApplyLook(QStringLiteral("#MainWindow"));
}

MainWindow::~MainWindow() = default;

ThreadHandler *MainWindow::threadHandler() const
{
    return handlerThread->handler();
}

void MainWindow::log(const QString &text)
{
    emit debugSig(QtDebugMsg, QDateTime::currentDateTime(), text);
}

// The schedules of config.xml, each armed and asking for its accounts' runs
// when it fires. (The schedule table and its editor come with the window's
// form.)
void MainWindow::mainwindow_loadSchedules()
{
    for (Alarm *alarm : qAsConst(*alarmList))
        alarm->alarmTimerStop();
    qDeleteAll(*alarmList);
    alarmList->clear();
    config->configReadAlarms(alarmList);
    for (Alarm *alarm : qAsConst(*alarmList)) {
        connect(alarm, &Alarm::alarmTrigger, this, &MainWindow::mainwindow_processTrigger);
        alarm->alarmTimersSetup();
    }
}

void MainWindow::mainwindow_processTrigger(QString acctName, qint64)
{
    log(tr("mainwindow_processTrigger: %1").arg(acctName));
    emit threadhandler_addAndProcess(acctName);
}

void MainWindow::versionChange()
{
    log(tr("A newer version of %1 is available.").arg(AppProps::text(appProps, SettingsKey::appName)));
}

void MainWindow::mainwindow_gracefulShutdown()
{
    handlerThread->handler()->threadhandler_shutdown();
}

// Until the tray icon arrives, closing the window is the way out.
void MainWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    mainwindow_gracefulShutdown();
}
