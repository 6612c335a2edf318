#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QSystemTrayIcon>
#include <QtTest>

#include <unistd.h>

// What quorvane_test(... XVFB [TRAY] [NETNS]) gives a test: an X display,
// the tray only when asked for, the namespace around both, the locale and
// the compiled-in resources.
class TestXvfb : public QObject
{
    Q_OBJECT
private slots:
    void display();
    void trayOnlyWhenAskedFor();
    void namespaceAround();
};

void TestXvfb::display()
{
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    QCOMPARE(QLocale::system().name(), QString("C"));
    QVERIFY(!QIcon(":/quorvane").isNull());
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

void TestXvfb::trayOnlyWhenAskedFor()
{
    QCOMPARE(QSystemTrayIcon::isSystemTrayAvailable(), bool(QUORVANE_EXPECT_TRAY));
    if (!QUORVANE_EXPECT_TRAY)
        return;
    QSystemTrayIcon icon(QIcon(":/quorvane"));
    icon.show();
    QTRY_VERIFY(icon.geometry().isValid());
}

void TestXvfb::namespaceAround()
{
    // netns-run runs the test as it is without root.
    if (QUORVANE_EXPECT_NETNS && geteuid() != 0)
        QSKIP("no namespace without root");
    QCOMPARE(qgetenv("QUORVANE_NETNS") == "1", bool(QUORVANE_EXPECT_NETNS));
}

QTEST_MAIN(TestXvfb)
#include "tst_xvfb.moc"
