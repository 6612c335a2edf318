#ifndef HANDLERTHREAD_H
#define HANDLERTHREAD_H

#include <memory>

class Debug;
class QObject;
class QThread;
class ThreadHandler;

// A ThreadHandler on a QThread of its own, from its construction to a stop
// that never deletes a running thread (Qt aborts the process on that).
//
// Until start() the handler lives in the caller's thread: connect to it and
// queue calls first (they run in its thread once started); a direct call
// still runs in the caller's thread.
class HandlerThread
{
public:
    // How long stop() waits for the thread by default: longer than any of
    // the handler's own slots takes once its runs are told to stop.
    static constexpr int defaultWaitMs = 5000;

    HandlerThread(QObject *appProps, Debug *debug);
    // Stops with the default wait.
    ~HandlerThread();
    HandlerThread(const HandlerThread &) = delete;
    HandlerThread &operator=(const HandlerThread &) = delete;

    // Null after stop().
    ThreadHandler *handler() const { return handlerObj.get(); }
    QThread *thread() const { return threadObj.get(); }

    // Moves the handler to its thread and starts the thread with the
    // caller's priority. Once only.
    void start();

    // Ends the thread's event loop after every call already queued to the
    // handler, waits up to waitMs, then deletes the handler and the thread.
    // A thread still running then is left to itself with its handler, never
    // deleted, and logged; false in that case.
    bool stop(int waitMs = defaultWaitMs);

private:
    Debug *debug;
    // Declared first, deleted last: the handler goes before its thread.
    std::unique_ptr<QThread> threadObj;
    std::unique_ptr<ThreadHandler> handlerObj;
    bool started = false;
};

#endif
