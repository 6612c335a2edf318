#include "appdefaults.h"
#include "appprops.h"
#include "controller.h"
#include "debug.h"
#include "dovecotserver.h"
#include "handlerthread.h"
#include "mainwindow.h"
#include "testenv.h"
#include "testmessages.h"
#include "testsupport.h"
#include "threadhandler.h"
#include "throttlingproxy.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <sys/types.h>

using TestSupport::rowCount;

// The program's ways out while an archive run is held up by a slow server:
// the main window deleted by its owner, and a termination signal to the
// real program. Each runs in a process of its own, which must end normally;
// the next run stores the rest of the mail exactly once.

namespace {

const int messageCount = 30;

QByteArray message(int n)
{
    QByteArray body;
    while (body.size() < 6000)
        body += "Line of the archived message number " + QByteArray::number(n) + ".\r\n";
    TestMessage text(QStringLiteral("Held %1").arg(n));
    text.text(body);
    return text.bytes();
}

}

class TestMainWindowRuns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void windowDeletedDuringARun();
    void signalDuringARun_data();
    void signalDuringARun();

private:
    void storesTheRestOnce();
    // config.xml with the account and a schedule that fires once, soon.
    bool writeConfig();

    DovecotServer server;
    std::unique_ptr<TestEnv> env;
    std::unique_ptr<ThrottlingProxy> proxy;
    QString database;
    quint16 port = 0;
    bool certsMounted = false;
};

bool TestMainWindowRuns::writeConfig()
{
    const QDateTime soon = QDateTime::currentDateTime().addSecs(3);
    return env->writeConfig(
        "<handler def='email_imap'>" + DovecotServer::account("held", "IMAP", port).xml() +
        "</handler><alarms><alarm id='1'><acct value='held'/><schedule value='One Time'/><tod value='" +
        soon.toString("hhmmss") + "'/><date value='" + soon.toString("MMddyyyy") +
        "'/><enabled value='true'/></alarm></alarms>");
}

void TestMainWindowRuns::initTestCase()
{
    const QString why = DovecotServer::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    env.reset(new TestEnv(TestEnv::UserDataFolder | TestEnv::ArchiveFolder));
    QVERIFY(env->isValid());
    QVERIFY2(server.start(), qPrintable(server.error()));
    server.trustTestCaByDefault();
    // The program trusts what the system's store holds: in this test's own
    // mount namespace that store is the test CA alone.
    if (qgetenv("QUORVANE_NETNS") != "1")
        QSKIP("no private mount namespace");
    const QString certs = env->file("certs");
    QVERIFY(QDir().mkpath(certs));
    QVERIFY(TestSupport::writeFile(certs + "/quorvane-test-ca.pem", server.caCertificate().toPem()));
    QCOMPARE(QProcess::execute("openssl", {"rehash", certs}), 0);
    QCOMPARE(QProcess::execute("mount", {"--bind", certs, "/etc/ssl/certs"}), 0);
    certsMounted = true;
    QVERIFY(server.addUser("held"));
    QList<QByteArray> mail;
    for (int i = 0; i < messageCount; ++i)
        mail << message(i);
    QVERIFY(server.saveMany("held", "INBOX", mail));
    // Plain IMAP through the proxy: the program needs no test CA for it.
    proxy.reset(new ThrottlingProxy(143, 3000));
    port = proxy->startProxy();
    QVERIFY(port != 0);
    database = env->archivePath() + "/held.sqlite";
}

void TestMainWindowRuns::cleanupTestCase()
{
    if (certsMounted)
        QProcess::execute("umount", {"/etc/ssl/certs"});
    proxy.reset();
    server.stop();
    env.reset();
}

void TestMainWindowRuns::init()
{
    proxy->setBytesPerSecond(3000);
    for (const QString &name : QDir(env->archivePath()).entryList({"held.sqlite*"}))
        QFile::remove(env->archivePath() + "/" + name);
}

void TestMainWindowRuns::storesTheRestOnce()
{
    const qint64 partial = rowCount(database, "SELECT COUNT(*) FROM data");
    QVERIFY2(partial < messageCount, qPrintable(QString::number(partial)));

    proxy->setBytesPerSecond(10000000);
    QObject props;
    AppDefaults defaults(&props, QCoreApplication::applicationDirPath());
    Debug debug(&props);
    HandlerThread owner(&props, &debug);
    QSignalSpy done(owner.handler(), &ThreadHandler::threadhandler_statusUpdate);
    owner.start();
    QMetaObject::invokeMethod(owner.handler(), "threadhandler_addAndProcess", Qt::QueuedConnection,
                              Q_ARG(QString, "held"));
    QTRY_VERIFY_WITH_TIMEOUT(rowCount(database, "SELECT COUNT(*) FROM data") == messageCount, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(owner.handler()->threadhandler_runningAccts(), QStringList(), 30000);
    QVERIFY(owner.stop());
    QCOMPARE(rowCount(database, "SELECT COUNT(DISTINCT key) FROM data"), qint64(messageCount));
}

void TestMainWindowRuns::windowDeletedDuringARun()
{
    QVERIFY(writeConfig());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORVANE_TEST_ROOT", env->path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--delete-child"});
    QVERIFY(child.waitForFinished(90000));
    const QByteArray output = child.readAll();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("window deleted\n"), output.constData());
    // The deletion ended neither the event loop nor the process.
    QVERIFY2(output.contains("event loop still running\n"), output.constData());
    QVERIFY(!output.contains("Destroyed while thread"));
    storesTheRestOnce();
}

void TestMainWindowRuns::signalDuringARun_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("silent"); // the server stops sending before the signal
    QTest::newRow("logout") << int(SIGTERM) << "SIGTERM" << false;
    QTest::newRow("Ctrl+C") << int(SIGINT) << "SIGINT" << false;
    QTest::newRow("logout, the server silent") << int(SIGTERM) << "SIGTERM" << true;
}

void TestMainWindowRuns::signalDuringARun()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, name);
    QFETCH(bool, silent);
    const QString program = QStringLiteral(QUORVANE_BINARY_DIR "/app/quorvane");
    QVERIFY(QFileInfo(program).isExecutable());

    // A chunk of ten messages takes about three seconds, the whole run nine.
    proxy->setBytesPerSecond(20000);
    QVERIFY(writeConfig());
    QProcess quorvane;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Where the program looks for its settings, and so for config.xml.
    environment.insert("XDG_CONFIG_HOME", env->path());
    quorvane.setProcessEnvironment(environment);
    quorvane.setProcessChannelMode(QProcess::MergedChannels);
    quorvane.start(program, QStringList());
    QVERIFY(quorvane.waitForStarted());

    // The schedule fires and the run stores its first chunk.
    QTRY_VERIFY_WITH_TIMEOUT(rowCount(database, "SELECT COUNT(*) FROM data") > 0, 30000);
    if (silent) {
        // Mid-FETCH: the run waits for bytes that do not come.
        proxy->setBytesPerSecond(0);
        QTest::qWait(1000);
    }
    const qint64 atSignal = rowCount(database, "SELECT COUNT(*) FROM data");
    QElapsedTimer clock;
    clock.start();
    QVERIFY(::kill(pid_t(quorvane.processId()), signalNumber) == 0);
    // Watched until the program ends: when the rows last grew.
    qint64 rows = atSignal;
    qint64 lastCommitMs = 0;
    while (quorvane.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
        quorvane.waitForFinished(20);
        const qint64 now = rowCount(database, "SELECT COUNT(*) FROM data");
        if (now != rows) {
            rows = now;
            lastCommitMs = clock.elapsed();
        }
    }
    const qint64 exitMs = clock.elapsed();
    QCOMPARE(quorvane.state(), QProcess::NotRunning);
    rows = rowCount(database, "SELECT COUNT(*) FROM data");
    const QByteArray output = quorvane.readAll();
    qInfo("%s: %lld rows at the signal, %lld at the end; last commit %lld ms after the signal, exit %lld ms after it",
          qPrintable(name), atSignal, rows, lastCommitMs, exitMs);
    QCOMPARE(quorvane.exitStatus(), QProcess::NormalExit);
    QVERIFY2(quorvane.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("Process: held"), output.constData());
    QVERIFY2(output.contains(QString(name + " received - graceful shutdown").toUtf8()), output.constData());
    QVERIFY2(output.contains("Archive run of account held stopped before it finished"), output.constData());
    QVERIFY(!output.contains("Destroyed while thread"));
    // Only the chunk on its way when the signal came was stored after it,
    // and the program ended soon after its commit.
    QVERIFY2(rows <= atSignal + 10, output.constData());
    QVERIFY2(exitMs - lastCommitMs < 5000, output.constData());
    // The stop ends the run's wait for the server: the shutdown need not
    // wait out its bound and end the run by force.
    QVERIFY2(exitMs < 2000, output.constData());
    storesTheRestOnce();
}

// The child of windowDeletedDuringARun: the main phase as the program opens
// it, one run asked for, then the Controller deleted while the run goes on.
static int deleteChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qEnvironmentVariable("QUORVANE_TEST_ROOT"));
    auto *props = new QObject;
    AppDefaults defaults(props, QCoreApplication::applicationDirPath());
    auto *debug = new Debug(props);
    auto *controller = new Controller(debug, props);
    controller->controller_trigger();
    MainWindow *window = controller->mainWindow();
    QMetaObject::invokeMethod(window, "mainwindow_processTrigger", Q_ARG(QString, "held"), Q_ARG(qint64, 1));

    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ThreadHandler *handler = controller ? controller->mainWindow()->threadHandler() : nullptr;
        if (!handler || waited.elapsed() < 2000)
            return;
        if (!handler->threadhandler_runningAccts().contains("held")) {
            std::printf("the run never started\n");
            QCoreApplication::exit(1);
            return;
        }
        poll.stop();
        delete controller;
        controller = nullptr;
        std::printf("window deleted\n");
        std::fflush(stdout);
        QTimer::singleShot(200, [] {
            std::printf("event loop still running\n");
            QCoreApplication::quit();
        });
    });
    poll.start(100);
    const int code = app.exec();
    ThreadHandler::exitNowIfRunsRemain(code);
    return code;
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--delete-child") == 0)
        return deleteChild(argc, argv);
    QApplication app(argc, argv);
    TestMainWindowRuns test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowruns.moc"
