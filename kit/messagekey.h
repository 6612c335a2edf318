#ifndef MESSAGEKEY_H
#define MESSAGEKEY_H

#include <QString>
#include <QStringList>

// The key of a message within its folder: MD5 over the Message-ID, Subject,
// From, Date and To values (UTF-8, no separator), in base64 with every "/"
// made "-" so the key can name a folder.
class MessageKey
{
public:
    static QString fromValues(const QStringList &values);
};

#endif
