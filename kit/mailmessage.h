#ifndef MAILMESSAGE_H
#define MAILMESSAGE_H

#include "mailpart.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QIODevice;

// One message parsed from its bytes. Parsing never fails: bytes that are no
// MIME message give a message without headers whose body is the text.
// The bytes themselves are kept as received; nothing here writes a message
// back through the parser.
class MailMessage
{
public:
    // A message that needs no MIME tree (MessageScan::plain: every part text
    // shown as the body) is read by the scan alone, and parsed only when its
    // body or a part is asked for; Tree parses every message whole, which
    // the scan's values must equal (tests and the fuzzer compare).
    enum class Reading { Scan, Tree };
    explicit MailMessage(const QByteArray &bytes, Reading reading = Reading::Scan);
    ~MailMessage();
    MailMessage(const MailMessage &) = delete;
    MailMessage &operator=(const MailMessage &) = delete;

    bool isMime() const;
    bool scanned() const; // read without a tree
    const QByteArray &mimeText() const;

    // The first field of the name (any letter case), unfolded and decoded
    // by HeaderText::fieldValue; empty when there is none.
    QString fieldValue(const char *name) const;

    QString subject() const;
    QString from() const;   // the first sender, MailAddress::display form
    QStringList to() const; // every To mailbox, display form
    // The Date in UTC; without a usable Date, the date of the newest
    // Received field, else the epoch: never the time of parsing.
    QDateTime date() const;
    QDateTime localDate() const;
    QString key() const; // MessageKey of this message

    QList<MailPart> attachments() const;
    QList<MailPart> relatedItems() const;
    // The part decoded; an attached message as it stands in the raw text.
    // Every call decodes anew: callers that need the bytes twice keep them.
    QByteArray partContent(const MailPart &part) const;
    // The same bytes written into out as they are decoded, slice by slice
    // (slice bytes of the part's text at a time, read in place; unencoded
    // parts and attached messages go out straight from the message), so
    // that a large part is never held whole: storing it costs about a slice
    // and a block of a megabyte. False when out refused a write, or when
    // base64 or uuencoded text would not decode whole (a last group without
    // its padding, text after the padding; a uuencoded line that does not
    // hold the bytes it announces, no "begin" or zero-length line, text
    // around the block): such a part stays in the message, and what was
    // written before that showed is the caller's to drop. The slice never
    // changes the bytes, nor whether they are whole; tests choose small ones
    // to put a slice's end inside every group, escape and line.
    static constexpr qint64 defaultSlice = 1024 * 1024;
    bool writePartContent(const MailPart &part, QIODevice *out, qint64 slice = defaultSlice) const;

    // The bytes without the given attachments: each one's whole stretch of
    // the raw text (from its boundary line to the next) is cut, every other
    // byte stays. Parts that cannot be cut safely stay; *allCut tells.
    QByteArray mimeTextWithout(const QList<MailPart> &parts, bool *allCut = nullptr) const;

    // The body to show: the HTML part if there is one, else the text part,
    // in Unicode.
    QString body() const;
    bool bodyIsHtml() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

#endif
