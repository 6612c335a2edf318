/*
 * Exercises MainWizard, the three-step first-run window, and ControllerWizard, which opens the
 * editors behind the steps. Tests build the wizard over a TestEnv and drive it with key events
 * sent straight to it and mouse events sent through its QWindow. They then read back the focused
 * step, the pixmap each step label shows, the style sheet of the overlay child that carries each
 * done mark, the Done button, the signals emitted and the log. ModalDriver answers or inspects
 * each modal dialog opened on the way. A WarningTrap is created in init and dropped in cleanup
 * around every test. The controller tests emit the wizard's step signals, drive the editors that
 * open, and follow step 1's thread handler through quit.
 */
#include "appprops.h"
#include "controllerwizard.h"
#include "mainwizard.h"
#include "modaldriver.h"
#include "testenv.h"
#include "testsupport.h"
#include "threadhandler.h"
#include "warningtrap.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QThread>
#include <QtTest>

#include <memory>

// The first-run window: the keyboard and mouse on its steps, the done
// marks, Done and the close prompt; and its controller, which opens the
// step editors and keeps step 1's thread handler.
class TestMainWizard : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void form();
    void input_data();
    void input();
    void completion();
    void doneMarkColour();
    void close_data();
    void close();
    void doneHandsOver();
    void controllerSteps();
    void controllerHandlerAtQuit();

private:
    // Rebuilt for each test in init and reset in cleanup.
    std::unique_ptr<WarningTrap> trap;
};

namespace {

QLabel *step(MainWizard &wizard, int n)
{
    // Finds the label named "step1", "step2" or "step3"; null if absent.
    return wizard.findChild<QLabel *>(QStringLiteral("step%1").arg(n));
}

QWidget *overlay(MainWizard &wizard, int n)
{
    // An empty name matches any object, so this returns the label's first direct child widget,
    // whatever it is called.
    return step(wizard, n)->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
}

// Which step shows its highlighted image: 0 for none, -1 for a label that
// shows neither of its own two.
int highlighted(MainWizard &wizard)
{
    // Cache keys are compared, so a label counts as showing an image only when its pixmap shares
    // data with a fresh load of that resource.
    int shown = 0;
    for (int n = 1; n <= 3; ++n) {
        const qint64 key = step(wizard, n)->pixmap()->cacheKey();
        // A second highlighted step turns the result into -1 and keeps it there: with steps 1 and
        // 3 highlighted, shown goes 1, then -1.
        if (key == QPixmap(QStringLiteral(":/step%1_hover").arg(n)).cacheKey())
            shown = shown ? -1 : n;
        else if (key != QPixmap(QStringLiteral(":/step%1").arg(n)).cacheKey())
            return -1;
    }
    return shown;
}

void sendKey(QWidget *to, QEvent::Type type, int key, bool autoRepeat = false,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The event carries no text. sendEvent delivers it synchronously to the given widget,
    // bypassing focus routing, so it is handled before the next action runs.
    QKeyEvent event(type, key, modifiers, QString(), autoRepeat);
    QApplication::sendEvent(to, &event);
}

// A point of the window: the centre of step n (0: a corner of the window),
// or a point given in the step's own coordinates.
QPoint where(MainWizard &wizard, int n, const QPoint &inStep = QPoint(57, 57))
{
    // The default (57,57) is the centre of a 115 by 115 step label, mapped into the wizard's
    // coordinates.
    return n == 0 ? QPoint(3, 3) : step(wizard, n)->mapTo(&wizard, inStep);
}

}

void TestMainWizard::init()
{
    trap.reset(new WarningTrap);
    // Closing the wizard in the close tests would otherwise quit the application when its last
    // window closes.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestMainWizard::cleanup()
{
    // The wizard applies the stored look to the whole application, so the style sheet is cleared
    // to keep it out of later tests.
    qApp->setStyleSheet(QString());
    trap.reset();
}

void TestMainWizard::form()
{
    TestEnv env;
    // The look is written before the wizard exists, because it is read at construction.
    QVERIFY(env.writeConfig("<look_cur><font>DejaVu Sans</font><size>13</size></look_cur>"));
    MainWizard wizard(env.debug(), env.appProps());

    // Construction does not show the window.
    QVERIFY(!wizard.isVisible());
    QCOMPARE(wizard.objectName(), QString("MainWizard"));
    QCOMPARE(wizard.windowTitle(), QString("Quorvane"));
    QCOMPARE(wizard.size(), QSize(407, 618));
    QVERIFY(!wizard.findChild<QPushButton *>("pushButton_done")->isEnabled());
    QCOMPARE(wizard.findChild<QLabel *>("label_2")->text(), QString("3-Step Setup!"));
    for (int n = 1; n <= 3; ++n) {
        QLabel *label = step(wizard, n);
        QCOMPARE(label->size(), QSize(115, 115));
        QVERIFY(label->testAttribute(Qt::WA_Hover));
        // Each overlay covers its whole label and has no style sheet until its step is marked
        // done.
        QCOMPARE(overlay(wizard, n)->geometry(), QRect(0, 0, 115, 115));
        QCOMPARE(overlay(wizard, n)->styleSheet(), QString());
    }
    QCOMPARE(highlighted(wizard), 0);
    // The stored look, applied at every start.
    QVERIFY(qApp->styleSheet().startsWith("#MainWizard {"));
    QVERIFY(qApp->styleSheet().contains("font-family:DejaVu Sans; font-size:13px;"));
}

// Keys and mouse on the steps: the keyboard's step (-1: Done), the image
// each label shows and the steps that open ("Done": Done pressed). Keys go to the wizard, the mouse through
// its window (so the press grabs the mouse as a user's does). Actions:
// Tab, Backtab, Return, Enter, Space: press and release; ShiftTab: Backtab
// pressed, released as Tab with Shift held (as X reports it); ReturnPress,
// ReturnRelease: one of them; ReturnRepeat: an auto-repeated release and
// press; move:N, press:N, release:N at the centre of step N (0: a corner
// of the window), release:N@x,y at a point of step N.
void TestMainWizard::input_data()
{
    // doneStep1 to doneStepN are called, in order, for this many steps before any action.
    QTest::addColumn<int>("done"); // steps completed first
    QTest::addColumn<QStringList>("actions");
    // The step with keyboard focus: 0 for none, -1 when Done has focus.
    QTest::addColumn<int>("focus");
    // The value expected from highlighted().
    QTest::addColumn<int>("hover");
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<QStringList>("warnings"); // each answered with Return

    const QStringList none;
    // No step holds the keyboard yet, so Return and Enter open nothing.
    QTest::newRow("Return and Enter before any Tab") << 0 << QStringList{"Return", "Enter"} << 0 << 0 << none << none;
    QTest::newRow("first Tab") << 0 << QStringList{"Tab"} << 1 << 1 << none << none;
    // Backtab with no step focused wraps to the last step.
    QTest::newRow("Backtab from none") << 0 << QStringList{"Backtab"} << 3 << 3 << none << none;
    QTest::newRow("Backtab from 1") << 0 << QStringList{"Tab", "Backtab"} << 3 << 3 << none << none;
    QTest::newRow("Backtab from 3") << 0 << QStringList{"Backtab", "Backtab"} << 2 << 2 << none << none;
    // With Done disabled, four Tabs go 1, 2, 3 and back to 1.
    QTest::newRow("Tab from 3") << 0 << QStringList{"Tab", "Tab", "Tab", "Tab"} << 1 << 1 << none << none;
    QTest::newRow("other keys") << 0 << QStringList{"Tab", "Space"} << 1 << 1 << none << none;
    QTest::newRow("Return opens") << 0 << QStringList{"Tab", "Return"} << 1 << 1 << QStringList{"step1"} << none;
    // After two steps are done the keyboard sits on step 3, so one Backtab reaches 2 and Enter
    // opens it.
    QTest::newRow("Enter opens") << 2 << QStringList{"Backtab", "Enter"} << 2 << 2 << QStringList{"step2"} << none;
    // A step done moves the keyboard on to the next one, the last to Done,
    // which then stands between step 3 and step 1.
    QTest::newRow("after step 1") << 1 << QStringList() << 2 << 2 << none << none;
    QTest::newRow("after step 1, Return") << 1 << QStringList{"Return"} << 2 << 2 << QStringList{"step2"} << none;
    QTest::newRow("after step 2, Enter") << 2 << QStringList{"Enter"} << 3 << 3 << QStringList{"step3"} << none;
    // Once all three steps are done, Done holds the keyboard and no step is highlighted.
    QTest::newRow("after step 3") << 3 << QStringList() << -1 << 0 << none << none;
    QTest::newRow("after step 3, Return") << 3 << QStringList{"Return"} << -1 << 0 << QStringList{"Done"} << none;
    QTest::newRow("Tab from Done") << 3 << QStringList{"Tab", "Return"} << 1 << 1 << QStringList{"step1"} << none;
    // From Done, Backtab goes to 3 and Tab comes back to Done.
    QTest::newRow("Tab from 3 to Done") << 3 << QStringList{"Backtab", "Tab"} << -1 << 0 << none << none;
    QTest::newRow("Backtab from 1 to Done") << 3 << QStringList{"Tab", "Backtab"} << -1 << 0 << none << none;
    QTest::newRow("Backtab from Done") << 3 << QStringList{"Backtab"} << 3 << 3 << none << none;
    // Two Tabs reach 2 and Backtab returns to 1; the release reported as Tab with Shift must not
    // move the focus on again.
    QTest::newRow("Shift+Tab as X reports it") << 0 << QStringList{"Tab", "Tab", "ShiftTab"} << 1 << 1 << none << none;
    // The mouse highlight overrides the keyboard's: focus stays on 1 while step 2 is highlighted.
    QTest::newRow("hover over the keyboard's step")
        << 0 << QStringList{"move:0", "Tab", "move:2"} << 1 << 2 << none << none;
    // When the mouse leaves for the corner, no step is highlighted, not even the keyboard's.
    QTest::newRow("hover left") << 0 << QStringList{"move:0", "Tab", "move:2", "move:0"} << 1 << 0 << none << none;
    // The next Tab moves from 1 to 2, and the highlight follows the keyboard again.
    QTest::newRow("Tab after hover") << 0 << QStringList{"move:0", "Tab", "move:2", "move:0", "Tab"} << 2 << 2 << none
                                     << none;
    // A click opens the step without giving it keyboard focus.
    QTest::newRow("click") << 0 << QStringList{"move:0", "press:1", "release:1"} << 0 << 1 << QStringList{"step1"}
                           << none;
    QTest::newRow("press alone") << 0 << QStringList{"move:0", "press:1"} << 0 << 1 << none << none;
    // Released off the label, the mouse has left it.
    QTest::newRow("release outside") << 0 << QStringList{"move:0", "press:1", "release:1@57,-20"} << 0 << 0 << none
                                     << none;
    // x 115 lies just past the label's last column (0 to 114), so it counts as outside; the next
    // row's 114,114 counts as inside.
    QTest::newRow("release on the next pixel")
        << 0 << QStringList{"move:0", "press:1", "release:1@115,57"} << 0 << 0 << none << none;
    QTest::newRow("release on the last pixel")
        << 0 << QStringList{"move:0", "press:1", "release:1@114,114"} << 0 << 1 << QStringList{"step1"} << none;
    // A press that began outside every step opens nothing, even when released on one.
    QTest::newRow("press outside, release on a step")
        << 0 << QStringList{"move:0", "press:0", "release:1"} << 0 << 1 << none << none;
    // A step already marked still opens, and focus stays on Done.
    QTest::newRow("click on a marked step")
        << 3 << QStringList{"move:0", "press:2", "release:2"} << -1 << 2 << QStringList{"step2"} << none;
    // A release with no press of its own opens nothing.
    QTest::newRow("Return released without a press")
        << 3 << QStringList{"Tab", "ReturnRelease"} << 1 << 1 << none << none;
    // Auto-repeated events never open a step.
    QTest::newRow("auto-repeated Return")
        << 3 << QStringList{"Tab", "ReturnPress", "ReturnRepeat", "ReturnRepeat"} << 1 << 1 << none << none;
    // Only the first non-repeated release after the press opens; the second release does nothing.
    QTest::newRow("held Return opens once")
        << 3 << QStringList{"Tab", "ReturnPress", "ReturnRepeat", "ReturnRelease", "ReturnRelease"} << 1 << 1
        << QStringList{"step1"} << none;
    // The box closes on the press; the release reaches the wizard.
    QTest::newRow("warning answered with Return") << 0 << QStringList{"Tab", "Tab", "Return", "ReturnRelease"} << 2 << 2
                                                  << none << QStringList{"Please complete step 1 first."};
    // With step 1 done the keyboard sits on 2; a click on 3 warns and leaves the keyboard on 2 and
    // the highlight on 3.
    QTest::newRow("step 3 too early") << 1 << QStringList{"move:0", "press:3", "release:3"} << 2 << 3 << none
                                      << QStringList{"Please complete steps 1 and 2 first."};
}

void TestMainWizard::input()
{
    QFETCH(int, done);
    QFETCH(QStringList, actions);
    QFETCH(int, focus);
    QFETCH(int, hover);
    QFETCH(QStringList, opened);
    QFETCH(QStringList, warnings);

    TestEnv env;
    MainWizard wizard(env.debug(), env.appProps());
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    if (done >= 1)
        wizard.mainwizard_doneStep1();
    if (done >= 2)
        wizard.mainwizard_doneStep2();
    if (done >= 3)
        wizard.mainwizard_doneStep3();

    // The signals are connected only after the steps are marked, so emitted holds only what the
    // actions cause.
    QStringList emitted;
    connect(&wizard, &MainWizard::mainwizard_step1, this, [&] { emitted << "step1"; });
    connect(&wizard, &MainWizard::mainwizard_step2, this, [&] { emitted << "step2"; });
    connect(&wizard, &MainWizard::mainwizard_step3, this, [&] { emitted << "step3"; });
    connect(&wizard, &MainWizard::mainwizard_controllerTrigger, this, [&] { emitted << "Done"; });

    ModalDriver driver;
    // One handler is queued for each expected box, and each presses Return.
    for (int i = 0; i < warnings.size(); ++i)
        driver.handle([](QDialog *box) { QTest::keyPress(box, Qt::Key_Return); });

    const QMap<QString, int> keys{{"Tab", Qt::Key_Tab},
                                  {"Backtab", Qt::Key_Backtab},
                                  {"Return", Qt::Key_Return},
                                  {"Enter", Qt::Key_Enter},
                                  {"Space", Qt::Key_Space}};
    // Mouse events go to the platform window rather than to the widget, so they pass through Qt's
    // normal delivery and grab.
    QWindow *window = wizard.windowHandle();
    // The mouse into the new window: a move to where the last row left it
    // would be no move at all.
    QTest::mouseMove(window, QPoint(1, 2));
    // Two moves to different points ensure that at least one of them is a real move.
    QTest::mouseMove(window, QPoint(2, 1));
    for (const QString &action : actions) {
        const QString what = action.section(':', 0, 0);
        // For "release:1@57,-20", what is "release" and arg is "1@57,-20"; key actions leave arg
        // empty.
        const QString arg = action.section(':', 1);
        if (keys.contains(what)) {
            sendKey(&wizard, QEvent::KeyPress, keys.value(what));
            sendKey(&wizard, QEvent::KeyRelease, keys.value(what));
        } else if (what == "ShiftTab") {
            sendKey(&wizard, QEvent::KeyPress, Qt::Key_Backtab, false, Qt::ShiftModifier);
            sendKey(&wizard, QEvent::KeyRelease, Qt::Key_Tab, false, Qt::ShiftModifier);
        } else if (what == "ReturnPress") {
            sendKey(&wizard, QEvent::KeyPress, Qt::Key_Return);
        } else if (what == "ReturnRelease") {
            sendKey(&wizard, QEvent::KeyRelease, Qt::Key_Return);
        } else if (what == "ReturnRepeat") {
            // An auto-repeat delivers a release and then a press, both flagged as repeated.
            sendKey(&wizard, QEvent::KeyRelease, Qt::Key_Return, true);
            sendKey(&wizard, QEvent::KeyPress, Qt::Key_Return, true);
        } else {
            const int n = arg.section('@', 0, 0).toInt();
            // "1@57,-20" gives n 1 and at ["57","-20"]; a bare "1" gives at [""], whose size 1
            // selects the step's centre.
            const QStringList at = arg.section('@', 1).split(',');
            const QPoint point =
                at.size() == 2 ? where(wizard, n, QPoint(at[0].toInt(), at[1].toInt())) : where(wizard, n);
            if (what == "move")
                QTest::mouseMove(window, point);
            else if (what == "press")
                QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, point);
            else if (what == "release")
                QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, point);
            else
                QFAIL(qPrintable("no action " + action));
        }
    }

    QCOMPARE(emitted, opened);
    const bool onDone = wizard.focusWidget() == wizard.findChild<QPushButton *>("pushButton_done");
    // focusedStep is only consulted when Done does not hold the focus.
    QCOMPARE(onDone ? -1 : int(wizard.focusedStep()), focus);
    // While Done holds the focus, the wizard reports no focused step.
    QVERIFY(!onDone || wizard.focusedStep() == 0);
    QCOMPARE(highlighted(wizard), hover);
    QVERIFY(driver.done());
    QCOMPARE(driver.texts(), warnings);
    for (const ModalDriver::Seen &seen : driver.seen())
        QCOMPARE(seen.title, QString("1-2-3"));
    // One "Step N Pressed" line is expected per step opened and per warning. "Done" is left out
    // because it does not contain "step".
    QCOMPARE(env.log().lines().filter(QRegularExpression("Step \\d Pressed$")).size(),
             opened.filter("step").size() + warnings.size());
}

// Each step is marked once, the highest step only rises, and only step 3
// enables Done (every time).
void TestMainWizard::completion()
{
    TestEnv env;
    MainWizard wizard(env.debug(), env.appProps());
    QPushButton *done = wizard.findChild<QPushButton *>("pushButton_done");
    // One character per step, 'x' for marked and '-' for not: "-x-" means only step 2 is marked.
    auto marked = [&] {
        QString marks;
        for (int n = 1; n <= 3; ++n)
            marks += overlay(wizard, n)->styleSheet().contains(":/step_check") ? 'x' : '-';
        return marks;
    };
    // Counts the log lines that record a mark.
    auto markLines = [&] { return env.log().lines().filter(QRegularExpression(" mainwizard_done$")).size(); };

    // Out of order, as no user can: step 1 then stays unmarked.
    wizard.mainwizard_doneStep2();
    // Step 2 alone raises the count to 2 and marks only step 2.
    QCOMPARE(wizard.completedSteps(), qint8(2));
    QCOMPARE(marked(), QString("-x-"));
    wizard.mainwizard_doneStep1();
    // The later step 1 lowers nothing and marks nothing.
    QCOMPARE(wizard.completedSteps(), qint8(2));
    QCOMPARE(marked(), QString("-x-"));
    QVERIFY(!done->isEnabled());
    QCOMPARE(markLines(), 1);

    // Repeating step 2 adds no mark: the log count reaches 2 only through step 3.
    wizard.mainwizard_doneStep2();
    wizard.mainwizard_doneStep3();
    QCOMPARE(wizard.completedSteps(), qint8(3));
    QCOMPARE(marked(), QString("-xx"));
    QVERIFY(done->isEnabled());
    // Step 3 enables Done again even after it was turned off by hand.
    done->setEnabled(false);
    wizard.mainwizard_doneStep3();
    QVERIFY(done->isEnabled());
    QCOMPARE(markLines(), 2);
    // Step 1's call is still logged, even though it marked nothing.
    QVERIFY(env.log().contains("mainwizard_doneStep1"));

    // In order.
    MainWizard second(env.debug(), env.appProps());
    QPushButton *secondDone = second.findChild<QPushButton *>("pushButton_done");
    second.mainwizard_doneStep1();
    // A repeated step 1 leaves the count at 1.
    second.mainwizard_doneStep1();
    QCOMPARE(second.completedSteps(), qint8(1));
    second.mainwizard_doneStep2();
    QVERIFY(!secondDone->isEnabled());
    second.mainwizard_doneStep3();
    QVERIFY(secondDone->isEnabled());
    for (int n = 1; n <= 3; ++n)
        QVERIFY(overlay(second, n)->styleSheet().contains(":/step_check"));
}

// The window colour of the moment of marking, at alpha 200.
void TestMainWizard::doneMarkColour()
{
    TestEnv env;
    // The original palette is kept and restored at the end, so later tests get the usual colours.
    const QPalette original = QApplication::palette();
    QPalette palette = original;
    palette.setColor(QPalette::Window, QColor(12, 34, 56));
    QApplication::setPalette(palette);
    MainWizard wizard(env.debug(), env.appProps());
    wizard.mainwizard_doneStep1();
    palette.setColor(QPalette::Window, QColor(200, 100, 0));
    QApplication::setPalette(palette);
    // Step 1's overlay keeps the earlier colour, showing that the colour is fixed when the mark is
    // made.
    wizard.mainwizard_doneStep2();
    QApplication::setPalette(original);

    QCOMPARE(overlay(wizard, 1)->styleSheet(),
             QString("QWidget { background-color:rgba(12,34,56,200); background-image:url(':/step_check'); }"));
    QCOMPARE(overlay(wizard, 2)->styleSheet(),
             QString("QWidget { background-color:rgba(200,100,0,200); background-image:url(':/step_check'); }"));
}

void TestMainWizard::close_data()
{
    QTest::addColumn<int>("done");
    // Either OK or Cancel is clicked, or Escape is sent to the box.
    QTest::addColumn<QString>("answer"); // a button, or "Escape"
    QTest::addColumn<bool>("closes");
    QTest::newRow("Cancel") << 0 << "Cancel" << false;
    QTest::newRow("Escape") << 1 << "Escape" << false;
    QTest::newRow("Ok") << 0 << "OK" << true;
    // Without Done: asked all the same, and no hand-over.
    QTest::newRow("three steps done, Ok") << 3 << "OK" << true;
}

void TestMainWizard::close()
{
    QFETCH(int, done);
    QFETCH(QString, answer);
    QFETCH(bool, closes);

    TestEnv env;
    MainWizard wizard(env.debug(), env.appProps());
    wizard.show();
    // A done of 1 marks only step 1; 3 marks all three in order.
    if (done >= 1)
        wizard.mainwizard_doneStep1();
    if (done >= 3) {
        wizard.mainwizard_doneStep2();
        wizard.mainwizard_doneStep3();
    }
    QSignalSpy triggers(&wizard, &MainWizard::mainwizard_controllerTrigger);

    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QWidget *parent = &wizard;
    bool hasIcon = false;
    ModalDriver driver;
    driver.handle([&](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        QVERIFY(box);
        parent = box->parentWidget();
        defaultButton = box->standardButton(box->defaultButton());
        // Both the box's icon pixmap and its window icon must be set.
        hasIcon = !box->iconPixmap().isNull() && !box->windowIcon().isNull();
        if (answer == "Escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(answer == "OK" ? QMessageBox::Ok : QMessageBox::Cancel)->click();
    });
    // close() returns whether the close was accepted.
    QCOMPARE(wizard.close(), closes);

    QVERIFY(driver.done());
    // value(0) gives a default Seen if no box was recorded.
    const ModalDriver::Seen seen = driver.seen().value(0);
    QCOMPARE(seen.title, QString("Quorvane"));
    QCOMPARE(seen.text, QString("<b>Exit the Application?</b>"));
    QCOMPARE(seen.informativeText, QString("Select Cancel, complete the wizard, then click Done to finish."));
    QCOMPARE(parent, &wizard); // over the wizard
    QCOMPARE(defaultButton, QMessageBox::Cancel);
    QVERIFY(hasIcon);
    QCOMPARE(wizard.isVisible(), !closes);
    QCOMPARE(triggers.count(), 0);
}

// Done closes without asking and hands over once.
void TestMainWizard::doneHandsOver()
{
    TestEnv env;
    MainWizard wizard(env.debug(), env.appProps());
    wizard.show();
    QSignalSpy triggers(&wizard, &MainWizard::mainwizard_controllerTrigger);
    bool visibleAtTrigger = false;
    // Records whether the wizard was still visible at the moment the signal fired.
    connect(&wizard, &MainWizard::mainwizard_controllerTrigger, this, [&] { visibleAtTrigger = wizard.isVisible(); });
    wizard.mainwizard_doneStep1();
    wizard.mainwizard_doneStep2();
    wizard.mainwizard_doneStep3();

    ModalDriver driver; // fails the test on any box
    QTest::mouseClick(wizard.findChild<QPushButton *>("pushButton_done"), Qt::LeftButton);
    // A single click hands over exactly once.
    QCOMPARE(triggers.count(), 1);
    // The main window opens before the wizard hides.
    QVERIFY(visibleAtTrigger);
    QVERIFY(!wizard.isVisible());
    QVERIFY(driver.seen().isEmpty());
    QVERIFY(env.log().contains("Done button clicked"));
}

// Each step's editor opens on the wizard's signal and its completion
// marks the step; a cancelled editor marks nothing.
void TestMainWizard::controllerSteps()
{
    TestEnv env(TestEnv::UserDataFolder | TestEnv::ArchiveFolder);
    // Points the settings at the project's define.xml, so the editors get real handler
    // definitions.
    AppProps::set(env.appProps(), SettingsKey::define, QStringLiteral(QUORVANE_SOURCE_DIR "/resources/define.xml"));
    // The config lists account b before a.
    QVERIFY(env.writeConfig("<handler def='email_imap'><acct name='b'/><acct name='a'/></handler>"));
    MainWizard wizard(env.debug(), env.appProps());
    ControllerWizard controller(env.debug(), env.appProps(), &wizard);
    // The controller is parented to the app properties object, not to the wizard.
    QCOMPARE(controller.parent(), env.appProps());

    // Each editor a top-level dialog: the wizard has no parent to give it.
    QStringList titles;
    auto seen = [&](QDialog *editor) {
        // A name gains " (child)" if the editor has a parent widget or is not a plain Dialog
        // window.
        titles << editor->objectName() +
                      (editor->parentWidget() || editor->windowType() != Qt::Dialog ? " (child)" : "");
    };
    QStringList boxes;
    {
        ModalDriver driver;
        driver.handle([&](QDialog *editor) {
            seen(editor);
            // Rejecting step 1's editor leaves the completed count at 0.
            editor->reject();
        });
        emit wizard.mainwizard_step1();
        QVERIFY(driver.done());
    }
    QCOMPARE(wizard.completedSteps(), qint8(0));

    {
        ModalDriver driver;
        driver.handle([&](QDialog *editor) {
            seen(editor);
            for (QCheckBox *box : editor->findChildren<QCheckBox *>(QRegularExpression("^checkBox_acct_")))
                boxes << box->text();
            // A schedule is added before Ok, and the editor then completes step 2.
            editor->findChild<QPushButton *>("pushButton_schedules_add")->click();
            editor->findChild<QPushButton *>("pushButton_ok")->click();
        });
        emit wizard.mainwizard_step2();
        QVERIFY(driver.done());
    }
    // The check boxes appear as a then b, although the config lists b first.
    QCOMPARE(boxes, (QStringList{"a", "b"}));
    // Step 2 completes with step 1 unmarked, so the count jumps to 2.
    QCOMPARE(wizard.completedSteps(), qint8(2));

    {
        ModalDriver driver;
        driver.handle([&](QDialog *editor) {
            seen(editor);
            // The Look editor accepts through its button box's Ok.
            editor->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        });
        emit wizard.mainwizard_step3();
        QVERIFY(driver.done());
    }
    QCOMPARE(wizard.completedSteps(), qint8(3));
    QVERIFY(wizard.findChild<QPushButton *>("pushButton_done")->isEnabled());
    QCOMPARE(titles, (QStringList{"MainWizardAcct", "MainWizardSched", "MainWizardLook"}));
    for (const char *line : {"Step 1!", "Step 2!", "Step 3!"})
        QVERIFY(env.log().contains(line));
}

// One handler for every press of step 1, on its own running thread; at
// quit the removals the account editor queued still run (one waits behind
// the other's second), then the handler and its thread go.
void TestMainWizard::controllerHandlerAtQuit()
{
    TestEnv env(TestEnv::UserDataFolder | TestEnv::ArchiveFolder);
    AppProps::set(env.appProps(), SettingsKey::define, QStringLiteral(QUORVANE_SOURCE_DIR "/resources/define.xml"));
    // Three IMAP accounts, of which only a and b get database files.
    QVERIFY(env.writeConfig("<handler def='email_imap'><acct name='a'><server value='IMAP'/></acct>"
                            "<acct name='b'><server value='IMAP'/></acct><acct name='c'><server value='IMAP'/></acct>"
                            "</handler>"));
    const QStringList databases{env.archivePath() + "/a.sqlite", env.archivePath() + "/b.sqlite"};
    for (const QString &database : databases)
        QVERIFY(TestSupport::writeFile(database, "db"));
    MainWizard wizard(env.debug(), env.appProps());
    ControllerWizard controller(env.debug(), env.appProps(), &wizard);
    // No handler exists before step 1's first press.
    QVERIFY(!controller.threadHandler());

    {
        ModalDriver driver;
        // Even a rejected editor leaves the handler behind.
        driver.handle([](QDialog *editor) { editor->reject(); });
        emit wizard.mainwizard_step1();
        QVERIFY(driver.done());
    }
    ThreadHandler *handler = controller.threadHandler();
    QVERIFY(handler);
    // A QPointer becomes null once the thread object is deleted, which the test checks after quit.
    QPointer<QThread> thread = handler->thread();
    QVERIFY(thread != QThread::currentThread());
    QVERIFY(thread->isRunning());

    // The second press: the same handler. Its editor removes two accounts
    // with their data, and Ok has them deleted.
    {
        ModalDriver driver;
        driver
            .handle([](QDialog *editor) {
                auto *table = editor->findChild<QTableWidget *>("tableWidget");
                for (int i = 0; i < 2; ++i) {
                    // Row 0 is clicked and removed twice; the second time it holds the account
                    // that moved up after the first removal.
                    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                                      table->visualItemRect(table->item(0, 0)).center());
                    editor->findChild<QPushButton *>("pushButton_remove")->click();
                }
                editor->findChild<QPushButton *>("pushButton_ok")->click();
            })
            .answer("Yes")
            .answer("Yes");
        emit wizard.mainwizard_step1();
        QVERIFY(driver.done());
        QCOMPARE(driver.texts().value(1), QString("Would you like to delete all previous data?"));
    }
    // The handler and its thread survive the second press unchanged.
    QCOMPARE(controller.threadHandler(), handler);
    QCOMPARE(handler->thread(), thread.data());

    // The spy is attached before quit, so the thread's finish is counted.
    QSignalSpy finished(thread.data(), &QThread::finished);
    // The call returns only after the removals have run, the thread has finished and the thread
    // object has been deleted.
    controller.controllerWizard_aboutToQuit();
    for (const QString &database : databases)
        QVERIFY2(!QFileInfo::exists(database), qPrintable(database));
    QCOMPARE(finished.count(), 1);
    QVERIFY(thread.isNull());
    QVERIFY(!controller.threadHandler());
    // The handler's log lines arrive as queued events and are delivered here.
    QCoreApplication::processEvents(); // the handler's log lines come queued
    QVERIFY(env.log().contains("Delete db file: " + databases.last()));
    QVERIFY(!env.log().contains("still busy"));
    // Once only.
    controller.controllerWizard_aboutToQuit();
}

QTEST_MAIN(TestMainWizard)
#include "tst_mainwizard.moc"
