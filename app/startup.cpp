#include "startup.h"

#include "appdefaults.h"
#include "appprops.h"
#include "config.h"
#include "controller.h"
#include "controllerwizard.h"
#include "debug.h"
#include "mainwindow.h"
#include "mainwizard.h"
#include "terminationsignals.h"
#include "threadhandler.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QSettings>

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("main", text);
}

void logLine(Debug *debug, QtMsgType type, const QString &text)
{
    debug->debugPrint(type, QDateTime::currentDateTime(), text);
}

// A config.xml that is there but cannot be read would stop every editor
// from saving: it is moved aside, so the setup starts afresh and the old
// accounts stay where the user is told. Returns the box's text, empty when
// there is no such file.
QString keepUnreadable(Debug *debug, const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return QString();
    const QString aside = QStringLiteral("%1.unreadable-%2")
                              .arg(path, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    // Where the rename fails, QFile copies and removes by itself, though
    // never a FIFO (it would wait for a writer), and undoes the copy when
    // the original cannot be removed: a copy is then kept all the same.
    if (QFile::rename(path, aside)) {
        logLine(debug, QtWarningMsg, tr("config.xml could not be read; kept as %1").arg(aside));
        return tr("%1 could not be read; it was kept as %2 and the setup starts afresh.").arg(path, aside);
    }
    if (info.isFile() && QFile::copy(path, aside)) {
        if (QFile::remove(path)) {
            logLine(debug, QtWarningMsg, tr("config.xml could not be read; kept as %1").arg(aside));
            return tr("%1 could not be read; it was kept as %2 and the setup starts afresh.").arg(path, aside);
        }
        logLine(debug, QtWarningMsg, tr("config.xml could not be read; copied to %1 but not removed").arg(aside));
        return tr("%1 could not be read; a copy was kept as %2, but the file itself could not be removed, so the "
                  "setup cannot save over it.")
            .arg(path, aside);
    }
    logLine(debug, QtWarningMsg, tr("config.xml could not be read and could not be kept aside"));
    return tr("%1 could not be read and could not be moved aside, so the setup cannot save over it.").arg(path);
}
}

int Startup::run(QApplication &app)
{
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorvane")));

    // The settings object, the log, the controllers and the wizard live until
    // the process ends.
    QObject *appProps = new QObject;
    AppDefaults defaults(appProps, QCoreApplication::applicationDirPath());
    Debug *debug = new Debug(appProps);

    const QString appDir = QCoreApplication::applicationDirPath();
    QCoreApplication::addLibraryPath(QStringLiteral("%1/bin").arg(appDir));
    QCoreApplication::addLibraryPath(QStringLiteral("%1/plugins").arg(appDir));

    Controller *controller = new Controller(debug, appProps);
    MainWizard *wizard = new MainWizard(debug, appProps);
    new ControllerWizard(debug, appProps, wizard);

    const QString settingsDir =
        QFileInfo(QSettings(QSettings::IniFormat, QSettings::UserScope, QString(), QString()).fileName())
            .absolutePath();
    const QString dataDir = QStringLiteral("%1/%2").arg(settingsDir, QCoreApplication::applicationName());
    if (!QDir().mkpath(dataDir)) {
        QMessageBox::critical(wizard, QStringLiteral("%1").arg(QCoreApplication::applicationName()),
                              QStringLiteral("Application directory unavailable: %1").arg(settingsDir), QMessageBox::Ok,
                              QMessageBox::NoButton);
        return 1;
    }
    // It holds config.xml with the account passwords.
    QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    logLine(debug, QtDebugMsg, tr("Directory: %1 at %2").arg(QCoreApplication::applicationName(), settingsDir));

    QObject::connect(wizard, &MainWizard::mainwizard_controllerTrigger, controller, &Controller::controller_trigger);

    const QString configPath = AppProps::text(appProps, SettingsKey::config);
    Config config(appProps, debug);
    if (config.configLoad(configPath)) {
        const QString kept = keepUnreadable(debug, configPath);
        if (!kept.isEmpty()) {
            // Paths are data: never read as rich text.
            QMessageBox box(QMessageBox::Warning, AppProps::text(appProps, SettingsKey::appName), kept, QMessageBox::Ok,
                            wizard);
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        logLine(debug, QtDebugMsg, tr("config.xml does not exist - meaning first time through!"));
        wizard->setVisible(true);
    } else {
        controller->controller_trigger();
    }

    // A logout or Ctrl+C takes the way of the tray's Exit: the runs are
    // asked to stop and the program ends with 0.
    TerminationSignals terminations;
    const QStringList uncaught = terminations.uncaught();
    if (uncaught.size() == 1)
        logLine(debug, QtWarningMsg, tr("%1 could not be caught: it ends the program at once").arg(uncaught.first()));
    else if (!uncaught.isEmpty())
        logLine(debug, QtWarningMsg,
                tr("%1 could not be caught: they end the program at once").arg(uncaught.join(QStringLiteral(" and "))));
    QObject::connect(&terminations, &TerminationSignals::received, controller, [debug, controller](int number) {
        logLine(debug, QtDebugMsg, tr("%1 received - graceful shutdown").arg(TerminationSignals::name(number)));
        if (MainWindow *window = controller->mainWindow())
            window->mainwindow_gracefulShutdown();
        else
            QCoreApplication::quit();
    });

    const int code = app.exec();
    ThreadHandler::exitNowIfRunsRemain(code);
    return code;
}
