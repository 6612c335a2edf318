#include "poprun.h"

PopRun::PopRun(std::shared_ptr<Pop3Client> client, bool continues)
    : pop(client ? std::move(client) : std::make_shared<Pop3Client>())
    , continuing(continues)
{
}

bool PopRun::carries() const
{
    return carried && session != 0 && session == pop->session();
}

void PopRun::reset()
{
    session = 0;
    listing.clear();
    listed = false;
    uidlsAreRecords = true;
    wanted.clear();
    done = 0;
    asked = 0;
    total = 0;
    processed = 0;
    carried = false;
}
