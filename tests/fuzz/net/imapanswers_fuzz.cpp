// Fuzz target: the answers the IMAP client reads for what they say: STATUS
// (alone and within LIST-STATUS), LIST, SEARCH and ESEARCH. Aborts on a
// broken invariant.
#include "imapcommands.h"
#include "imapstream.h"
#include "imaputf7.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// What a search result must be, however it was reached.
void checkSearch(const ImapSearchResult &r)
{
    check(r.first >= 0 && r.last >= 0);
    check((r.first == 0) == (r.last == 0));
    check(r.first <= r.last);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One search for all the answers and one for each, of the tag A0001, and
    // one of another tag: results gather the same whether answers come one
    // by one or together.
    ImapSearchResult together;
    qint64 lowest = 0;
    qint64 highest = 0;
    bool allSound = true;
    eachResponse(reinterpret_cast<const char *>(data), qint64(size), [&](const ImapResponse &response) {
        QByteArray name;
        ImapStatus figures;
        if (ImapCommands::status(response, &name, &figures)) {
            check(figures.known);
            check(name == response.values.at(0).bytes());
            check(figures.messages >= 0 && figures.uidNext >= 0 && figures.uidValidity >= 0);
        } else {
            check(response.name != "STATUS" || response.values.size() < 2 ||
                  response.values.at(1).type != ImapValue::List || response.values.at(0).type == ImapValue::List);
        }

        ImapMailbox box;
        if (ImapCommands::listed(response, &box)) {
            check(response.name == "LIST");
            check(box.name == ImapUtf7::decodeName(box.rawName));
            check(box.flags.size() == response.values.at(0).items.size());
            check(!box.hasStatus);
        }

        ImapSearchResult alone;
        ImapCommands::searched(response, "A0001", &alone);
        checkSearch(alone);
        ImapCommands::searched(response, "A0001", &together);
        checkSearch(together);
        ImapSearchResult other;
        ImapCommands::searched(response, "A0002", &other);
        checkSearch(other);
        if (response.name != "SEARCH" && response.name != "ESEARCH")
            check(alone.sound && alone.first == 0);
        // A plain SEARCH names no command: it counts for any search open.
        // An ESEARCH that names a command counts for that one alone.
        const bool named = response.name == "ESEARCH" && !response.values.isEmpty() &&
                           response.values.first().type == ImapValue::List &&
                           response.values.first().items.size() == 2 &&
                           response.values.first().items.at(0).isAtom("TAG");
        if (response.name == "SEARCH" || (response.name == "ESEARCH" && !named))
            check(other.sound == alone.sound && other.first == alone.first && other.last == alone.last);
        if (named && response.values.first().items.at(1).bytes() == "A0001")
            check(other.sound && other.first == 0);
        if (alone.first > 0) {
            lowest = lowest == 0 ? alone.first : qMin(lowest, alone.first);
            highest = qMax(highest, alone.last);
        }
        allSound = allSound && alone.sound;
    });
    check(together.first == lowest && together.last == highest);
    check(together.sound == allSound);
    return 0;
}
