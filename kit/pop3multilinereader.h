#ifndef POP3MULTILINEREADER_H
#define POP3MULTILINEREADER_H

#include <QByteArray>

// Reads the body of a POP3 multi-line response (after its "+OK" line): the
// lines up to the one that holds a single ".", with the leading dot of a
// dot-stuffed line removed. Binary-safe; lines may end in CRLF or a bare LF
// and keep their endings, so a retrieved message comes back byte for byte.
class Pop3MultiLineReader
{
public:
    // A body longer than this is refused (a server that never ends one).
    static const qint64 maxBody = qint64(1) << 30;

    // keep false: the body is only read to its end and let go (an answer
    // dropped unread), within the same bound.
    explicit Pop3MultiLineReader(bool keep = true)
        : keep(keep)
    {
    }

    // Takes bytes from data[0..size); returns how many were used. Bytes
    // after the terminating line are not used: they belong to what comes
    // next. Returns -1 once the body has grown past maxBody.
    qint64 feed(const char *data, qint64 size);
    bool isDone() const { return done; }
    const QByteArray &body() const { return text; }
    QByteArray takeBody();
    void reset();

private:
    void addLine(const char *line, qint64 length);

    bool keep;
    QByteArray text;
    qint64 bodyLength = 0; // kept or not
    QByteArray partial;
    bool done = false;
};

#endif
