/*
 * Turns raw header field bytes into text. Line breaks are removed, then encoded words
 * "=?charset?B|Q?text?=" are decoded to bytes and converted through their charset. Other text is
 * read as UTF-8, falling back to Windows-1252 when it is not valid UTF-8. fieldValue and keyValue
 * each drop one leading blank and the breaks before handing the bytes to decodeWords, which joins
 * adjacent words of one charset before converting them; trimBlanks cuts ASCII blanks and line
 * breaks from both ends.
 */
#include "headertext.h"

#include <QTextCodec>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

struct EncodedWord
{
    int end = -1; // one past "?="
    QByteArray charset;
    QByteArray bytes; // decoded octets, still in the charset
};

// Charsets whose words each begin and end in a state of their own: joining
// two of them would put an escape right after an escape, which the
// converter takes as an error.
bool convertsWordByWord(const QByteArray &charset)
{
    // A language tag after '*' (as in "utf-8*en") is cut off before the name is compared.
    QByteArray name = charset.trimmed().toLower();
    const int language = name.indexOf('*');
    if (language >= 0)
        name.truncate(language);
    return name.startsWith("iso-2022") || name.startsWith("iso2022") || name.startsWith("csiso2022") ||
           name == "utf-7" || name == "unicode-1-1-utf-7" || name.startsWith("hz-gb");
}

QByteArray decodeQ(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        // In Q encoding '_' stands for a space, whatever the charset.
        if (c == '_') {
            out.append(' ');
        } else if (c == '=' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text.at(i + 1))) &&
                   isxdigit(static_cast<unsigned char>(text.at(i + 2)))) {
            // For example, "=E9" appends the byte 0xE9 and skips both digits. A '=' without two
            // hex digits after it is copied as it is.
            out.append(static_cast<char>(QByteArray::fromHex(text.mid(i + 1, 2)).at(0)));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

// An encoded word "=?charset?B|Q?text?=" starting at pos, or end -1.
EncodedWord encodedWordAt(const QByteArray &s, int pos)
{
    EncodedWord word;
    if (pos + 1 >= s.size() || s.at(pos) != '=' || s.at(pos + 1) != '?')
        return word;
    int i = pos + 2;
    const int charsetStart = i;
    // The charset ends at '?'; a blank or line break inside it, or an empty charset, means there
    // is no word here.
    while (i < s.size() && s.at(i) != '?' && !isBlank(s.at(i)) && s.at(i) != '\r' && s.at(i) != '\n')
        ++i;
    if (i >= s.size() || s.at(i) != '?' || i == charsetStart)
        return word;
    const QByteArray charset = s.mid(charsetStart, i - charsetStart);
    ++i;
    if (i + 1 >= s.size() || s.at(i + 1) != '?')
        return word;
    const char encoding = s.at(i);
    if (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q')
        return word;
    i += 2;
    const int textStart = i;
    // The encoded text cannot hold '?' or blanks, and it must be closed by "?=".
    while (i < s.size() && s.at(i) != '?' && !isBlank(s.at(i)) && s.at(i) != '\r' && s.at(i) != '\n')
        ++i;
    if (i + 1 >= s.size() || s.at(i) != '?' || s.at(i + 1) != '=')
        return word;
    const QByteArray text = s.mid(textStart, i - textStart);
    if (encoding == 'B' || encoding == 'b') {
        // Any Base64 error means the sequence is not a word, so its bytes stay plain text.
        const auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            return word;
        word.bytes = result.decoded;
    } else {
        word.bytes = decodeQ(text);
    }
    word.charset = charset;
    // For example, "=?utf-8?Q?a?=" at pos 0 stops i at 11, the '?' before '=', and gives end 13.
    word.end = i + 2;
    return word;
}

}

QString HeaderText::decode8bit(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    // MIB 106 is UTF-8. The state counts invalid sequences and an unfinished trailing one; either
    // sends the bytes to the fallback. A lone 0xE9, for example, is read as Windows-1252 'é'.
    QTextCodec *utf8 = QTextCodec::codecForMib(106);
    const QString text = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return text;
    static QTextCodec *const windows1252 = QTextCodec::codecForName("windows-1252");
    if (windows1252)
        return windows1252->toUnicode(bytes);
    return QString::fromLatin1(bytes);
}

QString HeaderText::decodeCharset(const QByteArray &bytes, const QByteArray &charset)
{
    QByteArray name = charset.trimmed();
    const int language = name.indexOf('*');
    if (language >= 0)
        name.truncate(language);
    // An empty or unknown charset is handled like unlabelled bytes.
    QTextCodec *codec = name.isEmpty() ? nullptr : QTextCodec::codecForName(name);
    const QByteArray lower = name.toLower();
    // Plain ASCII and Latin-1 labels often carry Windows-1252 or UTF-8 bytes.
    if (!codec || lower == "us-ascii" || lower == "ascii")
        return decode8bit(bytes);
    // Windows-1252 matches Latin-1 except in 0x80–0x9F, where it has printable characters.
    if (lower == "iso-8859-1" || lower == "latin1" || lower == "iso8859-1")
        codec = QTextCodec::codecForName("windows-1252");
    return codec->toUnicode(bytes);
}

QString HeaderText::decodeWords(const QByteArray &text)
{
    // Most fields hold no encoded word: their text as a whole, not a byte
    // at a time, gives the same.
    if (!text.contains("=?"))
        return text.isEmpty() ? QString() : decode8bit(text);
    QString out;
    QByteArray plain;
    QByteArray pendingBytes;
    QByteArray pendingCharset;
    // A null pendingCharset means no word is pending. The reset to a null QByteArray, rather than
    // clear(), keeps it null for the next word's test.
    auto flushWords = [&] {
        if (!pendingCharset.isNull() || !pendingBytes.isEmpty())
            out += decodeCharset(pendingBytes, pendingCharset);
        pendingBytes.clear();
        pendingCharset = QByteArray();
    };
    auto flushPlain = [&] {
        if (!plain.isEmpty())
            out += decode8bit(plain);
        plain.clear();
    };

    bool inRun = false; // the last thing seen was an encoded word
    int i = 0;
    while (i < text.size()) {
        const EncodedWord word = encodedWordAt(text, i);
        if (word.end >= 0) {
            if (inRun) {
                // Blanks between two encoded words vanish.
                plain.clear();
                // A different charset (case ignored) or a stateful one ends the pending run before
                // this word's bytes join it.
                if (word.charset.toLower() != pendingCharset.toLower() || convertsWordByWord(word.charset))
                    flushWords();
            } else {
                flushPlain();
            }
            // Adjacent words in one charset are joined before conversion, so
            // a character split across two words survives (stateful
            // charsets aside: each of their words is whole).
            if (pendingCharset.isNull())
                pendingCharset = word.charset;
            // For example, "=?utf-8?Q?=C3?= =?UTF-8?Q?=A9?=" gives 0xC3 0xA9, converted together
            // as "é"; converted apart, each byte would be invalid.
            pendingBytes += word.bytes;
            inRun = true;
            i = word.end;
            continue;
        }
        const char c = text.at(i);
        // Blanks after a word wait in plain, because they vanish if another word follows.
        if (inRun && isBlank(c)) {
            plain.append(c);
            ++i;
            continue;
        }
        // The pending words are written before the held blanks, so "=?utf-8?Q?a?= b" gives "a b".
        if (inRun) {
            const QByteArray blanks = plain;
            plain.clear();
            flushWords();
            plain = blanks;
            inRun = false;
        }
        plain.append(c);
        ++i;
    }
    // Blanks after the last word at the end of the input are kept the same way.
    if (inRun) {
        const QByteArray blanks = plain;
        plain.clear();
        flushWords();
        plain = blanks;
    }
    flushPlain();
    return out;
}

QByteArray HeaderText::unfold(const QByteArray &raw)
{
    QByteArray out;
    out.reserve(raw.size());
    for (int i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        // Both CRLF and a bare LF are dropped, but the blank that starts the continuation stays,
        // so "a\r\n b" becomes "a b".
        if (c == '\r' && i + 1 < raw.size() && raw.at(i + 1) == '\n')
            continue;
        if (c == '\n')
            continue;
        out.append(c);
    }
    return out;
}

QString HeaderText::fieldValue(const QByteArray &raw)
{
    QByteArray value = raw;
    // Only the single blank after the field's colon is removed.
    if (!value.isEmpty() && isBlank(value.at(0)))
        value.remove(0, 1);
    return decodeWords(unfold(value));
}

QString HeaderText::keyValue(const QByteArray &raw)
{
    QByteArray value = raw;
    if (!value.isEmpty() && isBlank(value.at(0)))
        value.remove(0, 1);
    QByteArray out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (c == '\r' && i + 1 < value.size() && value.at(i + 1) == '\n')
            continue;
        if (c != '\n') {
            out.append(c);
            continue;
        }
        // The continuation's blanks are skipped only when an encoded word follows them. After
        // plain text they are lost too: "k\n =?utf-8?Q?v?=" gives "kv". With no word after them,
        // they stay.
        int next = i + 1;
        while (next < value.size() && isBlank(value.at(next)))
            ++next;
        if (next > i + 1 && encodedWordAt(value, next).end >= 0)
            i = next - 1;
    }
    return decodeWords(out);
}

QString HeaderText::trimBlanks(const QString &text)
{
    auto blank = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
    };
    int begin = 0;
    int end = text.size();
    // For example, " \tab c\r\n" gives "ab c"; text made only of blanks gives an empty string.
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}
