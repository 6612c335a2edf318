#ifndef IMAPRESPONSEPARSER_H
#define IMAPRESPONSEPARSER_H

#include "imapresponse.h"

#include <QPair>
#include <QString>
#include <QVector>

// Parses IMAP4rev1 server responses from a byte buffer. Binary-safe:
// literals may hold any bytes, NUL included. Pure: no socket, no state
// beyond one call, so a caller feeds whatever it has read so far and
// learns whether a whole response is there yet.
class ImapResponseParser
{
public:
    enum Result { Complete, Incomplete, Malformed };

    // Caps that keep a hostile server from making us buffer without end:
    // one response, literals included, and its text outside literals. A
    // gigabyte leaves room for the largest real messages (a 200 MB
    // attachment is some 270 MB as base64) and keeps a response's buffer
    // far below what a QByteArray holds.
    static const qint64 maxResponseBytes = qint64(1) << 30;
    static const qint64 maxLineBytes = 1 << 20;
    static const int maxDepth = 64;

    // Parses the response at the front of data[0..size). Complete: *out is
    // filled and *consumed is its length. Incomplete: *needed is a lower
    // bound on the size the buffer must reach before a new try can
    // succeed. Malformed: *error says why; the stream cannot be resynced.
    static Result parse(const char *data, qint64 size, ImapResponse *out, qint64 *consumed, qint64 *needed = nullptr,
                        QString *error = nullptr);
    static Result parse(const QByteArray &data, ImapResponse *out, qint64 *consumed, qint64 *needed = nullptr,
                        QString *error = nullptr);
    // The same, but a literal of inPlaceFrom bytes or more is not copied:
    // its value is marked inPlace and its place in data (offset, length)
    // added to *inPlace, in the order the values come (depth first), so
    // that the caller moves it out of its buffer rather than hold it twice.
    static Result parse(const char *data, qint64 size, ImapResponse *out, qint64 *consumed, qint64 *needed,
                        QString *error, qint64 inPlaceFrom, QVector<QPair<qint64, qint64>> *inPlace);
};

#endif
