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
    if (config->configSave(path)) {
        warn(appProps, parent, QObject::tr("%1 could not be saved.").arg(path));
        return false;
    }
    return true;
}

bool ConfigEdit::saveAdmin(Config *config, QObject *appProps, QWidget *parent)
{
    const QString path = AppProps::text(appProps, SettingsKey::config);
    if (config->configSaveAdmin(path)) {
        warn(appProps, parent, QObject::tr("%1 could not be saved.").arg(path));
        return false;
    }
    return true;
}
