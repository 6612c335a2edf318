#include "pop3list.h"

#include "displaytext.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// UIDL and LIST answer with a line per message of the maildrop, tens of
// thousands in a large one, at every pass: their lines are read in place,
// word by word, as QByteArray::simplified().split(' ') would cut them, but
// without a copy of each line and a list of its words.

// Space, and tab, line feed, vertical tab, form feed and carriage return
// (9 to 13), looked up.
struct BlankTable
{
    bool blank[256] = {};
    constexpr BlankTable()
    {
        blank[int(' ')] = true;
        for (int c = '\t'; c <= '\r'; ++c)
            blank[c] = true;
    }
};
constexpr BlankTable blanks;

bool isBlank(char c)
{
    return blanks.blank[static_cast<unsigned char>(c)];
}

struct Words
{
    const char *first = nullptr, *firstEnd = nullptr;
    const char *second = nullptr, *secondEnd = nullptr;
};

const char *skipBlanks(const char *p, const char *end)
{
    while (p < end && isBlank(*p))
        ++p;
    return p;
}

const char *skipWord(const char *p, const char *end)
{
    // Eight bytes at a time while none is below 0x21, as every blank is
    // (9 to 13, 32): a UIDL is up to 70 bytes. Where one is, a control
    // byte or a blank, the bytes are looked at one by one.
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    while (end - p >= 8) {
        quint64 bytes;
        std::memcpy(&bytes, p, sizeof bytes);
        if (((bytes - ones * 0x21) & ~bytes & highs) != 0)
            break;
        p += 8;
    }
    while (p < end && !isBlank(*p))
        ++p;
    return p;
}

Words firstTwoWords(const char *p, const char *end)
{
    Words words;
    words.first = skipBlanks(p, end);
    words.firstEnd = skipWord(words.first, end);
    words.second = skipBlanks(words.firstEnd, end);
    words.secondEnd = skipWord(words.second, end);
    return words;
}

// A word read as QByteArray::toLongLong reads it in base 10: a sign, then
// digits, nothing else, within the range.
bool decimal(const char *p, const char *end, qint64 *value)
{
    // Up to 18 digits stay below the limit: the words servers send.
    if (end - p <= 18 && p < end && *p != '-' && *p != '+') {
        qint64 magnitude = 0;
        for (; p < end; ++p) {
            const unsigned digit = unsigned(*p - '0');
            if (digit > 9)
                return false;
            magnitude = magnitude * 10 + digit;
        }
        *value = magnitude;
        return true;
    }
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    if (p == end)
        return false;
    // Up to 18 digits stay below the limit: only longer words are checked.
    const bool mayOverflow = end - p > 18;
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    quint64 magnitude = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const unsigned digit = unsigned(*p - '0');
        if (mayOverflow && magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    *value = negative ? qint64(0 - magnitude) : qint64(magnitude);
    return true;
}

// The first two words of a line, the first read as a number (decimal):
// false where there is no second word or the first is no number. A line
// as servers send it (digits, a space, the next word) is read in one walk;
// any other is cut by firstTwoWords, to the same words.
bool numberAndWord(const char *p, const char *end, qint64 *number, Words *words)
{
    const char *q = p;
    const char *digitsEnd = p + qMin<qint64>(end - p, 18);
    qint64 value = 0;
    for (; q < digitsEnd; ++q) {
        const unsigned digit = unsigned(*q - '0');
        if (digit > 9)
            break;
        value = value * 10 + digit;
    }
    if (q > p && end - q > 1 && *q == ' ' && !isBlank(q[1])) {
        words->first = p;
        words->firstEnd = q;
        words->second = q + 1;
        words->secondEnd = skipWord(q + 1, end);
        *number = value;
        return true;
    }
    *words = firstTwoWords(p, end);
    return words->second != words->secondEnd && decimal(words->first, words->firstEnd, number);
}

// Each line of an answer's body, without its line feed.
template<typename Take> void eachLine(const QByteArray &body, const Take &take)
{
    const char *p = body.constData();
    const char *end = p + body.size();
    for (;;) {
        const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        take(p, lineEnd ? lineEnd : end);
        if (!lineEnd)
            return;
        p = lineEnd + 1;
    }
}

}

bool Pop3List::readUidl(QByteArray body, QString *error)
{
    clear();
    bool ordered = true;
    bool malformed = false;
    // The UIDLs stay in the answer, which the list keeps and never writes.
    text = std::move(body);
    // A line per message: the list is made in one block.
    int lines = 0;
    eachLine(text, [&lines](const char *, const char *) { ++lines; });
    list.reserve(lines);
    eachLine(text, [&](const char *begin, const char *end) {
        if (malformed)
            return;
        begin = skipBlanks(begin, end);
        while (end > begin && isBlank(end[-1]))
            --end;
        if (begin == end)
            return;
        Words words;
        qint64 number = 0;
        if (!numberAndWord(begin, end, &number, &words) || number < 1) {
            const QByteArray line(begin, int(qMin<qint64>(end - begin, 200)));
            *error = QStringLiteral("UIDL: malformed line from the server: %1").arg(DisplayText::printable(line));
            malformed = true;
            return;
        }
        ordered = ordered && (list.isEmpty() || number > list.last().number);
        Pop3Message message;
        message.number = number;
        message.uidl = std::string_view(words.second, size_t(words.secondEnd - words.second));
        list.append(message);
    });
    if (malformed) {
        clear();
        return false;
    }
    // Servers list in number order, each number once; any other list is
    // put in order and checked.
    if (ordered)
        return true;
    std::stable_sort(list.begin(), list.end(),
                     [](const Pop3Message &a, const Pop3Message &b) { return a.number < b.number; });
    // Two ids for one number: which one names the message is anyone's
    // guess, and asking for it twice would store it under both.
    for (int i = 1; i < list.size(); ++i) {
        if (list.at(i).number == list.at(i - 1).number) {
            *error = QStringLiteral("UIDL: message %1 listed twice").arg(list.at(i).number);
            clear();
            return false;
        }
    }
    return true;
}

void Pop3List::applySizes(const QByteArray &body)
{
    // The sizes come in the numbers' order on every server seen: then they
    // meet the messages in one walk, each message without one at -1; else
    // by number, the first one given.
    auto eachSize = [&body](const auto &take) {
        eachLine(body, [&](const char *begin, const char *end) {
            Words words;
            qint64 n = 0;
            qint64 octets = 0;
            if (numberAndWord(begin, end, &n, &words) && decimal(words.second, words.secondEnd, &octets) && n >= 1 &&
                octets >= 0)
                take(n, octets);
        });
    };
    bool ascending = true;
    qint64 last = 0;
    Pop3Message *next = list.data();
    Pop3Message *const end = next + list.size();
    eachSize([&](qint64 n, qint64 octets) {
        if (!ascending || n <= last) {
            ascending = false;
            return;
        }
        last = n;
        while (next != end && next->number < n)
            ++next;
        if (next != end && next->number == n)
            next->size = octets;
    });
    if (ascending)
        return;
    QHash<qint64, qint64> byNumber;
    eachSize([&byNumber](qint64 n, qint64 octets) {
        if (!byNumber.contains(n))
            byNumber.insert(n, octets);
    });
    for (Pop3Message &message : list)
        message.size = byNumber.value(message.number, -1);
}
