/*
 * Checks the application defaults, the data folder location and Debug's output. initTestCase
 * points XDG_CONFIG_HOME at a temporary directory before any test runs, which makes the expected
 * data paths predictable. defaults builds an AppDefaults on a fresh QObject and reads each key
 * back through AppProps, checking both type and value. levels sets debugLevel and checks which
 * message types Debug prints and in what form. The last test checks that a message emitted from a
 * worker thread and queued to Debug keeps its own time.
 */
#include "appdefaults.h"
#include "appprops.h"
#include "debug.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

class TestSettingsAndLog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void defaults_data();
    void defaults();
    void dataFolderFollowsXdg();
    void levels_data();
    void levels();
    void queuedFromWorkerKeepsEmissionTime_data();
    void queuedFromWorkerKeepsEmissionTime();

private:
    // Lives for the whole test case, so the directory XDG_CONFIG_HOME points at exists until the
    // end.
    QTemporaryDir home;
};

void TestSettingsAndLog::initTestCase()
{
    QVERIFY(home.isValid());
    // Set before any AppDefaults is built, so the data folder resolves under this directory.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
}

void TestSettingsAndLog::defaults_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");

    const QString data = home.path() + "/Quorvane";
    QTest::newRow("version") << "version" << int(QMetaType::QString) << QVariant("1.4");
    QTest::newRow("licVer") << "licVer" << int(QMetaType::QString)
                            << QVariant("https://quorvane.example/index.php/helper/remoteVersion");
    QTest::newRow("appName") << "appName" << int(QMetaType::QString) << QVariant("Quorvane");
    QTest::newRow("threadVerifPeriod") << "threadVerifPeriod" << int(QMetaType::Int) << QVariant(300);
    QTest::newRow("debugLevel") << "debugLevel" << int(QMetaType::Int) << QVariant(0);
    QTest::newRow("urlHelp") << "urlHelp" << int(QMetaType::QString)
                             << QVariant("https://quorvane.example/index.php/main/support");
    QTest::newRow("urlFeature") << "urlFeature" << int(QMetaType::QString)
                                << QVariant("https://quorvane.example/index.php/main/contact");
    // The type column is compared too, so this must be a qlonglong rather than an int.
    QTest::newRow("email_maxCount") << "email_maxCount" << int(QMetaType::LongLong) << QVariant(qlonglong(1000));
    QTest::newRow("bkgd") << "bkgd" << int(QMetaType::QString) << QVariant(QString());
    QTest::newRow("passwd") << "passwd" << int(QMetaType::QString) << QVariant(QString());
    QTest::newRow("config") << "config" << int(QMetaType::QString) << QVariant(data + "/config.xml");
    // define and imagesDir come from the install prefix /opt/q that defaults() passes to
    // AppDefaults.
    QTest::newRow("define") << "define" << int(QMetaType::QString) << QVariant("/opt/q/define.xml");
    QTest::newRow("initDir") << "initDir" << int(QMetaType::QString) << QVariant(data);
    QTest::newRow("imagesDir") << "imagesDir" << int(QMetaType::QString) << QVariant("/opt/q/bkgd");
}

void TestSettingsAndLog::defaults()
{
    QFETCH(QString, key);
    QFETCH(int, type);
    QFETCH(QVariant, value);

    QObject props;
    // The defaults are read back as properties of props, so a new props per row keeps the rows
    // apart.
    AppDefaults defaults(&props, "/opt/q");
    const QVariant got = AppProps::get(&props, key.toLatin1().constData());
    // The type is compared first, because QVariant equality alone can accept an int where a
    // qlonglong is expected.
    QCOMPARE(int(got.userType()), type);
    QCOMPARE(got, value);
    // Building AppDefaults also sets the application's organization and name.
    QCOMPARE(QCoreApplication::organizationName(), QString("Quorvane"));
    QCOMPARE(QCoreApplication::applicationName(), QString("Quorvane"));
}

void TestSettingsAndLog::dataFolderFollowsXdg()
{
    QCOMPARE(AppDefaults::dataDir(), home.path() + "/Quorvane");
}

void TestSettingsAndLog::levels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("expected"); // empty: no line

    const QString t = "2013-03-20T14:05:09";
    QTest::newRow("0 debug") << 0 << int(QtDebugMsg) << "DEBUG: " + t + " Config file saved.";
    QTest::newRow("0 warning") << 0 << int(QtWarningMsg) << "WARNING: " + t + " Config file saved.";
    QTest::newRow("0 critical") << 0 << int(QtCriticalMsg) << "CRITICAL: " + t + " Config file saved.";
    // Level 1 drops debug messages and level 4 drops warnings as well; level 0 prints all three
    // types.
    QTest::newRow("1 debug dropped") << 1 << int(QtDebugMsg) << QString();
    QTest::newRow("1 warning") << 1 << int(QtWarningMsg) << "WARNING: " + t + " Config file saved.";
    QTest::newRow("4 warning dropped") << 4 << int(QtWarningMsg) << QString();
    // An unknown message type 7 is printed as DEBUG, with its text prefixed as undefined.
    QTest::newRow("type 7") << 0 << 7 << "DEBUG: " + t + " Undefined debug level. Msg text: Config file saved.";
    // 256 has a zero low byte and so behaves like level 0; -5 likewise prints debug messages.
    QTest::newRow("256 keeps low byte") << 256 << int(QtDebugMsg) << "DEBUG: " + t + " Config file saved.";
    QTest::newRow("negative") << -5 << int(QtDebugMsg) << "DEBUG: " + t + " Config file saved.";
}

void TestSettingsAndLog::levels()
{
    QFETCH(int, level);
    QFETCH(int, type);
    QFETCH(QString, expected);

    QObject props;
    AppProps::set(&props, "debugLevel", level);
    Debug debug(&props);
    LogCapture log;
    // The time is passed in rather than taken from the clock, so each line is fixed: ISO format,
    // no milliseconds.
    debug.debugPrint(QtMsgType(type), QDateTime(QDate(2013, 3, 20), QTime(14, 5, 9)), "Config file saved.");
    if (expected.isEmpty())
        QVERIFY(log.lines().isEmpty());
    else
        QCOMPARE(log.lines(), QStringList{expected});
}

// A QObject whose debugSig carries the same arguments as Debug::debugPrint, used to emit from
// another thread.
class Emitter : public QObject
{
    Q_OBJECT
signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
};

void TestSettingsAndLog::queuedFromWorkerKeepsEmissionTime_data()
{
    QTest::addColumn<bool>("wired");
    QTest::newRow("by name") << false;
    QTest::newRow("Debug::wire") << true;
}

void TestSettingsAndLog::queuedFromWorkerKeepsEmissionTime()
{
    QFETCH(bool, wired);
    QObject props;
    AppProps::set(&props, "debugLevel", 0);
    Debug debug(&props);
    LogCapture log;

    QThread worker;
    Emitter emitter;
    // With the emitter in the worker and debug in the main thread, the connection is queued. Each
    // argument, QtMsgType included, must then be copied into an event.
    emitter.moveToThread(&worker);
    if (wired)
        Debug::wire(&emitter, &debug);
    else
        connect(&emitter, SIGNAL(debugSig(QtMsgType, QDateTime, QString)), &debug,
                SLOT(debugPrint(QtMsgType, QDateTime, QString)));
    const QDateTime when(QDate(2020, 1, 2), QTime(3, 4, 5));
    // emitter is the context object and lives in the worker, so the lambda runs there, emits once
    // and stops the thread.
    connect(&worker, &QThread::started, &emitter, [&] {
        emit emitter.debugSig(QtWarningMsg, when, "from the worker");
        worker.quit();
    });
    worker.start();
    // The queued call is only delivered when the main thread processes events, which happens while
    // QTRY_VERIFY waits.
    QVERIFY(worker.wait(5000));
    QTRY_VERIFY(log.contains("WARNING: 2020-01-02T03:04:05 from the worker"));
    // Qt reports Cannot queue arguments when it cannot copy an argument type into a queued event;
    // that message must not appear.
    QVERIFY(!log.contains("Cannot queue arguments"));
}

QTEST_GUILESS_MAIN(TestSettingsAndLog)
#include "tst_settingsandlog.moc"
