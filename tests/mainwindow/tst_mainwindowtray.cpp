/*
 * Checks the main window's tray icon on a display that has a system tray: the tray menu's entries,
 * which activations toggle the window, that closing only hides the window and shows a balloon, and
 * that the tray's Exit paints that balloon before stopping every run and quitting exactly once.
 * BalloonWatch filters every event of the application and writes the first paint of a QBalloonTip
 * into a list the test owns. The test then compares that list with the other events it records. A
 * fresh WarningTrap is made in init and dropped in cleanup, so each test function runs inside its
 * own trap.
 */
#include "modaldriver.h"
#include "warningtrap.h"
#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QtTest>

namespace {

// Records, in the GUI thread, the balloon's first paint.
class BalloonWatch : public QObject
{
public:
    // Installed on qApp rather than on the balloon, so it sees paints of a widget the test never
    // gets a pointer to. The list it writes to must outlive the watch.
    explicit BalloonWatch(QStringList *events)
        : events(events)
    {
        qApp->installEventFilter(this);
    }
    ~BalloonWatch() override { qApp->removeEventFilter(this); }
    int paints = 0;

protected:
    // Returns false every time, so the balloon still paints. paints counts every paint, but only
    // the first adds an entry, so a repaint cannot break a comparison against a single "balloon
    // painted".
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && object->inherits("QBalloonTip")) {
            if (paints++ == 0)
                *events << QStringLiteral("balloon painted");
        }
        return false;
    }

private:
    QStringList *events;
};

// Yields null when the window has made no tray icon, which menuAndActivation checks before using
// it.
QSystemTrayIcon *trayOf(MainWindow *window)
{
    return window->findChild<QSystemTrayIcon *>();
}

}

// The main window with a system tray (Xvfb and trayer): its menu, the
// activations that toggle it, closing to the tray and the tray's Exit.
class TestMainWindowTray : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void menuAndActivation();
    void closeHidesAndRunsOn();
    void exitPaintsTheNoticeFirst();

private:
    std::unique_ptr<WarningTrap> trap;
};

void TestMainWindowTray::initTestCase()
{
    // Without this, hiding the last visible window to the tray could end the event loop the tests
    // rely on.
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
}

void TestMainWindowTray::init()
{
    trap.reset(new WarningTrap);
}

void TestMainWindowTray::cleanup()
{
    trap.reset();
}

void TestMainWindowTray::menuAndActivation()
{
    Fixture f(accounts({"a"}));
    QVERIFY(f.ok);
    LogCapture log;
    MainWindow *w = f.open();
    QVERIFY(log.contains("System Tray AVAILABLE"));
    QSystemTrayIcon *tray = trayOf(w);
    QVERIFY(tray);
    // The icon is only usable once the tray host has embedded it and given it a valid geometry.
    QTRY_VERIFY(tray->isVisible() && tray->geometry().isValid());
    QVERIFY(tray->icon().pixmap(16).toImage() == QIcon(":/quorvane").pixmap(16).toImage());

    QStringList entries;
    for (QAction *action : tray->contextMenu()->actions())
        entries << (action->isSeparator() ? QString("-") : action->text());
    QCOMPARE(entries, QStringList({"&Show/Hide", "-", "&Exit"}));

    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // A single click, the context click and the middle click must all leave a shown window shown.
    // Only DoubleClick and the menu's first entry toggle it, as the steps below check.
    for (QSystemTrayIcon::ActivationReason reason :
         {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick}) {
        emit tray->activated(reason);
        QVERIFY(w->isVisible());
    }
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(!w->isVisible());
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(w->isVisible());
    tray->contextMenu()->actions().first()->trigger();
    QVERIFY(!w->isVisible());
    tray->contextMenu()->actions().first()->trigger();
    QVERIFY(w->isVisible());
}

void TestMainWindowTray::closeHidesAndRunsOn()
{
    Fixture f(accounts({"a"}));
    QVERIFY(f.ok);
    MainWindow *w = f.open();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QSignalSpy quits(w->threadHandler(), &ThreadHandler::threadhandler_quitApp);
    QStringList events;
    BalloonWatch balloon(&events);

    // close() returns false because the close event is ignored; the window is hidden instead of
    // closed.
    QVERIFY(!w->close()); // ignored: hidden instead
    QVERIFY(!w->isVisible());
    QTRY_COMPARE(events, QStringList{"balloon painted"});
    // Gives a queued quit request time to arrive before the count is checked.
    QTest::qWait(300);
    QCOMPARE(quits.count(), 0);

    // Unsaved, the prompt comes first; Don't Save hides it all the same.
    emit trayOf(w)->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(w->isVisible());
    f.click("pushButton_schedules_add");
    ModalDriver driver;
    driver.answer("Don't Save");
    QVERIFY(!w->close());
    QVERIFY(driver.done());
    QVERIFY(!w->isVisible());
    QVERIFY(!w->isSaved());
    QCOMPARE(quits.count(), 0);
}

void TestMainWindowTray::exitPaintsTheNoticeFirst()
{
    Fixture f(accounts({"a"}));
    QVERIFY(f.ok);
    const QByteArray before = f.file();
    MainWindow *w = f.open();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    f.click("pushButton_schedules_add"); // unsaved, yet no prompt on this way out
    ThreadHandler *handler = w->threadHandler();
    QSignalSpy quits(handler, &ThreadHandler::threadhandler_quitApp);
    QStringList events;
    BalloonWatch balloon(&events);
    // A direct connection appends "stop all" at the moment the signal is emitted, not when an
    // event loop delivers it, so the order of the list is the order in which the two things
    // happened.
    connect(
        handler, &ThreadHandler::threadhandler_setStopAll, this, [&events] { events << "stop all"; },
        Qt::DirectConnection);

    ModalDriver driver(3000);
    QSystemTrayIcon *tray = trayOf(w);
    // The last menu entry is Exit, as menuAndActivation shows.
    tray->contextMenu()->actions().last()->trigger();
    QVERIFY(runUntilQuit(30000));
    // The notice must be painted before the runs are told to stop.
    QCOMPARE(events, QStringList({"balloon painted", "stop all"}));
    QCOMPARE(quits.count(), 1);
    // The window had unsaved changes, yet no dialog may appear on this way out, and the file on
    // disk stays as it was.
    QVERIFY(driver.seen().isEmpty());
    QCOMPARE(f.file(), before);
}

QTEST_MAIN(TestMainWindowTray)
#include "tst_mainwindowtray.moc"
