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
    // Whole lines without a leading dot stand in the body as they came: a
    // run of them (a list's tens of thousands of lines, a message's) is
    // appended at once, not line by line.
    const char *run = data;
    const char *runEnd = data;
    while (!done && used < size) {
        const char *start = data + used;
        const void *nl = std::memchr(start, '\n', size_t(size - used));
        const qint64 held = text.size() + (runEnd - run) + partial.size();
        if (!nl) {
            if (held + (size - used) > maxBody)
                return -1;
            partial.append(start, int(size - used));
            used = size;
            break;
        }
        const qint64 length = static_cast<const char *>(nl) - start + 1;
        if (held + length > maxBody)
            return -1;
        if (partial.isEmpty() && start[0] != '.') {
            runEnd = start + length;
        } else {
            text.append(run, int(runEnd - run));
            if (partial.isEmpty()) {
                addLine(start, length);
            } else {
                partial.append(start, int(length));
                const QByteArray line = partial;
                partial.clear();
                addLine(line.constData(), line.size());
            }
            run = runEnd = start + length;
        }
        used += length;
    }
    text.append(run, int(runEnd - run));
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
