#include <gmime/gmime.h>

#include "partdecoder.h"

#include "gobjectptr.h"
#include "mimelibrary.h"

#include <QByteArray>
#include <QIODevice>

#include <array>
#include <cstring>
#include <variant>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Collects decoded bytes and hands them on in blocks of a megabyte: a write
// per decoder step would be a system call per few kilobytes. The block
// grows as the part needs up to that size, no further (decoding goes a slice
// at a time), so a part is never held whole, and a small one never takes a
// megabyte.
class BlockWriter
{
public:
    explicit BlockWriter(QIODevice *out)
        : out(out)
    {
    }
    // Room for want more bytes: the block grown, or written out first when
    // it is whole; it grows past its size only for a larger want.
    char *space(qint64 want)
    {
        grow(want);
        if (block.size() - used < want && !flush())
            return nullptr;
        if (block.size() - used < want)
            block.resize(int(qMax<qint64>(want, blockSize)));
        return block.data() + used;
    }
    void commit(qint64 n) { used += n; }
    // A slice as large as a block, with nothing collected before it, goes
    // out straight, without a copy; smaller ones are collected.
    bool append(const char *data, qint64 n)
    {
        if (failed)
            return false;
        if (used == 0 && n >= blockSize) {
            failed = out->write(data, n) != n;
            return !failed;
        }
        while (n > 0) {
            grow(n);
            if (used == block.size() && !flush())
                return false;
            const qint64 taken = qMin<qint64>(n, block.size() - used);
            memcpy(block.data() + used, data, size_t(taken));
            used += taken;
            data += taken;
            n -= taken;
        }
        return true;
    }
    bool flush()
    {
        if (failed)
            return false;
        if (used > 0 && out->write(block.constData(), used) != used)
            failed = true;
        used = 0;
        return !failed;
    }

private:
    // Doubled (from a few kilobytes) while want does not fit, up to a block.
    void grow(qint64 want)
    {
        if (block.size() - used >= want || block.size() >= blockSize)
            return;
        const qint64 size = qMax<qint64>(qMax<qint64>(used + want, 2 * block.size()), 16 * 1024);
        block.resize(int(qMin(size, blockSize)));
    }

    static constexpr qint64 blockSize = 1024 * 1024;
    QIODevice *out;
    QByteArray block;
    qint64 used = 0;
    bool failed = false;
};

#if defined(__x86_64__)
// Sixteen base64 letters decoded into twelve bytes (SSSE3); false, with
// nothing written, when one of them is no letter of the alphabet. A
// letter's upper four bits give its class's bounds and its distance to its
// value; "/" shares its class with "+" and is moved apart. A byte above 127
// is below every bound as a signed byte. The values are joined in pairs,
// then in fours: 24 bits, the first byte highest.
__attribute__((target("ssse3"), always_inline)) inline bool decodeSixteen(const unsigned char *from, char *to)
{
    const __m128i lowest = _mm_setr_epi8(1, 1, 0x2b, 0x30, 0x41, 0x50, 0x61, 0x70, 1, 1, 1, 1, 1, 1, 1, 1);
    const __m128i highest = _mm_setr_epi8(0, 0, 0x2b, 0x39, 0x4f, 0x5a, 0x6f, 0x7a, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i distance =
        _mm_setr_epi8(0, 0, 62 - 0x2b, 52 - 0x30, 0 - 0x41, 15 - 0x50, 26 - 0x61, 41 - 0x70, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i nibble = _mm_set1_epi8(0x0f);
    const __m128i slashes = _mm_set1_epi8('/');
    const __m128i slashApart = _mm_set1_epi8(63 - ('/' + 62 - '+'));
    const __m128i pairWeights = _mm_set1_epi32(0x01400140);
    const __m128i groupWeights = _mm_set1_epi32(0x00011000);
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    const __m128i upper = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
    const __m128i slash = _mm_cmpeq_epi8(in, slashes);
    const __m128i outside = _mm_andnot_si128(slash, _mm_or_si128(_mm_cmplt_epi8(in, _mm_shuffle_epi8(lowest, upper)),
                                                                 _mm_cmpgt_epi8(in, _mm_shuffle_epi8(highest, upper))));
    if (_mm_movemask_epi8(outside) != 0)
        return false;
    const __m128i values =
        _mm_add_epi8(_mm_add_epi8(in, _mm_shuffle_epi8(distance, upper)), _mm_and_si128(slash, slashApart));
    const __m128i groups = _mm_madd_epi16(_mm_maddubs_epi16(values, pairWeights), groupWeights);
    const __m128i bytes = _mm_shuffle_epi8(groups, order);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(to), bytes);
    const int last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
    memcpy(to + 8, &last, 4);
    return true;
}

// A line of 76 base64 letters, as mail writes them, decoded into 57 bytes
// sixteen letters at a time, the last sixteen overlapping the fourth block
// by a group; false when one of them is no letter of the alphabet (what was
// written is then the caller's to drop).
__attribute__((target("ssse3"))) bool decodeLine(const unsigned char *from, char *to)
{
    static const int starts[] = {0, 16, 32, 48, 60};
#pragma GCC unroll 5
    for (const int start : starts) {
        if (!decodeSixteen(from + start, to + start / 4 * 3))
            return false;
    }
    return true;
}

// Letters at from decoded sixteen at a time, whatever the lines' length,
// up to the first block that holds anything else (a line break): how many
// were taken.
__attribute__((target("ssse3"))) qint64 decodeRun(const unsigned char *from, qint64 available, char *to)
{
    qint64 taken = 0;
    while (available - taken >= 16 && decodeSixteen(from + taken, to + taken / 4 * 3))
        taken += 16;
    return taken;
}

bool canDecodeLines()
{
    static const bool can = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return can;
}
#else
bool decodeLine(const unsigned char *, char *)
{
    return false;
}

qint64 decodeRun(const unsigned char *, qint64, char *)
{
    return 0;
}

bool canDecodeLines()
{
    return false;
}
#endif

// base64 decoded in one pass that also checks that the text decodes to
// every byte it holds. GMime's own decoder drops a last group without its
// padding and stops at the first "=": such a part must not be taken out of
// the message as a file that lacks bytes. Letters outside the alphabet
// (line breaks, blanks) are skipped, as decoders do. Fed a slice at a
// time: a group a slice leaves unfinished is completed by the next.
class Base64Decoder
{
public:
    explicit Base64Decoder(BlockWriter *out)
        : out(out)
    {
    }
    // False when out refused a write or a letter follows the padding.
    bool feed(const char *data, qint64 size)
    {
        // Per byte: its value, 64 for the padding, 65 for anything else.
        static const std::array<unsigned char, 256> value = [] {
            std::array<unsigned char, 256> table;
            table.fill(65);
            const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            for (int i = 0; i < 64; ++i)
                table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
            table['='] = 64;
            return table;
        }();
        // The same values already in their place in a group of four, one
        // table per place, and a bit above the group's 24 for any byte that
        // is no letter: one test tells a whole group of letters. Every
        // attachment's text goes through here.
        static const std::array<std::array<quint32, 256>, 4> placed = [] {
            std::array<std::array<quint32, 256>, 4> tables;
            for (int place = 0; place < 4; ++place) {
                for (int c = 0; c < 256; ++c)
                    tables[size_t(place)][size_t(c)] =
                        value[size_t(c)] < 64 ? quint32(value[size_t(c)]) << (18 - 6 * place) : notLetter;
            }
            return tables;
        }();
        // At most three bytes out for every four letters in, with the three
        // letters a slice may carry over from the one before.
        char *to = out->space(size / 4 * 3 + 3);
        if (!to)
            return false;
        qint64 written = 0;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
        const unsigned char *end = p + size;
        const bool wide = canDecodeLines();
        while (p < end) {
            // Whole groups of four letters, the bulk of every line, at once.
            if (letters == 0 && pads == 0) {
                char *at = to + written;
                // Whole lines as mail writes them, 76 letters and a CRLF:
                // decoded first, checked once per line.
                while (end - p >= lineLetters + 2 && p[lineLetters] == '\r' && p[lineLetters + 1] == '\n') {
                    char *const lineAt = at;
                    quint32 seen = 0;
                    if (wide) {
                        // Many letters at a time where the processor can.
                        seen = decodeLine(p, at) ? 0 : notLetter;
                        at += lineLetters / 4 * 3;
                    } else {
#pragma GCC unroll 19
                        for (int i = 0; i < lineLetters; i += 4) {
                            const quint32 group =
                                placed[0][p[i]] | placed[1][p[i + 1]] | placed[2][p[i + 2]] | placed[3][p[i + 3]];
                            seen |= group;
                            at[0] = char(group >> 16);
                            at[1] = char(group >> 8);
                            at[2] = char(group);
                            at += 3;
                        }
                    }
                    if (seen & notLetter) {
                        // Not all letters: group by group below.
                        at = lineAt;
                        break;
                    }
                    p += lineLetters + 2;
                }
                // Lines of other lengths, or ended by a line feed alone:
                // sixteen letters at a time up to the line break.
                if (wide) {
                    const qint64 taken = decodeRun(p, end - p, at);
                    p += taken;
                    at += taken / 4 * 3;
                }
                while (end - p >= 4) {
                    const quint32 group = placed[0][p[0]] | placed[1][p[1]] | placed[2][p[2]] | placed[3][p[3]];
                    if (group & notLetter)
                        break;
                    at[0] = char(group >> 16);
                    at[1] = char(group >> 8);
                    at[2] = char(group);
                    at += 3;
                    p += 4;
                }
                written = at - to;
                // A line break between whole groups changes nothing: the
                // next line goes the same way.
                if (p < end && (*p == '\n' || *p == '\r')) {
                    while (p < end && (*p == '\n' || *p == '\r'))
                        ++p;
                    continue;
                }
                if (p == end)
                    break;
            }
            const unsigned char v = value[*p++];
            if (v < 64) {
                if (pads != 0)
                    return false;
                saved = (saved << 6) | v;
                if (++letters == 4) {
                    to[written++] = char(saved >> 16);
                    to[written++] = char(saved >> 8);
                    to[written++] = char(saved);
                    letters = 0;
                    saved = 0;
                }
            } else if (v == 64) {
                ++pads;
            }
        }
        out->commit(written);
        return true;
    }
    // The last group, completed by its padding; false when the text does
    // not decode whole.
    bool finish()
    {
        if (pads == 0)
            return letters == 0;
        if (pads > 2 || letters + pads != 4)
            return false;
        const char last[2] = {char(saved >> (letters == 2 ? 4 : 10)), char(saved >> 2)};
        return out->append(last, letters - 1);
    }

private:
    static constexpr quint32 notLetter = 1u << 24;
    static constexpr int lineLetters = 76;
    static_assert(lineLetters == 76, "decodeLine takes lines of 76 letters");
    BlockWriter *out;
    quint32 saved = 0;
    int letters = 0; // of the group being read
    int pads = 0;
};

// GMime's decoder of an encoding (base64 unchecked, quoted-printable), fed
// a slice at a time: it keeps what a slice leaves unfinished (an "=" or
// "=X", a part of a group) for the next, so the bytes are those GMime's
// decoding stream gives for the whole part.
class FilterDecoder
{
public:
    FilterDecoder(GMimeContentEncoding encoding, BlockWriter *out)
        : filter(adoptGObject(g_mime_filter_basic_new(encoding, FALSE)))
        , out(out)
    {
    }
    bool feed(const char *data, qint64 size)
    {
        char *decoded = nullptr;
        size_t length = 0;
        size_t prespace = 0;
        // Only read: with no room declared before the slice, what the
        // filter keeps back from one slice for the next goes into a buffer
        // of its own, never into the bytes before it.
        g_mime_filter_filter(filter.get(), const_cast<char *>(data), size_t(size), 0, &decoded, &length, &prespace);
        return out->append(decoded, qint64(length));
    }
    bool finish()
    {
        char none[1] = {0};
        char *decoded = nullptr;
        size_t length = 0;
        size_t prespace = 0;
        g_mime_filter_complete(filter.get(), none, 0, 0, &decoded, &length, &prespace);
        return out->append(decoded, qint64(length));
    }

private:
    GObjectPtr<GMimeFilter> filter;
    BlockWriter *out;
};

// uuencode decoded by ourselves, with every line's length octet checked
// against the letters that follow it: GMime's decoder reads a length octet
// as data when a call ends right after the line feed of a CRLF line, and
// cannot tell a part cut short or holding more than one file. The part
// decodes whole only as one "begin" block whose every line carries exactly
// the bytes it announces, ended by its zero-length line, with nothing but
// blank lines before it and the "end" line and blank lines after it: else
// its file would lack bytes that only the text it is cut from holds. The
// state is kept per byte, so where a slice ends never changes the bytes;
// without whole, a damaged part gives what its lines hold, as for display.
class UuDecoder
{
public:
    UuDecoder(BlockWriter *out, bool whole)
        : out(out)
        , whole(whole)
    {
    }
    // False when out refused a write or, with whole, the part is damaged.
    bool feed(const char *data, qint64 size)
    {
        // At most three bytes out for every four letters in, with the three
        // letters a slice may carry over from the one before.
        char *to = out->space(size / 4 * 3 + 3);
        if (!to)
            return false;
        qint64 written = 0;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
        const unsigned char *end = p + size;
        while (p < end) {
            // The bulk of a line, whole groups before its last one, at once.
            if (stage == Stage::Letters && group == 0) {
                while (remaining > 3 && end - p >= 4 && isLetter(p[0]) && isLetter(p[1]) && isLetter(p[2]) &&
                       isLetter(p[3])) {
                    const quint32 bits = quint32(rank(p[0])) << 18 | quint32(rank(p[1])) << 12 |
                                         quint32(rank(p[2])) << 6 | quint32(rank(p[3]));
                    to[written++] = char(bits >> 16);
                    to[written++] = char(bits >> 8);
                    to[written++] = char(bits);
                    remaining -= 3;
                    letters -= 4;
                    p += 4;
                }
                if (p == end)
                    break;
            }
            const unsigned char c = *p++;
            switch (stage) {
            case Stage::Before:
            case Stage::After:
                if (c == '\n') {
                    endOfOuterLine();
                    break;
                }
                if (line.size() < lineKept)
                    line += char(c);
                else if (!isBlank(c))
                    lineOverflow = true;
                if (stage == Stage::Before && line == "begin ")
                    stage = Stage::BeginLine;
                break;
            case Stage::BeginLine:
                if (c == '\n')
                    stage = Stage::LineStart;
                break;
            case Stage::LineStart:
                if (c == '\n') {
                    damage();
                    break;
                }
                if (!isLetter(c)) {
                    damage();
                    stage = Stage::Skip;
                    break;
                }
                remaining = rank(c);
                if (remaining == 0) {
                    stage = Stage::After;
                    line.clear();
                    endSeen = false;
                    break;
                }
                letters = (remaining + 2) / 3 * 4;
                group = 0;
                saved = 0;
                stage = Stage::Letters;
                break;
            case Stage::Letters:
                if (c == '\n' || c == '\r') {
                    // Fewer letters than the line announces. A CR is no
                    // letter: the part decodes the same with or without the
                    // line break that ends it.
                    damage();
                    stage = c == '\n' ? Stage::LineStart : Stage::Skip;
                    break;
                }
                if (!isLetter(c))
                    damage();
                saved = (saved << 6) | quint32(rank(c));
                if (++group == 4) {
                    const char bytes[3] = {char(saved >> 16), char(saved >> 8), char(saved)};
                    const int n = qMin(remaining, 3);
                    // A line's last group carries zero bits past the bytes
                    // it announces: others would be bytes dropped.
                    if (n < 3 && (saved & (n == 1 ? 0xffffu : 0xffu)) != 0)
                        damage();
                    for (int i = 0; i < n; ++i)
                        to[written++] = bytes[i];
                    remaining -= n;
                    group = 0;
                    saved = 0;
                }
                if (--letters == 0)
                    stage = Stage::LineEnd;
                break;
            case Stage::LineEnd:
                if (c == '\n')
                    stage = Stage::LineStart;
                else if (!isBlank(c))
                    damage();
                break;
            case Stage::Skip:
                if (c == '\n')
                    stage = Stage::LineStart;
                break;
            }
            if (whole && damaged) {
                out->commit(written);
                return false;
            }
        }
        out->commit(written);
        return true;
    }
    // False when the part does not decode whole: no "begin" line, a line
    // cut short, no zero-length line.
    bool finish()
    {
        if (stage == Stage::Before || stage == Stage::After)
            endOfOuterLine();
        else
            damage();
        return !whole || !damaged;
    }

private:
    enum class Stage {
        Before,    // blank lines up to "begin "
        BeginLine, // the rest of the "begin" line
        LineStart, // a data line's length octet
        Letters,   // the letters it announces
        LineEnd,   // blanks up to the line feed
        Skip,      // the rest of a damaged line
        After      // past the zero-length line: "end" and blank lines
    };
    static bool isLetter(unsigned char c) { return c >= 0x20 && c <= 0x60; }
    static bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; }
    static int rank(unsigned char c) { return (c - 0x20) & 0x3f; }
    void damage() { damaged = true; }
    // A line outside the block: blank, or the one "end" after it.
    void endOfOuterLine()
    {
        const QByteArray text = line.trimmed();
        if (lineOverflow || (!text.isEmpty() && (stage == Stage::Before || text != "end" || endSeen)))
            damage();
        if (stage == Stage::After && text == "end")
            endSeen = true;
        line.clear();
        lineOverflow = false;
    }

    static constexpr int lineKept = 16; // enough to tell "begin " and "end"
    BlockWriter *out;
    const bool whole;
    Stage stage = Stage::Before;
    QByteArray line; // the start of a line outside the block
    bool lineOverflow = false;
    bool endSeen = false;
    bool damaged = false;
    int remaining = 0; // bytes the line still announces
    int letters = 0;   // letters the line still owes
    int group = 0;
    quint32 saved = 0;
};

// A part with nothing to decode: its bytes as they stand.
class PlainCopy
{
public:
    explicit PlainCopy(BlockWriter *out)
        : out(out)
    {
    }
    bool feed(const char *data, qint64 size) { return out->append(data, size); }
    bool finish() { return true; }

private:
    BlockWriter *out;
};

using AnyDecoder = std::variant<PlainCopy, Base64Decoder, FilterDecoder, UuDecoder>;

AnyDecoder makeDecoder(PartDecoder::Encoding encoding, BlockWriter *out, bool whole)
{
    switch (encoding) {
    case PartDecoder::Base64:
        if (whole)
            return Base64Decoder(out);
        return FilterDecoder(GMIME_CONTENT_ENCODING_BASE64, out);
    case PartDecoder::QuotedPrintable:
        return FilterDecoder(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, out);
    case PartDecoder::Uuencode:
        return UuDecoder(out, whole);
    case PartDecoder::Plain:
        break;
    }
    return PlainCopy(out);
}

}

struct PartDecoder::Impl
{
    Impl(Encoding encoding, QIODevice *out, bool whole)
        : writer(out)
        , decoder(makeDecoder(encoding, &writer, whole))
    {
    }
    BlockWriter writer; // declared first: the decoder writes through it
    AnyDecoder decoder;
};

PartDecoder::PartDecoder(Encoding encoding, QIODevice *out, bool whole)
{
    MimeLibrary::ensureInit();
    d = std::make_unique<Impl>(encoding, out, whole);
}

PartDecoder::~PartDecoder() = default;

bool PartDecoder::feed(const char *data, qint64 size)
{
    return std::visit([&](auto &decoder) { return decoder.feed(data, size); }, d->decoder);
}

bool PartDecoder::finish()
{
    return std::visit([](auto &decoder) { return decoder.finish(); }, d->decoder) && d->writer.flush();
}
