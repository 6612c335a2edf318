#ifndef APPDEFAULTS_H
#define APPDEFAULTS_H

#include <QString>

class QObject;

// Fills a settings object with every application-wide key and its default.
class AppDefaults
{
public:
    AppDefaults(QObject *appProps, QString appDir);

    static QString organizationName();
    static QString applicationName();
    // The per-user data folder: where QSettings keeps this product's INI file.
    static QString dataDir();
};

#endif
