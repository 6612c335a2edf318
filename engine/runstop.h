#ifndef RUNSTOP_H
#define RUNSTOP_H

#include <QAtomicInt>

// The stop request of one archive run, shared by the thread handler and the
// run. A run is one slot call that never returns to its event loop, so a
// queued request would reach it only once it is over: the run reads this
// between messages instead, from its own thread, while the handler sets it
// from any other. Of the chunk at work, the messages that came whole commit.
// The same flag, handed to the run's connection (MailSocket::setAbortFlag),
// ends a wait for the server, so a stalled server cannot hold the stop.
class RunStop
{
public:
    RunStop() = default;
    RunStop(const RunStop &) = delete;
    RunStop &operator=(const RunStop &) = delete;

    void request();
    bool requested() const;
    // Set by request(), for the run's connection to read between waits.
    const QAtomicInt *abortFlag() const { return &stop; }

    // Told by the run when the request made it leave work undone, so that
    // the shutdown can name the accounts it cut.
    void markCut();
    bool wasCut() const;

private:
    QAtomicInt stop;
    QAtomicInt cut;
};

#endif
