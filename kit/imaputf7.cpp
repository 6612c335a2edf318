/*
 * Converts mailbox names between Qt strings and modified UTF-7. encode writes printable ASCII as
 * it is and wraps any other UTF-16 units in "&...-" runs of 6-bit symbols from alphabet. decode
 * reverses this through sextet and refuses anything an encoder would not write. decodeName falls
 * back to UTF-8 when decode refuses a name.
 */
#include "imaputf7.h"

namespace {

// The 64 symbols in order of their 6-bit value; sextet is its inverse and returns -1 for any other
// byte.
const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == ',')
        return 63;
    return -1;
}

}

bool ImapUtf7::decode(const QByteArray &name, QString *out)
{
    out->clear();
    QString result;
    const int size = name.size();
    int i = 0;
    while (i < size) {
        const unsigned char c = static_cast<unsigned char>(name.at(i));
        // Every raw byte must be printable ASCII, inside runs as well as outside them.
        if (c < 0x20 || c > 0x7e)
            return false;
        if (c != '&') {
            result.append(QLatin1Char(char(c)));
            ++i;
            continue;
        }
        ++i;
        // "&-" stands for a literal '&'.
        if (i < size && name.at(i) == '-') {
            result.append(QLatin1Char('&'));
            ++i;
            continue;
        }
        quint32 bits = 0;
        int bitCount = 0;
        QString run;
        bool closed = false;
        while (i < size) {
            const char b = name.at(i++);
            if (b == '-') {
                closed = true;
                break;
            }
            const int v = sextet(b);
            if (v < 0)
                return false;
            bits = (bits << 6) | quint32(v);
            bitCount += 6;
            // Every 16 bits gathered give one UTF-16 unit. For example, three symbols give 18
            // bits: one unit plus 2 leftover bits, which must be zero.
            if (bitCount >= 16) {
                bitCount -= 16;
                run.append(QChar(ushort((bits >> bitCount) & 0xffff)));
            }
        }
        // An empty run, leftover bits that are not zero padding, or a run
        // that is not closed are not what an encoder writes.
        if (!closed || run.isEmpty() || bitCount >= 6 || (bits & ((1u << bitCount) - 1)) != 0)
            return false;
        // Surrogates must come in high-then-low pairs within a single run.
        for (int k = 0; k < run.size(); ++k) {
            const QChar ch = run.at(k);
            if (ch.isHighSurrogate()) {
                if (k + 1 >= run.size() || !run.at(k + 1).isLowSurrogate())
                    return false;
                ++k;
            } else if (ch.isLowSurrogate()) {
                return false;
            }
        }
        result.append(run);
    }
    *out = result;
    return true;
}

QString ImapUtf7::decodeName(const QByteArray &name)
{
    QString decoded;
    if (decode(name, &decoded))
        return decoded;
    // Whole, a NUL byte included: the name stays the server's.
    return QString::fromUtf8(name.constData(), name.size());
}

QByteArray ImapUtf7::encode(const QString &name)
{
    QByteArray out;
    int i = 0;
    const int size = name.size();
    while (i < size) {
        const ushort u = name.at(i).unicode();
        // Printable ASCII is written as itself, and '&' as "&-".
        if (u >= 0x20 && u <= 0x7e) {
            out.append(u == '&' ? QByteArray("&-") : QByteArray(1, char(u)));
            ++i;
            continue;
        }
        out.append('&');
        quint32 bits = 0;
        int bitCount = 0;
        while (i < size) {
            const ushort w = name.at(i).unicode();
            if (w >= 0x20 && w <= 0x7e)
                break;
            // Each UTF-16 unit adds 16 bits, which are written out 6 at a time. One unit gives two
            // symbols and leaves 4 bits, padded with zeros into a third symbol.
            bits = (bits << 16) | w;
            bitCount += 16;
            while (bitCount >= 6) {
                bitCount -= 6;
                out.append(alphabet[(bits >> bitCount) & 0x3f]);
            }
            ++i;
        }
        if (bitCount > 0)
            out.append(alphabet[(bits << (6 - bitCount)) & 0x3f]);
        out.append('-');
    }
    return out;
}
