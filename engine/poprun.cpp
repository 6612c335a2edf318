/*
 * Clears the list, positions and counters a POP3 run carries between passes.
 */
#include "poprun.h"

void PopRun::reset()
{
    forget();
    listing.clear();
    listed = false;
    uidlsAreRecords = true;
    wanted.clear();
    done = 0;
    asked = 0;
    total = 0;
    processed = 0;
}
