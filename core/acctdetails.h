#ifndef ACCTDETAILS_H
#define ACCTDETAILS_H

#include <QMultiMap>
#include <QString>
#include <QStringList>

// One account's settings: "acct" (name), "handler" (account-type id) and the
// field keys of its type. A key may hold several values (a field repeated in
// config.xml); insert() adds one more.
//
// value() and values() hide QMultiMap's own, which answer newest first:
// here a lookup gives the value stored first, and values() runs in the order
// the values were stored. The config reader stores them in document order.
class AcctDetails : public QMultiMap<QString, QString>
{
public:
    QString value(const QString &key, const QString &fallback = QString()) const;
    QStringList values(const QString &key) const;
};

#endif
