#ifndef POP3LIST_H
#define POP3LIST_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include <string_view>

// One message of the maildrop as UIDL and LIST give it.
struct Pop3Message
{
    qint64 number = 0; // the server's message number
    // The unique id, byte for byte: a view of text that whoever made the
    // message keeps (a Pop3List keeps its answer), not a copy of its own.
    std::string_view uidl;
    qint64 size = -1; // LIST's octets; -1 when LIST gave none

    QByteArray uidlBytes() const { return QByteArray(uidl.data(), int(uidl.size())); }
};
// A maildrop's list holds tens of thousands: moved in blocks as it grows.
Q_DECLARE_TYPEINFO(Pop3Message, Q_MOVABLE_TYPE);

// A maildrop's messages in number order, read from the bodies of the UIDL
// and LIST answers (as Pop3Client::listMessages gets them). An idle pass
// lists tens of thousands: their UIDLs stay where the UIDL answer put them,
// in one block of text the list keeps, and the lines are read in place, so
// the list costs no allocation per message. The text is never written after
// the list is made, so copies share it and every view stays valid while any
// copy of the list lives.
class Pop3List
{
public:
    int size() const { return list.size(); }
    bool isEmpty() const { return list.isEmpty(); }
    const Pop3Message &at(int i) const { return list.at(i); }
    const QVector<Pop3Message> &messages() const { return list; }
    void clear()
    {
        list.clear();
        text.clear();
    }

    // The messages of a UIDL answer, each line "number uidl" (words apart
    // by blanks, any further word ignored, blank lines skipped), in number
    // order, every size unknown. False, with the list empty and the reason
    // in *error, when a line is no "number uidl" or a number repeats.
    bool readUidl(QByteArray body, QString *error);
    // LIST's sizes given to the messages listed: a line that is no
    // "number size", or names no message, is passed over; where a number
    // is given twice, the first size counts.
    void applySizes(const QByteArray &body);

private:
    QByteArray text; // the UIDL answer the UIDLs point into
    QVector<Pop3Message> list;
};

#endif
