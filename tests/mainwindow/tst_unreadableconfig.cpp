#include "../wizard/accteditor.h"
#include "alarm.h"
#include "appprops.h"
#include "mainwindow.h"
#include "mainwizardacct.h"
#include "mainwizardsched.h"
#include "modaldriver.h"
#include "testsupport.h"
#include "warningtrap.h"
#include "windowfixture.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

const QString unreadAtLoad = "%1 could not be read. Nothing will be saved over it until it has been read again.";
const QString refused = "%1 could not be read when this window loaded it. Nothing was saved.";
// As a writer that rewrites the file in place leaves it halfway.
const QByteArray halfWritten = "<config><handler def='email_imap'><acct name='a'>";

QPushButton *button(QWidget *window, const char *name)
{
    auto *found = window->findChild<QPushButton *>(name);
    if (!found)
        qWarning("no %s", name);
    return found;
}

// The schedule rows of a table whose last row is the empty one.
int scheduleRows(QWidget *window)
{
    return window->findChild<QTableWidget *>("tableWidget")->rowCount() - 1;
}

}

// config.xml that does not read at the moment a window loads it (from its
// constructor, on Undo, on the return from the account editor): the window
// says so, keeps what it showed, and never saves lists it did not read over
// the file once it reads again.
class TestUnreadableConfig : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void neverSavesWhatItDidNotRead_data();
    void neverSavesWhatItDidNotRead();
};

void TestUnreadableConfig::initTestCase()
{
    // Closing an editor must not end the event loop of a box still open.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestUnreadableConfig::neverSavesWhatItDidNotRead_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("moment");
    QTest::addColumn<int>("rowsShown");    // after the failed load
    QTest::addColumn<int>("storedAlarms"); // after the save once the file reads; -1: refused
    QTest::newRow("account editor, opened") << "account editor"
                                            << "open" << 0 << -1;
    QTest::newRow("schedule editor, opened") << "schedule editor"
                                             << "open" << 0 << -1;
    QTest::newRow("schedule editor, Undo keeps its rows") << "schedule editor"
                                                          << "undo" << 3 << 3;
    QTest::newRow("main window, opened") << "main window"
                                         << "open" << 0 << -1;
    QTest::newRow("main window, Undo keeps its rows") << "main window"
                                                      << "undo" << 2 << 2;
    QTest::newRow("main window, back from the account editor") << "main window"
                                                               << "account editor" << 2 << 2;
    // The editor read the file and so made the schedule records anew.
    QTest::newRow("main window, the file breaks while the account editor is open") << "main window"
                                                                                   << "account editor open" << 2 << 2;
    // Cancel undoes the editor's Remove, so the schedule of the removed
    // account stays, read or not.
    QTest::newRow("main window, Remove then Cancel while the file breaks") << "main window"
                                                                           << "account editor remove" << 2 << 2;
}

void TestUnreadableConfig::neverSavesWhatItDidNotRead()
{
    QFETCH(QString, window);
    QFETCH(QString, moment);
    QFETCH(int, rowsShown);
    QFETCH(int, storedAlarms);
    WarningTrap trap;
    Fixture f(accounts({"a", "b"}) + alarms({alarm(1, "a", "Daily"), alarm(2, "b", "Daily")}));
    QVERIFY(f.ok);
    const QString path = f.env.configPath();
    const QByteArray original = f.file();
    QStringList texts;
    auto answered = [&texts](const ModalDriver &driver) {
        for (const ModalDriver::Seen &seen : driver.seen()) {
            if (seen.className == "QMessageBox")
                texts << seen.text;
        }
        return driver.done();
    };
    QStringList expected;

    std::unique_ptr<Editor> accountEditor;
    std::unique_ptr<MainWizardSched> schedEditor;
    QWidget *shown = nullptr;
    if (moment == "open")
        QVERIFY(TestSupport::writeFile(path, halfWritten));
    // Where the warning of the load came: over its window, once shown.
    QString placed;
    {
        ModalDriver driver;
        if (moment == "open") {
            driver.handle([&](QDialog *box) {
                const QRect window = shown ? shown->frameGeometry() : QRect();
                placed = shown && box->parentWidget() == shown && shown->isVisible() &&
                                 window.contains(box->frameGeometry().center())
                             ? QString("over its window")
                             : QString("box at %1,%2, window at %3,%4 %5x%6")
                                   .arg(box->frameGeometry().center().x())
                                   .arg(box->frameGeometry().center().y())
                                   .arg(window.x())
                                   .arg(window.y())
                                   .arg(window.width())
                                   .arg(window.height());
                qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
            });
            expected << unreadAtLoad.arg(path);
        }
        if (window == "account editor") {
            accountEditor.reset(new Editor(f.env));
            shown = accountEditor->dialog.get();
        } else if (window == "schedule editor") {
            schedEditor.reset(new MainWizardSched({"a", "b"}, &f.list, f.env.appProps(), f.env.debug()));
            schedEditor->show();
            shown = schedEditor.get();
        } else {
            shown = f.open();
            shown->show();
        }
        QTRY_VERIFY(driver.done());
        QVERIFY(answered(driver));
    }
    if (moment == "open")
        QCOMPARE(placed, QString("over its window"));
    if (moment != "open") {
        QCOMPARE(scheduleRows(shown), 2);
        if (window == "schedule editor")
            button(shown, "pushButton_schedules_add")->click();
        if (!moment.startsWith("account editor "))
            QVERIFY(TestSupport::writeFile(path, halfWritten));
        ModalDriver driver;
        if (moment == "account editor remove") {
            driver
                .handle([&path](QDialog *editor) {
                    auto *table = editor->findChild<QTableWidget *>("tableWidget");
                    const QList<QTableWidgetItem *> rows = table->findItems("a", Qt::MatchExactly);
                    QCOMPARE(rows.size(), 1);
                    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                                      table->visualItemRect(rows.first()).center());
                    button(editor, "pushButton_remove")->click();
                    QCOMPARE(table->findItems("a", Qt::MatchExactly).size(), 0);
                    QVERIFY(TestSupport::writeFile(path, halfWritten));
                    editor->reject();
                })
                .answer("OK");
            button(shown, "pushButton_acct")->click();
            expected << unreadAtLoad.arg(path);
        } else if (moment == "account editor open") {
            driver
                .handle([&path](QDialog *editor) {
                    QVERIFY(TestSupport::writeFile(path, halfWritten));
                    editor->reject();
                })
                .answer("OK");
            button(shown, "pushButton_acct")->click();
            expected << unreadAtLoad.arg(path);
        } else if (moment == "undo") {
            driver.answer("OK");
            button(shown, "pushButton_undo")->click();
            expected << unreadAtLoad.arg(path);
        } else {
            // The editor warns at its own load and refuses its Ok; the
            // window warns again at its reload.
            driver.answer("OK")
                .handle([](QDialog *editor) {
                    button(editor, "pushButton_ok")->click();
                    editor->reject();
                })
                .answer("OK")
                .answer("OK");
            button(shown, "pushButton_acct")->click();
            expected << unreadAtLoad.arg(path) << refused.arg(path) << unreadAtLoad.arg(path);
        }
        QVERIFY(answered(driver));
        // Still armed: the schedules run on from memory.
        for (Alarm *record : qAsConst(f.list))
            QVERIFY(window != "main window" || record->findChild<QTimer *>()->isActive());
    }
    if (window == "account editor")
        QCOMPARE(accountEditor->accounts().size(), rowsShown);
    else
        QCOMPARE(scheduleRows(shown), rowsShown);

    // The file reads again; the user adds and saves.
    QVERIFY(TestSupport::writeFile(path, original));
    {
        ModalDriver driver;
        if (window == "account editor") {
            MainWizardAcct::setConnectionTester([](AcctDetails *) { return true; });
            (*accountEditor)->mainWizardAcct_selectType("IMAP Server");
            accountEditor->fill({"Account Name=c", "IMAP Host=h.example", "User Name=u", "Password=p"});
            driver.answer("OK").answer("OK");
            button(shown, "pushButton_add")->click();
            QCOMPARE(accountEditor->accounts(), QStringList{"c"});
            button(shown, "pushButton_ok")->click();
            MainWizardAcct::setConnectionTester(nullptr);
            expected << "Connection successful";
        } else {
            if (moment == "open")
                button(shown, "pushButton_schedules_add")->click();
            driver.answer("OK");
            button(shown, "pushButton_save")->click();
        }
        QVERIFY(answered(driver));
    }
    expected << (storedAlarms < 0 ? refused.arg(path) : QString("Schedule saved!"));
    QCOMPARE(texts, expected);
    QVERIFY(shown->isVisible());
    if (storedAlarms < 0) {
        QCOMPARE(f.file(), original);
        return;
    }
    QStringList heads;
    for (const QString &entry : f.storedAlarms())
        heads << entry.section('|', 0, 1);
    QCOMPARE(heads.size(), storedAlarms);
    QCOMPARE(heads.mid(0, 2), (QStringList{"1:acct=a|schedule=Daily", "2:acct=b|schedule=Daily"}));
    Config stored(f.env.appProps(), f.env.debug());
    QVERIFY(!stored.configLoad(path));
    QStringList names;
    stored.configAcctNames(names);
    QCOMPARE(names, (QStringList{"a", "b"}));
}

QTEST_MAIN(TestUnreadableConfig)
#include "tst_unreadableconfig.moc"
