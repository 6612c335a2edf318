#ifndef CONFIGEDIT_H
#define CONFIGEDIT_H

class Config;
class QObject;
class QWidget;

// An editor's change of config.xml (the file named by the settings): a
// fresh load before the change and a save after it, each of which tells the
// user when it fails, in a box over the window given as parent (one raised
// while that window is built shows once the window does). A file that exists but cannot be read is never saved
// over: the user's accounts would be lost.
class ConfigEdit
{
public:
    // Loads config.xml into config. false when the file exists but did not
    // load (or decrypt): config then holds nothing of it. A missing file is
    // a first run and loads the empty template.
    static bool read(Config *config, QObject *appProps);
    // read() for a window that shows what the file holds; false, after a
    // warning "%1 could not be read. Nothing will be saved over it until it
    // has been read again.", when it did not read. Such a window keeps what
    // it showed before and never saves lists it did not read (refused()).
    static bool open(Config *config, QObject *appProps, QWidget *parent);
    // The warning of a save refused because the window's lists were never
    // read from the file: "%1 could not be read when this window loaded it.
    // Nothing was saved."
    static void refused(QObject *appProps, QWidget *parent);
    // read() before a change that is saved back; false, after a warning "%1
    // could not be read. Nothing was saved.", when it did not read.
    static bool load(Config *config, QObject *appProps, QWidget *parent);
    // Saves config to config.xml. false, after a warning "%1 could not be
    // saved.", when nothing was written.
    static bool save(Config *config, QObject *appProps, QWidget *parent);
    // Writes config's admin map into config.xml (Config::configSaveAdmin).
    // false, after the same warning, when nothing was written.
    static bool saveAdmin(Config *config, QObject *appProps, QWidget *parent);
};

#endif
