#ifndef MESSAGESINKS_H
#define MESSAGESINKS_H

#include <QString>
#include <QtGlobal>

#include <functional>

// One message handler shared by everything in a test that wants Qt's log
// lines (LogCapture, WarningTrap), so that they compose in any order and
// from any thread. The first sink installs the handler, the last one puts
// back the handler that was there before. Lines reach that handler (the
// test's output) unless a quiet sink is active.
namespace MessageSinks {
using Sink = std::function<void(QtMsgType type, const QString &text)>;
// An id for remove(). The sink runs in whatever thread logs, under a lock
// it shares with the other sinks: it must not log itself.
int add(const Sink &sink, bool quiet);
void remove(int id);
}

#endif
