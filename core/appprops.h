#ifndef APPPROPS_H
#define APPPROPS_H

#include "settingskeys.h"

#include <QVariant>

class QObject;

// Guarded access to the settings object's dynamic properties. The GUI thread
// writes "passwd" and "bkgd" while worker threads read; QObject properties
// are not safe for that on their own. Keys are the SettingsKey constants.
class AppProps
{
public:
    static QVariant get(const QObject *appProps, const char *key);
    static QString text(const QObject *appProps, const char *key);
    static void set(QObject *appProps, const char *key, const QVariant &value);
};

#endif
