#include "pop3multilinereader.h"

#include <cstring>

void Pop3MultiLineReader::addLine(const char *line, qint64 length)
{
    // "." alone (with its line end) ends the body; any other line that
    // starts with a dot was stuffed by the server.
    if (line[0] == '.') {
        if (length == 2 || (length == 3 && line[1] == '\r')) {
            done = true;
            return;
        }
        ++line;
        --length;
    }
    text.append(line, int(length));
}

qint64 Pop3MultiLineReader::feed(const char *data, qint64 size)
{
    qint64 used = 0;
    while (!done && used < size) {
        const char *start = data + used;
        const void *nl = std::memchr(start, '\n', size_t(size - used));
        if (!nl) {
            if (text.size() + partial.size() + (size - used) > maxBody)
                return -1;
            partial.append(start, int(size - used));
            used = size;
            break;
        }
        const qint64 length = static_cast<const char *>(nl) - start + 1;
        if (text.size() + partial.size() + length > maxBody)
            return -1;
        if (partial.isEmpty()) {
            addLine(start, length);
        } else {
            partial.append(start, int(length));
            const QByteArray line = partial;
            partial.clear();
            addLine(line.constData(), line.size());
        }
        used += length;
    }
    return used;
}

QByteArray Pop3MultiLineReader::takeBody()
{
    QByteArray out = text;
    text.clear();
    return out;
}

void Pop3MultiLineReader::reset()
{
    text.clear();
    partial.clear();
    done = false;
}
