/*
 * Tests the wizard's schedule dialog, MainWizardSched, each time against a config.xml written
 * fresh for that test. The Sched helper builds that XML, opens the dialog on a list of Alarm
 * pointers it owns, and spies on the completion signal. It also reads back the stored alarm
 * elements and the raw file bytes. Tests press buttons by object name and answer message boxes
 * through ModalDriver. They then compare table cells, the alarm list, the file before and after,
 * and the current folder, with a WarningTrap living from init to cleanup around each test.
 */
#include "alarm.h"
#include "appprops.h"
#include "mainwizardsched.h"
#include "modaldriver.h"
#include "scheduleform.h"
#include "testenv.h"
#include "testsupport.h"
#include "warningtrap.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDomDocument>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// One acct element per name, each with an IMAP server; an empty list gives a handler with no
// accounts, which the "no account" row of addWarnings relies on.
QString accounts(const QStringList &names)
{
    QString xml = "<handler def='email_imap'>";
    for (const QString &name : names)
        xml += QString("<acct name='%1'><server value='IMAP'/></acct>").arg(name);
    return xml + "</handler>";
}

// A stored Daily schedule.
QString daily(int id, const QString &accts, const QString &tod, bool enabled = true)
{
    // The id is filled alone first, leaving %2 to %4 as the lowest markers, so the three-argument
    // arg fills them in one pass; tod is hhmmss text, so "010000" is shown as "Daily at 1:00:00
    // am".
    return QString("<alarm id='%1'><acct value='%2'/><schedule value='Daily'/><tod value='%3'/>"
                   "<enabled value='%4'/></alarm>")
        .arg(id)
        .arg(accts, tod, enabled ? "true" : "false");
}

// The wizard's schedule editor on config.xml of its own, shown.
class Sched
{
public:
    // ok records whether the environment and the config write succeeded; the dialog is opened
    // either way, so every test checks s.ok before anything else.
    explicit Sched(const QString &sections, const QStringList &names = {"a"})
        : env(TestEnv::UserDataFolder | TestEnv::ArchiveFolder)
    {
        ok = env.isValid() && env.writeConfig(sections);
        open(names);
    }
    ~Sched() { close(); }

    void open(const QStringList &names)
    {
        // The dialog gets the list's address and adds and removes alarms in it, which is why the
        // tests watch s.list grow on Add and shrink on Remove; reset destroys any dialog opened
        // before.
        dialog.reset(new MainWizardSched(names, &list, env.appProps(), env.debug()));
        completions.reset(new QSignalSpy(dialog.get(), &MainWizardSched::mainwizardsched_completed));
        dialog->show();
    }
    void close()
    {
        // The spy goes before the dialog it watches, and the alarms are deleted only once the
        // dialog that was pointed at the list is gone; clearing the list lets a later open start
        // empty.
        completions.reset();
        dialog.reset();
        qDeleteAll(list);
        list.clear();
    }

    template<typename T> T *find(const QString &name) const
    {
        // findChild searches all descendants, not only direct children; a missing name is reported
        // with its class and name, and null is returned.
        T *object = dialog->findChild<T *>(name);
        if (!object)
            qWarning("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
        return object;
    }
    QTableWidget *table() const { return find<QTableWidget>("tableWidget"); }
    void click(const QString &button) const { find<QPushButton>(button)->click(); }
    // Clicks and answers the boxes that come with "OK"; their texts.
    QStringList clickAnswering(const QString &button, int boxes) const
    {
        // Answers are queued before the click because each box is modal and would otherwise hold
        // up the click; texts() gives back what the boxes said, in order.
        ModalDriver driver;
        for (int i = 0; i < boxes; ++i)
            driver.answer("OK");
        click(button);
        return driver.texts();
    }
    // The schedule cells, top down, without the empty last row.
    QStringList scheduleColumn() const
    {
        QStringList texts;
        // Column 2 holds the schedule text; stopping one short skips the trailing empty row, so a
        // table with only that row gives an empty list.
        for (int row = 0; row < table()->rowCount() - 1; ++row)
            texts << table()->item(row, 2)->text();
        return texts;
    }
    // Each alarm element of config.xml as "id:accounts|schedule".
    QStringList stored() const
    {
        // A file that fails to parse leaves an empty document and so an empty result; one Daily
        // alarm with id 1 for account a gives "1:a|Daily".
        QDomDocument doc;
        doc.setContent(file());
        QStringList result;
        const QDomElement section = doc.documentElement().firstChildElement("alarms");
        for (QDomElement e = section.firstChildElement("alarm"); !e.isNull(); e = e.nextSiblingElement("alarm"))
            result << e.attribute("id") + ":" + e.firstChildElement("acct").attribute("value") + "|" +
                          e.firstChildElement("schedule").attribute("value");
        return result;
    }
    QByteArray file() const { return TestSupport::readFile(env.configPath()); }

    // Declared first, so it is built before the constructor body writes the config into it; the
    // flags ask for a user data folder and an archive folder.
    TestEnv env;
    bool ok = false;
    QList<Alarm *> list;
    std::unique_ptr<MainWizardSched> dialog;
    std::unique_ptr<QSignalSpy> completions;
};

}

// The wizard's schedule editor: the main window's editor as a dialog, with
// its own differences, and the saves that must not lose the file.
class TestMainWizardSched : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void form();
    void accountBoxes();
    void storedRows();
    void unknownKind();
    void addedRowStaysWhole();
    void addWarnings_data();
    void addWarnings();
    void okWithoutSchedule();
    void addAndOk();
    void saveThenCancel();
    void removeThenCancelOrUndo();
    void weeklyWithoutDaysAfterReload();
    void failedSaves_data();
    void failedSaves();

private:
    std::unique_ptr<WarningTrap> trap;
};

void TestMainWizardSched::init()
{
    trap.reset(new WarningTrap);
    // OK and Cancel close the dialog, which may be the last window; without this the application
    // would quit when it closes.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestMainWizardSched::cleanup()
{
    // The dialog sets an application-wide style sheet (form checks it names #MainWizardSched), so
    // it is cleared here to keep it out of the next test.
    qApp->setStyleSheet(QString());
    trap.reset();
}

void TestMainWizardSched::form()
{
    Sched s(accounts({"a"}));
    QVERIFY(s.ok);
    MainWizardSched *d = s.dialog.get();
    QCOMPARE(d->objectName(), QString("MainWizardSched"));
    QCOMPARE(d->windowTitle(), QString("Schedule The Backups"));
    QVERIFY(!(d->windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(!d->parentWidget());
    // The main window's account and archive buttons must not appear in the wizard's version of the
    // editor.
    QVERIFY(!s.dialog->findChild<QPushButton *>("pushButton_acct"));
    QVERIFY(!s.dialog->findChild<QPushButton *>("pushButton_archiveNow"));

    QTableWidget *table = s.table();
    QCOMPARE(table->columnCount(), 3);
    QVERIFY(table->horizontalHeader()->isHidden());
    QVERIFY(!table->isSortingEnabled());
    QCOMPARE(table->rowCount(), 1);
    QVERIFY(!table->item(0, 0));

    QPushButton *add = s.find<QPushButton>("pushButton_schedules_add");
    QVERIFY(add->isDefault());
    QVERIFY(!add->autoDefault());
    for (const char *name :
         {"pushButton_schedules_add", "pushButton_schedules_remove", "pushButton_save", "pushButton_undo"})
        QVERIFY2(!s.find<QPushButton>(name)->icon().isNull(), name);
    // Remove stays disabled while no stored row is selected; the only row is the empty one.
    QVERIFY(!s.find<QPushButton>("pushButton_schedules_remove")->isEnabled());
    QCOMPARE(s.find<QComboBox>("comboBox_schedule")->currentText(), QString("Daily"));
    QVERIFY(s.find<QWidget>("tod_1")->isVisibleTo(d));
    QVERIFY(!s.find<QWidget>("days_1")->isVisibleTo(d));
    QVERIFY(qApp->styleSheet().contains("#MainWizardSched"));
}

// Sorted case-sensitively, ticked, inserted from index 2 before the spacer,
// and connected once ticked.
void TestMainWizardSched::accountBoxes()
{
    // Given as b, A, a and expected as A, a, b: the case-sensitive sort puts upper case before
    // lower case.
    Sched s(accounts({"b", "A", "a"}), {"b", "A", "a"});
    QVERIFY(s.ok);
    auto *layout = s.find<QVBoxLayout>("verticalLayout");
    QStringList shown;
    // Starting at 2 skips the two layout items before the account boxes; each box's object name
    // carries its layout index, so "A" is checkBox_acct_2.
    for (int i = 2; i < layout->count(); ++i) {
        if (auto *box = qobject_cast<QCheckBox *>(layout->itemAt(i)->widget())) {
            QVERIFY(box->isChecked());
            QCOMPARE(box->objectName(), QString("checkBox_acct_%1").arg(i));
            shown << box->text();
        }
    }
    QCOMPARE(shown, (QStringList{"A", "a", "b"}));
    QVERIFY(layout->itemAt(layout->count() - 1)->spacerItem());
    auto *all = s.find<QCheckBox>("checkBox_all");
    QVERIFY(all->isChecked());

    // checkBox_acct_3 is "a": unticking one account unticks "all", and ticking "all" ticks every
    // account again.
    s.find<QCheckBox>("checkBox_acct_3")->setChecked(false);
    QVERIFY(!all->isChecked());
    all->setChecked(true);
    QVERIFY(s.find<QCheckBox>("checkBox_acct_3")->isChecked());

    // With "A" unticked, the added alarm takes only the ticked accounts, in shown order: a, then
    // b.
    s.find<QCheckBox>("checkBox_acct_2")->setChecked(false);
    s.click("pushButton_schedules_add");
    QCOMPARE(s.list.last()->alarmGetAccounts(), (QStringList{"a", "b"}));
}

// The schedule stored last on top, each row's items with its id, the Enabled
// box as stored, the empty row last.
void TestMainWizardSched::storedRows()
{
    // Ids 1 to 3 are stored in order and shown in reverse; the accounts "a,b" appear as "a, \nb",
    // and only id 2 is stored disabled.
    Sched s(accounts({"a", "b"}) + "<alarms>" + daily(1, "a", "010000") + daily(2, "b", "020000", false) +
            daily(3, "a,b", "030000") + "</alarms>");
    QVERIFY(s.ok);
    QCOMPARE(s.scheduleColumn(), (QStringList{"Daily at 3:00:00 am", "Daily at 2:00:00 am", "Daily at 1:00:00 am"}));
    QCOMPARE(s.table()->item(0, 1)->text(), QString("a, \nb"));
    const QList<qint64> ids{3, 2, 1};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            QCOMPARE(s.table()->item(row, column)->data(Qt::UserRole).toLongLong(), ids[row]);
        QCOMPARE(ScheduleForm::enabledBox(s.table(), row)->isChecked(), ids[row] != 2);
    }
    QCOMPARE(s.table()->rowCount(), 4);
    // The empty last row has neither an item nor a cell widget in its first column.
    QVERIFY(!s.table()->item(3, 0) && !s.table()->cellWidget(3, 0));
    QCOMPARE(s.list.size(), 3);
}

// A stored kind none of the five is named in the box as stored, as text
// (never markup), with its accounts; its row shows no schedule.
void TestMainWizardSched::unknownKind()
{
    // Set up before Sched because the warning comes up while the dialog is being built; PlainText
    // keeps the markup-like name from being rendered.
    ModalDriver driver;
    driver.handle([](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        QVERIFY(box);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        box->button(QMessageBox::Ok)->click();
    });
    // The escaped value parses to the literal text <b>Hourly</b>; the accounts b,a are named in
    // that stored order, not sorted.
    Sched s(accounts({"a", "b"}) +
            "<alarms><alarm id='1'><acct value='b,a'/><schedule value='&lt;b&gt;Hourly&lt;/b&gt;'/>"
            "<enabled value='true'/></alarm></alarms>");
    QVERIFY(s.ok);
    QVERIFY(driver.done());
    QCOMPARE(driver.texts(),
             QStringList{"A stored schedule for b, a is of a kind this program does not know: \"<b>Hourly</b>\"."});
    QCOMPARE(driver.seen().first().title, QString("Quorvane"));
    QCOMPARE(s.scheduleColumn(), QStringList{""});
}

// A row added on top of stored ones keeps its cells and its Enabled box
// together, under one id.
void TestMainWizardSched::addedRowStaysWhole()
{
    // With ids 1 and 3 stored, the new alarm takes 2 and goes on top; "Every _ Minutes" shows as
    // every 60 minutes.
    Sched s(accounts({"a"}) + "<alarms>" + daily(1, "a", "010000") + daily(3, "a", "030000") + "</alarms>");
    QVERIFY(s.ok);
    s.find<QComboBox>("comboBox_schedule")->setCurrentText("Every _ Minutes");
    s.click("pushButton_schedules_add");
    QCOMPARE(s.scheduleColumn(), (QStringList{"Every 60 minutes", "Daily at 3:00:00 am", "Daily at 1:00:00 am"}));
    QCOMPARE(s.list.last()->alarmGetId(), qint64(2));
    for (int row = 0; row < 3; ++row) {
        const qint64 id = s.table()->item(row, 0)->data(Qt::UserRole).toLongLong();
        QCOMPARE(id, QList<qint64>({2, 3, 1})[row]);
        QCOMPARE(s.table()->item(row, 1)->data(Qt::UserRole).toLongLong(), id);
        QCOMPARE(s.table()->item(row, 2)->data(Qt::UserRole).toLongLong(), id);
        QVERIFY(ScheduleForm::enabledBox(s.table(), row));
    }
    QVERIFY(ScheduleForm::enabledBox(s.table(), 0)->isChecked());
    QVERIFY(!s.table()->cellWidget(3, 0));
}

void TestMainWizardSched::addWarnings_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("warning");
    QTest::newRow("no account") << QStringList() << "You must define an account in order to set a schedule.";
    QTest::newRow("none ticked") << QStringList{"a"} << "You must select an account in order to set a schedule.";
}

void TestMainWizardSched::addWarnings()
{
    QFETCH(QStringList, names);
    QFETCH(QString, warning);
    Sched s(accounts(names), names);
    QVERIFY(s.ok);
    // Unticking "all" unticks every account; with no names there is no account to untick.
    if (!names.isEmpty())
        s.find<QCheckBox>("checkBox_all")->setChecked(false);
    ModalDriver driver;
    driver.answer("OK");
    s.click("pushButton_schedules_add");
    QCOMPARE(driver.texts(), QStringList{warning});
    QCOMPARE(driver.seen().value(0).title, QString("Quorvane"));
    QVERIFY(s.list.isEmpty());
    QCOMPARE(s.table()->rowCount(), 1);
}

// Only the list counts; nothing is written and the dialog stays.
void TestMainWizardSched::okWithoutSchedule()
{
    Sched s(accounts({"a"}));
    QVERIFY(s.ok);
    const QByteArray before = s.file();
    ModalDriver driver;
    driver.answer("OK");
    s.click("pushButton_ok");
    QCOMPARE(driver.texts(), QStringList{"You must add a schedule for Quorvane to archive the account information."});
    QCOMPARE(driver.seen().value(0).title, QString("Quorvane"));
    QCOMPARE(s.file(), before);
    QCOMPARE(s.completions->count(), 0);
    QVERIFY(s.dialog->isVisible());
}

// OK writes the schedules, completes once and closes; the current folder
// stays as it was.
void TestMainWizardSched::addAndOk()
{
    Sched s(accounts({"a"}));
    QVERIFY(s.ok);
    // Saving must not leave the process in another working directory, so the folder is compared
    // afterwards.
    const QString folder = QDir::currentPath();
    s.click("pushButton_schedules_add");
    s.click("pushButton_ok");
    QCOMPARE(s.stored(), QStringList{"1:a|Daily"});
    QCOMPARE(s.completions->count(), 1);
    QVERIFY(!s.dialog->isVisible());
    QCOMPARE(QDir::currentPath(), folder);
    // The rest of the file stays.
    QVERIFY(s.file().contains("<acct name=\"a\">"));
}

void TestMainWizardSched::saveThenCancel()
{
    Sched s(accounts({"a"}));
    QVERIFY(s.ok);
    const QString folder = QDir::currentPath();
    s.click("pushButton_schedules_add");
    // Unticking Enabled before Save is what makes the file hold enabled false; Cancel afterwards
    // keeps what Save wrote but sends no completion.
    ScheduleForm::enabledBox(s.table(), 0)->setChecked(false);
    QCOMPARE(s.clickAnswering("pushButton_save", 1), QStringList{"Schedule saved!"});
    QCOMPARE(QDir::currentPath(), folder);
    s.click("pushButton_cancel");
    QCOMPARE(s.stored(), QStringList{"1:a|Daily"});
    QVERIFY(s.file().contains("<enabled value=\"false\"/>"));
    QCOMPARE(s.completions->count(), 0);
    QVERIFY(!s.dialog->isVisible());
}

// Remove changes only the list: Cancel leaves the file, Undo the row.
void TestMainWizardSched::removeThenCancelOrUndo()
{
    Sched s(accounts({"a"}) + "<alarms>" + daily(1, "a", "010000") + daily(2, "a", "020000") + "</alarms>");
    QVERIFY(s.ok);
    const QByteArray before = s.file();
    // QPointer goes null when the Alarm it points to is deleted, so Remove is shown to delete it
    // and not only drop it from the list.
    QPointer<Alarm> removed = s.list.first(); // id 1, the bottom row
    // Rows are shown newest first, so row 1 holds id 1.
    s.table()->setCurrentCell(1, 1);
    QVERIFY(s.find<QPushButton>("pushButton_schedules_remove")->isEnabled());
    s.click("pushButton_schedules_remove");
    QCOMPARE(s.scheduleColumn(), QStringList{"Daily at 2:00:00 am"});
    QCOMPARE(s.list.size(), 1);
    QVERIFY(removed.isNull()); // released

    // Undo rebuilds from the file: both alarms plus the empty row make three rows.
    s.click("pushButton_undo");
    QCOMPARE(s.scheduleColumn(), (QStringList{"Daily at 2:00:00 am", "Daily at 1:00:00 am"}));
    QCOMPARE(s.list.size(), 2);
    QCOMPARE(s.table()->rowCount(), 3);

    s.table()->setCurrentCell(0, 1);
    s.click("pushButton_schedules_remove");
    s.click("pushButton_cancel");
    // Removing and then cancelling leaves the file byte for byte as it was.
    QCOMPARE(s.file(), before);
    QCOMPARE(s.completions->count(), 0);
}

// A Weekly schedule saved without a day reads back as such.
void TestMainWizardSched::weeklyWithoutDaysAfterReload()
{
    Sched s(accounts({"a"}));
    QVERIFY(s.ok);
    s.find<QComboBox>("comboBox_schedule")->setCurrentText("Weekly");
    // Unticking Sunday leaves no day ticked, as the "No days chosen" text confirms.
    s.find<QCheckBox>("checkBox_sunday")->setChecked(false);
    s.click("pushButton_schedules_add");
    QCOMPARE(s.scheduleColumn(), QStringList{"No days chosen"});
    QCOMPARE(s.clickAnswering("pushButton_save", 1), QStringList{"Schedule saved!"});
    // Undo reloads from the file, so an empty day set is shown to survive a save and a read.
    s.click("pushButton_undo");
    QCOMPARE(s.scheduleColumn(), QStringList{"No days chosen"});
    QVERIFY(s.list.first()->alarmGetDays().isEmpty());
}

void TestMainWizardSched::failedSaves_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("warning");
    // Readable, but QSaveFile's temporary name no longer fits NAME_MAX (also
    // for root, whom permissions would not stop).
    QTest::newRow("not writable, Save") << "long name"
                                        << "pushButton_save"
                                        << "%1 could not be saved.";
    QTest::newRow("not writable, OK") << "long name"
                                      << "pushButton_ok"
                                      << "%1 could not be saved.";
    // An unclosed config: readable as text but not as XML.
    QTest::newRow("unparsable, Save") << "garbage"
                                      << "pushButton_save"
                                      << "%1 could not be read. Nothing was saved.";
    QTest::newRow("unparsable, OK") << "garbage"
                                    << "pushButton_ok"
                                    << "%1 could not be read. Nothing was saved.";
}

// No "Schedule saved!", no completion, the dialog stays and the file is
// as it was.
void TestMainWizardSched::failedSaves()
{
    QFETCH(QString, breakage);
    QFETCH(QString, button);
    QFETCH(QString, warning);

    Sched s(accounts({"a"}));
    QVERIFY(s.ok);
    if (breakage == "long name") {
        // The dialog is closed before the config is moved, then reopened on a readable copy under
        // a 250-character name.
        s.close();
        const QString path = s.env.dataPath() + "/" + QString(250, 'c');
        QVERIFY(TestSupport::writeFile(path, s.file()));
        AppProps::set(s.env.appProps(), SettingsKey::config, path);
        s.open({"a"});
    }
    // Read after any switch, so the expected warning names the file the dialog is actually using.
    const QString path = s.env.configPath();
    if (breakage == "garbage")
        QVERIFY(TestSupport::writeFile(path, "<config><handler def='email_imap'><acct name='a'>"));
    const QByteArray before = s.file();
    const QString folder = QDir::currentPath();

    s.click("pushButton_schedules_add");
    // With path /d/config.xml, the "garbage" rows expect "/d/config.xml could not be read. Nothing
    // was saved."
    QCOMPARE(s.clickAnswering(button, 1), QStringList{warning.arg(path)});
    QCOMPARE(s.file(), before);
    QCOMPARE(s.completions->count(), 0);
    QVERIFY(s.dialog->isVisible());
    QCOMPARE(QDir::currentPath(), folder);
}

// The test class is declared in this file, so its moc output has to be included here.
QTEST_MAIN(TestMainWizardSched)
#include "tst_mainwizardsched.moc"
