#include "browse.h"
#include "dialogabout.h"
#include "dialogarchive.h"
#include "dialogencryption.h"
#include "dialogpassword.h"
#include "dialogpasswordchange.h"
#include "dialogpasswordfirst.h"
#include "dialogupgradeversion.h"
#include "mainwizardlook.h"
#include "mainwizardsched.h"
#include "modaldriver.h"
#include "scheduleform.h"
#include "warningtrap.h"
#include "windowfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QString twoSchedules =
    accounts({"a", "b"}) + alarms({alarm(1, "a", "Daily", {{"tod", "083000"}}), alarm(2, "b", "Daily")});

// A window of the program on a data folder of its own, shown and active,
// as a user has it: only then do Tab and Alt go where they go for the user.
class Opened
{
public:
    explicit Opened(const QString &name, const QString &kind = QString())
        : f(twoSchedules)
    {
        QObject *props = f.env.appProps();
        Debug *debug = f.env.debug();
        Config *config = f.config.get();
        const std::map<QString, std::function<QWidget *()>> makers{
            {"main window", [&] { return f.open(); }},
            {"wizard schedule editor",
             [&] {
                 return own(new MainWizardSched({"a", "b"}, &f.list, props, debug));
             }},
            {"look editor", [&] { return own(new MainWizardLook(props, debug, config)); }},
            {"archive location", [&] { return own(new DialogArchive(props, debug, config)); }},
            {"password prompt", [&] { return own(new DialogPassword(props, debug, config)); }},
            {"initial password", [&] { return own(new DialogPasswordFirst(props, debug, config)); }},
            {"change password", [&] { return own(new DialogPasswordChange(props, debug, config)); }},
            {"encryption options", [&] { return own(new DialogEncryption(props, debug, config)); }},
            {"about", [&] { return own(new DialogAbout(props)); }},
            {"new version", [&] { return own(new DialogUpgradeVersion(props, debug, config)); }},
            {"browse window", [&] { return own(new Browse(props, debug, config, QStringList())); }},
        };
        window = makers.at(name)();
        if (!kind.isEmpty())
            window->findChild<QComboBox *>("comboBox_schedule")->setCurrentText(kind);
        window->show();
        window->activateWindow();
        active = QTest::qWaitForWindowActive(window);
    }
    ~Opened() { owned.reset(); }

    QWidget *find(const QString &name) const
    {
        for (QWidget *widget : window->findChildren<QWidget *>()) {
            if (stopName(widget) == name)
                return widget;
        }
        return nullptr;
    }

    // A widget as these tests name it: by its object name, a button without
    // one (a button box's) by its text without the mark.
    static QString stopName(QWidget *widget)
    {
        if (!widget)
            return "nothing";
        if (!widget->objectName().isEmpty())
            return widget->objectName();
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            return QString(button->text()).remove('&');
        return widget->metaObject()->className();
    }

    Fixture f;
    QWidget *window = nullptr;
    bool active = false;

private:
    QWidget *own(QWidget *widget)
    {
        owned.reset(widget);
        return widget;
    }
    std::unique_ptr<QWidget> owned;
};

// The letter a text's mark names, in lower case; null without one.
QChar markOf(const QString &text)
{
    const QRegularExpressionMatch mark = QRegularExpression("(?:^|[^&])(?:&&)*&([^&])").match(text);
    return mark.hasMatch() ? mark.captured(1).at(0).toLower() : QChar();
}

}

// Every window from the keyboard alone: Tab goes through every control in
// reading order, a table or a list is one stop of it, each mark (Alt and a
// letter) is one of its window's own and takes the keyboard to its field;
// the schedule tables answer Space, Return and Remove as a user expects.
class TestKeyboard : public QObject
{
    Q_OBJECT
private slots:
    void tabOrder_data();
    void tabOrder();
    void marks_data();
    void marks();
    void scheduleTable_data();
    void scheduleTable();
};

void TestKeyboard::tabOrder_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("kind"); // of a schedule editor
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("order"); // from where the keyboard starts

    const QStringList days{"checkBox_sunday",   "checkBox_monday", "checkBox_tuesday", "checkBox_wednesday",
                           "checkBox_thursday", "checkBox_friday", "checkBox_saturday"};
    const QStringList boxes{"checkBox_all", "checkBox_acct_2", "checkBox_acct_3"};
    // Remove takes the keyboard once the table, which selects a row when
    // Tab enters it, has enabled it.
    QTest::newRow("wizard schedule editor")
        << "wizard schedule editor"
        << "Weekly" << int(Qt::Key_Tab)
        << boxes + QStringList{"comboBox_schedule", "tod_1"} + days +
               QStringList{
                   "pushButton_schedules_add", "pushButton_save", "pushButton_undo", "tableWidget", "pushButton_ok",
                   "pushButton_cancel",        "checkBox_all"};
    QTest::newRow("wizard schedule editor, Shift+Tab") << "wizard schedule editor"
                                                       << "Every _ Minutes" << int(Qt::Key_Backtab)
                                                       << QStringList{"checkBox_all",
                                                                      "pushButton_cancel",
                                                                      "pushButton_ok",
                                                                      "tableWidget",
                                                                      "pushButton_undo",
                                                                      "pushButton_save",
                                                                      "pushButton_schedules_remove",
                                                                      "pushButton_schedules_add",
                                                                      "minutes_1",
                                                                      "comboBox_schedule",
                                                                      "checkBox_acct_3",
                                                                      "checkBox_acct_2",
                                                                      "checkBox_all"};
    QTest::newRow("main window") << "main window"
                                 << "Monthly" << int(Qt::Key_Tab)
                                 << QStringList{"pushButton_browse"} + boxes +
                                        QStringList{"pushButton_acct",
                                                    "comboBox_schedule",
                                                    "tod_1",
                                                    "dom_1",
                                                    "pushButton_schedules_add",
                                                    "pushButton_archiveNow",
                                                    "pushButton_save",
                                                    "pushButton_undo",
                                                    "tableWidget",
                                                    "OK",
                                                    "Cancel",
                                                    "pushButton_browse"};
    QTest::newRow("main window, Shift+Tab") << "main window"
                                            << "One Time" << int(Qt::Key_Backtab)
                                            << QStringList{"pushButton_browse",
                                                           "Cancel",
                                                           "OK",
                                                           "tableWidget",
                                                           "pushButton_undo",
                                                           "pushButton_save",
                                                           "pushButton_archiveNow",
                                                           "pushButton_schedules_remove",
                                                           "pushButton_schedules_add",
                                                           "date_1",
                                                           "tod_1",
                                                           "comboBox_schedule",
                                                           "pushButton_acct",
                                                           "checkBox_acct_3",
                                                           "checkBox_acct_2",
                                                           "checkBox_all",
                                                           "pushButton_browse"};
    // A group of choices is one stop, at the one chosen.
    QTest::newRow("look editor") << "look editor" << QString() << int(Qt::Key_Tab)
                                 << QStringList{"fontComboBox", "spinBox",     "checkBox",    "lineEdit",
                                                "pushButton",   "radio_repe1", "radio_vert2", "radio_hori2",
                                                "OK",           "Cancel",      "fontComboBox"};
    QTest::newRow("archive location") << "archive location" << QString() << int(Qt::Key_Tab)
                                      << QStringList{"lineEdit_loc", "pushButton_browse", "OK", "Cancel",
                                                     "lineEdit_loc"};
    QTest::newRow("password prompt") << "password prompt" << QString() << int(Qt::Key_Tab)
                                     << QStringList{"lineEdit", "OK", "Cancel", "lineEdit"};
    QTest::newRow("initial password") << "initial password" << QString() << int(Qt::Key_Tab)
                                      << QStringList{"lineEdit_new", "lineEdit_verify", "OK", "Cancel", "lineEdit_new"};
    QTest::newRow("change password") << "change password" << QString() << int(Qt::Key_Tab)
                                     << QStringList{"lineEdit_old", "lineEdit_new", "lineEdit_verify",
                                                    "OK",           "Cancel",       "lineEdit_old"};
    QTest::newRow("encryption options") << "encryption options" << QString() << int(Qt::Key_Tab)
                                        << QStringList{"checkBox_acct", "pushButton_changePw", "OK", "Cancel",
                                                       "checkBox_acct"};
    // Ok first; its links come to it by Tab.
    QTest::newRow("about") << "about" << QString() << int(Qt::Key_Tab)
                           << QStringList{"pushButton", "info", "pushButton"};
    QTest::newRow("new version") << "new version" << QString() << int(Qt::Key_Tab) << QStringList{"OK", "label", "OK"};
}

// From where the window puts the keyboard, Tab (or Shift+Tab) meets every
// control in reading order and comes round again. A control that keeps Tab
// for a few presses (the sections of a time, the links of a text) counts
// once; one that keeps it longer traps it.
void TestKeyboard::tabOrder()
{
    QFETCH(QString, window);
    QFETCH(QString, kind);
    QFETCH(int, key);
    QFETCH(QStringList, order);
    Opened opened(window, kind);
    QVERIFY(opened.active);

    QStringList met{Opened::stopName(QApplication::focusWidget())};
    int same = 0;
    while (met.size() < order.size()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        const QString now = Opened::stopName(QApplication::focusWidget());
        if (now != met.last()) {
            met << now;
            same = 0;
        } else if (++same > 5) {
            met << "trapped in " + now;
            break;
        }
    }
    QCOMPARE(met, order);
}

void TestKeyboard::marks_data()
{
    QTest::addColumn<QString>("window");
    // Each text with a mark; for a label or a group, where Alt and the
    // letter put the keyboard. A button's is pressed by it (also through a
    // label for it), not tried here.
    QTest::addColumn<QStringList>("marks");

    const QStringList schedule{"A&ll",
                               "&Minutes>minutes_1",
                               "T&ime of Day>tod_1",
                               "&Day of the Month>dom_1",
                               "Dat&e>date_1",
                               "&Add",
                               "&Remove",
                               "&Save",
                               "&Undo"};
    QTest::newRow("wizard schedule editor") << "wizard schedule editor" << schedule + QStringList{"&Ok", "&Cancel"};
    QTest::newRow("main window") << "main window"
                                 << schedule +
                                        QStringList{
                                            "&File",        "&Tools", "&Help",  "&View Archives", "Add/Delete Accou&nt",
                                            "Archive No&w", "&OK",    "&Cancel"};
    QTest::newRow("look editor") << "look editor"
                                 << QStringList{"&Font:>fontComboBox",
                                                "&Size:>spinBox",
                                                "R&eset",
                                                "&Browse",
                                                "Re&peat:>radio_repe1",
                                                "&Vertical Position:>radio_vert2",
                                                "&Horizontal Position:>radio_hori2"};
    QTest::newRow("archive location") << "archive location"
                                      << QStringList{"Change the location of application data.  Choose a "
                                                     "&location:>lineEdit_loc",
                                                     "&Browse"};
    QTest::newRow("password prompt") << "password prompt" << QStringList{"Please enter your &password.>lineEdit"};
    QTest::newRow("initial password") << "initial password"
                                      << QStringList{"&Initial password:>lineEdit_new", "&Verify:>lineEdit_verify"};
    QTest::newRow("change password") << "change password"
                                     << QStringList{"O&ld password:>lineEdit_old", "&New password:>lineEdit_new",
                                                    "&Verify:>lineEdit_verify"};
    QTest::newRow("encryption options") << "encryption options"
                                        << QStringList{"&Encrypt: Account Information",
                                                       "&Password:>pushButton_changePw"};
    QTest::newRow("browse window") << "browse window"
                                   << QStringList{"&File", "&Accounts:>treeWidget", "Account &Listing:>tableWidget",
                                                  "&Details:>webView", "&Back to Scheduler"};
}

// No two marks of a window share a letter, nor with OK and Cancel of a
// button box, which a desktop's theme marks on their first letters; a
// label's or group's mark puts the keyboard on its field (a hidden one
// once its kind of schedule shows it).
void TestKeyboard::marks()
{
    QFETCH(QString, window);
    QFETCH(QStringList, marks);
    WarningTrap trap;
    Opened opened(window);
    QVERIFY(opened.active);

    QMap<QChar, QString> taken;
    QStringList met;
    const auto take = [&](const QString &text) {
        const QChar letter = markOf(text);
        if (letter.isNull())
            return false;
        if (taken.contains(letter))
            met << QString("%1 and %2 share %3").arg(taken.value(letter), text, letter);
        taken.insert(letter, text);
        return true;
    };
    for (QDialogButtonBox *box : opened.window->findChildren<QDialogButtonBox *>()) {
        for (QAbstractButton *button : box->buttons()) {
            if (markOf(button->text()).isNull())
                taken.insert(button->text().at(0).toLower(), button->text());
        }
    }
    if (auto *bar = opened.window->findChild<QMenuBar *>()) {
        for (QAction *menu : bar->actions()) {
            if (take(menu->text()))
                met << menu->text();
        }
    }
    for (QWidget *widget : opened.window->findChildren<QWidget *>()) {
        auto *label = qobject_cast<QLabel *>(widget);
        auto *group = qobject_cast<QGroupBox *>(widget);
        auto *button = qobject_cast<QAbstractButton *>(widget);
        const QString text = label ? label->text() : group ? group->title() : button ? button->text() : QString();
        if (!take(text))
            continue;
        if (button) {
            met << text;
            continue;
        }
        // A label for a button presses it: only where it leads is read.
        if (label && qobject_cast<QAbstractButton *>(label->buddy())) {
            met << text + ">" + label->buddy()->objectName();
            continue;
        }
        auto *kinds = opened.window->findChild<QComboBox *>("comboBox_schedule");
        for (int i = 0; kinds && !widget->isVisible() && i < kinds->count(); ++i)
            kinds->setCurrentIndex(i);
        QVERIFY2(widget->isVisible(), qPrintable(text));
        opened.window->setFocus();
        QTest::keyClick(opened.window, markOf(text).toLatin1(), Qt::AltModifier);
        met << text + ">" + Opened::stopName(QApplication::focusWidget());
    }
    met.sort();
    marks.sort();
    QCOMPARE(met, marks);
    QVERIFY(trap.check());
}

void TestKeyboard::scheduleTable_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("after");   // the control before the table
    QTest::addColumn<bool>("returnAdds"); // Return in a field
    // The wizard's default button is Add; a main window has none.
    QTest::newRow("wizard schedule editor") << "wizard schedule editor"
                                            << "pushButton_undo" << true;
    QTest::newRow("main window") << "main window"
                                 << "pushButton_undo" << false;
}

// The schedule table from the keyboard: entered by Tab it selects its
// first row, which Remove (now enabled) removes; Space ticks and clears a
// row's Enabled box; Return there adds nothing, where in a field of the
// wizard it adds a schedule (its default button).
void TestKeyboard::scheduleTable()
{
    QFETCH(QString, window);
    QFETCH(QString, after);
    QFETCH(bool, returnAdds);
    Opened opened(window);
    QVERIFY(opened.active);
    auto *table = opened.window->findChild<QTableWidget *>("tableWidget");
    auto *remove = opened.window->findChild<QPushButton *>("pushButton_schedules_remove");
    QList<Alarm *> &list = opened.f.list;
    QCOMPARE(table->rowCount(), 3);
    QVERIFY(!remove->isEnabled());

    ModalDriver driver(2000);
    opened.find(after)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), table);
    QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(table->selectionModel()->selectedRows().first().row(), 0);
    QVERIFY(remove->isEnabled());

    QCheckBox *enabled = ScheduleForm::enabledBox(table, 0);
    QVERIFY(enabled->isChecked());
    QTest::keyClick(table, Qt::Key_Space);
    QVERIFY(!enabled->isChecked());
    QTest::keyClick(table, Qt::Key_Space);
    QVERIFY(enabled->isChecked());
    QCOMPARE(QApplication::focusWidget(), table);

    QTest::keyClick(table, Qt::Key_Return);
    QTest::keyClick(table, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(list.size(), 2);
    QCOMPARE(table->rowCount(), 3);

    // The second row, and its letter: the second schedule goes.
    QTest::keyClick(table, Qt::Key_Down);
    const qint64 second = ScheduleForm::rowId(table, 1);
    QTest::keyClick(opened.window, 'r', Qt::AltModifier);
    // A button's letter presses it as a click drawn on the screen does.
    QTRY_COMPARE(list.size(), 1);
    QCOMPARE(table->rowCount(), 2);
    QVERIFY(list.first()->alarmGetId() != second);

    auto *tod = opened.window->findChild<QWidget *>("tod_1");
    tod->setFocus();
    QTest::keyClick(tod, Qt::Key_Return);
    QCOMPARE(list.size(), returnAdds ? 2 : 1);
    QCOMPARE(table->rowCount(), returnAdds ? 3 : 2);
    QVERIFY(driver.done());
    QCOMPARE(driver.seen().size(), 0);
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
