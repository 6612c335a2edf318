#ifndef CONFIGEDIT_H
#define CONFIGEDIT_H

class Config;
class QObject;
class QWidget;

// An editor's change of config.xml (the file named by the settings): a
// fresh load before the change and a save after it, each of which tells the
// user when it fails. A file that exists but cannot be read is never saved
// over: the user's accounts would be lost.
class ConfigEdit
{
public:
    // Loads config.xml into config. false, after a warning "%1 could not be
    // read. Nothing was saved.", when the file exists but cannot be read; a
    // missing file is a first run and loads the empty template.
    static bool load(Config *config, QObject *appProps, QWidget *parent);
    // Saves config to config.xml. false, after a warning "%1 could not be
    // saved.", when nothing was written.
    static bool save(Config *config, QObject *appProps, QWidget *parent);
    // Writes config's admin map into config.xml (Config::configSaveAdmin).
    // false, after the same warning, when nothing was written.
    static bool saveAdmin(Config *config, QObject *appProps, QWidget *parent);
};

#endif
