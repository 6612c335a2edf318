#ifndef IMAPUTF7_H
#define IMAPUTF7_H

#include <QByteArray>
#include <QString>

// IMAP's modified UTF-7 for mailbox names: printable ASCII stands for
// itself ("&-" for "&"), anything else is UTF-16 in a "&...-" run of
// base64 with "," in place of "/".
class ImapUtf7
{
public:
    // false (and *out empty) when name is not valid modified UTF-7.
    static bool decode(const QByteArray &name, QString *out);
    // The decoded name; a name that is not valid modified UTF-7 is read
    // as UTF-8 (servers that speak UTF-8 names send those).
    static QString decodeName(const QByteArray &name);
    static QByteArray encode(const QString &name);
};

#endif
