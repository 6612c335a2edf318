/*
 * Keeps the IMAP commands that were sent, in the order they were sent, and routes each parsed
 * server response to the commands it belongs to. A tagged response marks its command completed.
 * Untagged data feeds that command kind's store: fetch maps, status figures, search bounds, or a
 * callback. Each command is stamped with a selection number when added, and openSelect raises that
 * number. FETCH and SEARCH data only reaches commands whose selection matches the one implied by
 * the oldest waiting command. Callers open a command, feed every response to sortToCommands, may
 * take results early with takeFetch or takeSearch, and finish with a close method that removes the
 * command.
 */
#include "imapcommands.h"

#include "imaputf7.h"

bool ImapMailbox::hasFlag(const char *flag) const
{
    // Flags compare case-insensitively, so a server's "\noselect" matches "\\Noselect".
    for (const QByteArray &f : flags) {
        if (f.compare(flag, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool ImapMailbox::isSelectable() const
{
    return !hasFlag("\\Noselect") && !hasFlag("\\NonExistent");
}

bool ImapMailbox::hasInferiors() const
{
    return !hasFlag("\\Noinferiors") && !hasFlag("\\HasNoChildren");
}

bool ImapMailbox::isMarked() const
{
    return hasFlag("\\Marked");
}

void ImapCommands::add(Command c)
{
    // Stamps the selection in force at sending; openSelect raises the counter before adding
    // itself, so the SELECT and everything after it share the new number.
    c.selection = selections;
    commands.push_back(c);
}

void ImapCommands::open(const QByteArray &tag, const QString &what, const DataHandler &onData)
{
    Command c;
    c.tag = tag;
    c.what = what;
    c.onData = onData;
    add(c);
}

int ImapCommands::openSelect(const QByteArray &tag, const QString &what)
{
    // Starting from 0, this SELECT and all later commands carry 1, while FETCHes opened before it
    // keep 0.
    ++selections;
    open(tag, what);
    return selections;
}

void ImapCommands::openFetch(const QByteArray &tag, const QString &what, qint64 first, qint64 last, FetchPart part)
{
    Command c;
    c.kind = Command::Fetch;
    c.tag = tag;
    c.what = what;
    c.first = first;
    c.last = last;
    c.part = part;
    add(c);
}

void ImapCommands::openStatus(const QByteArray &tag, const QString &what, const QByteArray &rawName)
{
    Command c;
    c.kind = Command::Status;
    c.tag = tag;
    c.what = what;
    c.name = rawName;
    add(c);
}

void ImapCommands::openSearch(const QByteArray &tag, const QString &what)
{
    Command c;
    c.kind = Command::Search;
    c.tag = tag;
    c.what = what;
    add(c);
}

bool ImapCommands::waiting() const
{
    // Taken commands still count until their tagged completion erases them.
    for (const Command &c : commands) {
        if (!c.completed)
            return true;
    }
    return false;
}

int ImapCommands::streamSelection() const
{
    // With a FETCH of selection 1 still waiting and a SELECT of selection 2 behind it, answers
    // count as selection 1. Once the FETCH completes, the oldest waiting command is the SELECT,
    // giving 2.
    for (const Command &c : commands) {
        if (!c.completed)
            return c.selection;
    }
    return selections;
}

bool ImapCommands::sortToCommands(const ImapResponse &response)
{
    // Continuation requests belong to no command and are accepted as handled.
    if (response.kind == ImapResponse::Continuation)
        return true;
    if (response.kind == ImapResponse::Tagged) {
        // The scan runs oldest first and skips completed commands, so a tag in use twice reaches
        // the first command still waiting.
        for (auto it = commands.begin(); it != commands.end(); ++it) {
            if (it->tag != response.tag || it->completed)
                continue;
            // A command whose data was already taken is removed as soon as it completes. The
            // return right after keeps the erased iterator unused.
            if (it->taken)
                commands.erase(it);
            else {
                it->completed = true;
                it->completion = response;
            }
            return true;
        }
        return false;
    }
    // A STATUS answer names its mailbox: read once, given to the command
    // that asked for that name.
    QByteArray statusName;
    ImapStatus figures;
    // Parsed once per response, not once per STATUS command.
    const bool isStatus = status(response, &statusName, &figures);
    // Numbers and search results name messages of one mailbox.
    const int selection = streamSelection();
    // One response may reach several commands: a Plain handler sees FETCH data that a FETCH
    // command also records.
    for (Command &c : commands) {
        if (c.completed || c.taken)
            continue;
        // STATUS and Plain commands are not filtered by selection.
        if ((c.kind == Command::Fetch || c.kind == Command::Search) && c.selection != selection)
            continue;
        switch (c.kind) {
        case Command::Fetch:
            fetched(response, c.first, c.last, c.part, &c.fetch);
            break;
        case Command::Status:
            if (isStatus && statusName == c.name)
                c.status = figures;
            break;
        case Command::Search:
            // A plain SEARCH answer is credited to every open search of the current selection. An
            // ESEARCH naming another tag is rejected by searched.
            if (searched(response, c.tag, &c.search))
                c.answered = true;
            break;
        case Command::Plain:
            if (c.onData)
                c.onData(response);
            break;
        }
    }
    // Untagged responses return true even when no command used them.
    return true;
}

ImapCommands::Command *ImapCommands::find(const QByteArray &tag)
{
    for (Command &c : commands) {
        // Returns the oldest command with this tag, whether completed or not.
        if (c.tag == tag)
            return &c;
    }
    return nullptr;
}

const ImapCommands::Command *ImapCommands::find(const QByteArray &tag) const
{
    for (const Command &c : commands) {
        if (c.tag == tag)
            return &c;
    }
    return nullptr;
}

bool ImapCommands::isOpen(const QByteArray &tag) const
{
    return find(tag) != nullptr;
}

bool ImapCommands::isCompleted(const QByteArray &tag) const
{
    const Command *c = find(tag);
    return c && c->completed;
}

bool ImapCommands::isDelivered(const QByteArray &tag) const
{
    const Command *c = find(tag);
    if (!c)
        return false;
    // A search is delivered once any SEARCH or ESEARCH answer for it arrived. Kinds other than
    // Search and Fetch are never delivered.
    if (c->kind == Command::Search)
        return c->answered;
    if (c->kind != Command::Fetch)
        return false;
    // For a WholeMessage fetch of 5..8, four bodies and four UIDs are needed; three of either
    // leaves it undelivered.
    const QMap<qint64, QByteArray> &messages = c->fetch.messages;
    // A message counts with its UID: a server may send them in two answers,
    // and one taken without its UID would stop the folder's record.
    const int got = c->part == UidOnly    ? c->fetch.uids.size()
                    : c->part == SizeOnly ? c->fetch.sizes.size()
                                          : qMin(messages.size(), c->fetch.uids.size());
    // Only numbers of its range are kept, each once.
    return got == c->last - c->first + 1;
}

QString ImapCommands::what(const QByteArray &tag) const
{
    const Command *c = find(tag);
    return c ? c->what : QString();
}

QByteArray ImapCommands::oldestFetch() const
{
    for (const Command &c : commands) {
        // Taken fetches are skipped: their data is gone and only their completion remains.
        if (c.kind == Command::Fetch && !c.taken)
            return c.tag;
    }
    return QByteArray();
}

int ImapCommands::fetchCount() const
{
    int n = 0;
    for (const Command &c : commands) {
        if (c.kind == Command::Fetch && !c.taken)
            ++n;
    }
    return n;
}

ImapCommands::Command ImapCommands::remove(const QByteArray &tag)
{
    for (auto it = commands.begin(); it != commands.end(); ++it) {
        if (it->tag == tag) {
            // Copied before erasing. An unknown tag yields a default Plain command with an empty
            // completion.
            Command c = *it;
            commands.erase(it);
            return c;
        }
    }
    return Command();
}

ImapResponse ImapCommands::close(const QByteArray &tag)
{
    return remove(tag).completion;
}

ImapFetchResult ImapCommands::closeFetch(const QByteArray &tag, ImapResponse *completion)
{
    const Command c = remove(tag);
    *completion = c.completion;
    ImapFetchResult result = c.fetch;
    // A tag that is unknown or not a FETCH gives an empty result with no missing list and
    // commandOk false.
    if (c.kind != Command::Fetch)
        return result;
    listMissing(c, &result);
    // NO or BAD leaves commandOk false, while the partial data is still returned.
    result.commandOk = c.completed && c.completion.status == "OK";
    return result;
}

void ImapCommands::listMissing(const Command &c, ImapFetchResult *result)
{
    // For 3..5 under UidOnly with UIDs only for 3 and 5, missing becomes [4]; the loop keeps the
    // list ascending.
    for (qint64 n = c.first; n <= c.last; ++n) {
        const bool came = c.part == UidOnly    ? result->uids.contains(n)
                          : c.part == SizeOnly ? result->sizes.contains(n)
                                               : result->messages.contains(n);
        if (!came)
            result->missing << n;
    }
}

ImapFetchResult ImapCommands::takeFetch(const QByteArray &tag)
{
    Command *c = find(tag);
    ImapFetchResult result;
    if (!c || c->kind != Command::Fetch)
        return result;
    // The swap empties the command's store. Because taken commands are skipped in sortToCommands,
    // no later data collects there.
    std::swap(result, c->fetch);
    listMissing(*c, &result);
    c->taken = true;
    return result;
}

ImapSearchResult ImapCommands::takeSearch(const QByteArray &tag)
{
    Command *c = find(tag);
    ImapSearchResult result;
    if (!c || c->kind != Command::Search)
        return result;
    result = c->search;
    // Here completed only means a result arrived, not that the tagged OK came.
    result.completed = c->answered;
    c->taken = true;
    return result;
}

ImapStatus ImapCommands::closeStatus(const QByteArray &tag, ImapResponse *completion)
{
    const Command c = remove(tag);
    *completion = c.completion;
    return c.status;
}

ImapSearchResult ImapCommands::closeSearch(const QByteArray &tag, ImapResponse *completion)
{
    const Command c = remove(tag);
    *completion = c.completion;
    ImapSearchResult result = c.search;
    result.completed = c.completed && c.completion.status == "OK";
    return result;
}

bool ImapCommands::status(const ImapResponse &d, QByteArray *name, ImapStatus *figures)
{
    // Expects the mailbox name as a non-list value, followed by a list of figures.
    if (d.name != "STATUS" || d.values.size() < 2 || d.values.at(0).type == ImapValue::List ||
        d.values.at(1).type != ImapValue::List)
        return false;
    *name = d.values.at(0).bytes();
    *figures = ImapStatus();
    const QVector<ImapValue> &items = d.values.at(1).items;
    // Items are read as name/value pairs. An unpaired trailing name, values that are not numbers
    // and other names such as UNSEEN are ignored, and their fields stay 0.
    for (int i = 0; i + 1 < items.size(); i += 2) {
        bool number = false;
        const qint64 value = items.at(i + 1).toNumber(&number);
        if (!number)
            continue;
        if (items.at(i).isAtom("MESSAGES"))
            figures->messages = value;
        else if (items.at(i).isAtom("UIDNEXT"))
            figures->uidNext = value;
        else if (items.at(i).isAtom("UIDVALIDITY"))
            figures->uidValidity = value;
    }
    // Set even when none of the three figures appeared.
    figures->known = true;
    return true;
}

bool ImapCommands::listed(const ImapResponse &d, ImapMailbox *box)
{
    if (d.name != "LIST" || d.values.size() < 3)
        return false;
    const ImapValue &flags = d.values.at(0);
    const ImapValue &separator = d.values.at(1);
    const ImapValue &name = d.values.at(2);
    // A NIL separator is accepted; bytes() turns it into an empty separator.
    if (flags.type != ImapValue::List || name.type == ImapValue::List || name.type == ImapValue::Nil ||
        separator.type == ImapValue::List)
        return false;
    *box = ImapMailbox();
    for (const ImapValue &f : flags.items)
        box->flags << f.text;
    box->separator = separator.bytes();
    box->rawName = name.text;
    // rawName stays undecoded so it can be sent back unchanged.
    box->name = ImapUtf7::decodeName(name.text);
    return true;
}

namespace {

void named(qint64 n, ImapSearchResult *into)
{
    // Zero or negative marks the answer unsound and leaves the bounds unchanged.
    if (n < 1) {
        into->sound = false;
        return;
    }
    // first == 0 means no number was recorded yet.
    if (into->first == 0 || n < into->first)
        into->first = n;
    into->last = qMax(into->last, n);
}

void namedValue(const ImapValue &v, ImapSearchResult *into)
{
    bool number = false;
    const qint64 n = v.toNumber(&number);
    if (number)
        named(n, into);
    else
        into->sound = false;
}

// ESEARCH's ALL: a sequence set such as "2:4,7".
void namedSet(const ImapValue &v, ImapSearchResult *into)
{
    // A set sent as a quoted string is treated as unsound.
    if (v.type != ImapValue::Atom) {
        into->sound = false;
        return;
    }
    // "2:4,7" splits into 2, 4 and 7, giving first 2 and last 7. Only range ends are read, which
    // is enough for min and max. A "*" is not a number and marks the answer unsound.
    for (const QByteArray &range : v.text.split(',')) {
        for (const QByteArray &end : range.split(':')) {
            ImapValue number;
            number.type = ImapValue::Atom;
            number.text = end;
            namedValue(number, into);
        }
    }
}

}

bool ImapCommands::searched(const ImapResponse &d, const QByteArray &tag, ImapSearchResult *into)
{
    // An empty SEARCH still returns true, with first left 0.
    if (d.name == "SEARCH") {
        for (const ImapValue &v : d.values)
            namedValue(v, into);
        return true;
    }
    if (d.name != "ESEARCH")
        return false;
    int i = 0;
    // (TAG "A0001"): the command it answers.
    if (!d.values.isEmpty() && d.values.first().type == ImapValue::List) {
        const QVector<ImapValue> &correlator = d.values.first().items;
        // A first list of any other shape is still skipped as a correlator.
        if (correlator.size() == 2 && correlator.at(0).isAtom("TAG") && correlator.at(1).bytes() != tag)
            return false;
        i = 1;
    }
    for (; i < d.values.size(); ++i) {
        const ImapValue &item = d.values.at(i);
        if (item.isAtom("UID")) {
            // The numbers that follow are UIDs, not sequence numbers.
            into->sound = false;
            continue;
        }
        // A key with no value marks the answer unsound and ends the scan.
        if (i + 1 >= d.values.size()) {
            into->sound = false;
            break;
        }
        const ImapValue &value = d.values.at(++i);
        // Keys such as COUNT consume their value and are otherwise ignored.
        if (item.isAtom("MIN") || item.isAtom("MAX"))
            namedValue(value, into);
        else if (item.isAtom("ALL"))
            namedSet(value, into);
    }
    return true;
}

void ImapCommands::fetched(const ImapResponse &d, qint64 first, qint64 last, FetchPart part, ImapFetchResult *out)
{
    // Unsolicited FETCH answers (flag changes) carry nothing asked for and
    // numbers outside the range are not ours.
    if (d.name != "FETCH" || d.number < first || d.number > last || d.values.isEmpty())
        return;
    const ImapValue &items = d.values.first();
    if (items.type != ImapValue::List)
        return;
    // Item names are upper-cased before comparing, so "body[]" matches too.
    const QByteArray section = part == HeaderOnly ? QByteArray("BODY[HEADER]") : QByteArray("BODY[]");
    for (int i = 0; i + 1 < items.items.size(); i += 2) {
        const ImapValue &key = items.items.at(i);
        const ImapValue &value = items.items.at(i + 1);
        if (key.type != ImapValue::Atom)
            continue;
        const QByteArray name = key.text.toUpper();
        if (name == "UID" || name == "RFC822.SIZE") {
            // UID is read for every part except SizeOnly, and RFC822.SIZE only for SizeOnly; a
            // WholeMessage fetch ignores sizes.
            if ((name == "UID") == (part == SizeOnly))
                continue;
            bool number = false;
            // A non-atom value counts as not a number.
            const qint64 v = value.type == ImapValue::Atom ? value.toNumber(&number) : 0;
            // A number that no UID can be is no UID.
            if (name == "UID" && (v < 1 || v > maxUid))
                number = false;
            QMap<qint64, qint64> &into = name == "UID" ? out->uids : out->sizes;
            // The first value for a sequence number wins; repeated answers never overwrite it.
            if (number && !into.contains(d.number))
                into.insert(d.number, v);
            continue;
        }
        // UidOnly and SizeOnly fetches never keep bodies.
        if (part != WholeMessage && part != HeaderOnly)
            continue;
        // A server may answer with an origin, "BODY[]<0>".
        if (name != section && !name.startsWith(section + '<'))
            continue;
        // Only string bodies, quoted or literal, are kept; a NIL body is ignored.
        if (value.type == ImapValue::String && !out->messages.contains(d.number))
            out->messages.insert(d.number, value.text);
    }
}
