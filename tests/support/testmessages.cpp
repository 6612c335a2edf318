/*
 * Builds raw mail texts for tests: TestMessage collects headers, a text or HTML body, inline
 * images and attachments through chained setters, and bytes() assembles them into one CRLF
 * message. The body is wrapped first in multipart/related when there are images, and that result
 * in multipart/mixed when there are attachments, so each layer takes the previous one's complete
 * text, headers included, as its first part. Binary parts go through base64Lines; uuencoded makes
 * a separate uuencode block for tests of that format.
 */
#include "testmessages.h"

namespace {

// Base64 of data cut into lines of 76 characters joined by CRLF, with no break after the last: 100
// bytes give 136 characters, a line of 76 and one of 60.
QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray encoded = data.toBase64();
    QByteArray lines;
    for (int i = 0; i < encoded.size(); i += 76) {
        if (i > 0)
            lines += "\r\n";
        lines += encoded.mid(i, 76);
    }
    return lines;
}

// A part's body and the delimiter line after it: the line break before a
// delimiter belongs to the delimiter.
QByteArray delimited(const QByteArray &body, const QByteArray &boundary)
{
    return body + "\r\n--" + boundary;
}

}

// The default Message-ID is the subject's UTF-8 in URL-safe base64 without padding, so different
// subjects give different IDs and the ID holds no '/', '+' or '='.
TestMessage::TestMessage(const QString &subject)
    : subject(subject)
    , id(subject.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + "@example.org")
{
}

TestMessage &TestMessage::from(const QByteArray &address)
{
    fromAddress = address;
    return *this;
}

TestMessage &TestMessage::to(const QByteArray &address)
{
    toAddress = address;
    return *this;
}

TestMessage &TestMessage::date(const QByteArray &rfc2822)
{
    dateText = rfc2822;
    return *this;
}

TestMessage &TestMessage::messageId(const QByteArray &messageId)
{
    id = messageId;
    return *this;
}

// text() and html() share one body: the last call wins and decides the Content-Type.
TestMessage &TestMessage::text(const QByteArray &text)
{
    body = text;
    isHtml = false;
    return *this;
}

TestMessage &TestMessage::html(const QByteArray &html)
{
    body = html;
    isHtml = true;
    return *this;
}

TestMessage &TestMessage::inlineImage(const QByteArray &contentId, const QByteArray &bytes, const QByteArray &type)
{
    images << Part{contentId, bytes, type};
    return *this;
}

TestMessage &TestMessage::attach(const QString &fileName, const QByteArray &bytes, const QByteArray &type)
{
    attachments << Part{fileName.toUtf8(), bytes, type};
    return *this;
}

QByteArray TestMessage::bytes() const
{
    // The innermost part: the body under its own Content-Type, which is the whole MIME content
    // when there are neither images nor attachments.
    QByteArray content =
        QByteArray("Content-Type: ") + (isHtml ? "text/html" : "text/plain") + "; charset=utf-8\r\n\r\n" + body;
    if (!images.isEmpty()) {
        QByteArray related = "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n--rel\r\n";
        // The body becomes the first part of the related group; each image follows as a base64
        // part whose Content-ID is the given name, to match a cid: reference in the HTML.
        related += delimited(content, "rel");
        for (const Part &image : images) {
            related += "\r\nContent-Type: " + image.type + "\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <" +
                       image.name + ">\r\n\r\n";
            related += delimited(base64Lines(image.bytes), "rel");
        }
        // The final delimiter is closed with "--", so the related group ends and then stands as
        // one part for the mixed layer.
        content = related + "--\r\n";
    }
    if (!attachments.isEmpty()) {
        QByteArray mixed = "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n";
        mixed += delimited(content, "mix");
        for (const Part &file : attachments) {
            // Text attachments carry no transfer encoding and their bytes appear unchanged, line
            // ends included.
            const bool asText = file.type.startsWith("text/");
            mixed += "\r\nContent-Type: " + file.type + "; name=\"" + file.name +
                     "\"\r\nContent-Disposition: attachment; filename=\"" + file.name + "\"\r\n";
            if (!asText)
                mixed += "Content-Transfer-Encoding: base64\r\n";
            mixed += "\r\n";
            mixed += delimited(asText ? file.bytes : base64Lines(file.bytes), "mix");
        }
        content = mixed + "--\r\n";
    }
    // The headers are built last but written first; the content starts with its own Content-Type
    // line, which joins MIME-Version in the header block.
    return "From: " + fromAddress + "\r\nTo: " + toAddress + "\r\nSubject: " + subject.toUtf8() +
           "\r\nDate: " + dateText + "\r\nMessage-ID: <" + id + ">\r\nMIME-Version: 1.0\r\n" + content;
}

QByteArray testMessage(const QString &subject, const QByteArray &body)
{
    return TestMessage(subject).text(body).bytes();
}

QByteArray uuencoded(const QByteArray &bytes, const QByteArray &beginLine, const QByteArray &eol)
{
    // Each 6-bit value maps to a character from space upward, except 0, which becomes '`' so no
    // line carries spaces; a length of 45 becomes 'M'.
    auto letter = [](int value) { return char(value == 0 ? '`' : 0x20 + value); };
    QByteArray text = beginLine + eol;
    // Each line holds up to 45 input bytes, led by its length character; a short final group is
    // padded with zero bytes, so 4 bytes give 8 characters after the length.
    for (int at = 0; at < bytes.size(); at += 45) {
        const QByteArray line = bytes.mid(at, 45);
        text += letter(line.size());
        for (int i = 0; i < line.size(); i += 3) {
            const quint32 group = quint32(uchar(line.at(i))) << 16 |
                                  quint32(i + 1 < line.size() ? uchar(line.at(i + 1)) : 0) << 8 |
                                  quint32(i + 2 < line.size() ? uchar(line.at(i + 2)) : 0);
            for (int shift = 18; shift >= 0; shift -= 6)
                text += letter(int(group >> shift) & 0x3f);
        }
        text += eol;
    }
    // A line whose length is '`' (zero) and the "end" line close the block; empty input gives only
    // the begin line, that line and "end".
    return text + "`" + eol + "end" + eol;
}
