#ifndef TESTMESSAGES_H
#define TESTMESSAGES_H

#include <QByteArray>
#include <QList>
#include <QString>

// One mail text for tests and benchmarks, CRLF line ends. Without further
// options a plain-text message; an HTML body, inline images (the HTML and
// the images in multipart/related) and attachments (multipart/mixed
// around the rest) as asked. Text attachments (text/...) go as they are,
// others in base64.
class TestMessage
{
public:
    explicit TestMessage(const QString &subject);

    TestMessage &from(const QByteArray &address); // "Sender <sender@example.org>"
    TestMessage &to(const QByteArray &address);   // "Archive <alice@example.org>"
    TestMessage &date(const QByteArray &rfc2822); // "Mon, 02 Mar 2026 10:00:00 +0000"
    TestMessage &messageId(const QByteArray &id); // without <>; from the subject by default
    TestMessage &text(const QByteArray &body);    // "Hello.\r\n"
    TestMessage &html(const QByteArray &body);    // in place of the text
    TestMessage &inlineImage(const QByteArray &contentId, const QByteArray &bytes,
                             const QByteArray &type = QByteArrayLiteral("image/png"));
    TestMessage &attach(const QString &fileName, const QByteArray &bytes,
                        const QByteArray &type = QByteArrayLiteral("application/octet-stream"));

    QByteArray bytes() const;

private:
    struct Part
    {
        QByteArray name; // file name or Content-ID
        QByteArray bytes;
        QByteArray type;
    };

    QString subject;
    QByteArray fromAddress = "Sender <sender@example.org>";
    QByteArray toAddress = "Archive <alice@example.org>";
    QByteArray dateText = "Mon, 02 Mar 2026 10:00:00 +0000";
    QByteArray id;
    QByteArray body = "Hello.\r\n";
    bool isHtml = false;
    QList<Part> images;
    QList<Part> attachments;
};

// A plain-text message with the given subject and body, the Message-ID
// made from the subject.
QByteArray testMessage(const QString &subject, const QByteArray &body = QByteArray("Hello.\r\n"));

// bytes uuencoded as one "begin" block: lines of 45 bytes, "`" for a zero,
// the zero-length line and "end", each line ended by eol.
QByteArray uuencoded(const QByteArray &bytes, const QByteArray &beginLine = QByteArray("begin 644 a.bin"),
                     const QByteArray &eol = QByteArray("\r\n"));

#endif
