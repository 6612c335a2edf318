#ifndef PARTDECODER_H
#define PARTDECODER_H

#include <QtGlobal>

#include <memory>

class QIODevice;

// A part's text decoded from its transfer encoding into a device as it is
// fed, a slice at a time, so that a large part is never held whole: what a
// slice leaves unfinished (a group, an escape, a line) waits for the next,
// and where a slice ends never changes the bytes, nor whether they are
// whole. The bytes go out in blocks of a megabyte: a write per step would
// be a system call per few kilobytes.
class PartDecoder
{
public:
    enum Encoding { Plain, Base64, QuotedPrintable, Uuencode };

    // With whole, base64 and uuencode are checked as they decode: base64 by
    // a decoder of our own (whole lines of 76 letters sixteen letters at a
    // time where the processor has SSSE3), uuencode each line against its
    // length octet; a text that would not decode to every byte it holds is
    // refused. Without it, base64 is GMime's, and a damaged uuencoded part
    // gives what its lines hold, as for display.
    PartDecoder(Encoding encoding, QIODevice *out, bool whole);
    ~PartDecoder();
    PartDecoder(const PartDecoder &) = delete;
    PartDecoder &operator=(const PartDecoder &) = delete;

    // False when out refused a write or, with whole, the text does not
    // decode whole: what was written is then the caller's to drop.
    bool feed(const char *data, qint64 size);
    // The end of the text: the last group completed, what is collected
    // written out; false as for feed.
    bool finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

#endif
