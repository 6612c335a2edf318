#ifndef IMAPRESPONSE_H
#define IMAPRESPONSE_H

#include <QByteArray>
#include <QVector>

// One value of an IMAP response: an atom (numbers and flags included), a
// string (quoted or literal, any bytes), NIL, or a parenthesised list.
struct ImapValue
{
    enum Type { Atom, String, Nil, List };

    Type type = Nil;
    QByteArray text;
    QVector<ImapValue> items;
    bool literal = false;
    // A literal the parser left where it lay (ImapResponseParser::parse
    // with inPlaceFrom): text stays empty until the reader takes it out.
    bool inPlace = false;

    bool isAtom(const char *word) const;
    bool isNumber() const;
    qint64 toNumber(bool *ok = nullptr) const;
    // An atom, a string or NIL (as empty) as bytes.
    QByteArray bytes() const { return type == Nil ? QByteArray() : text; }
};

// One complete server response: a continuation request ("+ ..."), a
// tagged status ("A1 OK ..."), or an untagged response ("* ...").
struct ImapResponse
{
    enum Kind { Continuation, Tagged, Untagged };

    Kind kind = Untagged;
    QByteArray tag;
    // OK, NO, BAD, BYE or PREAUTH in upper case; empty for data responses.
    QByteArray status;
    // Response code in brackets: its name in upper case and the rest.
    QByteArray code;
    QByteArray codeText;
    // Human-readable text of a status or continuation.
    QByteArray text;
    // "* 12 EXISTS", "* 3 FETCH (...)": the number; -1 otherwise.
    qint64 number = -1;
    // Name of a data response in upper case: EXISTS, FETCH, LIST, FLAGS...
    QByteArray name;
    QVector<ImapValue> values;

    bool isStatus() const { return !status.isEmpty(); }
};

#endif
