// Fuzz target: the sorting of what a server sends to the IMAP commands on
// their way (ImapCommands): FETCH answers to the FETCHes whose numbers they
// carry, STATUS answers by name, SEARCH answers, completions by tag, in any
// order. The first two bytes choose the commands, the rest is the server's
// stream. Checked against a plain model of the rule (an answer belongs to
// every command it fits that has not completed yet, FETCH and SEARCH answers
// only to those of the mailbox the oldest command still waiting was sent
// in, where an EXAMINE goes out before the last FETCH), and, without it,
// against the same commands opened in the other order. Aborts on a broken
// invariant.
#include "imapcommands.h"
#include "imapstream.h"

#include <QMap>
#include <QSet>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Fetch
{
    QByteArray tag;
    qint64 first;
    qint64 last;
    ImapCommands::FetchPart part;
};

struct Model
{
    QMap<QByteArray, ImapFetchResult> fetches;
    QMap<QByteArray, ImapStatus> statuses;
    QMap<QByteArray, ImapSearchResult> searches;
    QMap<QByteArray, QByteArray> completions; // tag -> status word
    int plainData = 0;
};

bool sameFetch(const ImapFetchResult &a, const ImapFetchResult &b)
{
    return a.messages == b.messages && a.uids == b.uids && a.sizes == b.sizes && a.missing == b.missing &&
           a.commandOk == b.commandOk;
}

void open(ImapCommands *commands, const std::vector<Fetch> &fetches, bool reversed, bool examine, int *plainData)
{
    auto plain = [&] {
        commands->open("P1", QStringLiteral("NOOP"), [plainData](const ImapResponse &) { ++*plainData; });
    };
    auto rest = [&] {
        commands->openStatus("S1", QStringLiteral("STATUS"), "INBOX");
        commands->openSearch("Q1", QStringLiteral("SEARCH"));
    };
    if (reversed) {
        rest();
        plain();
    } else {
        plain();
    }
    for (size_t i = 0; i < fetches.size(); ++i) {
        const Fetch &f = fetches.at(reversed ? fetches.size() - 1 - i : i);
        if (examine && !reversed && i + 1 == fetches.size())
            commands->openSelect("E1", QStringLiteral("EXAMINE"));
        commands->openFetch(f.tag, QStringLiteral("FETCH"), f.first, f.last, f.part);
    }
    if (!reversed)
        rest();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // Chunks of one to ten numbers, one to four of them, and maybe the
    // sizes of them all asked beside them, as a fetch pass asks.
    const int count = data[0] % 4 + 1;
    const qint64 chunk = data[1] % 10 + 1;
    std::vector<Fetch> fetches;
    if (data[0] & 0x10)
        fetches.push_back(Fetch{"Z0", 1, count * chunk, ImapCommands::SizeOnly});
    for (int i = 0; i < count; ++i) {
        const ImapCommands::FetchPart part =
            (data[0] & 0x20) && i == 0 ? ImapCommands::HeaderOnly : ImapCommands::WholeMessage;
        fetches.push_back(Fetch{"F" + QByteArray::number(i), i * chunk + 1, (i + 1) * chunk, part});
    }

    // An EXAMINE before the last FETCH: it, the STATUS and the SEARCH are
    // in the next mailbox.
    const bool examine = data[0] & 0x40;

    ImapCommands commands;
    ImapCommands reversed;
    int plainData = 0;
    int reversedPlainData = 0;
    open(&commands, fetches, false, examine, &plainData);
    open(&reversed, fetches, true, false, &reversedPlainData);
    Model model;
    QMap<QByteArray, bool> completed;
    QSet<QByteArray> tags = {"P1", "S1", "Q1"};
    for (const Fetch &f : fetches)
        tags.insert(f.tag);
    // The commands in the order sent, with the mailbox each was sent in.
    QList<QPair<QByteArray, int>> sent = {qMakePair(QByteArray("P1"), 0)};
    for (size_t i = 0; i < fetches.size(); ++i) {
        if (examine && i + 1 == fetches.size())
            sent << qMakePair(QByteArray("E1"), 1);
        sent << qMakePair(fetches.at(i).tag, examine && i + 1 == fetches.size() ? 1 : 0);
    }
    sent << qMakePair(QByteArray("S1"), examine ? 1 : 0) << qMakePair(QByteArray("Q1"), examine ? 1 : 0);
    if (examine)
        tags.insert("E1");
    QMap<QByteArray, int> selectionOf;
    for (const auto &c : sent)
        selectionOf.insert(c.first, c.second);
    auto streamSelection = [&] {
        for (const auto &c : sent) {
            if (!completed.value(c.first))
                return c.second;
        }
        return examine ? 1 : 0;
    };

    eachResponse(reinterpret_cast<const char *>(data) + 2, qint64(size) - 2, [&](const ImapResponse &response) {
        check(commands.streamSelection() == streamSelection());
        const int stream = streamSelection();
        const bool sorted = commands.sortToCommands(response);
        if (!examine)
            check(reversed.sortToCommands(response) == sorted);
        if (response.kind == ImapResponse::Tagged) {
            // A completion is its command's, once; any other tag is not ours.
            const bool expected = tags.contains(response.tag) && !completed.value(response.tag);
            check(sorted == expected);
            if (expected) {
                completed.insert(response.tag, true);
                model.completions.insert(response.tag, response.status);
            }
            check(commands.isCompleted(response.tag) == completed.value(response.tag));
            return;
        }
        check(sorted);
        if (response.kind != ImapResponse::Untagged)
            return;
        // The model: each command not completed yet takes what fits it.
        for (const Fetch &f : fetches) {
            if (!completed.value(f.tag) && selectionOf.value(f.tag) == stream)
                ImapCommands::fetched(response, f.first, f.last, f.part, &model.fetches[f.tag]);
        }
        QByteArray name;
        ImapStatus figures;
        if (!completed.value("S1") && ImapCommands::status(response, &name, &figures) && name == "INBOX")
            model.statuses["S1"] = figures;
        if (!completed.value("Q1") && selectionOf.value("Q1") == stream)
            ImapCommands::searched(response, "Q1", &model.searches["Q1"]);
        if (!completed.value("P1"))
            ++model.plainData;
    });

    check(plainData == model.plainData && (examine || reversedPlainData == model.plainData));
    check(commands.fetchCount() == int(fetches.size()));
    check(commands.oldestFetch() == fetches.front().tag);
    for (const Fetch &f : fetches) {
        ImapResponse completion;
        const ImapFetchResult got = commands.closeFetch(f.tag, &completion);
        ImapResponse reversedCompletion;
        const ImapFetchResult other = reversed.closeFetch(f.tag, &reversedCompletion);
        check(examine || sameFetch(got, other));
        check(completion.status == model.completions.value(f.tag));
        ImapFetchResult expected = model.fetches.value(f.tag);
        for (qint64 n = f.first; n <= f.last; ++n) {
            const bool came =
                f.part == ImapCommands::SizeOnly ? expected.sizes.contains(n) : expected.messages.contains(n);
            if (!came)
                expected.missing << n;
        }
        expected.commandOk = model.completions.value(f.tag) == "OK";
        check(sameFetch(got, expected));
        // Nothing outside its numbers, and UIDs only where a UID can be.
        for (auto it = got.messages.constBegin(); it != got.messages.constEnd(); ++it)
            check(it.key() >= f.first && it.key() <= f.last);
        for (auto it = got.uids.constBegin(); it != got.uids.constEnd(); ++it)
            check(it.value() >= 1 && it.value() <= ImapCommands::maxUid);
    }
    check(commands.fetchCount() == 0 && commands.oldestFetch().isEmpty());
    ImapResponse completion;
    const ImapStatus status = commands.closeStatus("S1", &completion);
    const ImapStatus expectedStatus = model.statuses.value("S1");
    check(status.known == expectedStatus.known && status.messages == expectedStatus.messages &&
          status.uidNext == expectedStatus.uidNext && status.uidValidity == expectedStatus.uidValidity);
    const ImapSearchResult search = commands.closeSearch("Q1", &completion);
    const ImapSearchResult expectedSearch = model.searches.value("Q1");
    check(search.first == expectedSearch.first && search.last == expectedSearch.last &&
          search.sound == expectedSearch.sound);
    check(search.completed == (completion.status == "OK"));
    commands.close("P1");
    if (examine)
        commands.close("E1");
    check(commands.isEmpty());
    return 0;
}
