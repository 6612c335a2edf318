#include "imaprun.h"

ImapRun::ImapRun(std::shared_ptr<ImapClient> client, bool continues)
    : imap(client ? std::move(client) : std::make_shared<ImapClient>())
    , continuing(continues)
{
}

bool ImapRun::carries() const
{
    return carried && session != 0 && session == imap->session();
}

void ImapRun::reset()
{
    session = 0;
    mailboxes.clear();
    kept.clear();
    starts.clear();
    nextKept = 0;
    folders.clear();
    total = 0;
    processed = 0;
    bytesAhead = 0;
    carried = false;
}

qint64 ImapRun::sizeGuess() const
{
    const qint64 least = 64 * 1024;
    return messagesRead > 0 ? qMax(least, bytesRead / messagesRead) : least;
}
