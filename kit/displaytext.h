#ifndef DISPLAYTEXT_H
#define DISPLAYTEXT_H

#include <QByteArray>
#include <QString>

// Text that others made (servers, senders) shown on one log line or in a
// window: control characters, line breaks among them, become blanks, so
// no such text can start a forged line or steer a terminal.
class DisplayText
{
public:
    static QString printable(const QString &text);
    // Bytes read as UTF-8 first.
    static QString printable(const QByteArray &utf8);
};

#endif
