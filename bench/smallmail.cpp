/*
 * Builds one random small email from the caller's generator, its number n and a mailbox name, so
 * the bytes depend only on the generator's state and those two arguments. smallMail first draws
 * the sender and flags (list, reply, UTF-8, HTML alternative, attachment), writes the header
 * block, then fills a Text with greeting, paragraphs, closing, optional signature and quoted
 * reply. A body closure renders that Text as plain text, optionally beside HTML in
 * multipart/alternative, optionally wrapped with an attachment in multipart/mixed. A sizing loop
 * adds paragraphs until the next would pass a target of 2300 to 8192 bytes, and the helpers keep
 * header and body lines within 76 bytes.
 */
#include "smallmail.h"

#include <QDateTime>
#include <QList>
#include <QRandomGenerator>

namespace {

// A display name and an address; a non-ASCII name turns on UTF-8 for the message and RFC 2047
// encoding in its From header.
struct Person
{
    const char *name;
    const char *address;
};

// Senders are drawn uniformly; the names with accented letters always give UTF-8 messages.
const Person people[] = {
    {"Anna Schmidt", "anna.schmidt@example.net"},
    {"José Martínez", "jose.martinez@example.com"},
    {"Li Wei", "li.wei@mail.example.cn"},
    {"Sarah O'Brien", "sobrien@example.ie"},
    {"Zoë Ångström", "zoe@example.se"},
    {"Tomasz Kowalski", "t.kowalski@example.pl"},
    {"Priya Nair", "priya.nair@example.in"},
    {"Mark Evans", "mark@evans.example.co.uk"},
    {"Søren Nielsen", "soren.nielsen@example.dk"},
    {"Françoise Dubois", "f.dubois@example.fr"},
    {"Kenji Sato", "kenji.sato@example.jp"},
    {"Billing", "billing@shop.example.com"},
    {"GitLab", "gitlab@git.example.org"},
    {"Helpdesk", "support@helpdesk.example.net"},
};
// The recipient: the To of mail that is not list mail, the source of the greeting's first five
// characters, and the author of the quoted text in replies.
const Person me{"Alice Walker", "alice@example.org"};

// No "from": the mbox the server imports would change a line that starts
// "From ".
const char *const words[] = {
    "the",      "and",       "to",       "of",        "a",       "in",      "is",      "for",      "on",
    "with",     "we",        "it",       "that",      "this",    "be",      "will",    "can",      "as",
    "at",       "you",       "our",      "not",       "have",    "are",     "if",      "all",      "about",
    "meeting",  "report",    "project",  "schedule",  "server",  "release", "invoice", "customer", "draft",
    "tomorrow", "week",      "team",     "budget",    "version", "test",    "change",  "review",   "question",
    "update",   "document",  "thanks",   "please",    "office",  "number",  "list",    "problem",  "result",
    "order",    "account",   "time",     "morning",   "before",  "after",   "again",   "already",  "perhaps",
    "should",   "would",     "could",    "think",     "agree",   "send",    "check",   "know",     "need",
    "attached", "following", "friday",   "monday",    "quarter", "numbers", "figures", "notes",    "plan",
    "deadline", "support",   "contract", "colleague", "minutes", "detail",  "access",  "password", "backup",
};
// Non-ASCII words for the UTF-8 messages.
const char *const accented[] = {
    "café", "Grüße", "naïve",  "Zürich", "résumé",  "déjà",       "€", "Köln",
    "São",  "niño",  "façade", "à",      "München", "smørrebrød", "—",
};
// Subjects for nine messages in ten; utf8Topics supplies the tenth and then goes through
// encodedWords.
const char *const topics[] = {
    "Meeting notes for Thursday",
    "Quarterly report draft",
    "Your order has shipped",
    "Build failed on main",
    "Lunch on Friday?",
    "Updated schedule",
    "Question about the release",
    "Invoice for January",
    "Password reset",
    "Holiday plans",
    "Minutes of the board call",
    "Backup of the shared folder",
    "New version of the contract",
    "Access to the test server",
    "Budget figures",
};
const char *const utf8Topics[] = {
    "Grüße aus Köln",
    "Résumé et questions",
    "Café am Freitag — wer kommt?",
    "Offerte € 1.250",
};
const char *const dayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char *const monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Whole header lines, field name included; about half of the messages get one.
const char *const mailers[] = {
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Thunderbird/115.6.0",
    "X-Mailer: Microsoft Outlook 16.0",
    "X-Mailer: Apple Mail (2.3774.300.61.1.2)",
    "User-Agent: Mutt/2.2.9 (2022-11-12)",
    "User-Agent: Roundcube Webmail/1.6.5",
};

// N is deduced from the array type, so bounded(N) yields an index from 0 to N-1 and each item is
// equally likely.
template<typename T, int N> const T &pick(QRandomGenerator &random, const T (&items)[N])
{
    return items[random.bounded(N)];
}

// bounded(100) gives 0 to 99, so percent 15 is true for 15 of the 100 values, 0 is never true and
// 100 always.
bool chance(QRandomGenerator &random, int percent)
{
    return random.bounded(100) < percent;
}

// Only bytes above 126 count, so control bytes pass and any UTF-8 lead or continuation byte (128
// and up) makes the result false.
bool isAscii(const QByteArray &text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) > 126)
            return false;
    }
    return true;
}

QByteArray hexDigits(QRandomGenerator &random, int count)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += digits[random.bounded(16)];
    return out;
}

// Returns 4 characters per 3 bytes, rounded up: 600 bytes give 800 characters.
QByteArray base64Random(QRandomGenerator &random, int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    for (char &c : data)
        c = char(random.bounded(256));
    return data.toBase64();
}

// Header or body text broken into lines of at most 76, the first prefix
// long already, continued with indent.
QByteArray folded(const QByteArray &text, int first, const QByteArray &indent)
{
    QByteArray out;
    int at = 0;
    int room = 76 - first;
    // Example: base64 of 256 bytes (344 characters) folded with first 10 and a nine-space indent
    // gives pieces of 66, 67, 67, 67, 67 and 10, so each continuation line is 9 + 67 = 76 long.
    // Text that fits the first room comes back unchanged.
    while (text.size() - at > room) {
        out += text.mid(at, room) + "\r\n" + indent;
        at += room;
        room = 76 - indent.size();
    }
    return out + text.mid(at);
}

// "Tue, 14 Jan 2025 09:12:44 +0100"
QByteArray dateText(const QDateTime &utc, int offsetMinutes)
{
    // The offset is added to the UTC time before formatting, so the clock shown is the sender's.
    // Offset -300 gives hours 5, minutes 0 and the suffix -0500; offset 330 gives +0530.
    const QDateTime local = utc.addSecs(offsetMinutes * 60);
    const QDate date = local.date();
    const QTime time = local.time();
    const int hours = qAbs(offsetMinutes) / 60, minutes = qAbs(offsetMinutes) % 60;
    // dayOfWeek is 1 for Monday and month is 1 for January, hence the -1 into arrays that start
    // there.
    return QByteArray(dayNames[date.dayOfWeek() - 1]) + ", " + QByteArray::number(date.day()) + ' ' +
           monthNames[date.month() - 1] + ' ' + QByteArray::number(date.year()) + ' ' +
           time.toString(QStringLiteral("hh:mm:ss")).toLatin1() + (offsetMinutes < 0 ? " -" : " +") +
           QByteArray::number(hours).rightJustified(2, '0') + QByteArray::number(minutes).rightJustified(2, '0');
}

// UTF-8 text as RFC 2047 words in Q encoding, folded between words so that
// none passes 75; the text itself when ASCII. A character is never split.
QByteArray encodedWords(const QByteArray &text)
{
    if (isAscii(text))
        return text;
    QByteArray out;
    QByteArray word;
    auto close = [&out, &word]() {
        // The first word starts the output; each later word opens a folded continuation line
        // beginning with a space.
        out += (out.isEmpty() ? "" : "\r\n ") + ("=?UTF-8?Q?" + word + "?=");
        word.clear();
    };
    for (int i = 0; i < text.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(text[i]);
        const bool continuation = (u & 0xc0) == 0x80;
        // A word is closed only before a lead byte, so a multibyte character is never split. A
        // word reaches at most 40 bytes plus one 4-byte character encoded as 12, giving 52 bytes
        // plus 12 of wrapper, which is 64.
        if (!continuation && word.size() > 40)
            close();
        // In Q encoding a space becomes '_' and letters, digits, '.' and '-' stay as they are.
        // Every other byte becomes =XX in upper-case hex, so the two UTF-8 bytes of ü become
        // =C3=BC.
        if (u == ' ')
            word += '_';
        else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '-')
            word += char(u);
        else
            word += '=' + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
    }
    close();
    return out;
}

// A non-ASCII name becomes encoded words before the address, and a name with an apostrophe is put
// in double quotes.
QByteArray mailbox(const Person &person)
{
    const QByteArray name(person.name);
    if (!isAscii(name))
        return encodedWords(name) + " <" + person.address + '>';
    if (name.contains('\''))
        return '"' + name + "\" <" + person.address + '>';
    return name + " <" + person.address + '>';
}

// One line of quoted-printable (without its line break), soft-broken so
// that no line passes 76.
QByteArray quotedPrintable(const QByteArray &line)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    // Reserves about one extra byte in eight; the output may still grow past that.
    out.reserve(line.size() + line.size() / 8);
    int column = 0;
    for (int i = 0; i < line.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(line[i]);
        const bool last = i == line.size() - 1;
        // Escaped bytes are '=', bytes above 126, control bytes other than tab, and a space or tab
        // that ends the line, which would otherwise be trailing whitespace.
        const bool escaped = u == '=' || u > 126 || (u < 32 && u != '\t') || (last && (u == ' ' || u == '\t'));
        const int width = escaped ? 3 : 1;
        // Before the last character one column stays free for the '=' of a soft break, so the line
        // may fill 75. The last character may reach 76 because no break follows it. Example: at
        // column 74 an escaped byte would reach 77, so =\r\n comes first.
        if (column + width > (last ? 76 : 75)) {
            out += "=\r\n";
            column = 0;
        }
        if (escaped) {
            out += '=';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += char(u);
        }
        column += width;
    }
    return out;
}

QByteArray sentence(QRandomGenerator &random, bool utf8)
{
    QByteArray out;
    // Each sentence has 5 to 16 words.
    const int count = 5 + random.bounded(12);
    for (int i = 0; i < count; ++i) {
        QByteArray word = utf8 && chance(random, 8) ? pick(random, accented) : pick(random, words);
        // Only a lower-case ASCII first letter is capitalised; an accented first word stays as it
        // is.
        if (i == 0 && word[0] >= 'a' && word[0] <= 'z')
            word[0] = char(word[0] - 'a' + 'A');
        else if (i > 0)
            out += chance(random, 8) ? ", " : " ";
        out += word;
    }
    return out + (chance(random, 15) ? "?" : ".");
}

QByteArray paragraph(QRandomGenerator &random, bool utf8, int sentences)
{
    QByteArray out;
    for (int i = 0; i < sentences; ++i)
        out += (i ? " " : "") + sentence(random, utf8);
    return out;
}

// A paragraph's lines of at most width bytes, broken at blanks.
QList<QByteArray> wrapped(const QByteArray &text, int width)
{
    // A word longer than width still gets a line of its own, and an empty text gives no lines at
    // all.
    QList<QByteArray> lines;
    QByteArray line;
    for (const QByteArray &word : text.split(' ')) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? "" : " ") + word;
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

QByteArray htmlEscaped(const QByteArray &text)
{
    // '&' is replaced first so that the ampersands of the entities added after it are not escaped
    // again.
    QByteArray out = text;
    return out.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
}

// What a message says, told once and written as plain text, HTML or both.
struct Text
{
    QByteArray greeting;
    // Paragraphs stay unwrapped; the sizing loop in smallMail appends to this list.
    QList<QByteArray> paragraphs;
    // Lines are separated by '\n': they are split into lines for plain text and joined with <br>
    // for HTML.
    QByteArray closing;
    QByteArray signature; // empty: none
    // Written only when quoted is not empty.
    QByteArray attribution;
    // The quoted message's paragraphs; empty unless the message is a reply.
    QList<QByteArray> quoted;
};

QByteArray plainParagraph(const QByteArray &paragraph, bool qp)
{
    QByteArray out;
    // Lines are wrapped at 72 before encoding, and quoted-printable then soft-breaks escaped lines
    // at 76. A blank line follows each paragraph.
    for (const QByteArray &line : wrapped(paragraph, 72))
        out += (qp ? quotedPrintable(line) : line) + "\r\n";
    return out + "\r\n";
}

QByteArray htmlParagraph(const QByteArray &paragraph)
{
    // The whole paragraph is one HTML line, which quotedPrintable breaks softly at 76.
    return quotedPrintable("<div>" + htmlEscaped(paragraph) + "</div><div><br></div>") + "\r\n";
}

QByteArray plainText(const Text &text, bool qp)
{
    QByteArray out;
    // Every line goes through quoted-printable when qp is set, otherwise it is written raw under
    // the 7bit or 8bit header.
    auto line = [&out, qp](const QByteArray &bytes) { out += (qp ? quotedPrintable(bytes) : bytes) + "\r\n"; };
    line(text.greeting);
    line("");
    for (const QByteArray &paragraph : text.paragraphs)
        out += plainParagraph(paragraph, qp);
    for (const QByteArray &closingLine : text.closing.split('\n'))
        line(closingLine);
    if (!text.signature.isEmpty()) {
        // The signature delimiter ends in a space, so with qp it is written as --=20.
        line("-- ");
        for (const QByteArray &signatureLine : text.signature.split('\n'))
            line(signatureLine);
    }
    if (!text.quoted.isEmpty()) {
        line("");
        line(text.attribution);
        // Quoted text is wrapped at 70 so that "> " keeps lines at 72, and a bare ">" separates
        // quoted paragraphs.
        for (int i = 0; i < text.quoted.size(); ++i) {
            if (i)
                line(">");
            for (const QByteArray &quotedLine : wrapped(text.quoted[i], 70))
                line("> " + quotedLine);
        }
    }
    return out;
}

// As a webmail writes it: one element a line, quoted-printable.
QByteArray htmlText(const Text &text)
{
    QByteArray out;
    auto line = [&out](const QByteArray &bytes) { out += quotedPrintable(bytes) + "\r\n"; };
    line("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head>");
    line("<body><div dir=\"ltr\"><div>" + htmlEscaped(text.greeting) + "</div><div><br></div>");
    for (const QByteArray &paragraph : text.paragraphs)
        out += htmlParagraph(paragraph);
    // Newlines in the closing become <br> only after escaping, so the tag itself is not escaped.
    line("<div>" + htmlEscaped(text.closing).replace('\n', "<br>") + "</div>");
    if (!text.signature.isEmpty())
        line("<div><br></div>-- <br><div class=\"gmail_signature\">" +
             htmlEscaped(text.signature).replace('\n', "<br>") + "</div>");
    line("</div>");
    if (!text.quoted.isEmpty()) {
        line("<br><div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">" + htmlEscaped(text.attribution) +
             "<br></div><blockquote class=\"gmail_quote\" style=\"margin:0px 0px 0px 0.8ex;"
             "border-left:1px solid rgb(204,204,204);padding-left:1ex\">");
        for (const QByteArray &paragraph : text.quoted)
            line("<div>" + htmlEscaped(paragraph) + "</div>");
        line("</blockquote></div>");
    }
    line("</body></html>");
    return out;
}

QByteArray calendarInvite(QRandomGenerator &random, const QByteArray &organizer, const QDateTime &when)
{
    // The stamp is the send time. The event starts three days later on the hour, with minutes and
    // seconds written as 0000, and ends one hour after that.
    const QByteArray stamp = when.toString(QStringLiteral("yyyyMMdd'T'hhmmss'Z'")).toLatin1();
    const QByteArray start = when.addDays(3).toString(QStringLiteral("yyyyMMdd'T'hh0000'Z'")).toLatin1();
    const QByteArray end = when.addDays(3).addSecs(3600).toString(QStringLiteral("yyyyMMdd'T'hh0000'Z'")).toLatin1();
    // DESCRIPTION is folded with first 12, the length of "DESCRIPTION:", and its continuation
    // lines begin with a space.
    return "BEGIN:VCALENDAR\r\nPRODID:-//Example Corp//Calendar 1.0//EN\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\n"
           "BEGIN:VEVENT\r\nDTSTART:" +
           start + "\r\nDTEND:" + end + "\r\nDTSTAMP:" + stamp + "\r\nORGANIZER;CN=Organizer:mailto:" + organizer +
           "\r\nUID:" + hexDigits(random, 32) +
           "@example.com\r\nATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE\r\n"
           " ;CN=alice@example.org:mailto:alice@example.org\r\nCREATED:" +
           stamp + "\r\nDESCRIPTION:" + folded(paragraph(random, false, 2), 12, " ") + "\r\nLAST-MODIFIED:" + stamp +
           "\r\nLOCATION:Room 4.12\r\nSEQUENCE:0\r\nSTATUS:CONFIRMED\r\nSUMMARY:" + pick(random, topics) +
           "\r\nTRANSP:OPAQUE\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// A small attachment and the headers of its part.
QByteArray attachmentPart(QRandomGenerator &random, const QByteArray &organizer, const QDateTime &when)
{
    // Half of the attachments are invites; the rest are 600 to 1499 random bytes, 800 to 2000
    // base64 characters in 76-character lines.
    if (chance(random, 50))
        return "Content-Type: text/calendar; charset=\"UTF-8\"; method=REQUEST; name=\"invite.ics\"\r\n"
               "Content-Disposition: attachment; filename=\"invite.ics\"\r\n"
               "Content-Transfer-Encoding: 7bit\r\n\r\n" +
               calendarInvite(random, organizer, when);
    return "Content-Type: image/png; name=\"image001.png\"\r\n"
           "Content-Disposition: attachment; filename=\"image001.png\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           folded(base64Random(random, 600 + random.bounded(900)), 0, "") + "\r\n";
}

}

QByteArray smallMail(QRandomGenerator &random, int n, const QString &mailboxName)
{
    // Mailboxes under "Lists/" always get list mail; other mailboxes get it 15 percent of the
    // time.
    const bool list = mailboxName.startsWith(QLatin1String("Lists/")) || chance(random, 15);
    const Person &from = pick(random, people);
    const bool reply = chance(random, 35);
    const bool utf8 = !isAscii(from.name) || chance(random, 20);
    // The two ranges do not overlap, so a message with an attachment never has an HTML part.
    const int kind = random.bounded(100); // below 33 HTML beside the text; 98 and 99 an attachment
    const bool alternative = kind < 33;
    const bool attached = kind >= 98;
    // Spread over two years, minutes apart, in the sender's time zone.
    const QDateTime sent = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(n) * 1123 % 63072000);
    // Offsets are in minutes; 60 appears twice, so +0100 comes up two times in eight.
    static const int offsets[] = {60, 120, 0, -300, -480, 330, 540, 60};
    const int offset = pick(random, offsets);
    const QByteArray domain = QByteArray(from.address).mid(QByteArray(from.address).indexOf('@') + 1);
    // The number n and the mailbox tag make Message-IDs differ between messages and mailboxes even
    // when the random digits match.
    const QByteArray tag = mailboxName.toLatin1().replace('/', '-');
    const QByteArray messageId =
        "<" + hexDigits(random, 16) + "." + QByteArray::number(n) + "." + tag + "@" + domain + ">";

    QByteArray subject = chance(random, 10) ? QByteArray(pick(random, utf8Topics)) : QByteArray(pick(random, topics));
    if (list)
        subject = "[debian-devel] " + subject;
    if (reply)
        subject = "Re: " + subject;

    QByteArray head =
        "Return-Path: <" +
        (list ? QByteArray("bounce-debian-devel=alice=example.org@lists.example.org") : QByteArray(from.address)) +
        ">\r\nDelivered-To: alice@example.org\r\n";
    // There are 2 to 4 Received lines, and only the last names mx.example.org. Hop i is stamped i
    // + 1 seconds after sending, always at +0100.
    const int hops = 2 + random.bounded(3);
    static const char *const networks[] = {"192.0.2.", "198.51.100.", "203.0.113."};
    for (int hop = 0; hop < hops; ++hop) {
        const QByteArray ip = pick(random, networks) + QByteArray::number(1 + random.bounded(254));
        const QByteArray sender = "mail-" + hexDigits(random, 6) + '.' + domain;
        const QByteArray host =
            hop == hops - 1 ? QByteArray("mx.example.org") : "relay" + QByteArray::number(hop) + ".example.net";
        head += "Received: from " + sender + "\r\n\t(" + sender + " [" + ip + "])\r\n\tby " + host +
                " (Postfix) with ESMTPS id " + hexDigits(random, 12).toUpper() + "\r\n\tfor <alice@example.org>; " +
                dateText(sent.addSecs(hop + 1), 60) + "\r\n";
    }
    if (chance(random, 70))
        head += "Authentication-Results: mx.example.org;\r\n\tdkim=pass (2048-bit key) header.d=" + domain +
                "\r\n\theader.i=@" + domain + " header.b=\"" + base64Random(random, 6) +
                "\";\r\n\tspf=pass (mx.example.org: domain of " + from.address +
                "\r\n\tdesignates 203.0.113.7 as permitted sender) smtp.mailfrom=" + domain + "\r\n";
    if (chance(random, 60))
        head += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed;\r\n        d=" + domain +
                "; s=20230601; t=" + QByteArray::number(sent.toSecsSinceEpoch()) +
                ";\r\n        h=to:subject:message-id:date:from:mime-version:from:to:cc:subject\r\n"
                "         :date:message-id:reply-to;\r\n        bh=" +
                base64Random(random, 32) + ";\r\n        b=" + folded(base64Random(random, 256), 10, "         ") +
                "\r\n";
    head += "MIME-Version: 1.0\r\nFrom: " + mailbox(from) + "\r\n";
    head += "To: " + (list ? QByteArray("debian-devel@lists.example.org") : mailbox(me)) + "\r\n";
    if (!list && chance(random, 25))
        head += "Cc: " + mailbox(pick(random, people)) + ",\r\n " + mailbox(pick(random, people)) + "\r\n";
    head += "Subject: " + encodedWords(subject) + "\r\nDate: " + dateText(sent, offset) +
            "\r\nMessage-ID: " + messageId + "\r\n";
    if (reply) {
        QByteArray references;
        for (int i = 0, count = 1 + random.bounded(3); i < count; ++i)
            references += (i ? "\r\n " : "") + ("<" + hexDigits(random, 20) + "@" + domain + ">");
        // In-Reply-To is the last id in References, cut from its last '<'.
        head +=
            "In-Reply-To: " + references.mid(references.lastIndexOf('<')) + "\r\nReferences: " + references + "\r\n";
    }
    if (list)
        head += "List-Id: <debian-devel.lists.example.org>\r\nList-Unsubscribe: "
                "<mailto:debian-devel-request@lists.example.org?subject=unsubscribe>\r\n"
                "List-Archive: https://lists.example.org/debian-devel/\r\n"
                "List-Post: <mailto:debian-devel@lists.example.org>\r\nPrecedence: list\r\n";
    if (chance(random, 50))
        head += QByteArray(pick(random, mailers)) + "\r\n";

    // What the body may take so that the message lands at 2.3-8 KB; the
    // text stops one paragraph (or sentence) short of it.
    QByteArray attachment = attached ? attachmentPart(random, from.address, sent) : QByteArray();
    // The target ranges from 2300 to 2300 + 5892 = 8192 bytes.
    const int target = 2300 + random.bounded(5893);
    Text text;
    text.greeting = list ? QByteArray("Hi all,") : "Hi " + QByteArray(me.name).left(5) + ',';
    text.closing = QByteArray(chance(random, 50) ? "Best regards," : "Thanks,") + '\n' + QByteArray(from.name);
    if (chance(random, 40))
        text.signature =
            QByteArray(from.name) + "\nExample Corp\n+49 221 " + QByteArray::number(100000 + random.bounded(900000));
    if (reply) {
        text.attribution =
            "On " + dateText(sent.addSecs(-7200), offset) + ", " + me.name + " <" + me.address + "> wrote:";
        for (int i = 0, count = 1 + random.bounded(2); i < count; ++i)
            text.quoted << paragraph(random, utf8, 1 + random.bounded(3));
    }
    // Quoted-printable is used only for UTF-8 text, in half of those messages; ASCII text is
    // always 7bit.
    const bool qp = utf8 && chance(random, 50);
    const QByteArray plainType = utf8 ? (qp ? "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
                                              "Content-Transfer-Encoding: quoted-printable\r\n"
                                            : "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
                                              "Content-Transfer-Encoding: 8bit\r\n")
                                      : "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
                                        "Content-Transfer-Encoding: 7bit\r\n";
    const QByteArray alternativeBoundary = "000000000000" + hexDigits(random, 12);
    const QByteArray mixedBoundary = "----=_Part_" + hexDigits(random, 8) + "_" + QByteArray::number(n);
    // The closure reads text by reference, so each call renders the paragraphs present at that
    // moment. It is called once to measure and once for the result.
    auto body = [&]() {
        QByteArray content;
        if (alternative)
            content = "Content-Type: multipart/alternative; boundary=\"" + alternativeBoundary + "\"\r\n\r\n--" +
                      alternativeBoundary + "\r\n" + plainType + "\r\n" + plainText(text, qp) + "\r\n--" +
                      alternativeBoundary +
                      "\r\nContent-Type: text/html; charset=\"UTF-8\"\r\n"
                      "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                      htmlText(text) + "\r\n--" + alternativeBoundary + "--\r\n";
        else
            content = plainType + "\r\n" + plainText(text, qp);
        if (!attached)
            return content;
        return "Content-Type: multipart/mixed; boundary=\"" + mixedBoundary +
               "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n--" + mixedBoundary + "\r\n" + content +
               "\r\n--" + mixedBoundary + "\r\n" + attachment + "\r\n--" + mixedBoundary + "--\r\n";
    };
    // The first paragraph is added before measuring, so every message has one even when the head
    // plus that paragraph already pass the target.
    text.paragraphs << paragraph(random, utf8, 1 + random.bounded(4));
    // Each paragraph adds its lines to the text and, with HTML, to its copy.
    auto adds = [qp, alternative](const QByteArray &paragraph) {
        // Returns the bytes one paragraph would add: its plain lines plus, in an alternative
        // message, its HTML line.
        return plainParagraph(paragraph, qp).size() + (alternative ? htmlParagraph(paragraph).size() : 0);
    };
    // Measured once by real rendering, with the attachment included, then advanced by adds for
    // each paragraph kept.
    int size = head.size() + body().size();
    while (true) {
        QByteArray more = paragraph(random, utf8, 1 + random.bounded(4));
        if (size + adds(more) > target)
            more = sentence(random, utf8);
        // A full paragraph that does not fit is swapped for one sentence; the loop stops when even
        // that sentence would pass the target.
        if (size + adds(more) > target)
            break;
        size += adds(more);
        text.paragraphs << more;
    }
    return head + body();
}
