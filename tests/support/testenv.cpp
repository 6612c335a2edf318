/*
 * Sets up a throw-away environment for a test in a temporary folder. With UserDataFolder it runs
 * the app defaults with user-scope INI settings redirected into that folder; without it, it builds
 * the app properties straight on the folder. It can also create an archive folder, and it gives
 * the properties a Debug logger. valid folds together every setup step's result, so a test checks
 * one flag.
 */
#include "testenv.h"

#include "appdefaults.h"
#include "appprops.h"
#include "debug.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

TestEnv::TestEnv(Options options)
{
    valid = dir.isValid();
    if (options & UserDataFolder) {
        // Points user-scope INI settings at the temporary folder, so none land in the user's real
        // settings location.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        props.reset(new QObject);
        AppDefaults defaults(props.get(), QCoreApplication::applicationDirPath());
        data = AppDefaults::dataDir();
        valid = valid && QDir().mkpath(data);
    } else {
        data = dir.path();
        props.reset(TestSupport::makeAppProps(data));
    }
    if (options & ArchiveFolder)
        valid = valid && QDir().mkpath(archivePath());
    logger.reset(new Debug(props.get()));
}

TestEnv::~TestEnv() = default;

QString TestEnv::configPath() const
{
    return AppProps::text(props.get(), "config");
}

bool TestEnv::writeConfig(const QString &sections) const
{
    // The archive path sits in a single-quoted attribute, so it is HTML-escaped and its
    // apostrophes become &#39;. sections goes in unescaped, so it must already be valid XML.
    const QString xml =
        QStringLiteral("<?xml version='1.0' encoding='UTF-8'?><config>%1<admin><dbLoc value='%2'/></admin></config>")
            .arg(sections, archivePath().toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;")));
    return TestSupport::writeFile(configPath(), xml.toUtf8());
}
