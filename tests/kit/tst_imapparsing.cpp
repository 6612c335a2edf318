/*
 * Tests the IMAP response parser, the bookkeeping that assigns untagged answers to open commands,
 * search-answer reading, and the modified UTF-7 mailbox-name codec. Each parsed response is
 * rendered by describe into one comparable line, so the expected structure is written as text. In
 * that text, atoms are "A:", quoted strings "S:", literals "L:", and lists are parenthesised, with
 * control bytes, 8-bit bytes and backslash shown as \xNN. The rows of parsesResponses_data also
 * drive waitsForTheWholeResponse, so every response that parses whole is also tried at every
 * shorter length.
 */
#include "imapcommands.h"
#include "imapresponseparser.h"
#include "imaputf7.h"

#include <QtTest>

namespace {

// Escapes the backslash too, so an input that holds "\x41" as text can't be confused with an
// escaped byte. For example, "\Seen" shows as "\x5cSeen" and CR LF as "\x0d\x0a".
QString bytesText(const QByteArray &bytes)
{
    QString out;
    for (char c : bytes) {
        // The cast keeps bytes of 0x80 and above from comparing as negative on signed char, and
        // makes arg print them as two hex digits.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || u == '\\')
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(c);
    }
    return out;
}

// Recursive: a list shows its items joined by single spaces inside parentheses. Literals and
// quoted strings differ only in their prefix.
QString describe(const ImapValue &v)
{
    switch (v.type) {
    case ImapValue::Atom:
        return QStringLiteral("A:") + bytesText(v.text);
    case ImapValue::String:
        return (v.literal ? QStringLiteral("L:") : QStringLiteral("S:")) + bytesText(v.text);
    case ImapValue::Nil:
        return QStringLiteral("NIL");
    case ImapValue::List: {
        QStringList items;
        for (const ImapValue &item : v.items)
            items << describe(item);
        return QLatin1Char('(') + items.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    }
    // Reached only for a type that none of the cases name.
    return QString();
}

// One line per response: kind, tag, status, [code|rest], number, name,
// values and text.
QString describe(const ImapResponse &r)
{
    // Empty fields are left out, and so is a negative number, so "* BYE" shows no number. The code
    // and the rest of its bracket are kept apart by "|", and the rest may be empty, as in
    // "[READ-ONLY|]".
    QStringList parts;
    parts << (r.kind == ImapResponse::Continuation ? QStringLiteral("+")
              : r.kind == ImapResponse::Tagged     ? QStringLiteral("T:") + bytesText(r.tag)
                                                   : QStringLiteral("*"));
    if (!r.status.isEmpty())
        parts << QString::fromLatin1(r.status);
    if (!r.code.isEmpty())
        parts << QStringLiteral("[%1|%2]").arg(bytesText(r.code), bytesText(r.codeText));
    if (r.number >= 0)
        parts << QString::number(r.number);
    if (!r.name.isEmpty())
        parts << QString::fromLatin1(r.name);
    for (const ImapValue &v : r.values)
        parts << describe(v);
    if (!r.text.isEmpty())
        parts << QStringLiteral("\"%1\"").arg(bytesText(r.text));
    return parts.join(QLatin1Char(' '));
}

}

class TestImapParsing : public QObject
{
    Q_OBJECT

private slots:
    void parsesResponses_data();
    void parsesResponses();
    void rejectsMalformed_data();
    void rejectsMalformed();
    // Reuses the rows of parsesResponses, so that each complete response is also cut short at
    // every length.
    void waitsForTheWholeResponse_data() { parsesResponses_data(); }
    void waitsForTheWholeResponse();
    void takesOneResponseAtATime();
    void capsLineLengthAndLiteralSize();
    void leavesLongLiteralsInPlace();
    void sortsAnswersByTheMailboxTheyAreIn();
    void readsSearchAnswers_data();
    void readsSearchAnswers();
    void decodesMailboxNames_data();
    void decodesMailboxNames();
    void refusesBrokenModifiedUtf7_data();
    void refusesBrokenModifiedUtf7();
};

void TestImapParsing::parsesResponses_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    // Inside a response code, the words after CAPABILITY stay one raw codeText. Compare the
    // CAPABILITY data row, where they become separate atoms.
    QTest::newRow("greeting with capabilities")
        << QByteArray("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] Dovecot ready.\r\n")
        << "* OK [CAPABILITY|IMAP4rev1 STARTTLS LOGINDISABLED] \"Dovecot ready.\"";
    QTest::newRow("tagged OK with code") << QByteArray("A0001 OK [READ-ONLY] Examine completed (0.001 secs).\r\n")
                                         << "T:A0001 OK [READ-ONLY|] \"Examine completed (0.001 secs).\"";
    QTest::newRow("tagged NO") << QByteArray("A2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")
                               << "T:A2 NO [AUTHENTICATIONFAILED|] \"Authentication failed.\"";
    // The status is upper-cased while the tag keeps its case.
    QTest::newRow("tagged BAD, lower case") << QByteArray("a3 bad Error in IMAP command FETCH: Invalid messageset\r\n")
                                            << "T:a3 BAD \"Error in IMAP command FETCH: Invalid messageset\"";
    QTest::newRow("tagged OK without text") << QByteArray("A4 OK\r\n") << "T:A4 OK";
    QTest::newRow("BYE") << QByteArray("* BYE Logging out\r\n") << "* BYE \"Logging out\"";
    QTest::newRow("PREAUTH") << QByteArray("* PREAUTH ready\r\n") << "* PREAUTH \"ready\"";
    QTest::newRow("EXISTS") << QByteArray("* 25 EXISTS\r\n") << "* 25 EXISTS";
    QTest::newRow("EXISTS with bare LF") << QByteArray("* 4 EXISTS\n") << "* 4 EXISTS";
    QTest::newRow("FLAGS") << QByteArray("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n")
                           << "* FLAGS (A:\\x5cAnswered A:\\x5cFlagged A:\\x5cDeleted A:\\x5cSeen A:\\x5cDraft)";
    // The parenthesised flag list in a code is not parsed into values; it is kept raw in codeText.
    QTest::newRow("PERMANENTFLAGS code") << QByteArray("* OK [PERMANENTFLAGS (\\Seen \\*)] Flags permitted.\r\n")
                                         << "* OK [PERMANENTFLAGS|(\\x5cSeen \\x5c*)] \"Flags permitted.\"";
    QTest::newRow("CAPABILITY data") << QByteArray("* CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN\r\n")
                                     << "* CAPABILITY A:IMAP4rev1 A:LITERAL+ A:AUTH=PLAIN";
    QTest::newRow("SEARCH") << QByteArray("* SEARCH 2 3 5\r\n") << "* SEARCH A:2 A:3 A:5";
    QTest::newRow("LIST atom name") << QByteArray("* LIST (\\HasNoChildren) \"/\" Work/Projects\r\n")
                                    << "* LIST (A:\\x5cHasNoChildren) S:/ A:Work/Projects";
    QTest::newRow("LIST quoted name with escapes")
        << QByteArray("* LIST (\\HasNoChildren) \"/\" \"Quote \\\"q\\\" back\\\\slash\"\r\n")
        << "* LIST (A:\\x5cHasNoChildren) S:/ S:Quote \"q\" back\\x5cslash";
    // {11} counts "Work", CR LF and "Evil!" (4 + 2 + 5). The line break stays inside the value
    // instead of ending the response.
    QTest::newRow("LIST literal name with a line break")
        << QByteArray("* LIST (\\HasNoChildren) \"/\" {11}\r\nWork\r\nEvil!\r\n")
        << "* LIST (A:\\x5cHasNoChildren) S:/ L:Work\\x0d\\x0aEvil!";
    QTest::newRow("LIST NIL separator, empty name")
        << QByteArray("* LIST (\\Noselect) NIL \"\"\r\n") << "* LIST (A:\\x5cNoselect) NIL S:";
    QTest::newRow("LIST with extended data") << QByteArray("* LIST () \"/\" INBOX (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n")
                                             << "* LIST () S:/ A:INBOX (S:CHILDINFO (S:SUBSCRIBED))";
    // The length 31 is given explicitly because the NUL would otherwise end the string. The {5}
    // literal is a, NUL, b, CR, LF.
    QTest::newRow("FETCH binary literal")
        << QByteArray("* 1 FETCH (BODY[] {5}\r\na\0b\r\n)\r\n", 31) << "* 1 FETCH (A:BODY[] L:a\\x00b\\x0d\\x0a)";
    // A bracketed section with spaces and parentheses, together with its "<0>" origin, stays one
    // atom, and {0} gives an empty literal.
    QTest::newRow("FETCH with origin and empty literal")
        << QByteArray("* 2 FETCH (UID 7 BODY[HEADER.FIELDS (FROM TO)]<0> {0}\r\n FLAGS (\\Seen))\r\n")
        << "* 2 FETCH (A:UID A:7 A:BODY[HEADER.FIELDS (FROM TO)]<0> L: A:FLAGS (A:\\x5cSeen))";
    // The 19 literal bytes ("A1 OK done", CR LF, "* BYE", CR LF) are taken as data and are not
    // read as further responses.
    QTest::newRow("literal that looks like a response")
        << QByteArray("* 3 FETCH (BODY[HEADER] {19}\r\nA1 OK done\r\n* BYE\r\n)\r\n")
        << "* 3 FETCH (A:BODY[HEADER] L:A1 OK done\\x0d\\x0a* BYE\\x0d\\x0a)";
    QTest::newRow("unsolicited FETCH") << QByteArray("* 3 FETCH (FLAGS (\\Seen \\Recent))\r\n")
                                       << "* 3 FETCH (A:FLAGS (A:\\x5cSeen A:\\x5cRecent))";
    QTest::newRow("FETCH NIL body") << QByteArray("* 5 FETCH (BODY[] nil)\r\n") << "* 5 FETCH (A:BODY[] NIL)";
    // The literal8 form ~{3} shows as an ordinary literal.
    QTest::newRow("literal8") << QByteArray("* 6 FETCH (BINARY[] ~{3}\r\nabc)\r\n") << "* 6 FETCH (A:BINARY[] L:abc)";
    QTest::newRow("EXPUNGE") << QByteArray("* 9 EXPUNGE\r\n") << "* 9 EXPUNGE";
    QTest::newRow("continuation") << QByteArray("+ Ready for literal data\r\n") << "+ \"Ready for literal data\"";
    QTest::newRow("bare continuation") << QByteArray("+\r\n") << "+";
    // 8-bit bytes are allowed in an atom and kept raw; decoding is left to ImapUtf7.
    QTest::newRow("8-bit atom") << QByteArray("* LIST () \"/\" Entw\xc3\xbcrfe\r\n")
                                << "* LIST () S:/ A:Entw\\xc3\\xbcrfe";
}

void TestImapParsing::parsesResponses()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    ImapResponse r;
    qint64 consumed = -1;
    QString error;
    QCOMPARE(int(ImapResponseParser::parse(input, &r, &consumed, nullptr, &error)), int(ImapResponseParser::Complete));
    // The whole input must be consumed, so nothing is left behind after the final line end.
    QCOMPARE(consumed, qint64(input.size()));
    QCOMPARE(describe(r), expected);
}

void TestImapParsing::rejectsMalformed_data()
{
    QTest::addColumn<QByteArray>("input");

    QTest::newRow("empty line") << QByteArray("\r\n");
    QTest::newRow("literal length not a number") << QByteArray("* 1 FETCH (BODY[] {5x}\r\nabcde)\r\n");
    QTest::newRow("literal without a length") << QByteArray("* 1 FETCH (BODY[] {}\r\n)\r\n");
    // A length this large is refused at once rather than awaited.
    QTest::newRow("literal too large") << QByteArray("* 1 FETCH (BODY[] {99999999999}\r\n");
    // The header line before the literal is far longer than 10 bytes, so header plus literal
    // exceed maxResponseBytes even though the literal alone does not.
    QTest::newRow("literal past the response cap")
        << "* 1 FETCH (BODY[] {" + QByteArray::number(ImapResponseParser::maxResponseBytes - 10) + "}\r\n";
    // Each below the cap, together past it: the second is refused before
    // anything of it is awaited.
    QTest::newRow("literals past the response cap together")
        << "* 1 FETCH (BODY[HEADER] {1000}\r\n" + QByteArray(1000, 'h') + " BODY[] {" +
               QByteArray::number(ImapResponseParser::maxResponseBytes - 1000) + "}\r\n";
    QTest::newRow("text after the literal marker") << QByteArray("* 1 FETCH (BODY[] {3} x\r\nabc)\r\n");
    QTest::newRow("list not closed on its line") << QByteArray("* LIST (\\Noselect \"/\" foo\r\n");
    QTest::newRow("CR in a quoted string") << QByteArray("* LIST () \"/\" \"ab\rc\"\r\n");
    QTest::newRow("LF in a quoted string") << QByteArray("* LIST () \"/\" \"ab\nc\"\r\n");
    QTest::newRow("stray close paren") << QByteArray("* 1 FETCH )\r\n");
    // A CR must be followed by LF.
    QTest::newRow("CR without LF") << QByteArray("A1 OK\rX\r\n");
    QTest::newRow("no space after star") << QByteArray("*OK hi\r\n");
    QTest::newRow("section not closed") << QByteArray("* 1 FETCH (BODY[HEADER\r\n");
    // Refused for its depth, which shows that the nesting limit lies below 200 levels.
    QTest::newRow("deep nesting") << QByteArray("* X ") + QByteArray(200, '(') + QByteArray(200, ')') + "\r\n";
}

void TestImapParsing::rejectsMalformed()
{
    QFETCH(QByteArray, input);
    ImapResponse r;
    qint64 consumed = -1;
    QString error;
    QCOMPARE(int(ImapResponseParser::parse(input, &r, &consumed, nullptr, &error)), int(ImapResponseParser::Malformed));
    // Every refusal must come with error text.
    QVERIFY(!error.isEmpty());
}

// Every proper prefix must ask for more, and never for more bytes than the
// response has: the client waits for what the parser says it needs.
void TestImapParsing::waitsForTheWholeResponse()
{
    QFETCH(QByteArray, input);
    // Length 0 is included, so empty input must also ask for more. The full length is left to
    // parsesResponses.
    for (int length = 0; length < input.size(); ++length) {
        ImapResponse r;
        qint64 consumed = -1;
        qint64 needed = -1;
        const auto result = ImapResponseParser::parse(input.constData(), length, &r, &consumed, &needed);
        QVERIFY2(result == ImapResponseParser::Incomplete, qPrintable(QStringLiteral("prefix %1").arg(length)));
        // needed is counted from the start of the response, so it must go past what is already
        // there.
        QVERIFY(needed > length);
        QVERIFY2(needed <= input.size(), qPrintable(QStringLiteral("prefix %1 needs %2").arg(length).arg(needed)));
    }
}

void TestImapParsing::takesOneResponseAtATime()
{
    // Three whole responses follow one another, the literal among them with CR LF inside, and the
    // stream ends in a "* BYE" with no line end.
    const QByteArray stream("* 2 EXISTS\r\n* 1 FETCH (BODY[] {4}\r\nab\r\n)\r\nA7 OK Fetch completed.\r\n* BYE");
    QStringList seen;
    qint64 offset = 0;
    for (;;) {
        ImapResponse r;
        qint64 consumed = 0;
        const auto result =
            ImapResponseParser::parse(stream.constData() + offset, stream.size() - offset, &r, &consumed);
        // The unfinished "* BYE" must come back as Incomplete and not as Malformed.
        if (result != ImapResponseParser::Complete) {
            QCOMPARE(int(result), int(ImapResponseParser::Incomplete));
            break;
        }
        seen << describe(r);
        offset += consumed;
    }
    QCOMPARE(seen, QStringList() << "* 2 EXISTS"
                                 << "* 1 FETCH (A:BODY[] L:ab\\x0d\\x0a)"
                                 << "T:A7 OK \"Fetch completed.\"");
    // What is left unconsumed is exactly the unfinished response.
    QCOMPARE(stream.mid(int(offset)), QByteArray("* BYE"));
}

void TestImapParsing::capsLineLengthAndLiteralSize()
{
    ImapResponse r;
    qint64 consumed = 0;
    QString error;
    // A line that never ends is refused once past the cap...
    const QByteArray endless = "* OK " + QByteArray(int(ImapResponseParser::maxLineBytes) + 10, 'x');
    QCOMPARE(int(ImapResponseParser::parse(endless, &r, &consumed, nullptr, &error)),
             int(ImapResponseParser::Malformed));
    // ...but a literal far larger than the cap is just awaited.
    const QByteArray big = "* 1 FETCH (BODY[] {" + QByteArray::number(ImapResponseParser::maxLineBytes * 4) + "}\r\n" +
                           QByteArray(int(ImapResponseParser::maxLineBytes) * 2, 'y');
    qint64 needed = 0;
    QCOMPARE(int(ImapResponseParser::parse(big, &r, &consumed, &needed)), int(ImapResponseParser::Incomplete));
    // needed covers the whole announced literal plus the header before it, so it exceeds the
    // literal's length.
    QVERIFY(needed > ImapResponseParser::maxLineBytes * 4);
}

// A literal of the given length or more is not copied: the caller moves it
// out of its buffer, told where it lies, in the order the values come.
void TestImapParsing::leavesLongLiteralsInPlace()
{
    // With the threshold 5, the 3-byte "abc" is copied, while the 6- and 5-byte literals are left
    // in place. The 5-byte one sits inside a nested list.
    const QByteArray stream = "* 1 FETCH (BODY[HEADER] {3}\r\nabc BODY[] {6}\r\nabcdef (X {5}\r\nvwxyz))\r\nA1 OK\r\n";
    ImapResponse r;
    qint64 consumed = 0;
    QVector<QPair<qint64, qint64>> inPlace;
    QCOMPARE(
        int(ImapResponseParser::parse(stream.constData(), stream.size(), &r, &consumed, nullptr, nullptr, 5, &inPlace)),
        int(ImapResponseParser::Complete));
    // Only the FETCH is taken; the tagged OK after it stays for the next call.
    QCOMPARE(consumed, qint64(stream.indexOf("A1")));
    // Offsets are from the start of the given buffer.
    QCOMPARE(inPlace, (QVector<QPair<qint64, qint64>>{qMakePair(qint64(stream.indexOf("abcdef")), qint64(6)),
                                                      qMakePair(qint64(stream.indexOf("vwxyz")), qint64(5))}));
    // The FETCH list's items are BODY[HEADER], abc, BODY[], the in-place literal, then the (X ...)
    // list, whose item 1 is the other in-place literal.
    const QVector<ImapValue> &items = r.values.at(0).items;
    QCOMPARE(items.at(1).text, QByteArray("abc"));
    QVERIFY(!items.at(1).inPlace);
    QVERIFY(items.at(3).inPlace && items.at(3).literal && items.at(3).text.isEmpty());
    QVERIFY(items.at(4).items.at(1).inPlace);
}

// A mailbox's EXAMINE sent behind FETCHes of the last one: the server
// answers those first, so FETCH and SEARCH answers that come while one of
// them waits are the last mailbox's, those after the EXAMINE's completion
// the new one's, though their numbers fit both.
void TestImapParsing::sortsAnswersByTheMailboxTheyAreIn()
{
    ImapCommands commands;
    commands.openFetch("A1", QStringLiteral("FETCH 1:2"), 1, 2, ImapCommands::WholeMessage);
    commands.openSearch("A2", QStringLiteral("SEARCH"));
    // openSelect returns the number of the selection the EXAMINE opens; the stream starts in
    // selection 0.
    QCOMPARE(commands.openSelect("A3", QStringLiteral("EXAMINE")), 1);
    commands.openSearch("A4", QStringLiteral("SEARCH"));
    commands.openFetch("A5", QStringLiteral("FETCH 1:2"), 1, 2, ImapCommands::WholeMessage);
    auto feed = [&](const QByteArray &text) {
        ImapResponse r;
        qint64 consumed = 0;
        QCOMPARE(int(ImapResponseParser::parse(text, &r, &consumed)), int(ImapResponseParser::Complete));
        QVERIFY(commands.sortToCommands(r));
    };
    QCOMPARE(commands.streamSelection(), 0);
    // These answers arrive while A1 and A2, both sent before the EXAMINE, are open, so they belong
    // to the old mailbox.
    feed("* 1 FETCH (UID 7 BODY[] {3}\r\nold)\r\n");
    feed("* SEARCH 2\r\n");
    feed("A2 OK\r\n");
    feed("* 2 FETCH (UID 8 BODY[] {4}\r\nold2)\r\n");
    QCOMPARE(commands.streamSelection(), 0);
    feed("A1 OK\r\n");
    // The switch to selection 1 comes once the commands sent before the EXAMINE have completed,
    // before A3's own OK arrives.
    QCOMPARE(commands.streamSelection(), 1);
    feed("* 2 EXISTS\r\n");
    // This SEARCH goes to A4, the search opened after the EXAMINE.
    feed("* SEARCH 1\r\n");
    feed("A3 OK [READ-ONLY] done\r\n");
    feed("* 1 FETCH (UID 1 BODY[] {3}\r\nnew)\r\n");
    feed("* 2 FETCH (UID 2 BODY[] {4}\r\nnew2)\r\n");
    // A5 completing before A4 is accepted; completions need not come in the order the commands
    // were sent.
    feed("A5 OK\r\n");
    feed("A4 OK\r\n");
    QVERIFY(!commands.waiting());

    ImapResponse completion;
    // Messages and UIDs come back keyed by sequence number, apart for each fetch.
    const ImapFetchResult old = commands.closeFetch("A1", &completion);
    QCOMPARE(old.messages, (QMap<qint64, QByteArray>{{1, "old"}, {2, "old2"}}));
    QCOMPARE(old.uids, (QMap<qint64, qint64>{{1, 7}, {2, 8}}));
    const ImapFetchResult fresh = commands.closeFetch("A5", &completion);
    QCOMPARE(fresh.messages, (QMap<qint64, QByteArray>{{1, "new"}, {2, "new2"}}));
    QCOMPARE(fresh.uids, (QMap<qint64, qint64>{{1, 1}, {2, 2}}));
    // first is the lowest number the search named: 2 for the old mailbox, 1 for the new.
    QCOMPARE(commands.closeSearch("A2", &completion).first, qint64(2));
    QCOMPARE(commands.closeSearch("A4", &completion).first, qint64(1));
}

// first and last are the lowest and highest usable numbers, and 0 when there are none. For
// example, "5 2 3" gives 2 and 5. sound turns false on 0, on a word, on the UID indicator and on
// "*". Those entries are not counted, so "0 4" still gives 4 and 4. An ESEARCH tagged for another
// command is ignored altogether, while one without a tag is taken.
void TestImapParsing::readsSearchAnswers_data()
{
    QTest::addColumn<QByteArray>("answer"); // for the search tagged A1
    QTest::addColumn<bool>("sound");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");

    QTest::newRow("SEARCH") << QByteArray("* SEARCH 5 2 3\r\n") << true << qint64(2) << qint64(5);
    QTest::newRow("SEARCH, none") << QByteArray("* SEARCH\r\n") << true << qint64(0) << qint64(0);
    QTest::newRow("SEARCH naming 0") << QByteArray("* SEARCH 0 4\r\n") << false << qint64(4) << qint64(4);
    QTest::newRow("SEARCH naming a word") << QByteArray("* SEARCH 4 x\r\n") << false << qint64(4) << qint64(4);
    QTest::newRow("ESEARCH MIN") << QByteArray("* ESEARCH (TAG \"A1\") MIN 3\r\n") << true << qint64(3) << qint64(3);
    QTest::newRow("ESEARCH, none") << QByteArray("* ESEARCH (TAG \"A1\")\r\n") << true << qint64(0) << qint64(0);
    QTest::newRow("ESEARCH MIN 0") << QByteArray("* ESEARCH (TAG \"A1\") MIN 0\r\n") << false << qint64(0) << qint64(0);
    // Our searches ask for sequence numbers; these are UIDs.
    QTest::newRow("ESEARCH with the UID indicator")
        << QByteArray("* ESEARCH (TAG \"A1\") UID MIN 16\r\n") << false << qint64(16) << qint64(16);
    QTest::newRow("ESEARCH of another command")
        << QByteArray("* ESEARCH (TAG \"A2\") MIN 3\r\n") << true << qint64(0) << qint64(0);
    QTest::newRow("ESEARCH without a tag, ALL")
        << QByteArray("* ESEARCH ALL 4:6,2\r\n") << true << qint64(2) << qint64(6);
    QTest::newRow("ESEARCH ALL up to *") << QByteArray("* ESEARCH ALL 4:*\r\n") << false << qint64(4) << qint64(4);
}

// A search's answer is read for the numbers it names, and for whether they
// can be sequence numbers at all: the caller does not believe one that
// cannot.
void TestImapParsing::readsSearchAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, sound);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    ImapResponse r;
    qint64 consumed = 0;
    QCOMPARE(int(ImapResponseParser::parse(answer, &r, &consumed)), int(ImapResponseParser::Complete));
    ImapSearchResult result;
    // searched reads the response against the tag A1 and fills result.
    ImapCommands::searched(r, "A1", &result);
    QCOMPARE(result.sound, sound);
    QCOMPARE(result.first, first);
    QCOMPARE(result.last, last);
}

// Each raw form is also the expected output of encode, so it must be the one encoding encode
// produces; a literal "&" is written "&-".
void TestImapParsing::decodesMailboxNames_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("name");

    QTest::newRow("ascii") << QByteArray("Work/Projects") << QStringLiteral("Work/Projects");
    QTest::newRow("percent") << QByteArray("50%1") << QStringLiteral("50%1");
    QTest::newRow("umlaut") << QByteArray("Entw&APw-rfe") << QStringLiteral("Entw\u00fcrfe");
    QTest::newRow("ampersand") << QByteArray("A &- B") << QStringLiteral("A & B");
    QTest::newRow("cjk") << QByteArray("&ZeVnLIqe-") << QStringLiteral("\u65e5\u672c\u8a9e");
    // The surrogate pair of a character outside the BMP is encoded in one run.
    QTest::newRow("outside the BMP") << QByteArray("&2D3eAA-") << QString::fromUtf8("\xf0\x9f\x98\x80");
    QTest::newRow("two runs") << QByteArray("&AOQ-b&APY-") << QStringLiteral("\u00e4b\u00f6");
}

void TestImapParsing::decodesMailboxNames()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, name);
    QString decoded;
    QVERIFY(ImapUtf7::decode(raw, &decoded));
    QCOMPARE(decoded, name);
    QCOMPARE(ImapUtf7::decodeName(raw), name);
    QCOMPARE(ImapUtf7::encode(name), raw);
}

// fallback is what decodeName gives when decode refuses: the raw bytes as text, with raw UTF-8
// read as UTF-8. The NUL row gives its length explicitly so the NUL is kept.
void TestImapParsing::refusesBrokenModifiedUtf7_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("fallback");

    QTest::newRow("run not closed") << QByteArray("Entw&APw") << QStringLiteral("Entw&APw");
    QTest::newRow("empty run") << QByteArray("a&,-") << QStringLiteral("a&,-");
    QTest::newRow("stray bits") << QByteArray("&A-") << QStringLiteral("&A-");
    QTest::newRow("lone surrogate") << QByteArray("&2D0-") << QStringLiteral("&2D0-");
    QTest::newRow("raw UTF-8") << QByteArray("Entw\xc3\xbcrfe") << QStringLiteral("Entw\u00fcrfe");
    QTest::newRow("control byte") << QByteArray("a\tb") << QStringLiteral("a\tb");
    QTest::newRow("NUL byte") << QByteArray("a\0b", 3) << QString::fromLatin1("a\0b", 3);
}

void TestImapParsing::refusesBrokenModifiedUtf7()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, fallback);
    QString decoded;
    QVERIFY(!ImapUtf7::decode(raw, &decoded));
    // On refusal decoded stays empty, so no partly decoded name is handed back.
    QVERIFY(decoded.isEmpty());
    QCOMPARE(ImapUtf7::decodeName(raw), fallback);
}

QTEST_GUILESS_MAIN(TestImapParsing)
#include "tst_imapparsing.moc"
