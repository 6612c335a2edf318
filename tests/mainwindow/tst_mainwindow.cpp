#include "alarm.h"
#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "mainwindow.h"
#include "testenv.h"
#include "testsupport.h"

#include <QApplication>
#include <QtTest>

// The main window's schedules: loaded from config.xml, armed, and asking
// for their accounts' runs when they fire.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void scheduleFiresItsAccounts();
};

void TestMainWindow::scheduleFiresItsAccounts()
{
    TestEnv env(TestEnv::UserDataFolder);
    QVERIFY(env.isValid());
    QObject &props = *env.appProps();
    AppProps::set(&props, "licVer", QString("http://127.0.0.1:1/index.php/helper/remoteVersion"));
    Debug &debug = *env.debug();

    const QDateTime soon = QDateTime::currentDateTime().addSecs(2);
    const QString xml =
        QStringLiteral(
            "<?xml version='1.0' encoding='UTF-8'?><config>"
            "<handler def='email_imap'><acct name='A'><server value='IMAP'/></acct><acct name='B'><server value='IMAP'/></acct></handler>"
            "<alarms><alarm id='7'><acct value='A,Gone,B'/><schedule value='One Time'/><tod value='%1'/>"
            "<date value='%2'/><enabled value='true'/></alarm>"
            "<alarm id='8'><acct value='A'/><schedule value='One Time'/><tod value='%1'/><date value='%2'/>"
            "<enabled value='false'/></alarm></alarms>"
            "<admin><dbLoc value='%3'/></admin></config>")
            .arg(soon.toString("hhmmss"), soon.toString("MMddyyyy"), env.path());
    QVERIFY(TestSupport::writeFile(AppProps::text(&props, "config"), xml.toUtf8()));

    Config config(&props, &debug);
    config.configLoad(AppProps::text(&props, "config"));
    QList<Alarm *> alarms;
    {
        MainWindow window(&alarms, &props, &debug, &config);
        QCOMPARE(alarms.size(), 2);
        QSignalSpy requests(&window, SIGNAL(threadhandler_addAndProcess(QString)));
        QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 2, 10000);
        QCOMPARE(requests.at(0).at(0).toString(), QString("A"));
        QCOMPARE(requests.at(1).at(0).toString(), QString("B"));
        QTest::qWait(1500);
        QCOMPARE(requests.count(), 2); // once, and not for the disabled schedule
        window.mainwindow_gracefulShutdown();
    }
    qDeleteAll(alarms);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
