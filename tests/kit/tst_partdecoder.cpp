#include "mailmessage.h"
#include "partdecoder.h"
#include "testmessages.h"

#include <QtTest>

Q_DECLARE_METATYPE(PartDecoder::Encoding)

namespace {

QByteArray lines(const QByteArray &text, int width, const QByteArray &eol)
{
    QByteArray out;
    for (int i = 0; i < text.size(); i += width)
        out += text.mid(i, width) + eol;
    return out;
}

// base64 text in lines of 76 bytes and CRLF, as mail writes it, whose
// 72 letters leave room for four other bytes (foreign) in their middle.
QByteArray fullLinesWith(const QByteArray &text, const QByteArray &foreign)
{
    QByteArray out;
    for (int i = 0; i < text.size(); i += 72) {
        const QByteArray letters = text.mid(i, 72);
        out += letters.left(36) + (letters.size() == 72 ? foreign : QByteArray()) + letters.mid(36) + "\r\n";
    }
    return out;
}

// Keeps what is written and the largest single write.
class WriteRecorder : public QIODevice
{
public:
    WriteRecorder() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    QByteArray bytes;
    qint64 largestWrite = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        bytes.append(data, int(size));
        largestWrite = qMax(largestWrite, size);
        return size;
    }
};

struct Decoded
{
    bool whole = false; // every slice and the end taken
    QByteArray bytes;
    qint64 largestWrite = 0;
};

// The text fed a slice at a time, as a part's text is.
Decoded decode(PartDecoder::Encoding encoding, const QByteArray &text, qint64 slice, bool whole = true)
{
    WriteRecorder out;
    Decoded decoded;
    {
        PartDecoder decoder(encoding, &out, whole);
        bool fed = true;
        for (qint64 at = 0; fed && at < text.size(); at += slice)
            fed = decoder.feed(text.constData() + at, qMin<qint64>(slice, text.size() - at));
        decoded.whole = fed && decoder.finish();
    }
    decoded.bytes = out.bytes;
    decoded.largestWrite = out.largestWrite;
    return decoded;
}
}

// A part's text decoded from its transfer encoding as storing feeds it, a
// slice at a time.
class TestPartDecoder : public QObject
{
    Q_OBJECT
private slots:
    void streamedPartsEqualDecodedOnes_data();
    void streamedPartsEqualDecodedOnes();
    void slicedPartsEqualWholeOnes_data();
    void slicedPartsEqualWholeOnes();
    void base64LinesTakeEveryByteAlike_data();
    void base64LinesTakeEveryByteAlike();
};

void TestPartDecoder::streamedPartsEqualDecodedOnes_data()
{
    QTest::addColumn<QByteArray>("encoded"); // the part's text
    QTest::addColumn<PartDecoder::Encoding>("encoding");
    QTest::addColumn<QByteArray>("decoded"); // null: not written, the text does not decode whole

    QByteArray data;
    for (int i = 0; i < 70000; ++i)
        data += char((i * 7919) >> 3);
    // 55 and 56 bytes: a line of 76 that ends in its padding.
    for (int size : {0, 1, 2, 3, 4, 5, 55, 56, 57, 58, 59, 70000}) {
        const QByteArray b64 = data.left(size).toBase64();
        QTest::addRow("%d bytes, 76 a line, CRLF", size)
            << lines(b64, 76, "\r\n") << PartDecoder::Base64 << data.left(size);
        QTest::addRow("%d bytes, 64 a line, LF", size)
            << lines(b64, 64, "\n") << PartDecoder::Base64 << data.left(size);
    }
    const QByteArray b64 = data.left(1000).toBase64();
    QTest::newRow("one long line") << b64 + "\r\n" << PartDecoder::Base64 << data.left(1000);
    QTest::newRow("groups across lines") << lines(b64, 75, "\r\n") << PartDecoder::Base64 << data.left(1000);
    QTest::newRow("padding on a line of its own")
        << lines(data.left(2).toBase64(), 2, "\r\n") << PartDecoder::Base64 << data.left(2);
    QTest::newRow("blank inside") << lines(b64, 76, " \r\n") << PartDecoder::Base64 << data.left(1000);
    QTest::newRow("foreign letter") << "QUJD*REVG\r\n" + lines(b64, 76, "\r\n") << PartDecoder::Base64
                                    << "ABCDEF" + data.left(1000);
    QTest::newRow("full lines with blanks and a foreign letter")
        << fullLinesWith(b64, " * \t") << PartDecoder::Base64 << data.left(1000);
    QTest::newRow("full lines with a pad inside") << fullLinesWith(b64, "A=BC") << PartDecoder::Base64 << QByteArray();
    QTest::newRow("text after a full line's padding") << lines(data.left(56).toBase64(), 76, "\r\n") + "QUJD\r\n"
                                                      << PartDecoder::Base64 << QByteArray();
    QTest::newRow("no padding") << QByteArray(b64).replace("=", "") + "\r\n" << PartDecoder::Base64 << QByteArray();
    QTest::newRow("text after padding") << QByteArray("QUI=\r\nQUJD\r\n") << PartDecoder::Base64 << QByteArray();
    QTest::newRow("three pads") << QByteArray("QQ===\r\n") << PartDecoder::Base64 << QByteArray();
    QTest::newRow("padding alone") << QByteArray("QUJD\r\n====\r\n") << PartDecoder::Base64 << QByteArray();
    QTest::newRow("one letter over") << QByteArray("QUJDR\r\n") << PartDecoder::Base64 << QByteArray();
    QByteArray large(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i)
        large[i] = char((quint32(i) * 7919u) >> 5);
    QTest::newRow("3 MB, past a written block") << lines(large.toBase64(), 76, "\r\n") << PartDecoder::Base64 << large;
    QTest::newRow("3 MB binary") << large << PartDecoder::Plain << large;
    QTest::newRow("padded, then a blank line") << QByteArray("QUI=\r\n\r\n") << PartDecoder::Base64 << QByteArray("AB");
    QTest::newRow("quoted-printable") << QByteArray("caf=C3=A9 =\r\nsoft break\r\n") << PartDecoder::QuotedPrintable
                                      << QByteArray("caf\xC3\xA9 soft break\r\n");
    QTest::newRow("binary") << data.left(300) << PartDecoder::Plain << data.left(300);
}

// A part written into a device as it is decoded gives the part's bytes, for
// every encoding and any base64 layout, and the same bytes as decoded whole;
// base64 that would lose bytes is refused.
void TestPartDecoder::streamedPartsEqualDecodedOnes()
{
    QFETCH(QByteArray, encoded);
    QFETCH(PartDecoder::Encoding, encoding);
    QFETCH(QByteArray, decoded);
    const Decoded streamed = decode(encoding, encoded, MailMessage::defaultSlice);
    // What was written before the fault showed is the caller's to drop.
    QCOMPARE(streamed.whole, !decoded.isNull());
    if (decoded.isNull())
        return;
    QCOMPARE(streamed.bytes, decoded);
    QCOMPARE(streamed.bytes, decode(encoding, encoded, MailMessage::defaultSlice, false).bytes);
}

void TestPartDecoder::slicedPartsEqualWholeOnes_data()
{
    QTest::addColumn<QByteArray>("encoded"); // the part's text
    QTest::addColumn<PartDecoder::Encoding>("encoding");
    QTest::addColumn<QByteArray>("decoded"); // null: not written, the text does not decode whole

    // 301 bytes: the last group has two pads.
    QByteArray data;
    for (int i = 0; i < 301; ++i)
        data += char((i * 7919) >> 3);
    const QByteArray b64 = data.toBase64();
    // Each row's text cut by slices of every size up to 4 KB: every group,
    // escape and line break of it split between two slices in every way.
    QTest::newRow("base64, groups and CRLF split") << lines(b64, 76, "\r\n") << PartDecoder::Base64 << data;
    QTest::newRow("base64, groups and LF split") << lines(b64, 64, "\n") << PartDecoder::Base64 << data;
    QTest::newRow("base64, groups across line breaks") << lines(b64, 75, "\r\n") << PartDecoder::Base64 << data;
    QTest::newRow("base64, blanks at line ends") << lines(b64, 76, " \t\r\n") << PartDecoder::Base64 << data;
    QTest::newRow("base64, blanks inside full lines") << fullLinesWith(b64, "  \t ") << PartDecoder::Base64 << data;
    QTest::newRow("base64, two pads split")
        << QByteArray("QUJD\r\nQQ==\r\n") << PartDecoder::Base64 << QByteArray("ABCA");
    QTest::newRow("base64, one pad") << QByteArray("QUJD\r\nQUI=\r\n") << PartDecoder::Base64 << QByteArray("ABCAB");
    QTest::newRow("base64, padding on a line of its own")
        << QByteArray("QUJD\r\nQQ\r\n==\r\n") << PartDecoder::Base64 << QByteArray("ABCA");
    QTest::newRow("base64, padding, then a blank line")
        << QByteArray("QUI=\r\n\r\n") << PartDecoder::Base64 << QByteArray("AB");
    // A part that cannot be decoded whole is refused wherever a slice ends.
    QTest::newRow("base64, last group without padding, 2 letters")
        << QByteArray("QUJD\r\nQQ\r\n") << PartDecoder::Base64 << QByteArray();
    QTest::newRow("base64, last group without padding, 3 letters")
        << QByteArray("QUJD\r\nQUI\r\n") << PartDecoder::Base64 << QByteArray();
    QTest::newRow("base64, whole text without padding") << QByteArray(b64).replace("=", "") + "\r\n"
                                                        << PartDecoder::Base64 << QByteArray();
    QTest::newRow("base64, text after the padding")
        << QByteArray("QUI=\r\nQUJD\r\n") << PartDecoder::Base64 << QByteArray();
    QTest::newRow("base64, three pads") << QByteArray("QQ===\r\n") << PartDecoder::Base64 << QByteArray();
    QTest::newRow("base64, one letter over") << QByteArray("QUJDR\r\n") << PartDecoder::Base64 << QByteArray();
    QTest::newRow("quoted-printable, soft breaks CRLF")
        << QByteArray("soft=\r\nbreak =\r\nagain=\r\n\r\nend\r\n") << PartDecoder::QuotedPrintable
        << QByteArray("softbreak again\r\nend\r\n");
    QTest::newRow("quoted-printable, soft breaks LF")
        << QByteArray("soft=\nbreak =\nagain\n") << PartDecoder::QuotedPrintable << QByteArray("softbreak again\n");
    QTest::newRow("quoted-printable, =XX split")
        << QByteArray("caf=C3=A9 na=C3=AFve =3D=3D=0D=0A\r\n") << PartDecoder::QuotedPrintable
        << QByteArray("caf\xC3\xA9 na\xC3\xAFve ==\r\n\r\n");
    QTest::newRow("quoted-printable, lower-case =xx")
        << QByteArray("caf=c3=a9=\r\n!\r\n") << PartDecoder::QuotedPrintable << QByteArray("caf\xC3\xA9!\r\n");
    // GMime's decoder keeps the "begin" line back until it is whole.
    QTest::newRow("uuencode, begin line split") << QByteArray(R"uu(begin 644 a.txt
72&5L;&\L('5U96YC;V1E9"!W;W)L9"$ 
#86)C
`
end
)uu") << PartDecoder::Uuencode << QByteArray("Hello, uuencoded world!abc");
    // uuencode: each line's length octet checked against its letters. A
    // part whose lines do not give what they announce, or whose text holds
    // more than the one block, is refused: bytes of it would be lost.
    const QByteArray uu = uuencoded(data);
    const QList<QByteArray> uuLines = uu.split('\n'); // "begin", 7 lines, "`", "end", ""
    auto withLine = [&uuLines](int i, const QByteArray &line) {
        QList<QByteArray> changed = uuLines;
        changed[i] = line;
        return changed.join('\n');
    };
    const PartDecoder::Encoding uuType = PartDecoder::Uuencode;
    QTest::newRow("uuencode, CRLF") << uu << uuType << data;
    QTest::newRow("uuencode, LF") << uuencoded(data, "begin 644 a.bin", "\n") << uuType << data;
    QTest::newRow("uuencode, blanks after the letters") << QByteArray(uu).replace("\r\n", " \t\r\n") << uuType << data;
    QTest::newRow("uuencode, blanks for zeros, blank lines around")
        << "\r\n" + QByteArray(uu).replace('`', ' ') + "\r\n\r\n"
        << uuType << data;
    QTest::newRow("uuencode, no end line") << uuLines.mid(0, 9).join('\n') + "\n" << uuType << data;
    QTest::newRow("uuencode, last line of two bytes") << uuencoded(data.left(92)) << uuType << data.left(92);
    QTest::newRow("uuencode, empty file") << uuencoded(QByteArray()) << uuType << QByteArray("");
    QTest::newRow("uuencode, a line a letter short")
        << withLine(2, uuLines.at(2).left(60) + "\r") << uuType << QByteArray();
    QTest::newRow("uuencode, a letter over") << withLine(2, uuLines.at(2).left(61) + "M\r") << uuType << QByteArray();
    QByteArray foreign = uuLines.at(2);
    foreign[10] = 'a';
    QTest::newRow("uuencode, a letter outside the alphabet") << withLine(2, foreign) << uuType << QByteArray();
    QByteArray fewer = uuLines.at(2);
    fewer[0] = 'L';
    QVERIFY(data.at(89) != 0); // the byte the line no longer announces
    QTest::newRow("uuencode, a length octet a byte short") << withLine(2, fewer) << uuType << QByteArray();
    QTest::newRow("uuencode, a blank line inside") << withLine(2, "\r\n" + uuLines.at(2)) << uuType << QByteArray();
    QByteArray lfBlank = uuencoded(data, "begin 644 a.bin", "\n");
    lfBlank.insert(lfBlank.indexOf('\n', lfBlank.indexOf('\n') + 1) + 1, '\n'); // after the first data line
    QTest::newRow("uuencode, LF, a blank line inside") << lfBlank << uuType << QByteArray();
    QTest::newRow("uuencode, no zero-length line") << uuLines.mid(0, 8).join('\n') + "\n" << uuType << QByteArray();
    QTest::newRow("uuencode, cut inside a line") << uu.left(uu.indexOf('\n', 200) - 7) << uuType << QByteArray();
    QTest::newRow("uuencode, no begin line") << uuLines.mid(1).join('\n') << uuType << QByteArray();
    QTest::newRow("uuencode, text before begin") << "Here it is:\r\n" + uu << uuType << QByteArray();
    QTest::newRow("uuencode, text after the end") << uu + "Thanks\r\n" << uuType << QByteArray();
    QTest::newRow("uuencode, a second file after the end")
        << uu + uuencoded("more", "begin 644 b.bin") << uuType << QByteArray();
    // Longer: slices of up to 4 KB end at every place of every line.
    QTest::newRow("uuencode, 8 KB") << uuencoded(data.repeated(20)) << uuType << data.repeated(20);
    QTest::newRow("binary") << data << PartDecoder::Plain << data;
    QTest::newRow("8bit lines") << lines(data, 70, "\r\n") << PartDecoder::Plain << lines(data, 70, "\r\n");

    // Parts of megabytes, cut where the slices of a megabyte end and
    // around that: no write of more than a megabyte.
    QByteArray large(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i)
        large[i] = char((quint32(i) * 7919u) >> 5);
    QTest::newRow("3 MB base64") << lines(large.toBase64(), 76, "\r\n") << PartDecoder::Base64 << large;
    // GMime's uudecode step read a line's length octet as data where a
    // slice ended right after a CRLF line: the first megabyte ends there.
    for (const QByteArray &eol : {QByteArray("\r\n"), QByteArray("\n")}) {
        QByteArray begin = "begin 644 a";
        while ((MailMessage::defaultSlice - begin.size() - eol.size()) % (61 + eol.size()) != 0)
            begin += 'a';
        const QByteArray uu = uuencoded(large, begin, eol);
        QCOMPARE(uu.at(int(MailMessage::defaultSlice) - 1), '\n');
        QTest::addRow("3 MB uuencode, %s, a slice ends at a line start", eol.size() == 2 ? "CRLF" : "LF")
            << uu << PartDecoder::Uuencode << large;
    }
    QTest::newRow("3 MB binary") << large << PartDecoder::Plain << large;
    QByteArray qp;
    for (int i = 0; i < 1024 * 1024; ++i) {
        const char c = large.at(i);
        qp += c >= 33 && c <= 126 && c != '=' ? QByteArray(1, c) : "=" + QByteArray(1, c).toHex().toUpper();
        if (i % 25 == 24)
            qp += "=\r\n";
    }
    QTest::newRow("1 MB quoted-printable") << qp << PartDecoder::QuotedPrintable << large.left(1024 * 1024);
}

// A part decoded a slice at a time gives the bytes of the part decoded in
// one slice, wherever the slices end; a part that cannot be decoded whole
// is refused alike. The slices of a megabyte that storing uses write no
// more than a megabyte at once: the part is never held whole.
void TestPartDecoder::slicedPartsEqualWholeOnes()
{
    QFETCH(QByteArray, encoded);
    QFETCH(PartDecoder::Encoding, encoding);
    QFETCH(QByteArray, decoded);

    const Decoded whole = decode(encoding, encoded, qMax(encoded.size(), 1));
    QCOMPARE(whole.whole, !decoded.isNull());
    if (!decoded.isNull()) {
        QCOMPARE(whole.bytes, decoded);
        QCOMPARE(whole.bytes, decode(encoding, encoded, MailMessage::defaultSlice, false).bytes);
    }
    QList<qint64> slices;
    if (encoded.size() < 64 * 1024) {
        for (qint64 slice = 1; slice <= qMin(encoded.size() + 1, 4096); ++slice)
            slices << slice;
    } else {
        for (qint64 off = -5; off <= 5; ++off)
            slices << MailMessage::defaultSlice + off;
    }
    for (qint64 slice : qAsConst(slices)) {
        const Decoded sliced = decode(encoding, encoded, slice);
        if (decoded.isNull()) {
            QVERIFY2(!sliced.whole, qPrintable(QString("slice %1").arg(slice)));
            continue;
        }
        QVERIFY2(sliced.whole, qPrintable(QString("slice %1").arg(slice)));
        if (sliced.bytes != whole.bytes)
            QFAIL(qPrintable(QString("slice %1: the bytes differ from the whole part's").arg(slice)));
        if (slice <= MailMessage::defaultSlice)
            QVERIFY2(sliced.largestWrite <= 1024 * 1024, qPrintable(QString("slice %1").arg(slice)));
    }
}

void TestPartDecoder::base64LinesTakeEveryByteAlike_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("eol");
    QTest::newRow("76, CRLF") << 76 << QByteArray("\r\n");
    QTest::newRow("76, LF") << 76 << QByteArray("\n");
    QTest::newRow("64, LF") << 64 << QByteArray("\n");
    QTest::newRow("72, CRLF") << 72 << QByteArray("\r\n");
}

// Base64 lines are decoded many letters at once where the processor can:
// any byte at any place of such a line gives what the part decoded a byte
// at a time gives, bytes and verdict alike.
void TestPartDecoder::base64LinesTakeEveryByteAlike()
{
    QFETCH(int, width);
    QFETCH(QByteArray, eol);
    QByteArray data;
    for (int i = 0; i < width / 4 * 3 * 3; ++i)
        data += char(i * 37 + 11);
    const QByteArray text = lines(data.toBase64(), width, eol);
    const int line = width + eol.size();
    QCOMPARE(text.size(), 3 * line);
    for (int place : {0, 1, 15, 16, 31, 32, 47, 48, 59, 60, 63, 64, 71, 75}) {
        if (place >= width)
            continue;
        for (int c = 0; c < 256; ++c) {
            QByteArray changed = text;
            changed[line + place] = char(c);
            const Decoded whole = decode(PartDecoder::Base64, changed, changed.size());
            const Decoded bytewise = decode(PartDecoder::Base64, changed, 1);
            if (whole.whole != bytewise.whole || whole.bytes != bytewise.bytes)
                QFAIL(qPrintable(QString("byte %1 at place %2 of a line").arg(c).arg(place)));
        }
    }
}

QTEST_GUILESS_MAIN(TestPartDecoder)
#include "tst_partdecoder.moc"
