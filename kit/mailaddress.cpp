/*
 * Splits a raw address field into mailboxes in one left-to-right pass. parseList unfolds the text
 * and gathers the phrase, the first angle-bracket address and the first comment into a Pending.
 * finish turns each Pending into a MailAddress at every ',' or ';' and at the end of the text. A
 * group name before ':' is dropped, so group members come out as plain mailboxes.
 */
#include "mailaddress.h"

#include "headertext.h"

QString MailAddress::display() const
{
    QString shown = name;
    // Example: the name 'Ann ' shows as Ann; a name that is a single quote mark alone is kept,
    // since the name must be at least 2 characters long to be stripped.
    if (shown.size() >= 2 && shown.startsWith(QLatin1Char('\'')) && shown.endsWith(QLatin1Char('\'')))
        shown = shown.mid(1, shown.size() - 2).trimmed();
    if (shown.isEmpty())
        return address;
    if (address.isEmpty())
        return shown;
    return QStringLiteral("\"%1\" <%2>").arg(shown, address);
}

namespace {

struct Pending
{
    QByteArray phrase;
    QByteArray angle;
    QByteArray comment;
    bool hasAngle = false;
    bool hasComment = false;

    void clear() { *this = Pending(); }
};

void finish(Pending &p, QList<MailAddress> &out)
{
    MailAddress mailbox;
    if (p.hasAngle) {
        mailbox.address = HeaderText::trimBlanks(HeaderText::decode8bit(p.angle));
        mailbox.name = HeaderText::decodeWords(p.phrase).simplified();
    } else {
        mailbox.address = HeaderText::trimBlanks(HeaderText::decode8bit(p.phrase));
        if (p.hasComment)
            mailbox.name = HeaderText::decodeWords(p.comment).simplified();
    }
    // Empty entries, such as those left by ",," or a trailing comma, produce nothing.
    if (!mailbox.address.isEmpty() || !mailbox.name.isEmpty())
        out.append(mailbox);
    p.clear();
}

}

QList<MailAddress> MailAddress::parseList(const QByteArray &raw)
{
    const QByteArray s = HeaderText::unfold(raw);
    QList<MailAddress> out;
    Pending p;
    int i = 0;
    while (i < s.size()) {
        const char c = s.at(i);
        if (c == '"') {
            // A quoted string: its text joins the phrase without the quotes.
            ++i;
            // An unclosed quote runs to the end of the text; the ++i after the loop then steps
            // past the end, which ends the outer loop.
            while (i < s.size() && s.at(i) != '"') {
                if (s.at(i) == '\\' && i + 1 < s.size())
                    ++i;
                p.phrase.append(s.at(i));
                ++i;
            }
            ++i;
        } else if (c == '(') {
            int depth = 1;
            QByteArray comment;
            ++i;
            // Comments nest, and only the first comment of a mailbox is kept; a space takes its
            // place in the phrase so that the words on either side stay apart.
            while (i < s.size() && depth > 0) {
                const char d = s.at(i);
                if (d == '\\' && i + 1 < s.size()) {
                    comment.append(s.at(i + 1));
                    i += 2;
                    continue;
                }
                if (d == '(')
                    ++depth;
                else if (d == ')' && --depth == 0)
                    break;
                comment.append(d);
                ++i;
            }
            ++i;
            if (!p.hasComment) {
                p.comment = comment;
                p.hasComment = true;
            }
            p.phrase.append(' ');
        } else if (c == '<') {
            ++i;
            QByteArray angle;
            while (i < s.size() && s.at(i) != '>')
                angle.append(s.at(i++));
            ++i;
            // Only the first <...> of a mailbox counts.
            if (!p.hasAngle) {
                p.angle = angle;
                p.hasAngle = true;
            }
        } else if (c == ',') {
            finish(p, out);
            ++i;
        } else if (c == ':' && !p.hasAngle) {
            // A group: its name is not a mailbox.
            p.clear();
            ++i;
        } else if (c == ';') {
            finish(p, out);
            ++i;
        } else {
            p.phrase.append(c);
            ++i;
        }
    }
    finish(p, out);
    return out;
}
