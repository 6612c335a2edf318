#ifndef MESSAGESCAN_H
#define MESSAGESCAN_H

#include <QByteArray>
#include <QList>

#include <vector>

// A message read straight from its bytes, without a MIME tree: its header
// fields, and whether it is plain, that is every part of it is text shown as
// the body (no attachment, no inline item, nothing to cut), so that it is
// stored as its bytes and its header fields. Only a strict subset of MIME is
// read: header blocks whose every line is a field or its continuation, one
// Content-Type and one Content-Disposition at most, boundaries of a few safe
// letters met only where a line starts. Whatever lies outside that subset is
// not plain and goes to the full parse, which reads it as it always has; the
// two must give the same values (the tests and the message fuzzer compare
// them).
class MessageScan
{
public:
    // Reads bytes in place: they must outlive the scan.
    explicit MessageScan(const QByteArray &bytes);

    bool plain() const { return isPlain; }

    // A plain message's fields, raw as the parser keeps them: from after the
    // colon to the end of the field's last line. The first field of the name
    // (any letter case), null when there is none; Content- fields describe
    // the body and are no fields of the message.
    QByteArray field(const char *name) const;
    // Every field of the name, in order.
    QList<QByteArray> fields(const char *name) const;

    struct Field
    {
        int name = 0;
        int nameLength = 0;
        int value = 0;
        int valueLength = 0;
    };

private:
    bool read();
    bool readParts(int &at, std::vector<QByteArray> &open, int depth);
    bool boundariesOnlyStartLines(int from) const;

    const QByteArray &bytes;
    std::vector<Field> messageFields;
    std::vector<QByteArray> boundaries; // every multipart's, "--" in front
    bool isPlain = false;
};

#endif
