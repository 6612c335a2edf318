/*
 * Runs GMime's global initialisation once per process, whichever thread calls first.
 */
#include <gmime/gmime.h>

#include "mimelibrary.h"

#include <mutex>

void MimeLibrary::ensureInit()
{
    static std::once_flag once;
    // Concurrent callers wait here until that first g_mime_init returns.
    std::call_once(once, [] { g_mime_init(); });
}
