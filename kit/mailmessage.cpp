#include <gmime/gmime.h>

#include "mailmessage.h"

#include "gobjectptr.h"
#include "headertext.h"
#include "mailaddress.h"
#include "messagekey.h"
#include "messagescan.h"
#include "mimelibrary.h"
#include "partdecoder.h"

#include <QBuffer>
#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace {

struct ParserOptionsFree
{
    void operator()(GMimeParserOptions *options) const { g_mime_parser_options_free(options); }
};
using ParserOptionsPtr = std::unique_ptr<GMimeParserOptions, ParserOptionsFree>;

struct DateTimeUnref
{
    void operator()(GDateTime *date) const { g_date_time_unref(date); }
};
using DateTimePtr = std::unique_ptr<GDateTime, DateTimeUnref>;

ParserOptionsPtr makeOptions()
{
    ParserOptionsPtr options(g_mime_parser_options_new());
    // Fixed, so the result never depends on the locale of the machine.
    static const char *charsets[] = {"UTF-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(options.get(), charsets);
    return options;
}

struct Range
{
    qint64 begin = -1;
    qint64 end = -1;
};

enum class Role { Container, Body, Attachment, Related };

struct Node
{
    GMimeObject *object; // borrowed from the message tree
    GMimeObject *parent; // the multipart that holds it; null for the root
    Role role;
};

QString mimeTypeOf(GMimeObject *object)
{
    GMimeContentType *type = g_mime_object_get_content_type(object);
    if (!type)
        return QStringLiteral("text/plain");
    char *text = g_mime_content_type_get_mime_type(type);
    const QString result = QString::fromUtf8(text).toLower();
    g_free(text);
    return result;
}

QByteArray rawField(GMimeObject *object, const char *name)
{
    GMimeHeaderList *list = object ? g_mime_object_get_header_list(object) : nullptr;
    GMimeHeader *header = list ? g_mime_header_list_get_header(list, name) : nullptr;
    const char *raw = header ? g_mime_header_get_raw_value(header) : nullptr;
    return raw ? QByteArray(raw) : QByteArray();
}

qint64 firstHeaderOffset(GMimeObject *object)
{
    GMimeHeaderList *list = object ? g_mime_object_get_header_list(object) : nullptr;
    if (!list || g_mime_header_list_get_count(list) < 1)
        return -1;
    return g_mime_header_get_offset(g_mime_header_list_get_header_at(list, 0));
}

QString stripAngles(QString id)
{
    id = HeaderText::trimBlanks(id);
    if (id.startsWith(QLatin1Char('<')))
        id.remove(0, 1);
    if (id.endsWith(QLatin1Char('>')))
        id.chop(1);
    return HeaderText::trimBlanks(id);
}

QString contentIdOf(GMimeObject *object)
{
    return stripAngles(HeaderText::fieldValue(rawField(object, "Content-Id")));
}

QString fileNameOf(GMimeObject *object)
{
    const char *name = nullptr;
    if (GMIME_IS_PART(object)) {
        name = g_mime_part_get_filename(GMIME_PART(object));
    } else {
        name = g_mime_object_get_content_disposition_parameter(object, "filename");
        if (!name)
            name = g_mime_object_get_content_type_parameter(object, "name");
    }
    return name ? QString::fromUtf8(name) : QString();
}

bool isAttachmentDisposition(GMimeObject *object)
{
    const char *disposition = g_mime_object_get_disposition(object);
    return disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
}

void classify(GMimeObject *object, GMimeObject *parent, bool relatedPlace, std::vector<Node> &nodes)
{
    if (GMIME_IS_MULTIPART(object)) {
        nodes.push_back({object, parent, Role::Container});
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        const bool related = mimeTypeOf(object) == QLatin1String("multipart/related");
        int root = 0;
        if (related) {
            const char *start = g_mime_object_get_content_type_parameter(object, "start");
            const QString startId = start ? stripAngles(QString::fromUtf8(start)) : QString();
            for (int i = 0; !startId.isEmpty() && i < count; ++i) {
                if (contentIdOf(g_mime_multipart_get_part(multipart, i)) == startId) {
                    root = i;
                    break;
                }
            }
        }
        for (int i = 0; i < count; ++i)
            classify(g_mime_multipart_get_part(multipart, i), object, related && i != root, nodes);
        return;
    }
    Role role = Role::Body;
    if (relatedPlace && !contentIdOf(object).isEmpty())
        role = Role::Related;
    else if (GMIME_IS_MESSAGE_PART(object) || isAttachmentDisposition(object))
        role = Role::Attachment;
    else if (!mimeTypeOf(object).startsWith(QLatin1String("text/")) && !fileNameOf(object).isEmpty())
        role = Role::Attachment;
    nodes.push_back({object, parent, role});
}

// The parser reads the caller's bytes in place: a GByteArray that borrows
// them, never frees them and is let go after the stream that reads it.
struct BorrowedBytes
{
    GByteArray *array = nullptr;
    BorrowedBytes() = default;
    BorrowedBytes(const BorrowedBytes &) = delete;
    BorrowedBytes &operator=(const BorrowedBytes &) = delete;
    ~BorrowedBytes() { release(); }
    void borrow(const QByteArray &bytes)
    {
        release();
        // The stream only reads; nothing is written through this pointer.
        array = g_byte_array_new_take(reinterpret_cast<guint8 *>(const_cast<char *>(bytes.constData())),
                                      gsize(bytes.size()));
    }
    void release()
    {
        if (array)
            g_byte_array_free(array, FALSE); // FALSE: the bytes stay the caller's
        array = nullptr;
    }
};

// One parse of a byte string, with the parts in document order. The bytes
// must outlive it.
struct Parsed
{
    BorrowedBytes borrowed; // declared first: released after the stream
    GObjectPtr<GMimeStream> stream;
    GObjectPtr<GMimeMessage> message;
    qint64 headersEnd = -1;
    std::vector<Node> nodes;

    void parse(const QByteArray &bytes, GMimeParserOptions *options)
    {
        MimeLibrary::ensureInit();
        borrowed.borrow(bytes);
        stream = adoptGObject(g_mime_stream_mem_new());
        g_mime_stream_mem_set_byte_array(GMIME_STREAM_MEM(stream.get()), borrowed.array);
        GObjectPtr<GMimeParser> parser = adoptGObject(g_mime_parser_new_with_stream(stream.get()));
        // Part contents stay views on the original bytes, which gives their offsets.
        g_mime_parser_set_persist_stream(parser.get(), TRUE);
        message = adoptGObject(g_mime_parser_construct_message(parser.get(), options));
        headersEnd = g_mime_parser_get_headers_end(parser.get());
        if (message) {
            GMimeObject *root = g_mime_message_get_mime_part(message.get());
            if (root)
                classify(root, nullptr, false, nodes);
        }
    }
};

bool contentBounds(GMimeObject *object, Range *range)
{
    if (!GMIME_IS_PART(object))
        return false;
    GMimeDataWrapper *wrapper = g_mime_part_get_content(GMIME_PART(object));
    GMimeStream *stream = wrapper ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
    if (!stream || stream->bound_start < 0 || stream->bound_end < stream->bound_start)
        return false;
    range->begin = stream->bound_start;
    range->end = stream->bound_end;
    return true;
}

QByteArray streamBytes(GMimeStream *stream)
{
    GByteArray *array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    return array ? QByteArray(reinterpret_cast<const char *>(array->data), int(array->len)) : QByteArray();
}

PartDecoder::Encoding encodingOf(GMimeDataWrapper *wrapper)
{
    switch (g_mime_data_wrapper_get_encoding(wrapper)) {
    case GMIME_CONTENT_ENCODING_BASE64:
        return PartDecoder::Base64;
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
        return PartDecoder::QuotedPrintable;
    case GMIME_CONTENT_ENCODING_UUENCODE:
        return PartDecoder::Uuencode;
    default:
        return PartDecoder::Plain;
    }
}

// The encoded text of a leaf part handed to take in slices of at most slice
// bytes: in place, from the bytes the part was parsed from, else read from
// the part's stream. False as soon as take refuses a slice.
template<typename Take>
bool eachSlice(GMimeObject *object, GMimeStream *source, const QByteArray &bytes, qint64 slice, const Take &take)
{
    Range range;
    if (contentBounds(object, &range) && range.end <= bytes.size()) {
        for (qint64 at = range.begin; at < range.end;) {
            const qint64 n = qMin(slice, range.end - at);
            if (!take(bytes.constData() + at, n))
                return false;
            at += n;
        }
        return true;
    }
    g_mime_stream_reset(source);
    std::vector<char> block(size_t(qMin<qint64>(slice, 64 * 1024)));
    bool taken = true;
    for (ssize_t n; taken && (n = g_mime_stream_read(source, block.data(), block.size())) > 0;)
        taken = take(block.data(), qint64(n));
    g_mime_stream_reset(source);
    return taken;
}

// Decodes a leaf part into out, slice by slice, so that no more than about
// a slice and a block of it is ever held; false when out refused a write,
// or, with whole, when the part's text cannot be decoded whole (base64 that
// would lose bytes: what was written is then to be dropped). bytes are
// those the part was parsed from.
bool writeDecoded(GMimeObject *object, const QByteArray &bytes, QIODevice *out, bool whole = false,
                  qint64 slice = MailMessage::defaultSlice)
{
    if (!GMIME_IS_PART(object))
        return true;
    GMimeDataWrapper *wrapper = g_mime_part_get_content(GMIME_PART(object));
    GMimeStream *source = wrapper ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
    if (!source)
        return true;
    slice = qMax<qint64>(slice, 1);
    PartDecoder decoder(encodingOf(wrapper), out, whole);
    return eachSlice(object, source, bytes, slice, [&](const char *data, qint64 n) { return decoder.feed(data, n); }) &&
           decoder.finish();
}

QByteArray decodedContent(GMimeObject *object, const QByteArray &source)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writeDecoded(object, source, &buffer);
    return bytes;
}

// The next line feed at or after from; -1 when there is none. memchr:
// QByteArray::indexOf(char) steps byte by byte, and this runs over every
// line of every attachment.
qint64 nextNewline(const QByteArray &bytes, qint64 from)
{
    if (from >= bytes.size())
        return -1;
    const char *start = bytes.constData() + from;
    const void *found = std::memchr(start, '\n', size_t(bytes.size() - from));
    return found ? from + (static_cast<const char *>(found) - start) : -1;
}

bool isLwsp(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The stretch of each child of a multipart within the raw bytes: from its
// boundary line up to the next boundary line. The lines are found the way
// the parser finds them, and every child's own offsets must fall inside its
// stretch, so a text the parser read differently is never cut.
// The first line start after from and before end whose line begins with
// "--"; -1 when there is none.
qint64 nextLineStartingWithDashes(const QByteArray &bytes, qint64 from, qint64 end)
{
    const char *data = bytes.constData();
    for (const char *p = data + from; p < data + end - 1;) {
        p = static_cast<const char *>(std::memchr(p, '-', size_t(data + end - 1 - p)));
        if (!p)
            return -1;
        if (p[-1] == '\n' && p[1] == '-')
            return p - data;
        ++p;
    }
    return -1;
}

bool childStretches(const QByteArray &bytes, Range within, GMimeMultipart *multipart, std::vector<Range> *out)
{
    const char *boundary = g_mime_multipart_get_boundary(multipart);
    if (!boundary || !*boundary)
        return false;
    const QByteArray delimiter = QByteArray("--") + boundary;
    const QByteArray close = delimiter + "--";
    std::vector<qint64> starts;
    qint64 closeAt = -1;
    qint64 pos = within.begin;
    if (pos > 0 && bytes.at(int(pos - 1)) != '\n') {
        const qint64 next = nextNewline(bytes, pos);
        pos = next < 0 ? within.end : next + 1;
    }
    while (pos < within.end) {
        // Only a line that starts with "--" can be a boundary line: the lines
        // between are passed over by a search for "-", which base64 text
        // (most of an attachment's) never holds.
        if (within.end - pos < 2 || bytes.at(int(pos)) != '-' || bytes.at(int(pos + 1)) != '-') {
            const qint64 dash = nextLineStartingWithDashes(bytes, pos + 1, within.end);
            if (dash < 0)
                break;
            pos = dash;
            continue;
        }
        const qint64 lineEnd = nextNewline(bytes, pos);
        qint64 next = (lineEnd < 0 || lineEnd >= within.end) ? within.end : lineEnd + 1;
        qint64 end = next;
        while (end > pos && isLwsp(bytes.at(int(end - 1))))
            --end;
        const int length = int(end - pos);
        if (length == close.size() && memcmp(bytes.constData() + pos, close.constData(), size_t(length)) == 0) {
            closeAt = pos;
            break;
        }
        if (length == delimiter.size() && memcmp(bytes.constData() + pos, delimiter.constData(), size_t(length)) == 0)
            starts.push_back(pos);
        pos = next;
    }
    const int count = g_mime_multipart_get_count(multipart);
    if (int(starts.size()) != count)
        return false;
    out->clear();
    for (int i = 0; i < count; ++i) {
        Range r;
        r.begin = starts[size_t(i)];
        r.end = i + 1 < count ? starts[size_t(i + 1)] : (closeAt >= 0 ? closeAt : within.end);
        GMimeObject *child = g_mime_multipart_get_part(multipart, i);
        const qint64 header = firstHeaderOffset(child);
        if (header >= 0 && (header <= r.begin || header >= r.end))
            return false;
        Range content;
        if (contentBounds(child, &content) && (content.begin <= r.begin || content.end > r.end))
            return false;
        if (GMIME_IS_MESSAGE_PART(child)) {
            GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(child));
            const qint64 innerHeader = inner ? firstHeaderOffset(GMIME_OBJECT(inner)) : -1;
            if (innerHeader >= 0 && (innerHeader <= r.begin || innerHeader >= r.end))
                return false;
        }
        out->push_back(r);
    }
    return true;
}

// What a part is to its message: its role, names, type and text.
QByteArray signature(const Node &node, const QByteArray &bytes)
{
    QByteArray result = QByteArray::number(int(node.role)) + '\0' + fileNameOf(node.object).toUtf8() + '\0' +
                        contentIdOf(node.object).toUtf8() + '\0' + mimeTypeOf(node.object).toUtf8();
    result.append('\0');
    Range content;
    if (contentBounds(node.object, &content)) {
        QByteArray data = bytes.mid(int(content.begin), int(content.end - content.begin));
        // A part that ends the text keeps its last line break; one followed
        // by a boundary gives it to the boundary.
        if (data.endsWith('\n'))
            data.chop(data.endsWith("\r\n") ? 2 : 1);
        result.append(data);
    } else if (GMIME_IS_MESSAGE_PART(node.object))
        result.append("message");
    return result;
}

}

struct MailMessage::Impl
{
    QByteArray bytes;
    // Set when the scan read the message: its values come from the bytes,
    // and a tree is parsed only when a part or the body is asked for.
    std::optional<MessageScan> scan;
    ParserOptionsPtr options;
    Parsed parsedTree;
    bool treeDone = false;
    bool stretchesDone = false;
    std::map<GMimeObject *, Range> stretches;

    Parsed &tree()
    {
        if (!treeDone) {
            treeDone = true;
            if (!options)
                options = makeOptions();
            parsedTree.parse(bytes, options.get());
        }
        return parsedTree;
    }

    GMimeObject *messageObject() { return GMIME_OBJECT(tree().message.get()); }

    // A field of the message as it stands in the text, after the colon.
    QByteArray raw(const char *name)
    {
        if (scan)
            return scan->field(name);
        return rawField(messageObject(), name);
    }

    void computeStretches()
    {
        if (stretchesDone)
            return;
        stretchesDone = true;
        const Parsed &parsed = tree();
        for (const Node &node : parsed.nodes) {
            if (node.role != Role::Container)
                continue;
            Range within;
            if (!node.parent) {
                if (parsed.headersEnd < 0)
                    continue;
                within.begin = parsed.headersEnd;
                within.end = bytes.size();
            } else {
                auto it = stretches.find(node.object);
                if (it == stretches.end())
                    continue;
                within = it->second;
                const qint64 header = firstHeaderOffset(node.object);
                if (header > within.begin)
                    within.begin = header;
            }
            std::vector<Range> children;
            GMimeMultipart *multipart = GMIME_MULTIPART(node.object);
            if (!childStretches(bytes, within, multipart, &children))
                continue;
            for (int i = 0; i < int(children.size()); ++i)
                stretches[g_mime_multipart_get_part(multipart, i)] = children[size_t(i)];
        }
    }

    QList<MailPart> parts(Role role)
    {
        QList<MailPart> result;
        if (scan)
            return result;
        const Parsed &parsed = tree();
        for (int i = 0; i < int(parsed.nodes.size()); ++i) {
            const Node &node = parsed.nodes[size_t(i)];
            if (node.role != role)
                continue;
            MailPart part;
            part.kind = role == Role::Related ? MailPart::Related : MailPart::Attachment;
            part.id = i;
            part.fileName = fileNameOf(node.object);
            part.contentId = contentIdOf(node.object);
            part.mimeType = mimeTypeOf(node.object);
            result.append(part);
        }
        return result;
    }

    // Where an attached message stands in the raw text; false when it
    // cannot be placed there.
    bool attachedRange(const Node &node, Range *range)
    {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(node.object));
        const qint64 begin = inner ? firstHeaderOffset(GMIME_OBJECT(inner)) : -1;
        if (begin < 0)
            return false;
        if (!node.parent) {
            range->begin = begin;
            range->end = bytes.size();
            return true;
        }
        computeStretches();
        auto it = stretches.find(node.object);
        if (it == stretches.end() || begin >= it->second.end)
            return false;
        qint64 end = it->second.end;
        // The line break before the next boundary line belongs to it.
        if (end < bytes.size()) {
            if (end > begin && bytes.at(int(end - 1)) == '\n')
                --end;
            if (end > begin && bytes.at(int(end - 1)) == '\r')
                --end;
        }
        range->begin = begin;
        range->end = end;
        return true;
    }

    // An attached message as it stands in the raw text, or, where it cannot
    // be placed there, as GMime writes it.
    QByteArray attachedMessage(const Node &node)
    {
        Range range;
        if (attachedRange(node, &range))
            return bytes.mid(int(range.begin), int(range.end - range.begin));
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(node.object));
        if (!inner)
            return QByteArray();
        GObjectPtr<GMimeStream> out = adoptGObject(g_mime_stream_mem_new());
        g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.get());
        return streamBytes(out.get());
    }
};

MailMessage::MailMessage(const QByteArray &bytes, Reading reading)
    : d(new Impl)
{
    d->bytes = bytes;
    if (reading == Reading::Scan) {
        d->scan.emplace(d->bytes);
        if (!d->scan->plain())
            d->scan.reset();
    }
    if (!d->scan)
        d->tree();
}

MailMessage::~MailMessage() = default;

bool MailMessage::isMime() const
{
    return d->scan || d->tree().message != nullptr;
}

bool MailMessage::scanned() const
{
    return d->scan.has_value();
}

const QByteArray &MailMessage::mimeText() const
{
    return d->bytes;
}

QString MailMessage::fieldValue(const char *name) const
{
    if (!isMime())
        return QString();
    return HeaderText::fieldValue(d->raw(name));
}

QString MailMessage::subject() const
{
    return fieldValue("Subject");
}

QString MailMessage::from() const
{
    if (!isMime())
        return QString();
    const QList<MailAddress> list = MailAddress::parseList(d->raw("From"));
    return list.isEmpty() ? QString() : list.first().display();
}

QStringList MailMessage::to() const
{
    QStringList result;
    if (!isMime())
        return result;
    if (d->scan) {
        for (const QByteArray &raw : d->scan->fields("To")) {
            for (const MailAddress &mailbox : MailAddress::parseList(raw))
                result << mailbox.display();
        }
        return result;
    }
    GMimeHeaderList *list = g_mime_object_get_header_list(d->messageObject());
    const int count = g_mime_header_list_get_count(list);
    for (int i = 0; i < count; ++i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(list, i);
        if (g_ascii_strcasecmp(g_mime_header_get_name(header), "To") != 0)
            continue;
        const char *raw = g_mime_header_get_raw_value(header);
        for (const MailAddress &mailbox : MailAddress::parseList(QByteArray(raw ? raw : "")))
            result << mailbox.display();
    }
    return result;
}

QDateTime MailMessage::date() const
{
    auto parse = [](const QString &text) -> QDateTime {
        const QByteArray utf8 = HeaderText::trimBlanks(text).toUtf8();
        if (utf8.isEmpty())
            return QDateTime();
        MimeLibrary::ensureInit();
        DateTimePtr parsed(g_mime_utils_header_decode_date(utf8.constData()));
        if (!parsed)
            return QDateTime();
        return QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(parsed.get()), Qt::UTC);
    };
    if (isMime()) {
        QDateTime result = parse(fieldValue("Date"));
        if (result.isValid())
            return result;
        // The newest Received field stands first; its date follows the last ";".
        const QString received = fieldValue("Received");
        const int semicolon = received.lastIndexOf(QLatin1Char(';'));
        if (semicolon >= 0) {
            result = parse(received.mid(semicolon + 1));
            if (result.isValid())
                return result;
        }
    }
    return QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
}

QDateTime MailMessage::localDate() const
{
    return date().toLocalTime();
}

QString MailMessage::key() const
{
    auto value = [this](const char *name) { return HeaderText::keyValue(d->raw(name)); };
    return MessageKey::fromValues({HeaderText::trimBlanks(value("Message-ID")), value("Subject"),
                                   HeaderText::trimBlanks(value("From")), HeaderText::trimBlanks(value("Date")),
                                   HeaderText::trimBlanks(value("To"))});
}

QList<MailPart> MailMessage::attachments() const
{
    return d->parts(Role::Attachment);
}

QList<MailPart> MailMessage::relatedItems() const
{
    return d->parts(Role::Related);
}

QByteArray MailMessage::partContent(const MailPart &part) const
{
    if (part.id < 0 || part.id >= int(d->tree().nodes.size()))
        return QByteArray();
    const Node &node = d->tree().nodes[size_t(part.id)];
    if (GMIME_IS_MESSAGE_PART(node.object))
        return d->attachedMessage(node);
    return decodedContent(node.object, d->bytes);
}

bool MailMessage::writePartContent(const MailPart &part, QIODevice *out, qint64 slice) const
{
    if (part.id < 0 || part.id >= int(d->tree().nodes.size()))
        return true;
    const Node &node = d->tree().nodes[size_t(part.id)];
    if (GMIME_IS_MESSAGE_PART(node.object)) {
        Range range;
        if (!d->attachedRange(node, &range)) {
            const QByteArray inner = d->attachedMessage(node);
            return out->write(inner) == inner.size();
        }
        // Straight from the message, a slice at a time.
        PartDecoder copy(PartDecoder::Plain, out, true);
        for (qint64 at = range.begin; at < range.end;) {
            const qint64 n = qMin(qMax<qint64>(slice, 1), range.end - at);
            if (!copy.feed(d->bytes.constData() + at, n))
                return false;
            at += n;
        }
        return copy.finish();
    }
    return writeDecoded(node.object, d->bytes, out, true, slice);
}

QByteArray MailMessage::mimeTextWithout(const QList<MailPart> &parts, bool *allCut) const
{
    if (allCut)
        *allCut = true;
    if (parts.isEmpty())
        return d->bytes;
    d->computeStretches();
    std::vector<Range> cuts;
    std::set<GMimeObject *> cutObjects;
    bool all = true;
    for (const MailPart &part : parts) {
        if (part.id < 0 || part.id >= int(d->tree().nodes.size())) {
            all = false;
            continue;
        }
        const Node &node = d->tree().nodes[size_t(part.id)];
        auto it = d->stretches.find(node.object);
        if (node.role != Role::Attachment || it == d->stretches.end()) {
            all = false;
            continue;
        }
        if (cutObjects.insert(node.object).second)
            cuts.push_back(it->second);
    }
    if (allCut)
        *allCut = all;
    if (cuts.empty())
        return d->bytes;

    std::sort(cuts.begin(), cuts.end(), [](const Range &a, const Range &b) { return a.begin < b.begin; });
    qint64 kept = d->bytes.size();
    qint64 pos = 0;
    for (const Range &cut : cuts) {
        if (cut.begin < pos)
            return d->bytes;
        kept -= cut.end - cut.begin;
        pos = cut.end;
    }
    QByteArray result;
    result.reserve(int(kept));
    pos = 0;
    for (const Range &cut : cuts) {
        result.append(d->bytes.constData() + pos, int(cut.begin - pos));
        pos = cut.end;
    }
    result.append(d->bytes.constData() + pos, int(d->bytes.size() - pos));

    // The text without the cut parts must read back as the same message
    // with every other part unchanged, in its role and names too; otherwise
    // nothing is cut.
    std::vector<QByteArray> expected;
    for (const Node &node : d->tree().nodes) {
        if (node.role != Role::Container && !cutObjects.count(node.object))
            expected.push_back(signature(node, d->bytes));
    }
    Parsed again;
    again.parse(result, d->options.get());
    std::vector<QByteArray> found;
    for (const Node &node : again.nodes) {
        if (node.role != Role::Container)
            found.push_back(signature(node, result));
    }
    if (!again.message || found != expected ||
        HeaderText::fieldValue(rawField(GMIME_OBJECT(again.message.get()), "Content-Type")) !=
            fieldValue("Content-Type")) {
        if (allCut)
            *allCut = false;
        return d->bytes;
    }
    return result;
}

QString MailMessage::body() const
{
    if (!isMime())
        return HeaderText::decode8bit(d->bytes);
    const Node *chosen = nullptr;
    for (const Node &node : d->tree().nodes) {
        if (node.role == Role::Body && mimeTypeOf(node.object) == QLatin1String("text/html")) {
            chosen = &node;
            break;
        }
    }
    for (const Node &node : d->tree().nodes) {
        if (chosen)
            break;
        if (node.role == Role::Body && mimeTypeOf(node.object).startsWith(QLatin1String("text/")))
            chosen = &node;
    }
    if (!chosen)
        return QString();
    const char *charset = g_mime_object_get_content_type_parameter(chosen->object, "charset");
    return HeaderText::decodeCharset(decodedContent(chosen->object, d->bytes), QByteArray(charset ? charset : ""));
}

bool MailMessage::bodyIsHtml() const
{
    if (!isMime())
        return false;
    for (const Node &node : d->tree().nodes) {
        if (node.role == Role::Body && mimeTypeOf(node.object) == QLatin1String("text/html"))
            return true;
    }
    return false;
}
