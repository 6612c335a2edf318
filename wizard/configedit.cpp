#include "configedit.h"

#include "appprops.h"
#include "config.h"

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

bool ConfigEdit::load(Config *config, QObject *appProps, QWidget *parent)
{
    const QString path = AppProps::text(appProps, SettingsKey::config);
    if (config->configLoad(path) && QFileInfo::exists(path)) {
        warn(appProps, parent, QObject::tr("%1 could not be read. Nothing was saved.").arg(path));
        return false;
    }
    return true;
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
