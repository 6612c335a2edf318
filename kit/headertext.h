#ifndef HEADERTEXT_H
#define HEADERTEXT_H

#include <QByteArray>
#include <QString>

// Header field text as received (folded, 8-bit, RFC 2047 encoded words)
// turned into Unicode by one fixed rule, so a message always gives the same
// values (its key depends on them).
class HeaderText
{
public:
    // The body of one field, as it follows the colon up to the end of the
    // field: line breaks before continuation lines removed (the blanks that
    // start a continuation stay), the one blank or tab after the colon
    // dropped, encoded words decoded. White space between two adjacent
    // encoded words is dropped, on one line or across a fold (RFC 2047);
    // all other white space stays.
    static QString fieldValue(const QByteArray &raw);

    // The value a message key is made of: as fieldValue, but the blanks
    // that start a continuation line are dropped too when an encoded word
    // follows them. The key is a stored format; shown text keeps them.
    static QString keyValue(const QByteArray &raw);

    // Text with the encoded words decoded; no unfolding, nothing dropped.
    static QString decodeWords(const QByteArray &text);

    // Bytes that carry no charset: UTF-8 when they are valid UTF-8,
    // otherwise Windows-1252.
    static QString decode8bit(const QByteArray &bytes);

    // Bytes in a named charset (MIME names and aliases, RFC 2231 language
    // suffix allowed); an unknown or missing charset falls back to
    // decode8bit.
    static QString decodeCharset(const QByteArray &bytes, const QByteArray &charset);

    // Leading and trailing blanks, tabs, carriage returns and line feeds.
    static QString trimBlanks(const QString &text);

    // Line breaks before continuation lines removed, nothing else.
    static QByteArray unfold(const QByteArray &raw);
};

#endif
