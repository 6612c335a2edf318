#include "messagesinks.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace {

struct Entry
{
    MessageSinks::Sink sink;
    bool quiet;
};

struct Registry
{
    QMutex lock;
    QMap<int, Entry> sinks;
    int nextId = 1;
    QtMessageHandler previous = nullptr;
};

// Never destroyed: worker threads may still log while the process ends.
Registry &registry()
{
    static Registry *instance = new Registry;
    return *instance;
}

thread_local bool dispatching = false;

void dispatch(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (dispatching) {
        // Back here through a handler that chains to this one (QtTest's,
        // once it stopped logging): print it rather than loop.
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
        return;
    }
    dispatching = true;
    bool quiet = false;
    QtMessageHandler previous = nullptr;
    {
        Registry &r = registry();
        QMutexLocker locker(&r.lock);
        for (const Entry &entry : qAsConst(r.sinks)) {
            entry.sink(type, text);
            quiet = quiet || entry.quiet;
        }
        previous = r.previous;
    }
    if (!quiet && previous)
        previous(type, context, text);
    dispatching = false;
}

}

namespace MessageSinks {

int add(const Sink &sink, bool quiet)
{
    Registry &r = registry();
    QMutexLocker locker(&r.lock);
    // Installed again each time: QtTest puts its own handler in place when
    // it starts, and the lines must then go on to it.
    const QtMessageHandler current = qInstallMessageHandler(dispatch);
    if (current != dispatch)
        r.previous = current;
    const int id = r.nextId++;
    r.sinks.insert(id, Entry{sink, quiet});
    return id;
}

void remove(int id)
{
    Registry &r = registry();
    QMutexLocker locker(&r.lock);
    r.sinks.remove(id);
    if (!r.sinks.isEmpty())
        return;
    const QtMessageHandler current = qInstallMessageHandler(r.previous);
    // Someone installed a handler over this one since: leave theirs.
    if (current != dispatch)
        qInstallMessageHandler(current);
}

}
