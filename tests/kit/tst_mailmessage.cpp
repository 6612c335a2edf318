/*
 * Tests MailMessage, HeaderText, MailAddress and ReadingCheck with Qt Test data-driven slots. Each
 * `_data` slot fills a table of raw message bytes and expected values, and Qt Test then runs the
 * matching slot once per row, which builds a MailMessage and compares its accessors. Those
 * accessors cover the key, the addresses, the date, the body, related items, attachments and the
 * text with attachments cut out. The helpers `fixture` and `crlf` load files from the test data
 * directory and turn LF text into CRLF, so the same headers are checked with both line endings.
 * The last tests check that the quick scan agrees with the tree, that part output is identical for
 * every slice size, and that decoding never writes to the message's own bytes, which lie on
 * read-only pages.
 */
#include "headertext.h"
#include "mailaddress.h"
#include "mailmessage.h"
#include "readingcheck.h"
#include "testsupport.h"

#include <QBuffer>
#include <QtTest>

#include <sys/mman.h>

using TestSupport::readFile;

namespace {
// Builds the path by splicing QUORVANE_TEST_DATA with "/", which only works if the macro is a
// string literal, and returns the file's bytes through readFile.
QByteArray fixture(const QString &name)
{
    return readFile(QStringLiteral(QUORVANE_TEST_DATA "/") + name);
}

// Takes the text by value, so replace changes only the copy. Input must hold bare LF only: an
// existing "\r\n" would become "\r\r\n".
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

}

// Qt Test runs the private slots in the order declared, calling each `_data` slot to fill the
// table before its test runs once per row.
class TestMailMessage : public QObject
{
    Q_OBJECT
private slots:
    void key_data();
    void key();
    void headerWords_data();
    void headerWords();
    void addresses_data();
    void addresses();
    void dateFallbackIsFixed_data();
    void dateFallbackIsFixed();
    void classifiesPartsAlikeForBothLineEndings_data();
    void classifiesPartsAlikeForBothLineEndings();
    void cutKeepsEveryOtherByte_data();
    void cutKeepsEveryOtherByte();
    void cutLeavesWhatItCannotPlace_data();
    void cutLeavesWhatItCannotPlace();
    void bodyPrefersHtmlAndDecodesCharset_data();
    void bodyPrefersHtmlAndDecodesCharset();
    void neverRejectsBytes_data();
    void neverRejectsBytes();
    void scanReadsAsTheTreeDoes_data();
    void scanReadsAsTheTreeDoes();
    void attachedMessageGoesOutInSlices();
    void decodingOnlyReadsTheMessage();
};

// Each row gives the header block alone; key() appends the blank line and a body with the matching
// line ending.
void TestMailMessage::key_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QString>("key");

    // Expected keys: base64(md5(values joined)) with "/" made "-",
    // computed with Python's hashlib from the values named in each comment.
    const QByteArray date = "Date: Thu, 07 Mar 2013 09:05:02 +0000\n";
    // "<abc@example.com>" "Hello world" "Alice <alice@example.com>" date "bob@example.com"
    QTest::newRow("plain") << crlf("Message-ID: <abc@example.com>\nSubject: Hello world\n"
                                   "From: Alice <alice@example.com>\n" +
                                   date + "To: bob@example.com\n")
                           << "4a+qBKDGLhe0Tt1GWRx8kw==";
    // Subject "Hello   world", To "bob@example.com,\tcarol@example.com":
    // a continuation keeps its blanks.
    QTest::newRow("folded") << crlf("Message-ID:\n <abc@example.com>\nSubject: Hello\n   world\n"
                                    "From: Alice\n <alice@example.com>\n" +
                                    date + "To: bob@example.com,\n\tcarol@example.com\n")
                            << "5M6acxUk4CjaeoLAXkAcgw==";
    // Same fields as "folded" but with LF endings and the same expected key, so the key does not
    // depend on the line ending.
    QTest::newRow("folded LF") << QByteArray("Message-ID:\n <abc@example.com>\nSubject: Hello\n   world\n"
                                             "From: Alice\n <alice@example.com>\n" +
                                             date + "To: bob@example.com,\n\tcarol@example.com\n")
                               << "5M6acxUk4CjaeoLAXkAcgw==";
    // Subject "äöCafé au lait": blanks between adjacent words vanish (also
    // across charsets), a character split over two words survives.
    QTest::newRow("words side by side") << crlf("Message-ID: <w@x>\nSubject: =?UTF-8?B?w6Q=?= =?UTF-8?B?w7Y=?= "
                                                "=?ISO-8859-1?Q?Caf=E9?=   =?ISO-8859-1?Q?_au_lait?=\n" +
                                                date)
                                        << "IFl7HRNi6dVT8QqKXS5Ssw==";
    // Subject "Grüße aus Köln": a word on a continuation after a word.
    QTest::newRow("word continues word")
        << crlf("Message-ID: <w@x>\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n   =?UTF-8?Q?_aus_K=C3=B6ln?=\n")
        << "+BTahRRAa6ETY-KQg4bBlQ==";
    // Subject "Re:Grüße": the blanks that start a continuation go when an
    // encoded word follows them, after text too (shown, the Subject keeps
    // them: headerWords).
    QTest::newRow("word continues text") << crlf("Message-ID: <w@x>\nSubject: Re:\n =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n")
                                         << "mJipiayv61SD+zZ2+9SPog==";
    // A tab that starts a continuation gives the same key as a space.
    QTest::newRow("word continues text, tab")
        << crlf("Message-ID: <w@x>\nSubject: Re:\n\t=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n") << "mJipiayv61SD+zZ2+9SPog==";
    // Subject "HelloWörld again": only the blanks before the word go.
    QTest::newRow("word then text on a continuation")
        << crlf("Message-ID: <w@x>\nSubject: Hello\n  =?UTF-8?Q?W=C3=B6rld?= again\n") << "8kpcxM+bMvxzINPoCTmYcA==";
    // "<f@x>" "s" "AliceBöb <a@x>": every field of the key unfolds so.
    QTest::newRow("word continues a sender")
        << crlf("Message-ID: <f@x>\nSubject: s\nFrom: Alice\n =?UTF-8?Q?B=C3=B6b?= <a@x>\n")
        << "-ddSsnNh2C1W9sHCBwjHtQ==";
    // Subject "スパ": adjacent ISO-2022-JP words, each converted alone.
    QTest::newRow("iso-2022-jp words side by side")
        << crlf("Message-ID: <j@x>\nSubject: =?iso-2022-jp?B?GyRCJTkbKEI=?= =?iso-2022-jp?B?GyRCJVEbKEI=?=\n" + date)
        << "orRQJqq-F3Sbs-OYP1juaA==";
    // Subject "  padded  " keeps its own blanks; the others are trimmed.
    QTest::newRow("blanks") << crlf("Message-ID:   <b@x>  \nSubject:   padded  \nFrom:  \t Alice <a@x>  \n"
                                    "Date:  Thu, 07 Mar 2013 09:05:02 +0000 \nTo:\tb@x\t\n")
                            << "LseqGJYj77lJZ6VfHa03vQ==";
    // "" "Only subject" "a@x" "" ""
    QTest::newRow("missing") << crlf("Subject: Only subject\nFrom: a@x\n") << "5yivwqTLUsFs4kaasSTpzg==";
    // The first field of a name counts: "first", "one@x".
    QTest::newRow("repeated") << crlf("Message-ID: <r@x>\nSubject: first\nSubject: second\nFrom: a@x\n" + date +
                                      "To: one@x\nTo: two@x\n")
                              << "sy7GwY9NPgh84Vej1U9k7Q==";
    // Lower-case field names must still be found.
    QTest::newRow("lower case names") << crlf("message-id: <l@x>\nsubject: lower\nfrom: a@x\n"
                                              "date: Thu, 07 Mar 2013 09:05:02 +0000\nto: b@x\n")
                                      << "xtmCPZvtJxY3GnAXFG0Fqg==";
    // "Grüße" as raw UTF-8 and as raw Windows-1252 give the same value.
    QTest::newRow("8-bit utf-8") << crlf("Message-ID: <e@x>\nSubject: Gr\xc3\xbc\xc3\x9f"
                                         "e\n" +
                                         date)
                                 << "NlA2S7Wc0BcgZs0H1v82Sg==";
    // Bytes that are not valid UTF-8 are read as Windows-1252, so this row's key matches the UTF-8
    // row above.
    QTest::newRow("8-bit latin") << crlf("Message-ID: <e@x>\nSubject: Gr\xfc\xdf"
                                         "e\n" +
                                         date)
                                 << "NlA2S7Wc0BcgZs0H1v82Sg==";
    // base64 "kTh/b2rHS7qDGvZH02es4Q==".
    QTest::newRow("slash in base64") << crlf("Message-ID: <slash2@x>\nSubject: s\nFrom: a@x\n" + date + "To: b@x\n")
                                     << "kTh-b2rHS7qDGvZH02es4Q==";
    // With no field at all, every value of the key is empty, yet a 24-character key still results.
    QTest::newRow("no header at all") << QByteArray("\n") << "1B2M2Y8AsgTpgAmY7PhCfg==";
}

// The row's headers get a body, then the key is checked for value, length and the absence of '/'.
void TestMailMessage::key()
{
    QFETCH(QByteArray, headers);
    QFETCH(QString, key);
    // The line ending is chosen from the headers. For example, "folded LF" holds no "\r\n", so it
    // gets "\nbody\n", and the first "\n" forms the blank line that ends the header block.
    const QByteArray message = headers + (headers.contains("\r\n") ? "\r\nbody\r\n" : "\nbody\n");
    const MailMessage mail(message);
    QCOMPARE(mail.key(), key);
    // MD5 gives 16 bytes, and base64 of 16 bytes is 6 groups of 4 characters, 24 in all with "=="
    // padding, which '-' for '/' does not change.
    QCOMPARE(mail.key().size(), 24);
    QVERIFY(!mail.key().contains('/'));
}

// Each raw value starts with the blank that would follow the colon in a header line.
void TestMailMessage::headerWords_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("value");

    QTest::newRow("koi8-r") << QByteArray(" =?koi8-r?b?8NLJ18XU?=") << QString::fromUtf8("Привет");
    QTest::newRow("iso-2022-jp") << QByteArray(" =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=") << QString::fromUtf8("テスト");
    // An iso-8859-1 label is decoded as Windows-1252, which is why byte 0x80 gives the euro sign.
    QTest::newRow("windows-1252 in latin-1 label") << QByteArray(" =?iso-8859-1?q?=80?=") << QString::fromUtf8("€");
    QTest::newRow("language suffix") << QByteArray(" =?utf-8*de?q?=C3=A4?=") << QString::fromUtf8("ä");
    // With an unknown charset, the decoded bytes still come out as UTF-8 when they form valid
    // UTF-8.
    QTest::newRow("unknown charset") << QByteArray(" =?x-nothing?q?a=C3=A4?=") << QString::fromUtf8("aä");
    // A word whose base64 does not decode is kept verbatim, with the text after it.
    QTest::newRow("broken base64 stays") << QByteArray(" =?utf-8?b?!!?= x") << QString("=?utf-8?b?!!?= x");
    // An encoded word is decoded even with no blank on either side.
    QTest::newRow("word inside text") << QByteArray(" Re:=?utf-8?q?x?=y") << QString("Re:xy");
    QTest::newRow("charsets change") << QByteArray(" =?utf-8?q?=C3=A4?= =?koi8-r?b?8A==?=") << QString::fromUtf8("äП");
    // The bytes of adjacent words in one charset are joined before decoding, so a character split
    // between them comes out whole.
    QTest::newRow("utf-8 split across words")
        << QByteArray(" =?UTF-8?B?4w==?= =?UTF-8?B?gYI=?=") << QString::fromUtf8("あ");
    QTest::newRow("iso-2022-jp side by side")
        << QByteArray(" =?iso-2022-jp?B?GyRCJTkbKEI=?= =?iso-2022-jp?B?GyRCJVEbKEI=?=") << QString::fromUtf8("スパ");
    // Unlike the key's unfolding, fieldValue keeps the fold before an encoded word as one space.
    QTest::newRow("word continues text") << QByteArray(" Re:\r\n =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=")
                                         << QString::fromUtf8("Re: Grüße");
}

void TestMailMessage::headerWords()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, value);
    QCOMPARE(HeaderText::fieldValue(raw), value);
}

// Each row gives one field value and its mailboxes in display form: "\"name\" <address>" when
// there is a name, the bare address otherwise.
void TestMailMessage::addresses_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("encoded name") << QByteArray("=?ISO-8859-1?Q?J=F6rg?= Tester <jorg@example.com>")
                                  << QStringList{QString::fromUtf8("\"Jörg Tester\" <jorg@example.com>")};
    QTest::newRow("quoted comma") << QByteArray("\"Doe, John\" <john@example.com>, bare@example.com")
                                  << QStringList{"\"Doe, John\" <john@example.com>", "bare@example.com"};
    QTest::newRow("single quotes dropped")
        << QByteArray("'Single' <s@example.com>") << QStringList{"\"Single\" <s@example.com>"};
    QTest::newRow("encoded word in quotes")
        << QByteArray("\"=?UTF-8?B?w6Q=?= =?UTF-8?B?w7Y=?=\" <a@x>") << QStringList{QString::fromUtf8("\"äö\" <a@x>")};
    // The group name is dropped and its members flattened. The ";" closes the group, and the
    // following ", c@x" is a separate address.
    QTest::newRow("group") << QByteArray("Team: a@x, \"B\" <b@x>;, c@x") << QStringList{"a@x", "\"B\" <b@x>", "c@x"};
    // A group with no members yields no address.
    QTest::newRow("empty group") << QByteArray("undisclosed-recipients:;") << QStringList();
    // An old-style comment after the address becomes the display name.
    QTest::newRow("comment name") << QByteArray("a@x (Old Style)") << QStringList{"\"Old Style\" <a@x>"};
    // Folding inside the list is undone before splitting at the comma.
    QTest::newRow("folded") << QByteArray("\"A\"\r\n <a@x>,\r\n\tb@x") << QStringList{"\"A\" <a@x>", "b@x"};
}

// Checks parseList directly, then checks the same field through MailMessage.
void TestMailMessage::addresses()
{
    QFETCH(QByteArray, field);
    QFETCH(QStringList, shown);
    QStringList got;
    for (const MailAddress &mailbox : MailAddress::parseList(field))
        got << mailbox.display();
    QCOMPARE(got, shown);

    // The field appears as From and as the first of two To fields, and a blank line ends the
    // header block.
    const MailMessage mail("From: " + field + "\nTo: " + field + "\nTo: extra@x\n\nbody\n");
    // to() joins the addresses of every To field in order, so "extra@x" comes last.
    QCOMPARE(mail.to(), shown + QStringList{"extra@x"});
    // from() is the first mailbox. For "empty group", shown.value(0) is an empty QString, so
    // from() must be empty too.
    QCOMPARE(mail.from(), shown.value(0));
}

// Expected values are seconds since the epoch in UTC.
void TestMailMessage::dateFallbackIsFixed_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<qint64>("epoch");

    // 09:05:02 at +0100 is 08:05:02 UTC. The day starts at 1362614400, plus 8×3600 and 302 seconds
    // gives 1362643502.
    QTest::newRow("zone") << QByteArray("Date: Thu, 07 Mar 2013 09:05:02 +0100\n") << qint64(1362643502);
    // With no Date, the topmost Received wins: 08 Mar 10:00 UTC is 1362700800 + 36000 =
    // 1362736800, not the 09:00 line below it.
    QTest::newRow("no date, received") << QByteArray("Received: from a by b; Fri, 08 Mar 2013 10:00:00 +0000\n"
                                                     "Received: from c by a; Fri, 08 Mar 2013 09:00:00 +0000\n")
                                       << qint64(1362736800);
    // An unparsable Date falls back to Received, whose date follows the ';' on a continuation
    // line.
    QTest::newRow("unusable date, received")
        << QByteArray("Date: not a date\nReceived: from a\n by b; Fri, 08 Mar 2013 10:00:00 +0000\n")
        << qint64(1362736800);
    // With nothing to read, the date is the epoch itself, which neverRejectsBytes still expects to
    // be valid.
    QTest::newRow("nothing") << QByteArray("Subject: x\n") << qint64(0);
}

void TestMailMessage::dateFallbackIsFixed()
{
    QFETCH(QByteArray, headers);
    QFETCH(qint64, epoch);
    const MailMessage mail(headers + "\nbody\n");
    QCOMPARE(mail.date().toSecsSinceEpoch(), epoch);
    // localDate() must be the same instant shown in local time.
    QCOMPARE(mail.localDate(), QDateTime::fromSecsSinceEpoch(epoch).toLocalTime());
}

void TestMailMessage::classifiesPartsAlikeForBothLineEndings_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("CRLF") << "related-crlf.eml";
    QTest::newRow("LF") << "related-lf.eml";
}

// Both fixtures must give identical results, so the MIME structure is read the same with CRLF and
// with LF endings.
void TestMailMessage::classifiesPartsAlikeForBothLineEndings()
{
    QFETCH(QString, file);
    const MailMessage mail(fixture(file));
    QVERIFY(mail.isMime());
    QCOMPARE(mail.subject(), QString::fromUtf8("Grüße with pictures"));
    QCOMPARE(mail.from(), QString::fromUtf8("\"Jörg Tester\" <jorg@example.com>"));
    QCOMPARE(mail.to(),
             (QStringList{"\"Doe, John\" <john@example.com>", "\"Single\" <single@example.com>", "bare@example.com"}));

    // Related items come in document order, each with its Content-ID and decoded bytes.
    const QList<MailPart> related = mail.relatedItems();
    QCOMPARE(related.size(), 2);
    QCOMPARE(related.at(0).contentId, QString("logo@x"));
    QCOMPARE(related.at(0).mimeType, QString("image/png"));
    QCOMPARE(mail.partContent(related.at(0)), fixture("png.bin"));
    QCOMPARE(related.at(1).contentId, QString("logo@x.big"));
    QCOMPARE(mail.partContent(related.at(1)), fixture("gif.bin"));

    const QList<MailPart> attachments = mail.attachments();
    QCOMPARE(attachments.size(), 2);
    // The file name keeps characters such as '&', '|' and '?' as they stand.
    QCOMPARE(attachments.at(0).fileName, QString("Q&A|final?.doc"));
    QCOMPARE(mail.partContent(attachments.at(0)), fixture("parts.bin"));
    QCOMPARE(attachments.at(1).mimeType, QString("message/rfc822"));
    // The inner-message fixture holds CRLF, so for the LF fixture it is turned to LF before the
    // comparison.
    QByteArray inner = fixture("inner-crlf.eml");
    if (file.contains("-lf"))
        inner.replace("\r\n", "\n");
    // The attached message is saved as it stood, line endings and all.
    QCOMPARE(mail.partContent(attachments.at(1)), inner);
}

void TestMailMessage::cutKeepsEveryOtherByte_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("CRLF") << "related-crlf";
    QTest::newRow("LF") << "related-lf";
}

// Cuts every attachment and compares the result with the stored fixture, then parses the cut text
// again to see what survived.
void TestMailMessage::cutKeepsEveryOtherByte()
{
    QFETCH(QString, file);
    const MailMessage mail(fixture(file + ".eml"));
    bool allCut = false;
    const QByteArray stored = mail.mimeTextWithout(mail.attachments(), &allCut);
    // allCut reports whether every requested part was removed.
    QVERIFY(allCut);
    QCOMPARE(stored, fixture(file + ".stored"));
    // Related items are never cut, even when asked.
    bool relatedCut = true;
    // relatedCut starts true, so it is only false afterwards if mimeTextWithout wrote to it.
    QCOMPARE(mail.mimeTextWithout(mail.relatedItems(), &relatedCut), mail.mimeText());
    QVERIFY(!relatedCut);

    // The reparsed text keeps the same headers and therefore the same key. It has no attachments
    // left, still has both related items, and yields the same body.
    const MailMessage again(stored);
    QCOMPARE(again.key(), mail.key());
    QCOMPARE(again.attachments().size(), 0);
    QCOMPARE(again.relatedItems().size(), 2);
    QCOMPARE(again.body(), mail.body());
}

void TestMailMessage::cutLeavesWhatItCannotPlace_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("stored");

    // A single delimiter "b" splits every row's body. Each row pairs a message with the text
    // expected after cutting its attachments.
    const QByteArray head = "Subject: x\nContent-Type: multipart/mixed; boundary=b\n\n";
    const QByteArray text = "--b\nContent-Type: text/plain\n\nhello\n";
    const QByteArray att =
        "--b\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=a.pdf\n\nPDF\n";
    // Without a close delimiter the attachment runs to the end and is removed; no close line is
    // added.
    QTest::newRow("no close delimiter") << head + text + att << head + text;
    // The preamble stays, and the attachment before the text part is removed along with its
    // delimiter line.
    QTest::newRow("attachment first, preamble") << head + "preamble\n" + att + text + "--b--\n"
                                                << head + "preamble\n" + text + "--b--\n";
    // Delimiter lines may carry trailing blanks; the first one keeps its blanks in the output.
    QTest::newRow("blanks after boundary")
        << QByteArray(head + "--b \t\n"
                             "Content-Type: text/plain\n\nhello\n"
                             "--b  \n"
                             "Content-Disposition: attachment; filename=a\n\nA\n--b--\n")
        << QByteArray(head + "--b \t\n"
                             "Content-Type: text/plain\n\nhello\n--b--\n");
    // The only part is the attachment: the message keeps it.
    QTest::newRow("single part attachment")
        << QByteArray(
               "Subject: x\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=a.pdf\n\nPDF\n")
        << QByteArray(
               "Subject: x\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=a.pdf\n\nPDF\n");
    // Nested parts whose boundary is a prefix of the outer one.
    QTest::newRow("nested prefix boundaries")
        << QByteArray(
               "Content-Type: multipart/mixed; boundary=ab\n\n--ab\nContent-Type: multipart/mixed; boundary=a\n\n"
               "--a\n\ninner text\n--a\nContent-Disposition: attachment; filename=n\n\nN\n--a--\n--ab\n"
               "Content-Disposition: attachment; filename=o\n\nO\n--ab--\n")
        << QByteArray(
               "Content-Type: multipart/mixed; boundary=ab\n\n--ab\nContent-Type: multipart/mixed; boundary=a\n\n"
               "--a\n\ninner text\n--a--\n--ab--\n");
}

// Checks attachments are found first, so each row really exercises cutting; mimeTextWithout is
// called here without the allCut pointer.
void TestMailMessage::cutLeavesWhatItCannotPlace()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, stored);
    const MailMessage mail(message);
    QVERIFY(!mail.attachments().isEmpty());
    QCOMPARE(mail.mimeTextWithout(mail.attachments()), stored);
}

void TestMailMessage::bodyPrefersHtmlAndDecodesCharset_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("html");

    // In the alternative the HTML part is chosen. Its cid references, including the upper-case
    // "CID:", stay as written.
    QTest::newRow("html alternative, quoted-printable latin-1")
        << fixture("related-lf.eml")
        << QString::fromUtf8("<html><body>Grüße <img src=\"cid:logo@x\"> <img src=\"cid:logo@x.big\"> "
                             "<img src=\"CID:logo@x\"> <img src=\"cid:logo@x\"></body></html>")
        << true;
    // The part's koi8-r charset is decoded.
    QTest::newRow("koi8-r text") << fixture("koi8.eml") << QString::fromUtf8("Привет, мир\n") << false;
    // An unlabelled 8-bit body decodes as UTF-8 and keeps its CRLF.
    QTest::newRow("raw utf-8") << fixture("utf8-raw.eml") << QString::fromUtf8("Äpfel und Öl — 8-bit body ✓\r\n")
                               << false;
    // A text/plain part marked as an attachment is skipped. The body, "shown", lacks its trailing
    // newline because that newline belongs to the following delimiter.
    QTest::newRow("text attachment is no body")
        << QByteArray("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n"
                      "Content-Disposition: attachment; filename=x.txt\n\nattached\n--b\n"
                      "Content-Type: text/plain; charset=utf-8\n\nshown\n--b--\n")
        << QString("shown") << false;
}

void TestMailMessage::bodyPrefersHtmlAndDecodesCharset()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, body);
    QFETCH(bool, html);
    const MailMessage mail(message);
    QCOMPARE(mail.body(), body);
    QCOMPARE(mail.bodyIsHtml(), html);
}

void TestMailMessage::neverRejectsBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Each row is input that must still give a usable message.
    QTest::newRow("not mime") << fixture("not-mime.eml");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("header only, no end") << QByteArray("Subject: x");
    // The explicit length of 18 keeps the embedded NUL: 10 bytes of "Subject: a", the NUL, "b",
    // "\n\n" and the 4 bytes of "body".
    QTest::newRow("nul in header") << QByteArray("Subject: a\0b\n\nbody", 18);
    QTest::newRow("multipart without boundary") << QByteArray("Content-Type: multipart/mixed\n\n--x\n\ny\n");
}

// Whatever the bytes, mimeText() and the cut text return the input unchanged, the key keeps its 24
// characters and the date is valid.
void TestMailMessage::neverRejectsBytes()
{
    QFETCH(QByteArray, bytes);
    const MailMessage mail(bytes);
    QCOMPARE(mail.mimeText(), bytes);
    QCOMPARE(mail.key().size(), 24);
    QVERIFY(mail.date().isValid());
    QCOMPARE(mail.mimeTextWithout(mail.attachments()), bytes);
    // For non-MIME input the body is the 8-bit decoding of the whole input.
    if (!mail.isMime())
        QCOMPARE(mail.body(), HeaderText::decode8bit(bytes));
}

// scanned says whether the quick scan reads the message itself (true) or leaves it to the full
// tree (false).
void TestMailMessage::scanReadsAsTheTreeDoes_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("scanned");

    const QByteArray head = "Subject: s\nFrom: a@x\nTo: b@x\nDate: Thu, 07 Mar 2013 09:05:02 +0000\n";
    const QByteArray mixed = head + "Content-Type: multipart/mixed; boundary=b\n\n";
    const QByteArray text = "--b\nContent-Type: text/plain\n\nhello\n";
    const QByteArray close = "--b--\n";
    const QByteArray attachment = "--b\nContent-Type: application/pdf\nContent-Disposition: attachment; "
                                  "filename=a.pdf\n\nPDF\n";

    // Read by the scan alone.
    QTest::newRow("text") << head + "\nbody\n" << true;
    QTest::newRow("text, CRLF, folded, 8-bit")
        << crlf("Subject: Gr\xc3\xbc\xc3\x9f"
                "e\n =?utf-8?q?x?=\nTo: a@x,\n\tb@x\nTo: c@x\nContent-Type: text/plain;\n charset=utf-8\n\nbody\n")
        << true;
    QTest::newRow("shown inline, no type") << head + "Content-Disposition: inline\n\nbody" << true;
    // An mbox "From " line before the first field is accepted by the scan.
    QTest::newRow("mbox line first") << "From a@x Thu Mar  7 09:05:02 2013\n" + head + "\nbody\n" << true;
    QTest::newRow("no field at all") << QByteArray("\nbody\n") << true;
    QTest::newRow("only fields") << head + "\n" << true;
    QTest::newRow("unnamed part that is no text") << head + "Content-Type: application/octet-stream\n\nbytes\n" << true;
    QTest::newRow("alternative") << crlf(head + "MIME-Version: 1.0\nContent-Type: multipart/alternative;\n"
                                                " boundary=\"=_alt.1\"\n\npreamble\n--=_alt.1\n"
                                                "Content-Type: text/plain; charset=utf-8\n\nhello\n--=_alt.1\n"
                                                "Content-Type: text/html\n\n<p>hello</p>\n--=_alt.1--\nepilogue\n")
                                 << true;
    QTest::newRow("nested, blanks after boundaries, part without fields")
        << mixed + "--b \t\n\ntext\n--b\nContent-Type: multipart/alternative; boundary=\"c\"\n\n--c\n\none\n"
                   "--c\nContent-Type: text/html\n\ntwo\n--c--\nafter c\n--b--"
        << true;
    QTest::newRow("signed, signature without a name")
        << head + "Content-Type: multipart/signed; micalg=pgp-sha1; protocol=\"application/pgp-signature\";\n"
                  "\tboundary=\"s1\"\nContent-Disposition: inline\n\n--s1\nContent-Type: text/plain\n"
                  "Content-Disposition: inline\n\nsigned\n--s1\nContent-Type: application/pgp-signature\n"
                  "Content-Disposition: inline\n\n-----BEGIN PGP SIGNATURE-----\n--s1--\n"
        << true;

    // Left to the tree: what needs one, and what the scan is not sure of.
    QTest::newRow("attachment") << mixed + text + attachment + close << false;
    QTest::newRow("attached text") << mixed + "--b\nContent-Disposition: attachment\n\nt\n" + close << false;
    QTest::newRow("single part attachment")
        << head + "Content-Type: application/pdf\nContent-Disposition: attachment\n\nPDF\n"
        << false;
    // A name parameter on a single part is left to the tree.
    QTest::newRow("named single part") << head + "Content-Type: application/pdf; name=a.pdf\n\nPDF\n" << false;
    QTest::newRow("encoded disposition") << head + "Content-Disposition: =?us-ascii?q?attachment?=\n\nx\n" << false;
    QTest::newRow("attached message") << mixed + text +
                                             "--b\nContent-Type: message/rfc822\n\nSubject: inner\n\ninner\n" + close
                                      << false;
    QTest::newRow("related") << head + "Content-Type: multipart/related; boundary=b\n\n" + text +
                                    "--b\nContent-Type: image/png\nContent-ID: <i@x>\n\nPNG\n" + close
                             << false;
    QTest::newRow("digest") << head + "Content-Type: multipart/digest; boundary=b\n\n--b\n\nSubject: d\n\nd\n" + close
                            << false;
    QTest::newRow("two types") << head + "Content-Type: text/plain\nContent-Type: application/pdf; name=a\n\nx\n"
                               << false;
    // These rows have header lines the scan does not accept: a blank before the colon, an 8-bit
    // name, a NUL, a bare CR, no blank line, an mbox line after a field, or a leading
    // continuation.
    QTest::newRow("blank before a colon") << QByteArray("Subject : s\nFrom: a@x\n\nbody\n") << false;
    QTest::newRow("8-bit field name") << QByteArray("Subj\xe9"
                                                    "ct: s\n\nbody\n")
                                      << false;
    QTest::newRow("blank in the boundary")
        << crlf(head + "Content-Type: multipart/alternative; boundary=\"=_alt 1\"\n\n--=_alt 1\n\nx\n--=_alt 1--\n")
        << false;
    QTest::newRow("NUL in a field") << QByteArray("Subject: a") + '\0' + "b\nFrom: a@x\n\nbody\n" << false;
    QTest::newRow("carriage return inside a line") << QByteArray("Subject: a\rb\nFrom: a@x\n\nbody\n") << false;
    QTest::newRow("no empty line") << head << false;
    QTest::newRow("mbox line after a field") << QByteArray("Subject: s\nFrom a@x Thu\n\nbody\n") << false;
    QTest::newRow("continuation first") << QByteArray(" Subject: s\n\nbody\n") << false;
    // "--b" after 300 bytes on one line is not at a line start, so it must not be taken as a
    // delimiter.
    QTest::newRow("boundary inside a line")
        << mixed + "--b\n\n" + QByteArray(300, 'x') + "--b\nmore\n" + text + close << false;
    // "--bxy" starts like the delimiter but is longer than it.
    QTest::newRow("line that starts like a boundary") << mixed + "--b\n\nx\n--bxy\n" + text + close << false;
    QTest::newRow("boundary among a part's fields")
        << mixed + "--b\nContent-Type: text/plain\n--b\n\nx\n" + close << false;
    // "--ab" begins with the inner delimiter "--a", so telling them apart is left to the tree.
    QTest::newRow("boundary that starts another")
        << head + "Content-Type: multipart/mixed; boundary=ab\n\n--ab\nContent-Type: multipart/mixed; boundary=a\n\n"
                  "--a\n\ninner\n--a--\n--ab--\n"
        << false;
    QTest::newRow("no close line") << mixed + text << false;
    QTest::newRow("close line first") << mixed + close + text << false;
    QTest::newRow("encoded word in the boundary")
        << head + "Content-Type: multipart/mixed; boundary=\"=?utf-8?q?b?=\"\n\n--b\n\nx\n--b--\n"
        << false;
    // Boundary given as an RFC 2231 continuation, "boundary*0".
    QTest::newRow("boundary in parts (RFC 2231)")
        << head + "Content-Type: multipart/mixed; boundary*0=b\n\n--b\n\nx\n--b--\n"
        << false;
    QTest::newRow("comment among the parameters")
        << head + "Content-Type: multipart/mixed; (c) boundary=b\n\n--b\n\nx\n--b--\n"
        << false;
    // Two delimiters in a row enclose a part with neither fields nor a blank line.
    QTest::newRow("empty part between boundaries") << mixed + "--b\n--b\n\nx\n" + close << false;
}

// The scan reads a message, where it may, as the tree does: every value of
// the row and its files the same.
void TestMailMessage::scanReadsAsTheTreeDoes()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, scanned);
    // The MailMessage is a temporary, built once just to ask scanned().
    QCOMPARE(MailMessage(message).scanned(), scanned);
    // differences() returns an empty string when the scan and the tree read every value the same.
    QCOMPARE(ReadingCheck::differences(message), QString());
}

// An attached message goes out as it stands in the message, slice by slice.
void TestMailMessage::attachedMessageGoesOutInSlices()
{
    const QByteArray inner = "Subject: inner\r\nContent-Type: text/plain\r\n\r\nline one\r\nline two\r\n";
    const QByteArray message = "Subject: outer\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                               "--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n"
                               "--b\r\nContent-Type: message/rfc822\r\n\r\n" +
                               inner + "\r\n--b--\r\n";
    const MailMessage mail(message);
    QCOMPARE(mail.attachments().size(), 1);
    QCOMPARE(mail.partContent(mail.attachments().first()), inner);
    // Slices run from one byte at a time up to one byte more than the whole part, so every split
    // point is tried.
    for (qint64 slice = 1; slice <= inner.size() + 1; ++slice) {
        QByteArray sliced;
        // The QBuffer writes into `sliced`, which starts empty in each round.
        QBuffer buffer(&sliced);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(mail.writePartContent(mail.attachments().first(), &buffer, slice));
        QCOMPARE(sliced, inner);
    }
}

// Parts are decoded from the message's own bytes in place, GMime's
// decoders too: with the bytes on read-only pages, a write would crash.
void TestMailMessage::decodingOnlyReadsTheMessage()
{
    QByteArray text = "Subject: parts\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    // One attachment per pair of transfer encoding and encoded body, in this order.
    const QList<QPair<QByteArray, QByteArray>> parts = {{"base64", "QUJD\r\nREVG\r\nR0g=\r\n"},
                                                        {"base64", "QUJD\r\nRA\r\n"}, // refused: no padding
                                                        {"quoted-printable", "caf=C3=A9 =\r\nsoft\r\n"},
                                                        {"x-uuencode", "begin 644 a\n#86)C\n`\nend\n"},
                                                        {"binary", "raw bytes\r\n"}};
    for (const auto &p : parts)
        text += "--b\r\nContent-Disposition: attachment; filename=a\r\nContent-Transfer-Encoding: " + p.first +
                "\r\n\r\n" + p.second + "\r\n";
    text += "--b--\r\n";
    // A null QByteArray marks the part that must be refused; the other entries are the decoded
    // bytes.
    const QList<QByteArray> expected = {"ABCDEFGH", QByteArray(), "caf\xC3\xA9 soft\r\n", "abc", "raw bytes\r\n"};

    const size_t length = size_t(text.size());
    // The message is copied into a private anonymous mapping, which mprotect then makes read-only,
    // so any write into it faults.
    void *pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    QVERIFY(pages != MAP_FAILED);
    memcpy(pages, text.constData(), length);
    QCOMPARE(mprotect(pages, length, PROT_READ), 0);
    {
        // fromRawData does not copy, so MailMessage reads straight from the read-only pages.
        const QByteArray bytes = QByteArray::fromRawData(static_cast<const char *>(pages), text.size());
        const MailMessage mail(bytes);
        // The pointers match only if MailMessage kept the given buffer instead of a copy.
        QCOMPARE(mail.mimeText().constData(), static_cast<const char *>(pages));
        const QList<MailPart> attachments = mail.attachments();
        QCOMPARE(attachments.size(), expected.size());
        for (int i = 0; i < attachments.size(); ++i) {
            // Small slices such as 1, 2, 3 and 5 split base64 groups, quoted-printable escapes and
            // uuencoded lines across writes.
            for (qint64 slice : {qint64(1), qint64(2), qint64(3), qint64(5), MailMessage::defaultSlice}) {
                QByteArray written;
                QBuffer out(&written);
                QVERIFY(out.open(QIODevice::WriteOnly));
                // writePartContent returns false exactly for the refused part, and nothing else is
                // compared for it.
                QCOMPARE(mail.writePartContent(attachments.at(i), &out, slice), !expected.at(i).isNull());
                if (!expected.at(i).isNull())
                    QCOMPARE(written, expected.at(i));
            }
            if (!expected.at(i).isNull())
                QCOMPARE(mail.partContent(attachments.at(i)), expected.at(i));
        }
        // After every decode the text still sits on the same pages.
        QCOMPARE(mail.mimeText().constData(), static_cast<const char *>(pages));
    }
    // The inner block has already destroyed `mail` and `bytes`, so nothing refers to the pages
    // when they are unmapped.
    munmap(pages, length);
}

// Creates a QCoreApplication, with no GUI, and runs the test object; the moc include supplies the
// Q_OBJECT code for a class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestMailMessage)
#include "tst_mailmessage.moc"
