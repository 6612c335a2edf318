#ifndef IMAPSTREAM_H
#define IMAPSTREAM_H

#include "imapresponseparser.h"

// Hands each whole response at the front of a fuzzer's bytes to take, in
// order, up to the first that is not whole.
template<typename Take> void eachResponse(const char *bytes, qint64 size, Take take)
{
    qint64 offset = 0;
    while (offset < size) {
        ImapResponse response;
        qint64 consumed = 0;
        if (ImapResponseParser::parse(bytes + offset, size - offset, &response, &consumed) !=
            ImapResponseParser::Complete)
            return;
        offset += consumed;
        take(response);
    }
}

#endif
