/*
 * Creates and frees a HandlerDef's three containers, including every field map, and finds an
 * account type's icon among the compiled-in resources.
 */
#include "handlerdef.h"

#include <QFile>

HandlerDef::HandlerDef()
    : attributes(new QMap<QString, QString>)
    , fieldKeys(new QStringList)
    , fieldMaps(new QList<QMap<QString, QString> *>)
{
}

HandlerDef::~HandlerDef()
{
    delete attributes;
    delete fieldKeys;
    if (fieldMaps) {
        for (QMap<QString, QString> *field : *fieldMaps)
            delete field;
        delete fieldMaps;
    }
}

QString HandlerDef::iconResource(const QString &def, const QString &type)
{
    for (const QString &name : {def, type}) {
        // The def is tried before the type, and an empty name is skipped.
        const QString resource = QStringLiteral(":/") + name.toLower();
        if (!name.isEmpty() && QFile::exists(resource))
            return resource;
    }
    return QString();
}
