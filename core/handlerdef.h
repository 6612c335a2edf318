#ifndef HANDLERDEF_H
#define HANDLERDEF_H

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// One account type of define.xml: its "def", "name" and "type" attributes
// and its fields in file order (fieldKeys[i] is described by fieldMaps[i],
// whose entries are "name", "req", "edit", "type", "sug" and "tip").
// Owns all three containers.
class HandlerDef
{
public:
    HandlerDef();
    ~HandlerDef();

    // The compiled-in icon of an account type: ":/" and its def in lower
    // case, else ":/" and its type in lower case; "" when neither exists.
    static QString iconResource(const QString &def, const QString &type);

    QMap<QString, QString> *attributes;
    QStringList *fieldKeys;
    QList<QMap<QString, QString> *> *fieldMaps;

private:
    Q_DISABLE_COPY(HandlerDef)
};

#endif
