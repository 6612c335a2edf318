#include "mainwindow.h"

#include "appprops.h"
#include "config.h"
#include "debug.h"

#include <QLabel>

MainWindow::MainWindow(QList<Alarm *> *alarmList, QObject *appProps, Debug *debug, Config *config, QWidget *parent)
    : QMainWindow(parent)
    , alarmList(alarmList)
    , appProps(appProps)
    , debug(debug)
    , config(config)
{
    connect(this, SIGNAL(debugSig(QtMsgType,QDateTime,QString)),
            debug, SLOT(debugPrint(QtMsgType,QDateTime,QString)));
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(AppProps::text(appProps, "appName"));
    setCentralWidget(new QLabel(tr("Schedules"), this));

    config->configLoad(AppProps::text(appProps, "config"));
    config->configReadLook();
    config->configLookDefaults();
    config->configApplyLook(QStringLiteral("#MainWindow"));
}
