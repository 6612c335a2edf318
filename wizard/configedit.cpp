#include "configedit.h"

#include "appprops.h"
#include "config.h"

#include <QDomElement>
#include <QFileInfo>
#include <QMessageBox>

namespace {
// Paths and file names are data: never read as rich text.
void warn(QObject *appProps, QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, AppProps::text(appProps, SettingsKey::appName), text, QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// true when the file was written; otherwise the user is told.
bool written(bool failed, const QString &path, QObject *appProps, QWidget *parent)
{
    if (failed)
        warn(appProps, parent, QObject::tr("%1 could not be saved.").arg(path));
    return !failed;
}
}

bool ConfigEdit::read(Config *config, QObject *appProps)
{
    const QString path = AppProps::text(appProps, SettingsKey::config);
    // A file that does not decrypt leaves a document without a root.
    if (config->configLoad(path))
        return !QFileInfo::exists(path);
    return !config->document().documentElement().isNull();
}

bool ConfigEdit::open(Config *config, QObject *appProps, QWidget *parent)
{
    if (read(config, appProps))
        return true;
    warn(appProps, parent,
         QObject::tr("%1 could not be read. Nothing will be saved over it until it has been read again.")
             .arg(AppProps::text(appProps, SettingsKey::config)));
    return false;
}

void ConfigEdit::refused(QObject *appProps, QWidget *parent)
{
    warn(appProps, parent,
         QObject::tr("%1 could not be read when this window loaded it. Nothing was saved.")
             .arg(AppProps::text(appProps, SettingsKey::config)));
}

bool ConfigEdit::load(Config *config, QObject *appProps, QWidget *parent)
{
    if (read(config, appProps))
        return true;
    warn(appProps, parent,
         QObject::tr("%1 could not be read. Nothing was saved.").arg(AppProps::text(appProps, SettingsKey::config)));
    return false;
}

bool ConfigEdit::save(Config *config, QObject *appProps, QWidget *parent)
{
    const QString path = AppProps::text(appProps, SettingsKey::config);
    return written(config->configSave(path), path, appProps, parent);
}

bool ConfigEdit::saveAdmin(Config *config, QObject *appProps, QWidget *parent)
{
    const QString path = AppProps::text(appProps, SettingsKey::config);
    return written(config->configSaveAdmin(path), path, appProps, parent);
}
