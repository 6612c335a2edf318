#include "appdefaults.h"
#include "appprops.h"
#include "debug.h"
#include "dovecotserver.h"
#include "handlerthread.h"
#include "mailsocket.h"
#include "silentnameserver.h"
#include "sqlite.h"
#include "testenv.h"
#include "testmessages.h"
#include "testsupport.h"
#include "threadhandler.h"
#include "throttlingproxy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSocketNotifier>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::rowCount;

// Whole archive runs on real threads against a real Dovecot: parallel runs,
// dropped duplicates, the worker's steps over two passes, removal during a
// run, and a shutdown that stops its runs between messages or leaves one
// going.
class Recorder : public QObject
{
    Q_OBJECT
public:
    QStringList events;
public slots:
    void status(QString acct, qint8 percent)
    {
        if (percent == 100)
            events << QStringLiteral("status %1 100").arg(acct);
    }
    void update(qint8 state, QString acct) { events << QStringLiteral("update %1 %2").arg(state).arg(acct); }
};

namespace {
QByteArray message(int n, int bodyBytes, bool withAttachment = false)
{
    QByteArray body;
    while (body.size() < bodyBytes)
        body += "Line of the archived message number " + QByteArray::number(n) + ".\r\n";
    TestMessage text(QStringLiteral("Message %1").arg(n));
    text.text(body);
    if (withAttachment)
        text.attach("kept.bin", QByteArray("\0\1\2\3\4\5", 6));
    return text.bytes();
}

QByteArray withInlineImage(int n)
{
    return "From: Sender <sender@example.org>\r\nTo: Archive <archive@example.org>\r\nSubject: Inline " +
           QByteArray::number(n) + "\r\nDate: Mon, 02 Mar 2026 10:00:00 +0000\r\nMessage-ID: <inline-" +
           QByteArray::number(n) +
           "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
           "--r\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:pic@example.org\">\r\n"
           "--r\r\nContent-Type: image/png\r\nContent-ID: <pic@example.org>\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--r--\r\n";
}

int modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Whether another user (nobody) can read path; only root can ask that.
bool othersCanRead(const QString &path)
{
    QProcess reader;
    reader.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "test", "-r", path});
    return reader.waitForFinished(10000) && reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0;
}

// Log texts without the level and time.
QStringList texts(const QStringList &lines)
{
    QStringList result;
    for (const QString &line : lines) {
        const int at = line.indexOf(' ', line.indexOf(' ') + 1);
        result << line.mid(at + 1);
    }
    return result;
}
}

class TestArchiveRuns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void parallelRunsAndADroppedDuplicate();
    void twoPassRunLogsEachStep();
    void removalWaitsForTheRun();
    void shutdownStopsRunsAndLosesNothing_data();
    void shutdownStopsRunsAndLosesNothing();
    void shutdownLeavesANameLookup();
    void freshArchiveIsPrivate();

private:
    void startHandler();
    void stopHandler();
    void queue(const QString &acct);

    DovecotServer server;
    std::unique_ptr<TestEnv> env;
    QString archive;
    QString caFile;
    std::unique_ptr<ThrottlingProxy> proxy;
    quint16 proxyPort = 0;
    std::unique_ptr<ThrottlingProxy> popProxy; // the same for POP3
    quint16 popProxyPort = 0;
    QObject *props = nullptr;
    Debug *debug = nullptr;
    std::unique_ptr<HandlerThread> handlerThread;
    ThreadHandler *handler = nullptr;
    Recorder *recorder = nullptr;
};

void TestArchiveRuns::initTestCase()
{
    const QString why = DovecotServer::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    // Runs build their settings from the defaults: point them here.
    env.reset(new TestEnv(TestEnv::UserDataFolder | TestEnv::ArchiveFolder));
    QVERIFY(env->isValid());
    archive = env->archivePath();
    QVERIFY2(server.start(), qPrintable(server.error()));
    server.trustTestCaByDefault();
    caFile = env->file("ca.pem");
    QVERIFY(TestSupport::writeFile(caFile, server.caCertificate().toPem()));
    QVERIFY(server.addUsers({"slow", "bulk", "files"}));
    QVERIFY(server.addUsers({"slowpop"}, QString::fromLatin1(DovecotServer::newUserPassword), true));

    // "slow" is read through a proxy that lets 4 KB a second through.
    QList<QByteArray> slow;
    for (int i = 0; i < 30; ++i)
        slow << message(i, 6000, i == 3);
    QVERIFY(server.saveMany("slow", "INBOX", slow));
    QList<QByteArray> slowPop;
    for (int i = 0; i < 40; ++i)
        slowPop << message(300 + i, 6000);
    QVERIFY(server.saveMany("slowpop", "INBOX", slowPop));
    QList<QByteArray> pop;
    for (int i = 0; i < 10; ++i)
        pop << message(100 + i, 500);
    QVERIFY(server.saveMany(DovecotServer::popUser, "INBOX", pop));
    QList<QByteArray> bulk;
    for (int i = 0; i < 1005; ++i)
        bulk << message(1000 + i, 200);
    QVERIFY(server.saveMany("bulk", "INBOX", bulk));
    QVERIFY(server.saveMany("files", "INBOX", {message(2000, 300, true), withInlineImage(2001), message(2002, 300)}));

    proxy.reset(new ThrottlingProxy(143, 4000));
    proxyPort = proxy->startProxy();
    QVERIFY(proxyPort != 0);
    popProxy.reset(new ThrottlingProxy(110, 6000));
    popProxyPort = popProxy->startProxy();
    QVERIFY(popProxyPort != 0);

    QString accounts =
        "<handler def='email_imap'>" + DovecotServer::account("slow", "IMAP", proxyPort).xml() +
        DovecotServer::account("bulk", "IMAP", 993).xml() + DovecotServer::account("files", "IMAP", 993).xml() +
        "</handler><handler def='email_pop3'>" +
        DovecotServer::account("pop", "POP3", 995, DovecotServer::popUser, DovecotServer::password).xml() +
        DovecotServer::account("slowpop", "POP3", popProxyPort).xml() + "</handler>";
    // A server whose name no name server answers (shutdownLeavesANameLookup).
    accounts.insert(accounts.indexOf("</handler>"),
                    DovecotAccount{"unresolved", "IMAP", "mail.silent.test", 993, "user", "pw"}.xml());
    QVERIFY(env->writeConfig(accounts));
}

void TestArchiveRuns::cleanupTestCase()
{
    proxy.reset();
    popProxy.reset();
    server.stop();
    env.reset();
}

void TestArchiveRuns::init()
{
    // Settings and a log of each test's own: what the runs of one test log
    // late (queued to the log) goes with its log, not into the next test's.
    props = new QObject;
    AppDefaults defaults(props, QCoreApplication::applicationDirPath());
    debug = new Debug(props);
    recorder = new Recorder;
    proxy->setBytesPerSecond(4000);
    popProxy->setBytesPerSecond(6000);
    for (const QString &name : QDir(archive).entryList({"*.sqlite*"}))
        QFile::remove(archive + "/" + name);
}

void TestArchiveRuns::cleanup()
{
    stopHandler();
    delete recorder;
    delete debug;
    delete props;
}

void TestArchiveRuns::startHandler()
{
    handlerThread.reset(new HandlerThread(props, debug));
    handler = handlerThread->handler();
    connect(handler, SIGNAL(threadhandler_statusUpdate(QString, qint8)), recorder, SLOT(status(QString, qint8)));
    connect(handler, SIGNAL(threadhandler_acctUpdate(qint8, QString)), recorder, SLOT(update(qint8, QString)));
    handlerThread->start();
}

void TestArchiveRuns::stopHandler()
{
    if (!handlerThread)
        return;
    proxy->setBytesPerSecond(10000000);
    popProxy->setBytesPerSecond(10000000);
    QTRY_COMPARE_WITH_TIMEOUT(handler->threadhandler_runningAccts(), QStringList(), 60000);
    const bool stopped = handlerThread->stop();
    handlerThread.reset();
    handler = nullptr;
    QVERIFY(stopped);
}

void TestArchiveRuns::queue(const QString &acct)
{
    QMetaObject::invokeMethod(handler, "threadhandler_addAndProcess", Qt::QueuedConnection, Q_ARG(QString, acct));
}

void TestArchiveRuns::parallelRunsAndADroppedDuplicate()
{
    startHandler();
    LogCapture log;
    queue("slow");
    queue("pop");
    QTRY_COMPARE_WITH_TIMEOUT(handler->threadhandler_runningAccts().contains("slow"), true, 10000);
    queue("slow"); // still running: dropped
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains("status pop 100"), 30000);
    QVERIFY(handler->threadhandler_runningAccts().contains("slow")); // the two ran side by side
    proxy->setBytesPerSecond(10000000);
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains("status slow 100"), 60000);

    QCOMPARE(recorder->events.count("update 2 slow"), 1);
    QCOMPARE(recorder->events.count("update 2 pop"), 1);
    QCOMPARE(texts(log.lines()).count("Process: slow"), 2);
    QCOMPARE(rowCount(archive + "/slow.sqlite"), qint64(30));
    QCOMPARE(rowCount(archive + "/pop.sqlite"), qint64(10));
}

void TestArchiveRuns::twoPassRunLogsEachStep()
{
    startHandler();
    LogCapture log;
    queue("bulk");
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains("status bulk 100"), 120000);

    // One connection for the whole run: removed before it starts (one left
    // by an earlier run) and once it is over.
    const QStringList worker{"Process: bulk",
                             "sqlite_closeRemoveDb: bulk",
                             "sqlite_process  - call handler",
                             "acctHandler_sqlHandlerSetup: bulk",
                             "sqlite_process  - call thread",
                             "acctHandler_sqlHandlerProcess: bulk",
                             "STATUS: DONE - sqlite_closeRemoveDb - bulk",
                             "acctHandler_sqlHandlerProcess: bulk",
                             "STATUS: DONE - sqlite_closeRemoveDb - bulk",
                             "STATUS: stop - bulk",
                             "sqlite_closeRemoveDb: bulk"};
    // The run's last lines may still be on their way when 100 is reported.
    const auto steps = [&log] {
        QStringList result;
        for (const QString &text : texts(log.lines())) {
            if (text.startsWith("Process: ") || text.startsWith("sqlite_") || text.startsWith("STATUS: ") ||
                text.startsWith("acctHandler_"))
                result << text;
        }
        return result;
    };
    QTRY_COMPARE_WITH_TIMEOUT(steps(), worker, 30000);
    QCOMPARE(rowCount(archive + "/bulk.sqlite"), qint64(1005));
    // The second pass goes on on the first one's connection: one login.
    QCOMPARE(texts(log.lines()).count("Email: Connect"), 1);
    QCOMPARE(server.log().count("Login: user=<bulk>"), 1);
}

void TestArchiveRuns::removalWaitsForTheRun()
{
    startHandler();
    LogCapture log;
    queue("slow");
    // Its first chunk is on its way from the slow server: the stop ends the
    // run's wait for it, and the database goes once the run has ended.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("  SeqStart: 1"), 10000);
    QMetaObject::invokeMethod(handler, "threadhandler_remove", Qt::QueuedConnection, Q_ARG(QString, "slow"));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("Delete db file: " + archive + "/slow.sqlite"), 5000);

    const QStringList steps = texts(log.lines());
    QVERIFY(steps.indexOf("STATUS: stop - slow") < steps.indexOf("Delete db file: " + archive + "/slow.sqlite"));
    for (const QString &suffix : QStringList{"", "-journal", "-wal", "-shm"})
        QVERIFY(!QFileInfo::exists(archive + "/slow.sqlite" + suffix));
    QDirIterator files(archive + "/attachments/slow", {"kept.bin"}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(files.hasNext());
}

void TestArchiveRuns::shutdownStopsRunsAndLosesNothing_data()
{
    QTest::addColumn<QString>("acct");
    QTest::addColumn<int>("shutdownAfterMs");
    QTest::addColumn<bool>("keepsSome");
    // A chunk of ten IMAP messages takes 20 s here: the stop ends the run
    // in its first, before any of its messages came whole.
    QTest::newRow("IMAP in a chunk longer than the wait") << "slow" << 2000 << false;
    // A POP3 message takes a second: the batch ends with those that came.
    QTest::newRow("POP3 in a batch") << "slowpop" << 5000 << true;
}

// Shut down as the tray's Exit does, in a process of its own: the stop ends
// the run's wait for the slow server, the shutdown returns at once and names
// the account; the next run stores the rest, nothing lost, nothing twice.
void TestArchiveRuns::shutdownStopsRunsAndLosesNothing()
{
    QFETCH(QString, acct);
    QFETCH(int, shutdownAfterMs);
    QFETCH(bool, keepsSome);
    proxy->setBytesPerSecond(3000);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORVANE_TEST_CA", caFile);
    environment.insert("QUORVANE_TEST_ROOT", env->path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--shutdown-child", acct, QString::number(shutdownAfterMs)});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("shutdown returned after"), output.constData());
    const int at = output.indexOf("shutdown returned after ") + 24;
    const int ms = output.mid(at, output.indexOf(' ', at) - at).toInt();
    qInfo("shutdown returned after %d ms", ms);
    QVERIFY2(ms < 2000, output.constData());
    QVERIFY2(output.contains("runs still going: 0\n"), output.constData());
    QVERIFY2(output.contains(QString("Archive run of account %1 stopped before it finished").arg(acct).toUtf8()),
             output.constData());
    QVERIFY(!output.contains("Destroyed while thread"));
    const QString database = archive + "/" + acct + ".sqlite";
    const qint64 partial = rowCount(database);
    const qint64 all = acct == "slow" ? 30 : 40;
    QVERIFY2(partial < all, qPrintable(QString::number(partial)));
    // What came of a POP3 batch before the stop is kept.
    if (keepsSome)
        QVERIFY2(partial > 0, output.constData());

    // The next run completes the archive: nothing lost, nothing twice.
    proxy->setBytesPerSecond(10000000);
    popProxy->setBytesPerSecond(10000000);
    startHandler();
    queue(acct);
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains("status " + acct + " 100"), 60000);
    QCOMPARE(rowCount(database), all);
    QCOMPARE(rowCount(database, "SELECT COUNT(DISTINCT key) FROM data"), all);
}

// A run and a version check held by a name server that never answers: the
// shutdown leaves their lookups behind (the resolver would wait minutes), no
// run goes on and the process ends.
void TestArchiveRuns::shutdownLeavesANameLookup()
{
    SilentNameServer nameServer;
    QVERIFY2(nameServer.error().isEmpty(), qPrintable(nameServer.error()));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORVANE_TEST_CA", caFile);
    environment.insert("QUORVANE_TEST_ROOT", env->path());
    environment.insert("QUORVANE_TEST_VERSION_URL", "http://version.silent.test/index.php/helper/remoteVersion");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--shutdown-child", "unresolved", "stdin"});
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(nameServer.wasAsked("mail.silent.test") && nameServer.wasAsked("version.silent.test"),
                             30000);
    child.write("\n");
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("runs still going: 0\n"), output.constData());
    QVERIFY2(output.contains("Archive run of account unresolved stopped before it finished"), output.constData());
    const int at = output.indexOf("shutdown returned after ") + 24;
    qInfo("shutdown returned after %d ms", output.mid(at, output.indexOf(' ', at) - at).toInt());
}

// A run under the usual umask 022 into an archive folder that others may
// enter: the database, its journal, the attachment folders and files are
// the owner's alone.
void TestArchiveRuns::freshArchiveIsPrivate()
{
    const mode_t previous = ::umask(022);
    startHandler();
    queue("files");
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains("status files 100"), 30000);
    stopHandler();
    ::umask(previous);
    QCOMPARE(rowCount(archive + "/files.sqlite"), qint64(3));

    const QString database = archive + "/files.sqlite";
    QCOMPARE(modeOf(database), 0600);
    QStringList folders{archive + "/attachments"};
    QStringList files;
    QDirIterator it(archive + "/attachments/files", QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    folders << archive + "/attachments/files";
    while (it.hasNext()) {
        const QString path = it.next();
        (it.fileInfo().isDir() ? folders : files) << path;
    }
    QCOMPARE(files.size(), 2); // kept.bin and the inline image
    for (const QString &folder : folders)
        QVERIFY2(modeOf(folder) == 0700, qPrintable(QStringLiteral("%1 %2").arg(folder).arg(modeOf(folder), 0, 8)));
    for (const QString &file : files)
        QVERIFY2(modeOf(file) == 0600, qPrintable(QStringLiteral("%1 %2").arg(file).arg(modeOf(file), 0, 8)));

    // On a local disk the run leaves the archive in WAL mode; the log and
    // its index, which live while the file is open, take the database's mode.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "journal");
        db.setDatabaseName(database);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("PRAGMA journal_mode") && query.next());
        QCOMPARE(query.value(0).toString(), QString("wal"));
        QVERIFY(query.exec("BEGIN"));
        QVERIFY(query.exec("INSERT INTO admin (password) VALUES ('x')"));
        QCOMPARE(modeOf(database + "-wal"), 0600);
        QCOMPARE(modeOf(database + "-shm"), 0600);
        QVERIFY(query.exec("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase("journal");

    // Another user reaches the archive folder but none of it.
    if (::getuid() == 0) {
        const int rootMode = modeOf(QFileInfo(archive).absolutePath());
        QVERIFY(::chmod(QFile::encodeName(QFileInfo(archive).absolutePath()).constData(), 0711) == 0);
        QVERIFY(::chmod(QFile::encodeName(archive).constData(), 0755) == 0);
        QVERIFY(othersCanRead(archive));
        const bool readable =
            othersCanRead(database) || othersCanRead(archive + "/attachments") || othersCanRead(files.first());
        ::chmod(QFile::encodeName(QFileInfo(archive).absolutePath()).constData(), mode_t(rootMode));
        QVERIFY(!readable);
    }
}

// The child of the shutdown tests: a thread handler with one slow run of the
// account argv[2], shut down as the tray's Exit does argv[3] ms later (or,
// with "stdin", once a line comes on its standard input), then the process
// ends as the program's does.
static int shutdownChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    MailSocket::setDefaultTrustedCas(QSslCertificate::fromPath(qEnvironmentVariable("QUORVANE_TEST_CA")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qEnvironmentVariable("QUORVANE_TEST_ROOT"));
    QObject props;
    AppDefaults defaults(&props, QCoreApplication::applicationDirPath());
    AppProps::set(&props, "debugLevel", 1);
    Debug debug(&props);
    HandlerThread owner(&props, &debug);
    ThreadHandler *handler = owner.handler();
    QObject::connect(handler, SIGNAL(threadhandler_quitApp()), &app, SLOT(quit()));
    // As the main window asks, before the handler moves to its thread.
    const QString versionUrl = qEnvironmentVariable("QUORVANE_TEST_VERSION_URL");
    if (!versionUrl.isEmpty()) {
        AppProps::set(&props, "licVer", versionUrl);
        handler->upgradeServer();
    }
    owner.start();
    QMetaObject::invokeMethod(handler, "threadhandler_addAndProcess", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromLocal8Bit(argv[2])));
    auto shutdown = [handler] {
        QElapsedTimer timer;
        timer.start();
        handler->threadhandler_shutdown();
        std::printf("shutdown returned after %lld ms\n", static_cast<long long>(timer.elapsed()));
        std::printf("runs still going: %d\n", ThreadHandler::runningWorkers());
    };
    QSocketNotifier line(STDIN_FILENO, QSocketNotifier::Read);
    line.setEnabled(qstrcmp(argv[3], "stdin") == 0);
    QObject::connect(&line, &QSocketNotifier::activated, &app, [&line, shutdown] {
        line.setEnabled(false);
        shutdown();
    });
    if (!line.isEnabled())
        QTimer::singleShot(QByteArray(argv[3]).toInt(), &app, shutdown);
    const int code = app.exec();
    ThreadHandler::exitNowIfRunsRemain(code);
    return code;
}

int main(int argc, char **argv)
{
    if (argc > 3 && qstrcmp(argv[1], "--shutdown-child") == 0)
        return shutdownChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestArchiveRuns test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_archiveruns.moc"
