/*
 * Drives ThreadHandler through HandlerThread the way the application does. The handler is created
 * in the test's thread, run on its own thread, and reached only by queued calls. Recorder gathers
 * its status, account-state, password and quit signals in arrival order. Each test gets a fresh
 * TestEnv with its own user data and archive folders, writes a config naming the archive folder,
 * and waits on Recorder events or captured log lines before checking files and databases.
 * cleanup() waits until no account is running before stopping the thread. One case re-runs this
 * binary as a child process, under another user when started as root, to observe archive-open
 * failures.
 */
#include "appdefaults.h"
#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "handlerthread.h"
#include "sqlite.h"
#include "storelock.h"
#include "testenv.h"
#include "testsupport.h"
#include "threadhandler.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QSettings>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

// Receives the handler's announcements in the test's thread, in order.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // Entries read "status <acct> <percent>", "update <state> <acct>", "passwdReset" or "quitApp".
    // Tests compare against these exact strings.
    QStringList events;
public slots:
    void status(QString acct, qint8 percent) { events << QStringLiteral("status %1 %2").arg(acct).arg(percent); }
    void update(qint8 state, QString acct) { events << QStringLiteral("update %1 %2").arg(state).arg(acct); }
    void reset() { events << QStringLiteral("passwdReset"); }
    void quit() { events << QStringLiteral("quitApp"); }
};

// Recorder lives in the test's thread, so the handler's signals arrive queued. They land in events
// only while a QTRY macro or qWait spins the event loop.
class TestThreadHandler : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void indexRunLogsItsSteps();
    void missingArchiveDirStillEndsAt100();
    void archiveThatCannotBeOpenedIsReported_data();
    void archiveThatCannotBeOpenedIsReported();
    void accountNamesStayInTheArchive_data();
    void accountNamesStayInTheArchive();
    void configuredIndexIsRefusedByName();
    void finishedRunsAreForgottenWithAnnouncements();
    void passwordChangeIsAnswered();
    void removeDeletesDatabaseAndCompanions_data();
    void removeDeletesDatabaseAndCompanions();
    void removeFollowsAChangedArchiveFolder();
    void shutdownWithoutRunsQuits();
    void ownerRunsCallsQueuedBeforeItsStop();
    void ownerLeavesAHandlerBusyPastTheWait();

private:
    void writeConfig(const QString &dbLoc, const QString &accounts = QString());
    void startHandler();
    void stopHandler();

    std::unique_ptr<TestEnv> env;
    QString archive;
    QObject *props = nullptr;
    Debug *debug = nullptr;
    // Owns the worker thread and the handler. The raw handler pointer below is cleared together
    // with it in stopHandler().
    std::unique_ptr<HandlerThread> handlerThread;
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
    // Stopped before the environment goes, so no run still uses the folders TestEnv deletes.
    stopHandler();
    delete recorder;
    env.reset();
}

void TestThreadHandler::writeConfig(const QString &dbLoc, const QString &accounts)
{
    // Both placeholders are filled in one arg() call: %1 takes the account XML and %2 the folder.
    // A "%" inside either is therefore not substituted again.
    const QString xml =
        QStringLiteral("<?xml version='1.0' encoding='UTF-8'?><config>%1<admin><dbLoc value='%2'/></admin></config>")
            .arg(accounts, dbLoc);
    QVERIFY(TestSupport::writeFile(AppProps::text(props, "config"), xml.toUtf8()));
}

void TestThreadHandler::startHandler()
{
    // Built as the main window builds it: in this thread, then moved.
    handlerThread.reset(new HandlerThread(props, debug));
    handler = handlerThread->handler();
    // Connected before start(), so no announcement is emitted before its receiver is attached.
    connect(handler, SIGNAL(threadhandler_statusUpdate(QString, qint8)), recorder, SLOT(status(QString, qint8)));
    connect(handler, SIGNAL(threadhandler_acctUpdate(qint8, QString)), recorder, SLOT(update(qint8, QString)));
    connect(handler, SIGNAL(threadhandler_passwdReset()), recorder, SLOT(reset()));
    connect(handler, SIGNAL(threadhandler_quitApp()), recorder, SLOT(quit()));
    handlerThread->start();
}

void TestThreadHandler::stopHandler()
{
    if (!handlerThread)
        return;
    // Waits up to 20 s for every run to end. A stop while an account is still running could find
    // the handler busy.
    QTRY_COMPARE_WITH_TIMEOUT(handler->threadhandler_runningAccts(), QStringList(), 20000);
    const bool stopped = handlerThread->stop();
    // Reset before the check, so a failed stop still leaves no stale pointer for a later cleanup.
    handlerThread.reset();
    handler = nullptr;
    QVERIFY(stopped);
}

void TestThreadHandler::indexRunLogsItsSteps()
{
    writeConfig(archive);
    startHandler();
    LogCapture log;
    // Queued, so the run executes in the handler's thread, not the test's.
    QMetaObject::invokeMethod(handler, "threadhandler_addAndProcess", Qt::QueuedConnection, Q_ARG(QString, "index"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains("status index 100"), 20000);
    // An index run announces exactly two events: its start with state 2, then its 100 percent
    // status.
    QCOMPARE(recorder->events, (QStringList{"update 2 index", "status index 100"}));

    QStringList steps;
    for (const QString &line : log.lines()) {
        // Finds the second space and keeps the text after it. For example, "A B Process: index"
        // gives "Process: index". Config loading and "Failed to" lines are dropped before the
        // order is compared.
        const int at = line.indexOf(' ', line.indexOf(' ') + 1);
        const QString text = line.mid(at + 1);
        if (!text.startsWith("Load config file") && !text.startsWith("Failed to"))
            steps << text;
    }
    QCOMPARE(steps, (QStringList{"Process: index", "sqlite_closeRemoveDb: index", "sqlite_process  - call handler",
                                 "acctHandler_sqlHandlerSetup: index", "sqlite_process  - call thread",
                                 "acctHandler_sqlHandlerProcess: index", "STATUS: DONE - sqlite_closeRemoveDb - index",
                                 "STATUS: stop - index", "sqlite_closeRemoveDb: index"}));

    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
        db.setDatabaseName(archive + "/index.sqlite");
        QVERIFY(db.open());
        QStringList tables = db.tables();
        tables.sort();
        // sqlite_sequence appears only once a table declared with AUTOINCREMENT exists, next to
        // the index run's header and body tables.
        QCOMPARE(tables, (QStringList{"body", "header", "sqlite_sequence"}));
    }
    // Called after db has left scope, so no handle on the "check" connection remains.
    QSqlDatabase::removeDatabase("check");
}

void TestThreadHandler::missingArchiveDirStillEndsAt100()
{
    // The archive folder does not exist. The run must still end at 100, log the open failure, skip
    // table setup, and leave the folder uncreated.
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

namespace {

// Every file and folder below dir, relative to it.
QStringList everything(const QString &dir)
{
    QStringList found;
    // Includes hidden and system entries and descends into subfolders, so any stray file or folder
    // changes the sorted list.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(dir).relativeFilePath(it.next());
    found.sort();
    return found;
}

}

void TestThreadHandler::archiveThatCannotBeOpenedIsReported_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // The standard system error texts for a missing path, a denied write, and a path component
    // that is a file.
    QTest::newRow("folder missing") << "missing"
                                    << "No such file or directory";
    QTest::newRow("folder not writable") << "readonly"
                                         << "Permission denied";
    QTest::newRow("a file in place of the folder") << "file"
                                                   << "Not a directory";
}

// A run that cannot open its archive says which account, which file and
// why, and creates nothing. Run by a user other than root (as root, a folder
// without write permission would still take the file).
void TestThreadHandler::archiveThatCannotBeOpenedIsReported()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{QCoreApplication::applicationFilePath(), "--open-child", kind};
    // As root, the run goes through setpriv as nobody/nogroup with supplementary groups cleared.
    // Otherwise takeFirst() removes the binary's path from the arguments and uses it as the
    // program.
    if (::getuid() == 0)
        arguments = QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups"} + arguments;
    child.start(::getuid() == 0 ? QStringLiteral("setpriv") : arguments.takeFirst(), arguments);
    QVERIFY(child.waitForFinished(30000));
    const QString output = QString::fromUtf8(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));

    // The child prints the archive path it used on its first line, and the expected warning is
    // built from it.
    const QString archive = output.section("archive: ", 1).section('\n', 0, 0);
    QVERIFY2(!archive.isEmpty(), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("WARNING: ")), qPrintable(output));
    const QString warning =
        QStringLiteral("sqlite_openDb: archive of account work not opened: %1/work.sqlite-lock - %2")
            .arg(archive, reason);
    // count() must be exactly 1, so the warning is neither missing nor repeated. It names the lock
    // file, the first file the run tries to create.
    QCOMPARE(output.count(warning), 1);
    QVERIFY2(output.contains("STATUS: stop - work"), qPrintable(output));
    // An empty "created: " line means the failed run left nothing in the folder.
    QVERIFY2(output.contains("created: \n"), qPrintable(output));
}

void TestThreadHandler::accountNamesStayInTheArchive_data()
{
    QTest::addColumn<QString>("name");
    // shown is the name as logged. NUL and line feed are replaced by spaces, and every other name
    // appears unchanged.
    QTest::addColumn<QString>("shown");
    QTest::newRow("parent of parent") << "../../x"
                                      << "../../x";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("dot") << "."
                         << ".";
    QTest::newRow("dot dot") << ".."
                             << "..";
    QTest::newRow("hidden") << ".hidden"
                            << ".hidden";
    QTest::newRow("slash") << "a/b"
                           << "a/b";
    QTest::newRow("backslash") << "a\\b"
                               << "a\\b";
    QTest::newRow("NUL") << QString("a") + QChar(0) + "b"
                         << "a b";
    // A line break would forge log lines.
    QTest::newRow("line feed") << "a\nWARNING: forged"
                               << "a WARNING: forged";
    // "<name>.sqlite-journal" would pass 255 bytes: SQLite could not write.
    QTest::newRow("241 bytes") << QString(241, 'n') << QString(241, 'n');
    // The index database's name, which no account may take.
    QTest::newRow("Index") << "Index"
                           << "Index";
    // A browse read's connection name: the run must not touch it.
    QTest::newRow("browse connection") << "x/BROWSE"
                                       << "x/BROWSE";
}

// A name that is no plain file name opens, creates and deletes nothing,
// inside the archive folder or above it.
void TestThreadHandler::accountNamesStayInTheArchive()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    // The archive sits two folders deep, so "../../x" still resolves inside env->path(), where
    // everything() can see any file it creates.
    const QString deep = env->path() + "/a/b/archive";
    QVERIFY(QDir().mkpath(deep));
    writeConfig(deep);
    const QStringList before = everything(env->path());
    startHandler();
    LogCapture log;
    const QString refused = "Account name refused: " + shown;

    QMetaObject::invokeMethod(handler, "threadhandler_addAndProcess", Qt::QueuedConnection, Q_ARG(QString, name));
    // A refused name still ends with a 100 status, so the caller's progress display completes.
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains(QStringLiteral("status %1 100").arg(name)), 20000);
    QVERIFY(log.contains(refused + " - ")); // with its reason
    QVERIFY(log.contains("Process: " + shown));
    // No log line may contain a raw line feed, even though the name holds one.
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains('\n'), qPrintable(line));
    // No close-and-remove may be attempted under the raw name.
    QVERIFY(!log.contains("sqlite_closeRemoveDb: " + name));
    QVERIFY(!log.contains("acctHandler_sqlHandlerSetup"));
    QCOMPARE(everything(env->path()), before);

    // What the name would have named is not deleted.
    const QString target = QString(deep + '/' + name + ".sqlite").remove(QChar(0));
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    QVERIFY(TestSupport::writeFile(target, "someone else's"));
    log.clear();
    // Removal is refused the same way, and the planted file must keep its content.
    QMetaObject::invokeMethod(handler, "threadhandler_remove", Qt::QueuedConnection, Q_ARG(QString, name));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(refused), 10000);
    QVERIFY(!log.contains("Delete db file"));
    QCOMPARE(TestSupport::readFile(target), QByteArray("someone else's"));
}

// An account configured as "index" (by hand: the editor refuses it) shares
// its name with the program's own index run: it is told, not archived.
void TestThreadHandler::configuredIndexIsRefusedByName()
{
    writeConfig(archive, "<handler def='imap'><acct name='index'><server value='IMAP'/>"
                         "<host value='127.0.0.1'/></acct></handler>");
    startHandler();
    LogCapture log;
    QMetaObject::invokeMethod(handler, "threadhandler_addAndProcess", Qt::QueuedConnection, Q_ARG(QString, "index"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains("status index 100"), 20000);
    QCOMPARE(log.lines()
                 .filter(QRegularExpression("^WARNING: .* Account name refused: index - the name is reserved "
                                            "for the program's own index; the account is not archived$"))
                 .size(),
             1);
    QVERIFY(!log.contains("Email: Connect"));
    // Exactly two of the three names exist: the index run's header and body tables, so nothing
    // from the configured account was added.
    QCOMPARE(TestSupport::rowCount(archive + "/index.sqlite",
                                   "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('header', 'body', 'data')"),
             qint64(2));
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
    QVERIFY(!log.contains("Account name refused"));
    QTRY_COMPARE(handler->threadhandler_runningAccts(), QStringList());

    recorder->events.clear();
    QMetaObject::invokeMethod(handler, "threadhandler_addAndProcess", Qt::QueuedConnection, Q_ARG(QString, "index"));
    // count() reaches 2 because the earlier index run's "status index 100" is announced again when
    // it is forgotten, and the new run emits its own.
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains("status index 100") &&
                                 recorder->events.contains("update 2 index") &&
                                 recorder->events.count("status index 100") == 2,
                             20000);
    // Both finished runs are forgotten, each with its own name, before the new start.
    const int started = recorder->events.indexOf("update 2 index");
    // The events before the new start are the two forgotten runs. They are sorted because their
    // relative order is not fixed.
    QStringList forgotten = recorder->events.mid(0, started);
    forgotten.sort();
    QCOMPARE(forgotten, (QStringList{"status index 100", "status other 100", "update 1 index", "update 1 other"}));
}

void TestThreadHandler::passwordChangeIsAnswered()
{
    writeConfig(archive);
    startHandler();
    // Config lives in the test's thread. The password change reaches the handler queued, and the
    // handler's reset signal comes back to Config's completion slot.
    Config config(props, debug);
    connect(&config, SIGNAL(pwChange(QString, QString)), handler, SLOT(threadhandler_setPasswd(QString, QString)));
    connect(handler, SIGNAL(threadhandler_passwdReset()), &config, SLOT(passwdResetCompleteSlot()));
    QSignalSpy closed(&config, SIGNAL(passwdResetCompleteSig()));
    emit config.pwChange("old", "new");
    QTRY_COMPARE(closed.count(), 1);
    // The extra 100 ms lets any duplicate announcement arrive before the exact comparison.
    QTest::qWait(100);
    QCOMPARE(recorder->events, QStringList{"passwdReset"});
}

void TestThreadHandler::removeDeletesDatabaseAndCompanions_data()
{
    QTest::addColumn<bool>("heldElsewhere");
    QTest::newRow("archived by none") << false;
    QTest::newRow("archived by another copy") << true;
}

// The database goes with SQLite's files, the record of new files and the
// lock; the attachments stay. While another copy of the program archives
// the account, nothing is deleted under it, and the log says why.
void TestThreadHandler::removeDeletesDatabaseAndCompanions()
{
    QFETCH(bool, heldElsewhere);
    writeConfig(archive);
    const QStringList files = {"gone.sqlite",     "gone.sqlite-journal", "gone.sqlite-wal",
                               "gone.sqlite-shm", "gone.sqlite-pending", "gone.sqlite-lock"};
    for (const QString &name : files)
        QVERIFY(TestSupport::writeFile(archive + "/" + name, "x"));
    QVERIFY(QDir().mkpath(archive + "/attachments/gone/INBOX/key"));
    QVERIFY(TestSupport::writeFile(archive + "/attachments/gone/INBOX/key/a.txt", "keep"));
    QVERIFY(TestSupport::writeFile(archive + "/other.sqlite", "x"));
    // A StoreLock held on the database here acts as the other copy of the program archiving the
    // account.
    std::unique_ptr<StoreLock> other;
    if (heldElsewhere) {
        other.reset(new StoreLock(archive + "/gone.sqlite"));
        QVERIFY(other->held());
    }

    startHandler();
    LogCapture log;
    QMetaObject::invokeMethod(handler, "threadhandler_remove", Qt::QueuedConnection, Q_ARG(QString, "gone"));
    const QString refused =
        "Delete db file: " + archive + "/gone.sqlite not deleted: another copy of Quorvane is archiving the account";
    if (heldElsewhere) {
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(refused), 10000);
        QVERIFY(log.contains("WARNING: "));
    } else {
        // The lock file's disappearance is the sign that removal has finished.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(archive + "/gone.sqlite-lock"), 10000);
        QVERIFY(log.contains("Delete db file: " + archive + "/gone.sqlite"));
        QVERIFY(!log.contains("WARNING: "));
    }
    // All six files survive exactly when the lock is held elsewhere, and none survive otherwise.
    for (const QString &name : files)
        QVERIFY2(QFileInfo::exists(archive + "/" + name) == heldElsewhere, qPrintable(name));
    // In both cases the attachments and the other account's database are untouched.
    QVERIFY(QFileInfo::exists(archive + "/attachments/gone/INBOX/key/a.txt"));
    QVERIFY(QFileInfo::exists(archive + "/other.sqlite"));
}

void TestThreadHandler::removeFollowsAChangedArchiveFolder()
{
    // The archive folder changed (Archive Options) after the handler was
    // built: the removal the user confirmed is the database in the folder
    // in use, and the old folder's copy is left alone.
    writeConfig(archive);
    startHandler();
    const QString moved = archive + "/moved";
    QVERIFY(QDir().mkpath(moved));
    QVERIFY(TestSupport::writeFile(archive + "/gone.sqlite", "old"));
    QVERIFY(TestSupport::writeFile(moved + "/gone.sqlite", "new"));
    // The config changes only after the handler has started. The removal must therefore read the
    // folder when it runs.
    writeConfig(moved);

    LogCapture log;
    QMetaObject::invokeMethod(handler, "threadhandler_remove", Qt::QueuedConnection, Q_ARG(QString, "gone"));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("Delete db file: " + moved + "/gone.sqlite"), 10000);
    QTRY_VERIFY(!QFileInfo::exists(moved + "/gone.sqlite"));
    QVERIFY(QFileInfo::exists(archive + "/gone.sqlite"));
}

void TestThreadHandler::shutdownWithoutRunsQuits()
{
    writeConfig(archive);
    startHandler();
    QSignalSpy stopAll(handler, SIGNAL(threadhandler_setStopAll()));
    handler->threadhandler_shutdown(); // direct, as the tray's Exit calls it
    // A direct call emits setStopAll synchronously, so the spy counts it without waiting.
    QCOMPARE(stopAll.count(), 1);
    // The quit request reaches Recorder only through the event loop, so it is polled.
    QTRY_COMPARE(recorder->events, QStringList{"quitApp"});
}

void TestThreadHandler::ownerRunsCallsQueuedBeforeItsStop()
{
    writeConfig(archive);
    HandlerThread owner(props, debug);
    // QPointer turns null when the handler is deleted, which shows that stop() destroyed it.
    QPointer<ThreadHandler> alive(owner.handler());
    QThread *thread = owner.thread();
    // QSignalSpy records at emission, in the handler's thread, so its count is final once stop()
    // has returned.
    QSignalSpy answered(owner.handler(), SIGNAL(threadhandler_passwdReset()));
    QThread *ranIn = nullptr;
    // Queued before the start, as the main window queues its first run, and
    // after it: a quit that went straight to the thread would drop them.
    QMetaObject::invokeMethod(owner.handler(), "threadhandler_setPasswd", Qt::QueuedConnection, Q_ARG(QString, "a"),
                              Q_ARG(QString, "b"));
    owner.start();
    QMetaObject::invokeMethod(
        owner.handler(),
        [&ranIn] {
            // The sleep keeps this call busy while stop() is already waiting, so stop must let it
            // finish in the handler's thread.
            QThread::msleep(300);
            ranIn = QThread::currentThread();
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(owner.handler(), "threadhandler_setPasswd", Qt::QueuedConnection, Q_ARG(QString, "b"),
                              Q_ARG(QString, "c"));
    // stop() returns only after the handler has run all three queued calls and been deleted.
    QVERIFY(owner.stop());
    QCOMPARE(answered.count(), 2);
    QCOMPARE(ranIn, thread);
    QVERIFY(alive.isNull());
    QCOMPARE(owner.handler(), nullptr);
    QCOMPARE(owner.thread(), nullptr);
    QVERIFY(owner.stop()); // once stopped, a second stop has nothing to do
}

void TestThreadHandler::ownerLeavesAHandlerBusyPastTheWait()
{
    writeConfig(archive);
    // The raw handler and thread pointers are kept because stop() drops them from the owner even
    // when it times out.
    std::unique_ptr<HandlerThread> owner(new HandlerThread(props, debug));
    ThreadHandler *busy = owner->handler();
    QThread *thread = owner->thread();
    QSemaphore held;
    owner->start();
    QMetaObject::invokeMethod(
        busy, [&held] { held.acquire(); }, Qt::QueuedConnection);
    LogCapture log;
    // Deleting the running thread here would abort the whole test program.
    QVERIFY(!owner->stop(200));
    // After 200 ms the wait gives up and logs it. The thread keeps running, and the owner lets go
    // of the handler.
    QVERIFY(log.contains("the thread handler is still busy after 200 ms"));
    QVERIFY(thread->isRunning());
    QCOMPARE(owner->handler(), nullptr);
    // Destroying the owner now must leave the still-running thread alone.
    owner.reset();
    QVERIFY(thread->isRunning());

    // Once free, the handler reaches the queued quit and its thread ends.
    held.release();
    // Once freed, the thread ends within 5 s. The test then deletes the handler and thread the
    // owner released.
    QVERIFY(thread->wait(5000));
    delete busy;
    delete thread;
}

// The child of archiveThatCannotBeOpenedIsReported, run as another user: an
// archive folder of the given kind, one run of account "work" in this
// thread, its log and what the run left in the folder on standard output.
static int openChild(int argc, char **argv)
{
    // QCoreApplication is created first because the settings, file and database work below runs in
    // this process.
    QCoreApplication app(argc, argv);
    const QString kind = QString::fromLatin1(argv[2]);
    QTemporaryDir root;
    if (!root.isValid())
        return 2;
    // Points user-scope INI settings into the temporary folder, so the child reads and writes no
    // real settings.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
    QString archive = root.path() + "/archive";
    // "readonly" leaves the folder readable and enterable but not writable, "file" puts a file
    // where the folder should be, and "missing" creates nothing.
    if (kind == "readonly") {
        if (!QDir().mkpath(archive) || !QFile::setPermissions(archive, QFileDevice::ReadOwner | QFileDevice::ExeOwner))
            return 3;
    } else if (kind == "file") {
        if (!TestSupport::writeFile(archive, "not a folder"))
            return 3;
    }
    QObject props;
    AppDefaults defaults(&props, QCoreApplication::applicationDirPath());
    if (!QDir().mkpath(AppDefaults::dataDir()) ||
        !TestSupport::writeFile(AppProps::text(&props, "config"),
                                QStringLiteral("<?xml version='1.0' encoding='UTF-8'?><config><admin>"
                                               "<dbLoc value='%1'/></admin></config>")
                                    .arg(archive)
                                    .toUtf8()))
        return 4;
    // Flushed so the path line comes before the run's log in the merged output the parent parses.
    std::printf("archive: %s\n", qPrintable(archive));
    std::fflush(stdout);
    {
        // Debug and the worker are destroyed before the folder is listed, so whatever they remove
        // on destruction is already gone.
        Debug debug(&props);
        Sqlite worker(&props, &debug, nullptr, "work");
        worker.sqlite_setup();
    }
    QStringList left;
    if (QFileInfo(archive).isDir()) {
        // Write permission is restored so QTemporaryDir can delete the folder afterwards.
        QFile::setPermissions(archive, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        left = everything(archive);
    }
    // An empty list prints "created: " followed by a newline, the line the parent checks for.
    std::printf("created: %s\n", qPrintable(left.join(' ')));
    return 0;
}

int main(int argc, char **argv)
{
    // Only "--open-child" with a kind argument runs the child. Any other command line runs the
    // test suite.
    if (argc > 2 && qstrcmp(argv[1], "--open-child") == 0)
        return openChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestThreadHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_threadhandler.moc"
