#ifndef MAILADDRESS_H
#define MAILADDRESS_H

#include <QByteArray>
#include <QList>
#include <QString>

// One mailbox of an address field, its display name decoded.
class MailAddress
{
public:
    QString name;
    QString address;

    // "name" <address>, or the bare address when there is no name; single
    // quote marks around a name are dropped.
    QString display() const;

    // Every mailbox of a raw address field (groups flattened), in order.
    static QList<MailAddress> parseList(const QByteArray &raw);
};

#endif
