/*
 * Supplies the organization and application names, the per-user data folder taken from the
 * QSettings INI location, and a constructor that seeds the settings object with every default
 * through AppProps. config.xml and initDir go under the data folder; define.xml and the background
 * images go under appDir.
 */
#include "appdefaults.h"

#include "appprops.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

QString AppDefaults::organizationName()
{
    return QStringLiteral("Quorvane");
}

QString AppDefaults::applicationName()
{
    return QStringLiteral("Quorvane");
}

QString AppDefaults::dataDir()
{
    // Explicit names, so a worker thread never depends on the global ones.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, organizationName(), applicationName());
    // Only the folder of the INI path is kept, so config.xml sits beside the file QSettings keeps.
    return QFileInfo(settings.fileName()).absolutePath();
}

AppDefaults::AppDefaults(QObject *appProps, QString appDir)
{
    // The names are process-wide: set them only from the GUI thread.
    QCoreApplication *app = QCoreApplication::instance();
    // With no application object there is no GUI thread to compare against, so the names are set
    // directly.
    if (!app || app->thread() == QThread::currentThread()) {
        QCoreApplication::setOrganizationName(organizationName());
        QCoreApplication::setApplicationName(applicationName());
    }

    const QString dataDir = AppDefaults::dataDir();
    const QString site = QStringLiteral("https://quorvane.example");

    AppProps::set(appProps, SettingsKey::version, QStringLiteral("1.4"));
    AppProps::set(appProps, SettingsKey::licVer, QString(site + "/index.php/helper/remoteVersion"));
    AppProps::set(appProps, SettingsKey::appName, applicationName());
    AppProps::set(appProps, SettingsKey::threadVerifPeriod, 300);
    AppProps::set(appProps, SettingsKey::debugLevel, 0);
    AppProps::set(appProps, SettingsKey::urlHelp, QString(site + "/index.php/main/support"));
    AppProps::set(appProps, SettingsKey::urlFeature, QString(site + "/index.php/main/contact"));
    AppProps::set(appProps, SettingsKey::email_maxCount, qlonglong(1000));
    AppProps::set(appProps, SettingsKey::bkgd, QString());
    // Starts empty; Config reads this key as the current password.
    AppProps::set(appProps, SettingsKey::passwd, QString());
    AppProps::set(appProps, SettingsKey::config, QStringLiteral("%1/config.xml").arg(dataDir));
    AppProps::set(appProps, SettingsKey::define, QStringLiteral("%1/define.xml").arg(appDir));
    AppProps::set(appProps, SettingsKey::initDir, QStringLiteral("%1").arg(dataDir));
    AppProps::set(appProps, SettingsKey::imagesDir, QStringLiteral("%1/bkgd").arg(appDir));
}
