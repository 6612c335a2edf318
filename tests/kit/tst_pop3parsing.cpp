/*
 * Tests the POP3 client's helpers without a server. Pop3MultiLineReader undoes dot-stuffing and
 * finds the closing dot line of a multi-line answer. Pop3Client::withUidlHeader puts an X-UIDL
 * header first unless an equal one is already among the headers. A last set of rows covers the
 * port rules by which the IMAP and POP3 clients choose TLS from the start. The reader rows are fed
 * whole and then a byte at a time, and both ways must give the same body, the same done state and
 * the same unused rest.
 */
#include "imapclient.h"
#include "pop3client.h"
#include "pop3multilinereader.h"

#include <QtTest>

class TestPop3Parsing : public QObject
{
    Q_OBJECT

private slots:
    void readsMultiLineBodies_data();
    void readsMultiLineBodies();
    // Reuses the rows, so feeding byte by byte must agree with feeding the whole input.
    void readsBodiesByteByByte_data() { readsMultiLineBodies_data(); }
    void readsBodiesByteByByte();
    void refusesEndlessBodies();
    void addsUidlHeader_data();
    void addsUidlHeader();
    void choosesTlsByPort_data();
    void choosesTlsByPort();
};

void TestPop3Parsing::readsMultiLineBodies_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("rest");

    // Only a dot alone on its line ends the answer: ". " is not the end and loses its dot, and
    // "..." loses one dot.
    QTest::newRow("dot-stuffed lines") << QByteArray("Subject: a\r\n\r\n..dot line\r\n...\r\n. \r\nend\r\n.\r\n")
                                       << true << QByteArray("Subject: a\r\n\r\n.dot line\r\n..\r\n \r\nend\r\n")
                                       << QByteArray();
    QTest::newRow("empty body") << QByteArray(".\r\n") << true << QByteArray() << QByteArray();
    // A bare LF ends lines, and the closing dot line, just as CRLF does.
    QTest::newRow("bare LF") << QByteArray("a\n..b\n.\n") << true << QByteArray("a\n.b\n") << QByteArray();
    QTest::newRow("NUL and 8-bit bytes") << QByteArray("a\0b\xff\r\n.\r\n", 9) << true << QByteArray("a\0b\xff\r\n", 6)
                                         << QByteArray();
    QTest::newRow("bytes after the end stay")
        << QByteArray("x\r\n.\r\n+OK next\r\n") << true << QByteArray("x\r\n") << QByteArray("+OK next\r\n");
    QTest::newRow("dot inside a line") << QByteArray("a.\r\n.\r\n") << true << QByteArray("a.\r\n") << QByteArray();
    // The trailing dot is taken (nothing is left over) but kept out of the body until the next
    // bytes show whether it ends the answer.
    QTest::newRow("no end yet") << QByteArray("abc\r\n.") << false << QByteArray("abc\r\n") << QByteArray();
    QTest::newRow("plain lines around stuffed ones")
        << QByteArray("a\r\nb\nc\r\n..d\r\ne\r\nf\r\n..\r\n.g\r\nh\r\n.\r\ni\r\n") << true
        << QByteArray("a\r\nb\nc\r\n.d\r\ne\r\nf\r\n.\r\ng\r\nh\r\n") << QByteArray("i\r\n");
    // A dot then CR ends the answer only when LF follows; here the dot is dropped as stuffing and
    // the CR stays in the body.
    QTest::newRow("dot CR not the end") << QByteArray(".\rx\r\n.\r\n") << true << QByteArray("\rx\r\n") << QByteArray();
}

void TestPop3Parsing::readsMultiLineBodies()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, done);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, rest);
    Pop3MultiLineReader reader;
    // feed returns how many bytes it took, so input.mid(used) is what is left for the next answer.
    const qint64 used = reader.feed(input.constData(), input.size());
    QCOMPARE(reader.isDone(), done);
    QCOMPARE(reader.body(), body);
    QCOMPARE(input.mid(int(used)), rest);
}

void TestPop3Parsing::readsBodiesByteByByte()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, done);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, rest);
    Pop3MultiLineReader reader;
    int pos = 0;
    while (pos < input.size() && !reader.isDone()) {
        // Each one-byte feed takes the byte or none; pos moves only by what was taken, so the rest
        // is measured as in the whole-input test.
        const qint64 used = reader.feed(input.constData() + pos, 1);
        QVERIFY(used == 0 || used == 1);
        pos += int(used);
    }
    QCOMPARE(reader.isDone(), done);
    QCOMPARE(reader.body(), body);
    QCOMPARE(input.mid(pos), rest);
}

void TestPop3Parsing::refusesEndlessBodies()
{
    Pop3MultiLineReader reader;
    const QByteArray chunk(1 << 20, 'x');
    qint64 result = 0;
    // maxBody >> 20 is the cap in whole MiB, and i runs up to it inclusively, so one MiB more than
    // fits is offered; the loop stops at the first -1.
    for (int i = 0; i <= int(Pop3MultiLineReader::maxBody >> 20) && result >= 0; ++i)
        result = reader.feed(chunk.constData(), chunk.size());
    QCOMPARE(result, qint64(-1));
    QVERIFY(!reader.isDone());
}

void TestPop3Parsing::addsUidlHeader_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray crlf("Subject: s\r\n\r\nbody\r\n");
    QTest::newRow("CRLF message") << crlf << "X-UIDL: u1\r\n" + crlf;
    // The added header ends in LF, as the message's own lines do.
    QTest::newRow("LF message") << QByteArray("Subject: s\n\nbody\n") << QByteArray("X-UIDL: u1\nSubject: s\n\nbody\n");
    const QByteArray same("Subject: s\r\nX-UIDL: u1\r\n\r\nbody\r\n");
    QTest::newRow("same value already there") << same << same;
    const QByteArray lower("x-uidl:   u1  \r\n\r\n");
    // The header name matches in any case, and the value is compared with its blanks trimmed.
    QTest::newRow("same value, other case and blanks") << lower << lower;
    const QByteArray folded("X-UIDL:\r\n u1\r\nSubject: s\r\n\r\n");
    // A value folded onto a continuation line still counts as the same value.
    QTest::newRow("same value, folded") << folded << folded;
    const QByteArray other("X-UIDL: old\r\n\r\n");
    QTest::newRow("other value kept, ours first") << other << "X-UIDL: u1\r\n" + other;
    const QByteArray inBody("Subject: s\r\n\r\nX-UIDL: u1\r\n");
    // Only the headers are searched: the same text after the blank line does not stop the insert.
    QTest::newRow("only in the body") << inBody << "X-UIDL: u1\r\n" + inBody;
    const QByteArray blank(" folded start\r\n\r\n");
    QTest::newRow("message starting with a blank") << blank << "X-UIDL: u1\r\n" + blank;
    // With no line end to copy, the header ends in CRLF.
    QTest::newRow("empty message") << QByteArray() << QByteArray("X-UIDL: u1\r\n");
}

void TestPop3Parsing::addsUidlHeader()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expected);
    const QByteArray once = Pop3Client::withUidlHeader(message, "u1");
    QCOMPARE(once, expected);
    // A second call must add nothing, so every row also checks that the helper does not stack
    // headers.
    QCOMPARE(Pop3Client::withUidlHeader(once, "u1"), once);
}

void TestPop3Parsing::choosesTlsByPort_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("imapImplicit");
    QTest::addColumn<bool>("popImplicit");
    QTest::addColumn<int>("popPort");

    // Only 993 means TLS from the start for IMAP; POP3 takes both 993 and 995 that way and moves
    // 993 to 995, while any other port, 0 included, passes through unchanged.
    QTest::newRow("993") << 993 << true << true << 995;
    QTest::newRow("995") << 995 << false << true << 995;
    QTest::newRow("143") << 143 << false << false << 143;
    QTest::newRow("110") << 110 << false << false << 110;
    QTest::newRow("0") << 0 << false << false << 0;
    QTest::newRow("10993") << 10993 << false << false << 10993;
}

void TestPop3Parsing::choosesTlsByPort()
{
    QFETCH(int, port);
    QFETCH(bool, imapImplicit);
    QFETCH(bool, popImplicit);
    QFETCH(int, popPort);
    QCOMPARE(ImapClient::implicitTlsForPort(quint16(port)), imapImplicit);
    QCOMPARE(Pop3Client::implicitTlsForPort(quint16(port)), popImplicit);
    QCOMPARE(int(Pop3Client::effectivePort(quint16(port))), popPort);
}

QTEST_GUILESS_MAIN(TestPop3Parsing)
#include "tst_pop3parsing.moc"
