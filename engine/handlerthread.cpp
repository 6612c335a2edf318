#include "handlerthread.h"

#include "debug.h"
#include "threadhandler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

HandlerThread::HandlerThread(QObject *appProps, Debug *debug)
    : debug(debug)
    , threadObj(new QThread)
{
    handlerObj.reset(new ThreadHandler(appProps, debug, threadObj.get()));
}

HandlerThread::~HandlerThread()
{
    stop();
}

void HandlerThread::start()
{
    if (started || !threadObj)
        return;
    started = true;
    handlerObj->moveToThread(threadObj.get());
    threadObj->start(QThread::InheritPriority);
}

bool HandlerThread::stop(int waitMs)
{
    if (!threadObj)
        return true;
    if (started) {
        QThread *thread = threadObj.get();
        // Posted behind the calls already queued to the handler, so they run;
        // quit() from here would end the loop with them still waiting.
        QMetaObject::invokeMethod(
            handlerObj.get(), [thread] { thread->quit(); }, Qt::QueuedConnection);
        if (!thread->wait(static_cast<unsigned long>(qMax(0, waitMs)))) {
            const QString text = QCoreApplication::translate(
                                     "HandlerThread", "HandlerThread: the thread handler is still busy after %1 ms; "
                                                      "its thread is left running and not deleted")
                                     .arg(waitMs);
            if (debug)
                debug->debugPrint(QtWarningMsg, QDateTime::currentDateTime(), text);
            else
                qWarning("%s", qPrintable(text));
            // Leaked on purpose: deleting a running thread aborts the process.
            static_cast<void>(handlerObj.release());
            static_cast<void>(threadObj.release());
            return false;
        }
    }
    handlerObj.reset();
    threadObj.reset();
    return true;
}
