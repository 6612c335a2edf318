// Fuzz target: the IMAP response parser (and the mailbox-name decoder,
// which eats what LIST gives). Aborts on a broken invariant.
#include "imapresponseparser.h"
#include "imaputf7.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void visit(const ImapValue &value)
{
    if (value.type == ImapValue::String || value.type == ImapValue::Atom) {
        QString decoded;
        if (ImapUtf7::decode(value.text, &decoded)) {
            QString again;
            check(ImapUtf7::decode(ImapUtf7::encode(decoded), &again) && again == decoded);
        }
        ImapUtf7::decodeName(value.text);
    }
    for (const ImapValue &item : value.items)
        visit(item);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const qint64 total = qint64(size);
    qint64 offset = 0;
    while (offset < total) {
        ImapResponse response;
        qint64 consumed = 0;
        qint64 needed = 0;
        const auto result = ImapResponseParser::parse(bytes + offset, total - offset, &response, &consumed, &needed);
        if (result == ImapResponseParser::Incomplete) {
            // The client waits for this many bytes: it must be more than
            // it has, or it would spin.
            check(needed > total - offset);
            break;
        }
        if (result == ImapResponseParser::Malformed)
            break;
        check(consumed > 0 && consumed <= total - offset);
        // The same response alone parses the same way.
        ImapResponse alone;
        qint64 consumedAlone = 0;
        check(ImapResponseParser::parse(bytes + offset, consumed, &alone, &consumedAlone) ==
              ImapResponseParser::Complete);
        check(consumedAlone == consumed && alone.values.size() == response.values.size());
        for (const ImapValue &value : response.values)
            visit(value);
        offset += consumed;
    }
    return 0;
}
