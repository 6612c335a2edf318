/*
 * Sets and reads the run's stop and cut flags across threads, each release store pairing with an
 * acquire load.
 */
#include "runstop.h"

void RunStop::request()
{
    stop.storeRelease(1);
}

bool RunStop::requested() const
{
    return stop.loadAcquire() != 0;
}

void RunStop::markCut()
{
    cut.storeRelease(1);
}

bool RunStop::wasCut() const
{
    return cut.loadAcquire() != 0;
}
