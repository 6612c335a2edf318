#include "connectiontest.h"

#include "acctdetails.h"
#include "accthandler.h"
#include "appdefaults.h"
#include "runstop.h"

#include <QCoreApplication>
#include <QThread>

struct ConnectionTest::Shared
{
    RunStop stop;
    // Written by the thread before it finishes, read after.
    bool connected = false;
    QString cause;
};

ConnectionTest::Job ConnectionTest::accountTest(const AcctDetails &details, Debug *debug)
{
    return [details, debug](RunStop *stop, QString *cause) {
        // Settings of the thread's own, as a run has: the handler becomes
        // their child, and a parent must live in its child's thread.
        QObject props;
        AppDefaults defaults(&props, QCoreApplication::applicationDirPath());
        AcctHandler handler(&props, debug);
        handler.acctHandler_setRunStop(stop);
        AcctDetails tested(details);
        return handler.acctHandler_testConnection(&tested, cause);
    };
}

ConnectionTest::ConnectionTest(const Job &job, QObject *parent)
    : QObject(parent)
    , shared(std::make_shared<Shared>())
{
    std::shared_ptr<Shared> state = shared;
    QThread *thread = QThread::create([state, job] { state->connected = job(&state->stop, &state->cause); });
    // The thread is nobody's: it goes once it has ended, also after this
    // object (a Qt parent would delete it while it still runs).
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this] {
        if (!cancelled)
            emit finished(shared->connected, shared->cause);
    });
    thread->start();
}

ConnectionTest::~ConnectionTest()
{
    cancel();
}

void ConnectionTest::cancel()
{
    cancelled = true;
    shared->stop.request();
}
