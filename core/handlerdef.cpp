#include "handlerdef.h"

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
