#ifndef MESSAGEDISPLAY_H
#define MESSAGEDISPLAY_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the message view shows of a stored message.
class MessageDisplay
{
public:
    // The body of a stored message (its "msg" bytes, see
    // MessageStore::messageBytes) as HTML: its HTML part if it has one,
    // where every "cid:" reference to one of its related items points to the
    // saved copy in messageFolder (a file URL); else its text, escaped and
    // preformatted.
    static QString html(const QByteArray &msg, const QString &messageFolder);

    // The names of the files saved for a message (plain files, hidden ones
    // too); none when the folder does not exist.
    static QStringList savedFiles(const QString &messageFolder);
};

#endif
