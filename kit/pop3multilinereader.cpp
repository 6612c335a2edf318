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
    if (keep)
        text.append(line, int(length));
    bodyLength += length;
}

qint64 Pop3MultiLineReader::feed(const char *data, qint64 size)
{
    qint64 used = 0;
    while (!done && used < size) {
        const char *start = data + used;
        const void *nl = std::memchr(start, '\n', size_t(size - used));
        if (!nl) {
            if (bodyLength + partial.size() + (size - used) > maxBody)
                return -1;
            partial.append(start, int(size - used));
            used = size;
            break;
        }
        qint64 length = static_cast<const char *>(nl) - start + 1;
        if (!partial.isEmpty()) {
            if (bodyLength + partial.size() + length > maxBody)
                return -1;
            partial.append(start, int(length));
            const QByteArray line = partial;
            partial.clear();
            addLine(line.constData(), line.size());
            used += length;
            continue;
        }
        if (start[0] != '.') {
            // The lines up to the next one that starts with a dot (or the
            // last whole one) go in at once: most bodies have few dots, and
            // an append per line of an attachment costs more than the copy.
            const char *end = data + size;
            const char *next = nullptr;
            for (const char *from = start + length; from < end;) {
                const char *dot = static_cast<const char *>(std::memchr(from, '.', size_t(end - from)));
                if (!dot)
                    break;
                if (dot[-1] == '\n') {
                    next = dot;
                    break;
                }
                from = dot + 1;
            }
            if (!next) {
                // After the last whole line: a line end lies at nl or later.
                next = end;
                while (next[-1] != '\n')
                    --next;
            }
            length = next - start;
        }
        if (bodyLength + length > maxBody)
            return -1;
        addLine(start, length);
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
    bodyLength = 0;
    partial.clear();
    done = false;
}
