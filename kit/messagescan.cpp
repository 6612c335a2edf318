#include "messagescan.h"

#include <cstring>
#include <utility>

namespace {

using Field = MessageScan::Field;

// Deeper nesting or more multiparts than mail ever uses go to the full
// parse; each boundary is searched for through the whole text once.
const int maxDepth = 8;
const int maxMultiparts = 32;
const int maxNameLength = 128;
const int maxBoundaryLength = 200;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isLwsp(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A letter of a field name that every reader takes alike: printable ASCII,
// no blank, no colon.
bool isNameLetter(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && c != ':';
}

// A letter of a MIME token (type, subtype, parameter name or value) as the
// parser reads one: no control, blank or special; a byte above 127 is one.
bool isTokenLetter(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u >= 128)
        return true;
    if (u <= 32 || u == 127)
        return false;
    return std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

bool sameName(const char *data, const Field &field, const char *name)
{
    const int n = int(std::strlen(name));
    return field.nameLength == n && qstrnicmp(data + field.name, name, uint(n)) == 0;
}

// The header block that starts at from, up to the empty line that ends it;
// *body is where the body starts. False when the block cannot be read
// plainly: a line that is no field "Name: value" nor the continuation (a
// blank first) of one, a NUL, a carriage return inside a line, no empty
// line. In a part a line that starts with "--" may be a boundary, which
// the parser looks for there.
bool readHeaderBlock(const QByteArray &bytes, int from, bool inPart, std::vector<Field> *fields, int *body)
{
    const char *data = bytes.constData();
    const int end = bytes.size();
    fields->clear();
    for (int at = from; at < end;) {
        const void *feed = std::memchr(data + at, '\n', size_t(end - at));
        if (!feed)
            return false;
        const int lineEnd = int(static_cast<const char *>(feed) - data);
        int textEnd = lineEnd;
        if (textEnd > at && data[textEnd - 1] == '\r')
            --textEnd;
        if (textEnd == at) {
            *body = lineEnd + 1;
            return true;
        }
        const size_t length = size_t(textEnd - at);
        if (std::memchr(data + at, '\0', length) || std::memchr(data + at, '\r', length))
            return false;
        if (isBlank(data[at])) {
            if (fields->empty())
                return false;
            Field &last = fields->back();
            last.valueLength = lineEnd + 1 - last.value;
        } else {
            if (inPart && textEnd - at >= 2 && data[at] == '-' && data[at + 1] == '-')
                return false;
            int colon = at;
            while (colon < textEnd && colon - at <= maxNameLength && isNameLetter(data[colon]))
                ++colon;
            if (colon == at || colon == textEnd || data[colon] != ':' || colon - at > maxNameLength)
                return false;
            fields->push_back({at, colon - at, colon + 1, lineEnd + 1 - (colon + 1)});
        }
        at = lineEnd + 1;
    }
    return false;
}

// Where the message starts after the "From " line that opens a message
// of an mbox file (">From " too), which the parser passes over; 0 without
// one. "From :" is a field.
int mboxLineEnd(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    const int skip = bytes.startsWith('>') ? 1 : 0;
    if (bytes.size() - skip < 5 || std::memcmp(data + skip, "From ", 5) != 0)
        return 0;
    int i = skip + 5;
    while (i < bytes.size() && isBlank(data[i]))
        ++i;
    if (i < bytes.size() && data[i] == ':')
        return 0;
    const void *feed = std::memchr(data, '\n', size_t(bytes.size()));
    if (!feed)
        return 0;
    const int end = int(static_cast<const char *>(feed) - data);
    if (std::memchr(data, '\0', size_t(end)) ||
        std::memchr(data, '\r', size_t(end > 0 && data[end - 1] == '\r' ? end - 1 : end)))
        return 0;
    return end + 1;
}

// A field's value as the parser unfolds it before reading it: blanks and
// line breaks gone from both ends, every other carriage return and line
// feed removed.
QByteArray unfolded(const char *data, const Field &field)
{
    int begin = field.value;
    int end = field.value + field.valueLength;
    while (begin < end && isLwsp(data[begin]))
        ++begin;
    while (end > begin && isLwsp(data[end - 1]))
        --end;
    QByteArray out;
    out.reserve(end - begin);
    for (int i = begin; i < end; ++i) {
        if (data[i] != '\r' && data[i] != '\n')
            out += data[i];
    }
    return out;
}

int skipBlanks(const QByteArray &text, int i)
{
    while (i < text.size() && isBlank(text.at(i)))
        ++i;
    return i;
}

int skipToken(const QByteArray &text, int i)
{
    while (i < text.size() && isTokenLetter(text.at(i)))
        ++i;
    return i;
}

bool onlyPrintable(const QByteArray &text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 32 && c != '\t') || u > 126)
            return false;
    }
    return true;
}

// A boundary of letters that no reader takes for anything else: no blank,
// no colon (a boundary line would read as a field), no encoded word.
bool isSafeBoundary(const QByteArray &boundary)
{
    if (boundary.isEmpty() || boundary.size() > maxBoundaryLength || boundary.contains("=?"))
        return false;
    for (const char c : boundary) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter && !std::strchr("'()+_,-./=?", c))
            return false;
    }
    return true;
}

using Params = std::vector<std::pair<QByteArray, QByteArray>>;

// Parameters as the parser reads them (text from i on): each
// "; name=value", a token or a quoted string without escapes for a value;
// false for anything else (a comment, RFC 2231 parts, an encoded word, text
// the parser would skip or read another way).
bool readParams(const QByteArray &text, int i, Params *params)
{
    for (;;) {
        i = skipBlanks(text, i);
        if (i == text.size())
            return true;
        if (text.at(i) != ';')
            return false;
        i = skipBlanks(text, i + 1);
        if (i == text.size())
            return true;
        const int nameAt = i;
        while (i < text.size() && isTokenLetter(text.at(i)) && text.at(i) != '*')
            ++i;
        const QByteArray name = text.mid(nameAt, i - nameAt);
        i = skipBlanks(text, i);
        if (name.isEmpty() || i == text.size() || text.at(i) != '=')
            return false;
        i = skipBlanks(text, i + 1);
        QByteArray value;
        if (i < text.size() && text.at(i) == '"') {
            const int valueAt = ++i;
            while (i < text.size() && text.at(i) != '"' && text.at(i) != '\\')
                ++i;
            if (i == text.size() || text.at(i) != '"')
                return false;
            value = text.mid(valueAt, i - valueAt);
            ++i;
        } else {
            const int valueAt = i;
            i = skipToken(text, i);
            value = text.mid(valueAt, i - valueAt);
            if (value.isEmpty())
                return false;
        }
        if (value.contains("=?"))
            return false;
        params->emplace_back(name, value);
    }
}

int countParams(const Params &params, const char *name)
{
    int count = 0;
    for (const auto &param : params)
        count += qstricmp(param.first.constData(), name) == 0 ? 1 : 0;
    return count;
}

QByteArray trimmedBlanks(const QByteArray &text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

struct PartType
{
    enum Kind { Shown, Multipart, Other };
    Kind kind = Other;
    QByteArray boundary; // of a multipart
};

// What a part is by its fields: shown as the body (text, or another type
// without a file name, not a message, and no disposition but "inline"), a
// multipart that only holds parts (not a digest, whose parts are messages,
// nor related, whose parts may be inline items), or anything else.
PartType typeOf(const char *data, const std::vector<Field> &fields)
{
    const Field *type = nullptr;
    const Field *disposition = nullptr;
    for (const Field &field : fields) {
        if (sameName(data, field, "Content-Type")) {
            if (type)
                return {};
            type = &field;
        } else if (sameName(data, field, "Content-Disposition")) {
            if (disposition)
                return {};
            disposition = &field;
        }
    }
    PartType result;
    // A part that is not text is shown only while it has no file name.
    bool text = true;
    if (type) {
        const QByteArray value = unfolded(data, *type);
        int i = skipBlanks(value, 0);
        const int typeAt = i;
        i = skipToken(value, i);
        const QByteArray major = value.mid(typeAt, i - typeAt);
        i = skipBlanks(value, i);
        if (i == value.size() || value.at(i) != '/')
            return {};
        i = skipBlanks(value, i + 1);
        const int subtypeAt = i;
        i = skipToken(value, i);
        const QByteArray minor = value.mid(subtypeAt, i - subtypeAt);
        if (minor.isEmpty())
            return {};
        text = qstricmp(major.constData(), "text") == 0;
        if (!text) {
            Params params;
            if (!onlyPrintable(value) || !readParams(value, i, &params))
                return {};
            if (qstricmp(major.constData(), "multipart") == 0) {
                if (qstricmp(minor.constData(), "digest") == 0 || qstricmp(minor.constData(), "related") == 0 ||
                    countParams(params, "boundary") != 1)
                    return {};
                for (const auto &param : params) {
                    if (qstricmp(param.first.constData(), "boundary") == 0)
                        result.boundary = param.second;
                }
                if (!isSafeBoundary(result.boundary))
                    return {};
                // A multipart's own disposition means nothing to its parts.
                result.kind = PartType::Multipart;
                return result;
            }
            if (qstricmp(major.constData(), "message") == 0 || countParams(params, "name") != 0)
                return {};
        }
    }
    if (disposition) {
        const QByteArray value = unfolded(data, *disposition);
        const int semicolon = value.indexOf(';');
        if (qstricmp(trimmedBlanks(semicolon < 0 ? value : value.left(semicolon)).constData(), "inline") != 0)
            return {};
        Params params;
        if (!text && (!onlyPrintable(value) ||
                      (semicolon >= 0 && (!readParams(value, semicolon, &params) || countParams(params, "filename")))))
            return {};
    }
    result.kind = PartType::Shown;
    return result;
}

// Whether one of two boundary lines ("--" and the boundary) starts the
// other: a line could then be read as either.
bool overlap(const QByteArray &a, const QByteArray &b)
{
    return a.startsWith(b) || b.startsWith(a);
}

bool onlyLineBlanks(const char *data, int from, int to)
{
    for (int i = from; i < to; ++i) {
        if (data[i] != ' ' && data[i] != '\t' && data[i] != '\r')
            return false;
    }
    return true;
}

// A line of the text as a multipart reads it: its own boundary or its
// close, an outer one's, or plain text.
struct Mark
{
    int level = -1;     // index of the open multipart, -1 for none found
    bool close = false; // "--" after the boundary
    bool unsure = false;
    bool newline = false; // the line ends in a line feed, not the text
};

// The next boundary line of the open multiparts at or after at (a line
// start); at moves past it. Only lines that start with "--" are looked at:
// the lines between are passed over by a search for "-", which base64 text
// never holds. A line that starts with a boundary but is none is unsure:
// where such a long line crosses the parser's read buffer, the parser may
// take its start for the whole.
Mark nextMark(const QByteArray &bytes, int &at, const std::vector<QByteArray> &open)
{
    const char *data = bytes.constData();
    const int end = bytes.size();
    Mark mark;
    while (at < end) {
        int dashes = -1;
        if (end - at >= 2 && data[at] == '-' && data[at + 1] == '-') {
            dashes = at;
        } else {
            for (const char *p = data + at; p < data + end - 1;) {
                p = static_cast<const char *>(std::memchr(p, '-', size_t(data + end - 1 - p)));
                if (!p)
                    break;
                if (p[-1] == '\n' && p[1] == '-') {
                    dashes = int(p - data);
                    break;
                }
                ++p;
            }
        }
        if (dashes < 0) {
            at = end;
            return mark;
        }
        const void *feed = std::memchr(data + dashes, '\n', size_t(end - dashes));
        const int lineEnd = feed ? int(static_cast<const char *>(feed) - data) : end;
        at = feed ? lineEnd + 1 : end;
        for (int level = int(open.size()) - 1; level >= 0; --level) {
            const QByteArray &line = open[size_t(level)];
            if (lineEnd - dashes < line.size() || std::memcmp(data + dashes, line.constData(), size_t(line.size())))
                continue;
            const int rest = dashes + line.size();
            mark.newline = feed != nullptr;
            if (lineEnd - rest >= 2 && data[rest] == '-' && data[rest + 1] == '-' &&
                onlyLineBlanks(data, rest + 2, lineEnd)) {
                mark.level = level;
                mark.close = true;
            } else if (onlyLineBlanks(data, rest, lineEnd)) {
                mark.level = level;
            } else {
                mark.unsure = true;
            }
            return mark;
        }
    }
    return mark;
}

}

MessageScan::MessageScan(const QByteArray &bytes)
    : bytes(bytes)
{
    isPlain = read();
    if (!isPlain)
        messageFields.clear();
}

bool MessageScan::read()
{
    std::vector<Field> fields;
    fields.reserve(32);
    int body = 0;
    if (!readHeaderBlock(bytes, mboxLineEnd(bytes), false, &fields, &body))
        return false;
    const char *data = bytes.constData();
    const PartType type = typeOf(data, fields);
    messageFields.reserve(fields.size());
    for (const Field &field : fields) {
        if (field.nameLength < 8 || qstrnicmp(data + field.name, "Content-", 8) != 0)
            messageFields.push_back(field);
    }
    if (type.kind == PartType::Shown)
        return true;
    if (type.kind != PartType::Multipart)
        return false;
    std::vector<QByteArray> open{"--" + type.boundary};
    boundaries = open;
    int at = body;
    return readParts(at, open, 0) && boundariesOnlyStartLines(body);
}

// The parts of the multipart whose boundary was opened last, from its
// preamble at at; at moves past its close line. Every part must be text
// shown as the body or a multipart of such, each ended by a boundary of its
// own multipart.
bool MessageScan::readParts(int &at, std::vector<QByteArray> &open, int depth)
{
    const int level = int(open.size()) - 1;
    Mark mark = nextMark(bytes, at, open);
    if (mark.unsure || mark.level != level || mark.close)
        return false;
    std::vector<Field> fields;
    for (;;) {
        if (!mark.newline)
            return false;
        int body = 0;
        if (!readHeaderBlock(bytes, at, true, &fields, &body))
            return false;
        at = body;
        const PartType type = typeOf(bytes.constData(), fields);
        if (type.kind == PartType::Multipart) {
            const QByteArray line = "--" + type.boundary;
            if (depth + 1 >= maxDepth || int(boundaries.size()) >= maxMultiparts)
                return false;
            for (const QByteArray &outer : open) {
                if (overlap(line, outer))
                    return false;
            }
            open.push_back(line);
            boundaries.push_back(line);
            if (!readParts(at, open, depth + 1))
                return false;
            open.pop_back();
        } else if (type.kind != PartType::Shown) {
            return false;
        }
        mark = nextMark(bytes, at, open);
        if (mark.unsure || mark.level != level)
            return false;
        if (mark.close)
            return true;
    }
}

// A boundary met inside a line: where such a line crosses the parser's
// read buffer, the parser may take what follows for a line of its own.
bool MessageScan::boundariesOnlyStartLines(int from) const
{
    const char *data = bytes.constData();
    const char *end = data + bytes.size();
    for (const QByteArray &line : boundaries) {
        for (const char *p = data + from; p < end;) {
            const void *found = memmem(p, size_t(end - p), line.constData(), size_t(line.size()));
            if (!found)
                break;
            p = static_cast<const char *>(found);
            if (p[-1] != '\n')
                return false;
            p += line.size();
        }
    }
    return true;
}

QByteArray MessageScan::field(const char *name) const
{
    for (const Field &field : messageFields) {
        if (sameName(bytes.constData(), field, name))
            return QByteArray::fromRawData(bytes.constData() + field.value, field.valueLength);
    }
    return QByteArray();
}

QList<QByteArray> MessageScan::fields(const char *name) const
{
    QList<QByteArray> result;
    for (const Field &field : messageFields) {
        if (sameName(bytes.constData(), field, name))
            result << QByteArray::fromRawData(bytes.constData() + field.value, field.valueLength);
    }
    return result;
}
