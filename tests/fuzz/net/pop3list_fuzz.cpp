// Fuzz target: the POP3 list read from the bodies of a UIDL and a LIST
// answer, against the plain reading it stands for: each line's words as
// QByteArray::simplified().split(' ') cuts them, numbers as toLongLong
// reads them. Aborts where the two differ.
#include "displaytext.h"
#include "pop3list.h"

#include <QHash>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// toLongLong reads a word only up to a NUL byte; the list takes no number
// that holds one.
qint64 number(const QByteArray &word, bool *ok)
{
    const qint64 value = word.toLongLong(ok);
    *ok = *ok && !word.contains('\0');
    return value;
}

struct Plain
{
    qint64 number;
    QByteArray uidl;
};

// The UIDL body read the plain way; false with the list's error text.
bool plainUidl(const QByteArray &body, QList<Plain> *out, QString *error)
{
    for (const QByteArray &line : body.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.first().isEmpty())
            continue;
        bool ok = false;
        const qint64 n = words.size() >= 2 ? number(words.at(0), &ok) : 0;
        if (!ok || n < 1) {
            *error = QStringLiteral("UIDL: malformed line from the server: %1")
                         .arg(DisplayText::printable(line.trimmed().left(200)));
            return false;
        }
        out->append({n, words.at(1)});
    }
    std::stable_sort(out->begin(), out->end(), [](const Plain &a, const Plain &b) { return a.number < b.number; });
    for (int i = 1; i < out->size(); ++i) {
        if (out->at(i).number == out->at(i - 1).number) {
            *error = QStringLiteral("UIDL: message %1 listed twice").arg(out->at(i).number);
            return false;
        }
    }
    return true;
}

// LIST's sizes read the plain way: the first one given for each number.
QHash<qint64, qint64> plainSizes(const QByteArray &body)
{
    QHash<qint64, qint64> sizes;
    for (const QByteArray &line : body.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2)
            continue;
        bool numberOk = false;
        bool sizeOk = false;
        const qint64 n = number(words.at(0), &numberOk);
        const qint64 octets = number(words.at(1), &sizeOk);
        if (numberOk && sizeOk && n >= 1 && octets >= 0 && !sizes.contains(n))
            sizes.insert(n, octets);
    }
    return sizes;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first two bytes say where the UIDL body ends and the LIST body
    // starts.
    if (size < 2)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 2, int(size - 2));
    const int split = input.isEmpty() ? 0 : (data[0] | data[1] << 8) % (input.size() + 1);
    const QByteArray uidl = input.left(split);
    const QByteArray list = input.mid(split);

    QList<Plain> expected;
    QString expectedError;
    const bool expectedOk = plainUidl(uidl, &expected, &expectedError);
    Pop3List listing;
    QString error;
    check(listing.readUidl(uidl, &error) == expectedOk);
    if (!expectedOk) {
        check(error == expectedError);
        check(listing.isEmpty());
        return 0;
    }
    listing.applySizes(list);
    const QHash<qint64, qint64> sizes = plainSizes(list);
    check(listing.size() == expected.size());
    for (int i = 0; i < listing.size(); ++i) {
        check(listing.at(i).number == expected.at(i).number);
        check(listing.at(i).uidlBytes() == expected.at(i).uidl);
        check(listing.at(i).size == sizes.value(expected.at(i).number, -1));
    }
    return 0;
}
