#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "testenv.h"
#include "testsupport.h"
#include "threadhandler.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QThread>
#include <QtTest>

#include <memory>

// Receives the handler's announcements in the test's thread, in order.
class Recorder : public QObject
{
    Q_OBJECT
public:
    QStringList events;
public slots:
    void status(QString acct, qint8 percent) { events << QStringLiteral("status %1 %2").arg(acct).arg(percent); }
    void update(qint8 state, QString acct) { events << QStringLiteral("update %1 %2").arg(state).arg(acct); }
    void reset() { events << QStringLiteral("passwdReset"); }
    void quit() { events << QStringLiteral("quitApp"); }
};

class TestThreadHandler : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void indexRunLogsItsSteps();
    void missingArchiveDirStillEndsAt100();
    void finishedRunsAreForgottenWithAnnouncements();
    void passwordChangeIsAnswered();
    void removeDeletesDatabaseAndCompanions();
    void shutdownWithoutRunsQuits();

private:
    void writeConfig(const QString &dbLoc, const QString &accounts = QString());
    void startHandler();
    void stopHandler();

    std::unique_ptr<TestEnv> env;
    QString archive;
    QObject *props = nullptr;
    Debug *debug = nullptr;
    QThread *handlerThread = nullptr;
    ThreadHandler *handler = nullptr;
    Recorder *recorder = nullptr;
};

void TestThreadHandler::init()
{
    // The run builds its own settings from the defaults: point them here.
    env.reset(new TestEnv(TestEnv::UserDataFolder | TestEnv::ArchiveFolder));
    QVERIFY(env->isValid());
    props = env->appProps();
    debug = env->debug();
    archive = env->archivePath();
    recorder = new Recorder;
}

void TestThreadHandler::cleanup()
{
    stopHandler();
    delete recorder;
    env.reset();
}

void TestThreadHandler::writeConfig(const QString &dbLoc, const QString &accounts)
{
    const QString xml =
        QStringLiteral("<?xml version='1.0' encoding='UTF-8'?><config>%1<admin><dbLoc value='%2'/></admin></config>")
            .arg(accounts, dbLoc);
    QVERIFY(TestSupport::writeFile(AppProps::text(props, "config"), xml.toUtf8()));
}

void TestThreadHandler::startHandler()
{
    // Built as the main window builds it: in this thread, then moved.
    handlerThread = new QThread;
    handler = new ThreadHandler(props, debug, handlerThread);
    connect(handler, SIGNAL(threadhandler_statusUpdate(QString, qint8)), recorder, SLOT(status(QString, qint8)));
    connect(handler, SIGNAL(threadhandler_acctUpdate(qint8, QString)), recorder, SLOT(update(qint8, QString)));
    connect(handler, SIGNAL(threadhandler_passwdReset()), recorder, SLOT(reset()));
    connect(handler, SIGNAL(threadhandler_quitApp()), recorder, SLOT(quit()));
    handler->moveToThread(handlerThread);
    handlerThread->start(QThread::InheritPriority);
}

void TestThreadHandler::stopHandler()
{
    if (!handlerThread)
        return;
    QTRY_COMPARE_WITH_TIMEOUT(handler->threadhandler_runningAccts(), QStringList(), 20000);
    handlerThread->quit();
    handlerThread->wait();
    delete handler;
    delete handlerThread;
    handler = nullptr;
    handlerThread = nullptr;
}

void TestThreadHandler::indexRunLogsItsSteps()
{
    writeConfig(archive);
    startHandler();
    LogCapture log;
    QMetaObject::invokeMethod(handler, "threadhandler_addAndProcess", Qt::QueuedConnection, Q_ARG(QString, "index"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains("status index 100"), 20000);
    QCOMPARE(recorder->events, (QStringList{"update 2 index", "status index 100"}));

    QStringList steps;
    for (const QString &line : log.lines()) {
        const int at = line.indexOf(' ', line.indexOf(' ') + 1);
        const QString text = line.mid(at + 1);
        if (!text.startsWith("Load config file") && !text.startsWith("Failed to"))
            steps << text;
    }
    QCOMPARE(steps, (QStringList{"Process: index", "sqlite_closeRemoveDb: index", "sqlite_process  - call handler",
                                 "acctHandler_sqlHandlerSetup: index", "sqlite_closeRemoveDb: index",
                                 "sqlite_process  - call thread", "acctHandler_sqlHandlerProcess: index",
                                 "sqlite_closeRemoveDb: index", "STATUS: DONE - sqlite_closeRemoveDb - index",
                                 "STATUS: stop - index", "sqlite_closeRemoveDb: index"}));

    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
        db.setDatabaseName(archive + "/index.sqlite");
        QVERIFY(db.open());
        QStringList tables = db.tables();
        tables.sort();
        QCOMPARE(tables, (QStringList{"body", "header", "sqlite_sequence"}));
    }
    QSqlDatabase::removeDatabase("check");
}

void TestThreadHandler::missingArchiveDirStillEndsAt100()
{
    writeConfig(env->path() + "/does-not-exist");
    startHandler();
    LogCapture log;
    QMetaObject::invokeMethod(handler, "threadhandler_addAndProcess", Qt::QueuedConnection, Q_ARG(QString, "work"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains("status work 100"), 20000);
    QVERIFY(log.contains("sqlite_openDb: open failed for work"));
    QVERIFY(log.contains("STATUS: stop - work"));
    QVERIFY(!log.contains("acctHandler_sqlHandlerSetup"));
    QVERIFY(!QFileInfo::exists(env->path() + "/does-not-exist"));
}

void TestThreadHandler::finishedRunsAreForgottenWithAnnouncements()
{
    // "other" has a server type nobody serves: its run ends after one pass.
    writeConfig(archive, "<handler def='x'><acct name='other'><server value='SMTP'/></acct></handler>");
    startHandler();
    LogCapture log;
    QMetaObject::invokeMethod(handler, "threadhandler_addAndProcess", Qt::QueuedConnection, Q_ARG(QString, "index"));
    QMetaObject::invokeMethod(handler, "threadhandler_addAndProcess", Qt::QueuedConnection, Q_ARG(QString, "other"));
    QTRY_VERIFY_WITH_TIMEOUT(
        recorder->events.contains("status index 100") && recorder->events.contains("status other 100"), 20000);
    QVERIFY(log.contains("ERROR: Server incorrect - SMTP"));
    QVERIFY(log.contains("PROCESS DONE: other"));
    QTRY_COMPARE(handler->threadhandler_runningAccts(), QStringList());

    recorder->events.clear();
    QMetaObject::invokeMethod(handler, "threadhandler_addAndProcess", Qt::QueuedConnection, Q_ARG(QString, "index"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains("status index 100") &&
                                 recorder->events.contains("update 2 index") &&
                                 recorder->events.count("status index 100") == 2,
                             20000);
    // Both finished runs are forgotten, each with its own name, before the new start.
    const int started = recorder->events.indexOf("update 2 index");
    QStringList forgotten = recorder->events.mid(0, started);
    forgotten.sort();
    QCOMPARE(forgotten, (QStringList{"status index 100", "status other 100", "update 1 index", "update 1 other"}));
}

void TestThreadHandler::passwordChangeIsAnswered()
{
    writeConfig(archive);
    startHandler();
    Config config(props, debug);
    connect(&config, SIGNAL(pwChange(QString, QString)), handler, SLOT(threadhandler_setPasswd(QString, QString)));
    connect(handler, SIGNAL(threadhandler_passwdReset()), &config, SLOT(passwdResetCompleteSlot()));
    QSignalSpy closed(&config, SIGNAL(passwdResetCompleteSig()));
    emit config.pwChange("old", "new");
    QTRY_COMPARE(closed.count(), 1);
    QTest::qWait(100);
    QCOMPARE(recorder->events, QStringList{"passwdReset"});
}

void TestThreadHandler::removeDeletesDatabaseAndCompanions()
{
    writeConfig(archive);
    const QStringList files = {"gone.sqlite", "gone.sqlite-journal", "gone.sqlite-wal", "gone.sqlite-shm"};
    for (const QString &name : files)
        QVERIFY(TestSupport::writeFile(archive + "/" + name, "x"));
    QVERIFY(QDir().mkpath(archive + "/attachments/gone/INBOX/key"));
    QVERIFY(TestSupport::writeFile(archive + "/attachments/gone/INBOX/key/a.txt", "keep"));
    QVERIFY(TestSupport::writeFile(archive + "/other.sqlite", "x"));

    startHandler();
    LogCapture log;
    QMetaObject::invokeMethod(handler, "threadhandler_remove", Qt::QueuedConnection, Q_ARG(QString, "gone"));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("Delete db file: " + archive + "/gone.sqlite"), 10000);
    QTRY_VERIFY(!QFileInfo::exists(archive + "/gone.sqlite-shm"));
    for (const QString &name : files)
        QVERIFY2(!QFileInfo::exists(archive + "/" + name), qPrintable(name));
    QVERIFY(QFileInfo::exists(archive + "/attachments/gone/INBOX/key/a.txt"));
    QVERIFY(QFileInfo::exists(archive + "/other.sqlite"));
}

void TestThreadHandler::shutdownWithoutRunsQuits()
{
    writeConfig(archive);
    startHandler();
    QSignalSpy stopAll(handler, SIGNAL(threadhandler_setStopAll()));
    handler->threadhandler_shutdown(); // direct, as the tray's Exit calls it
    QCOMPARE(stopAll.count(), 1);
    QTRY_COMPARE(recorder->events, QStringList{"quitApp"});
}

QTEST_GUILESS_MAIN(TestThreadHandler)
#include "tst_threadhandler.moc"
