/*
 * Parses one IMAP server response from the front of a byte buffer by recursive descent. parse
 * builds a Scanner over the bytes and calls its response step, which picks the continuation,
 * untagged or tagged form and descends into lists, quoted strings, literals and atoms. Every step
 * returns Ok, More or Bad. More records in needed the buffer size to wait for, Bad records a
 * message, and both end the walk with no output. The Scanner's state lives for one call, so a
 * caller retries from the start once more bytes arrive.
 */
#include "imapresponseparser.h"

#include <cstring>

bool ImapValue::isAtom(const char *word) const
{
    // qstricmp compares only up to the first NUL, so the length check keeps a text with an
    // embedded NUL from matching a shorter word.
    return type == Atom && qstricmp(text.constData(), word) == 0 && int(qstrlen(word)) == text.size();
}

bool ImapValue::isNumber() const
{
    // At most 18 digits, so every accepted value (up to 999,999,999,999,999,999) fits in a qint64,
    // whose limit is about 9.22e18.
    if (type != Atom || text.isEmpty() || text.size() > 18)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

qint64 ImapValue::toNumber(bool *ok) const
{
    const bool number = isNumber();
    if (ok)
        *ok = number;
    // A non-number gives 0 and sets *ok false, so a caller that must tell 0 apart from a bad value
    // passes ok.
    return number ? text.toLongLong() : 0;
}

namespace {

// Result of every scanner step: Ok means the step advanced past a whole item, More means the
// buffer ended first, and Bad means the bytes cannot be a response.
enum Step { Ok, More, Bad };

// Same digit rule as ImapValue::isNumber, applied to a raw word: it decides whether an untagged
// response starts with a number, as in "* 23 EXISTS".
bool isDigits(const QByteArray &word)
{
    if (word.isEmpty() || word.size() > 18)
        return false;
    for (char c : word) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Bytes that end an atom or a word: space, controls, and the characters
// that open or close another kind of value.
bool isAtomChar(unsigned char c)
{
    if (c <= 0x20 || c == 0x7f)
        return false;
    // Brackets stay atom characters: word() takes them as they are, and atom() treats '[' as the
    // start of a section.
    return c != '(' && c != ')' && c != '{' && c != '"';
}

// A cursor over data[0..n) whose steps each move pos over one item. A step that returns More or
// Bad leaves pos where it stopped, and parse uses that value only to measure the line length.
class Scanner
{
public:
    Scanner(const char *data, qint64 size)
        : d(data)
        , n(size)
    {
    }

    const char *d;
    qint64 n;
    qint64 pos = 0;
    // The buffer size to wait for, set by more(). It is never less than n + 1, so a retry always
    // needs at least one new byte.
    qint64 needed = 0;
    // The sum of the literal lengths passed so far; parse subtracts it from pos so that the line
    // cap counts only text outside literals.
    qint64 literalBytes = 0;
    QString error;
    // Literals this long or longer stay in place (-1: none).
    qint64 inPlaceFrom = -1;
    // Receives (offset, length) of each literal left in place; when null, every literal is copied.
    QVector<QPair<qint64, qint64>> *inPlace = nullptr;

    Step more(qint64 need)
    {
        // Example: a 10-byte buffer that ends inside a word asks for qMax(pos + 1, 11) = 11; a
        // literal announcing 100 bytes, whose data starts at pos 20, asks for 121.
        needed = qMax(need, n + 1);
        return More;
    }
    Step bad(const QString &why)
    {
        error = why;
        return Bad;
    }
    bool atEnd() const { return pos >= n; }
    char cur() const { return d[pos]; }
    bool atLineEndChar() const { return d[pos] == '\r' || d[pos] == '\n'; }

    // Accepts CRLF or a bare LF.
    Step lineEnd()
    {
        if (atEnd())
            return more(pos + 1);
        if (cur() == '\n') {
            ++pos;
            return Ok;
        }
        if (cur() != '\r')
            return bad(QStringLiteral("expected end of line at byte %1").arg(pos));
        // A CR as the last byte asks for one more byte, since it is not yet known whether an LF
        // follows.
        if (pos + 1 >= n)
            return more(pos + 2);
        if (d[pos + 1] != '\n')
            return bad(QStringLiteral("CR without LF at byte %1").arg(pos));
        pos += 2;
        return Ok;
    }

    Step space()
    {
        if (atEnd())
            return more(pos + 1);
        if (cur() != ' ')
            return bad(QStringLiteral("expected a space at byte %1").arg(pos));
        ++pos;
        return Ok;
    }

    // A run of atom characters: tags, status words, response names.
    Step word(QByteArray *out)
    {
        const qint64 start = pos;
        while (pos < n && isAtomChar(static_cast<unsigned char>(d[pos])))
            ++pos;
        // A word counts as whole only when a non-atom byte follows it, so a word that runs to the
        // buffer end asks for more.
        if (pos >= n)
            return more(pos + 1);
        if (pos == start)
            return bad(QStringLiteral("expected a word at byte %1").arg(pos));
        *out = QByteArray(d + start, int(pos - start));
        return Ok;
    }

    Step textToLineEnd(QByteArray *out)
    {
        // memchr finds the LF, and a CR just before it is dropped from the text, so CRLF and bare
        // LF lines yield the same text.
        const void *nl = std::memchr(d + pos, '\n', size_t(n - pos));
        if (!nl) {
            // Everything up to n has been scanned, so the line-cap check in parse sees the whole
            // unfinished line.
            pos = n;
            return more(n + 1);
        }
        const qint64 end = static_cast<const char *>(nl) - d;
        qint64 stop = end;
        if (stop > pos && d[stop - 1] == '\r')
            --stop;
        *out = QByteArray(d + pos, int(stop - pos));
        pos = end + 1;
        return Ok;
    }

    Step quoted(ImapValue *v)
    {
        ++pos;
        QByteArray text;
        for (;;) {
            if (atEnd())
                return more(pos + 1);
            const char c = cur();
            if (c == '"') {
                ++pos;
                break;
            }
            if (c == '\r' || c == '\n')
                return bad(QStringLiteral("line break inside a quoted string at byte %1").arg(pos));
            if (c == '\\') {
                // A backslash as the last byte needs the escaped byte before anything can be
                // decided.
                if (pos + 1 >= n)
                    return more(pos + 2);
                const char next = d[pos + 1];
                if (next == '\r' || next == '\n')
                    return bad(QStringLiteral("line break inside a quoted string at byte %1").arg(pos));
                text.append(next);
                pos += 2;
                continue;
            }
            text.append(c);
            ++pos;
        }
        v->type = ImapValue::String;
        v->text = text;
        return Ok;
    }

    // Reads {N}, {N+} or ~{N}, then a line end, then exactly N raw bytes; the '~' and '+' are
    // skipped and not recorded.
    Step literal(ImapValue *v)
    {
        if (cur() == '~')
            ++pos;
        ++pos; // '{'
        qint64 length = 0;
        int digits = 0;
        for (;;) {
            if (atEnd())
                return more(pos + 1);
            const char c = cur();
            if (c < '0' || c > '9')
                break;
            length = length * 10 + (c - '0');
            // Capping the digits at 12 and the running value at maxResponseBytes keeps length * 10
            // from overflowing. For example, {2000000000} fails at its tenth digit, once the value
            // passes 2^30.
            if (++digits > 12 || length > ImapResponseParser::maxResponseBytes)
                return bad(QStringLiteral("literal too large at byte %1").arg(pos));
            ++pos;
        }
        if (digits == 0)
            return bad(QStringLiteral("literal without a length at byte %1").arg(pos));
        // cur() here reads the byte that ended the digit loop, which only stops on a byte it has
        // read, with pos < n.
        if (cur() == '+') {
            ++pos;
            if (atEnd())
                return more(pos + 1);
        }
        if (cur() != '}')
            return bad(QStringLiteral("malformed literal at byte %1").arg(pos));
        ++pos;
        // The line end after the brace must arrive before the length is acted on; a More or Bad
        // from lineEnd is passed on unchanged.
        const Step s = lineEnd();
        if (s != Ok)
            return s;
        // Literals of one response add up: two of a gigabyte each are no
        // answer to wait for.
        if (pos + length > ImapResponseParser::maxResponseBytes)
            return bad(QStringLiteral("response larger than %1 bytes at byte %2")
                           .arg(ImapResponseParser::maxResponseBytes)
                           .arg(pos));
        // Waits for the whole literal plus one byte, the least that can let the item after it be
        // seen.
        if (n - pos < length)
            return more(pos + length + 1);
        v->type = ImapValue::String;
        v->literal = true;
        // Literals of at least inPlaceFrom bytes are recorded by position instead of copied, in
        // document order, because each is appended as soon as literal() reads it.
        if (inPlace && inPlaceFrom >= 0 && length >= inPlaceFrom) {
            v->inPlace = true;
            inPlace->append(qMakePair(pos, length));
        } else {
            v->text = QByteArray(d + pos, int(length));
        }
        pos += length;
        // Counted whether copied or left in place, so the line cap in parse leaves out both.
        literalBytes += length;
        return Ok;
    }

    Step atom(ImapValue *v)
    {
        // An atom ends only at a non-atom byte, so one that reaches the buffer end asks for more.
        // BODY[TEXT]<0> reads as one atom, since '<' and '>' pass isAtomChar.
        const qint64 start = pos;
        for (;;) {
            if (atEnd())
                return more(pos + 1);
            const unsigned char c = static_cast<unsigned char>(cur());
            if (c == '[') {
                // A section such as BODY[HEADER.FIELDS (FROM TO)] holds
                // spaces and parentheses up to its closing bracket.
                ++pos;
                for (;;) {
                    if (atEnd())
                        return more(pos + 1);
                    if (atLineEndChar())
                        return bad(QStringLiteral("unclosed section at byte %1").arg(pos));
                    if (cur() == ']')
                        break;
                    ++pos;
                }
                ++pos;
                continue;
            }
            if (!isAtomChar(c))
                break;
            ++pos;
        }
        // Reached when the first byte is neither an atom character nor '[', such as a stray '}' or
        // a control byte; value() has already sent '(', '"' and literal openings elsewhere.
        if (pos == start)
            return bad(QStringLiteral("unexpected byte 0x%1 at byte %2")
                           .arg(static_cast<unsigned char>(cur()), 2, 16, QLatin1Char('0'))
                           .arg(pos));
        v->text = QByteArray(d + start, int(pos - start));
        // NIL in any letter case becomes a Nil value with empty text; every other atom keeps its
        // bytes as sent.
        v->type = v->text.compare("NIL", Qt::CaseInsensitive) == 0 ? ImapValue::Nil : ImapValue::Atom;
        if (v->type == ImapValue::Nil)
            v->text.clear();
        return Ok;
    }

    Step value(ImapValue *v, int depth)
    {
        if (atEnd())
            return more(pos + 1);
        const char c = cur();
        // Only lists raise the depth, so maxDepth limits how deeply parentheses nest, not how many
        // items they hold.
        if (c == '(')
            return list(v, depth + 1);
        if (c == '"')
            return quoted(v);
        if (c == '{' || (c == '~' && pos + 1 < n && d[pos + 1] == '{'))
            return literal(v);
        // A '~' at the buffer end cannot yet be told apart from an atom that starts with '~', so
        // the scanner waits for the next byte.
        if (c == '~' && pos + 1 >= n)
            return more(pos + 2);
        return atom(v);
    }

    Step list(ImapValue *v, int depth)
    {
        // Checked before '(' is consumed: with maxDepth 64, the 65th nested '(' fails.
        if (depth > ImapResponseParser::maxDepth)
            return bad(QStringLiteral("lists nested too deeply at byte %1").arg(pos));
        ++pos;
        v->type = ImapValue::List;
        // Any number of spaces between items is skipped; a line break before ')' is refused, since
        // a list can only cross a line inside a literal.
        for (;;) {
            if (atEnd())
                return more(pos + 1);
            const char c = cur();
            if (c == ' ') {
                ++pos;
                continue;
            }
            if (c == ')') {
                ++pos;
                return Ok;
            }
            if (c == '\r' || c == '\n')
                return bad(QStringLiteral("unclosed list at byte %1").arg(pos));
            ImapValue item;
            const Step s = value(&item, depth);
            if (s != Ok)
                return s;
            v->items.append(item);
        }
    }

    // Reads top-level values up to the line end and consumes it; a ')' at this level has no list
    // to close.
    Step valuesToLineEnd(QVector<ImapValue> *out)
    {
        for (;;) {
            if (atEnd())
                return more(pos + 1);
            const char c = cur();
            if (c == ' ') {
                ++pos;
                continue;
            }
            if (c == '\r' || c == '\n')
                return lineEnd();
            if (c == ')')
                return bad(QStringLiteral("unbalanced ')' at byte %1").arg(pos));
            ImapValue item;
            const Step s = value(&item, 0);
            if (s != Ok)
                return s;
            out->append(item);
        }
    }

    // After a status word: [optional code] and text up to the line end.
    Step respText(ImapResponse *r)
    {
        if (atEnd())
            return more(pos + 1);
        // A status word followed directly by the line end has no code and no text.
        if (atLineEndChar())
            return lineEnd();
        Step s = space();
        if (s != Ok)
            return s;
        // A '[' right after the space opens a response code. For [UIDNEXT 42], code becomes
        // "UIDNEXT" and codeText "42". A code with no ']' before the line end is refused.
        if (!atEnd() && cur() == '[') {
            const qint64 start = ++pos;
            for (;;) {
                if (atEnd())
                    return more(pos + 1);
                if (atLineEndChar())
                    return bad(QStringLiteral("unclosed response code at byte %1").arg(pos));
                if (cur() == ']')
                    break;
                ++pos;
            }
            const QByteArray code(d + start, int(pos - start));
            ++pos;
            const int sp = code.indexOf(' ');
            r->code = (sp < 0 ? code : code.left(sp)).toUpper();
            r->codeText = sp < 0 ? QByteArray() : code.mid(sp + 1);
            // One space after ']' is dropped so that the text starts at the readable part.
            if (!atEnd() && cur() == ' ')
                ++pos;
        }
        return textToLineEnd(&r->text);
    }

    Step response(ImapResponse *r)
    {
        if (atEnd())
            return more(1);
        const char first = cur();
        // The space after '+' is optional, so a bare "+" followed by a line end gives empty text.
        if (first == '+') {
            r->kind = ImapResponse::Continuation;
            ++pos;
            if (!atEnd() && cur() == ' ')
                ++pos;
            return textToLineEnd(&r->text);
        }
        if (first == '*') {
            r->kind = ImapResponse::Untagged;
            ++pos;
            Step s = space();
            if (s != Ok)
                return s;
            QByteArray w;
            s = word(&w);
            if (s != Ok)
                return s;
            // A leading number marks message data such as "* 3 FETCH (...)": the number goes to
            // number and the next word, uppercased, to name.
            if (isDigits(w)) {
                r->number = w.toLongLong();
                s = space();
                if (s != Ok)
                    return s;
                s = word(&w);
                if (s != Ok)
                    return s;
                r->name = w.toUpper();
                return valuesToLineEnd(&r->values);
            }
            const QByteArray upper = w.toUpper();
            // Untagged status responses carry text, not values; any other name, e.g. CAPABILITY,
            // is read as a list of values.
            if (upper == "OK" || upper == "NO" || upper == "BAD" || upper == "BYE" || upper == "PREAUTH") {
                r->status = upper;
                return respText(r);
            }
            r->name = upper;
            return valuesToLineEnd(&r->values);
        }
        // Any byte other than '+' or '*' starts a tag. The tag is any word, and the next word
        // becomes status without a check, so an unknown status is left to the caller.
        r->kind = ImapResponse::Tagged;
        Step s = word(&r->tag);
        if (s != Ok)
            return s;
        s = space();
        if (s != Ok)
            return s;
        QByteArray w;
        s = word(&w);
        if (s != Ok)
            return s;
        r->status = w.toUpper();
        return respText(r);
    }
};

}

ImapResponseParser::Result ImapResponseParser::parse(const char *data, qint64 size, ImapResponse *out, qint64 *consumed,
                                                     qint64 *needed, QString *error)
{
    // Every literal is copied: no in-place list and a threshold of -1.
    return parse(data, size, out, consumed, needed, error, -1, nullptr);
}

ImapResponseParser::Result ImapResponseParser::parse(const char *data, qint64 size, ImapResponse *out, qint64 *consumed,
                                                     qint64 *needed, QString *error, qint64 inPlaceFrom,
                                                     QVector<QPair<qint64, qint64>> *inPlace)
{
    Scanner scanner(data, size);
    // inPlace is cleared at the start of each call, so after Complete it holds only this
    // response's in-place literals.
    if (inPlace) {
        inPlace->clear();
        scanner.inPlaceFrom = inPlaceFrom;
        scanner.inPlace = inPlace;
    }
    // The response is built in a local and copied to *out only on Complete, so *out and *consumed
    // stay untouched otherwise.
    ImapResponse response;
    const Step step = scanner.response(&response);
    if (step == Ok) {
        *out = response;
        *consumed = scanner.pos;
        return Complete;
    }
    if (step == More) {
        // Past the cap, a response without its line end is not one.
        if (scanner.pos - scanner.literalBytes > maxLineBytes) {
            if (error)
                *error = QStringLiteral("response line longer than %1 bytes").arg(maxLineBytes);
            // Example: 2 MiB of text with no line feed leaves pos - literalBytes above
            // maxLineBytes (1 MiB), so the response is Malformed; a 2 MiB literal alone does not
            // count.
            return Malformed;
        }
        if (needed)
            *needed = scanner.needed;
        return Incomplete;
    }
    if (error)
        *error = scanner.error;
    return Malformed;
}

ImapResponseParser::Result ImapResponseParser::parse(const QByteArray &data, ImapResponse *out, qint64 *consumed,
                                                     qint64 *needed, QString *error)
{
    // Passes the QByteArray's bytes and size to the pointer overload.
    return parse(data.constData(), data.size(), out, consumed, needed, error);
}
