#ifndef SETTINGSKEYS_H
#define SETTINGSKEYS_H

// The names of the settings object's properties (read and written through
// AppProps). Code names them only through these, so a misspelt key fails to
// compile instead of reading an empty value.
namespace SettingsKey {
constexpr const char *version = "version";
// The version-check URL.
constexpr const char *licVer = "licVer";
// The product name: title of the main windows and of most message boxes.
constexpr const char *appName = "appName";
constexpr const char *threadVerifPeriod = "threadVerifPeriod";
constexpr const char *debugLevel = "debugLevel";
constexpr const char *urlHelp = "urlHelp";
constexpr const char *urlFeature = "urlFeature";
// Messages per fetch pass.
constexpr const char *email_maxCount = "email_maxCount";
// The style-sheet selectors the look has been applied to.
constexpr const char *bkgd = "bkgd";
// The administrator password entered in this run.
constexpr const char *passwd = "passwd";
// Path of config.xml.
constexpr const char *config = "config";
// Path of define.xml.
constexpr const char *define = "define";
// The per-user data folder.
constexpr const char *initDir = "initDir";
// The background images beside the program.
constexpr const char *imagesDir = "imagesDir";
}

// The entries of config.xml's admin section (Config::admin).
namespace AdminKey {
// The archive folder.
constexpr const char *dbLoc = "dbLoc";
constexpr const char *encryptAdmin = "encryptAdmin";
constexpr const char *encryptDb = "encryptDb";
}

#endif
