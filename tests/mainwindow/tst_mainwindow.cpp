/*
 * Qt Test cases drive a MainWindow through a Fixture that writes a configuration holding accounts
 * and alarm records, opens the window on it, and gives access to its widgets, its list of records,
 * the stored file and row colours. Each test builds its own Fixture, acts on widgets by object
 * name, and then checks the schedule table, the records, the saved file, log lines or signals such
 * as threadhandler_addAndProcess. A ModalDriver set up before an action answers or inspects each
 * modal dialog the window raises, so no call blocks the run. LoopbackHttpServer serves a fixed
 * HTTP reply for the start-up version check. A fresh WarningTrap exists for the span of each test.
 */
#include "alarm.h"
#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "loopbackhttpserver.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "scheduleform.h"
#include "testenv.h"
#include "testsupport.h"
#include "threadhandler.h"
#include "warningtrap.h"
#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDomDocument>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// Schedule cell text for a Daily record with tod 000000, in the 12-hour form with a lower-case am.
// Both scheduleTexts and addTakesTheForm compare against it.
const QString dailyMidnight = QStringLiteral("Daily at 12:00:00 am");

// Receives the URLs that QDesktopServices routes to it once webPages registers it as the handler
// for the https scheme, so opening a help page records the URL.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Each URL passed to open, in call order. webPages expects exactly one entry when a handler is
    // registered and none otherwise.
    QList<QUrl> urls;
public slots:
    // The slot's name must match the string given to setUrlHandler, because QDesktopServices
    // invokes it by that name with the URL as its only argument.
    void open(const QUrl &url) { urls << url; }
};

}

// The main window: its form, start-up, schedule editor, Archive Now, close
// path without a tray, web pages, dialogs and the browse window.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void form();
    // Each x_data slot fills a table of rows, and QTest runs the matching slot once per row, which
    // reads the columns back with QFETCH.
    void startUp_data();
    void startUp();
    void scheduleTexts_data();
    void scheduleTexts();
    void addTakesTheForm();
    void addWarnings_data();
    void addWarnings();
    void removedIdIsReused();
    void allBox_data();
    void allBox();
    void accountNamesAreKeptApart();
    void saveRoundTripAndUndo();
    void enabledBoxReachesTheRecordOnSave();
    void sortedTableKeepsRowsWhole();
    void saveFailures_data();
    void saveFailures();
    void archiveNow_data();
    void archiveNow();
    void scheduleFiresItsAccounts();
    void triggeredNameForgesNoLogLine();
    void closeWithoutTray_data();
    void closeWithoutTray();
    void webPages_data();
    void webPages();
    void openers_data();
    void openers();
    void rowsFollowTheLook();
    void browseWindow();

private:
    // Rebuilt in init and dropped in cleanup, so each test function, and each data row of a
    // data-driven one, gets its own WarningTrap for exactly that run.
    std::unique_ptr<WarningTrap> trap;
};

void TestMainWindow::initTestCase()
{
    // As the Controller sets it: the window's dialogs must not end the run.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestMainWindow::init()
{
    // reset deletes any earlier trap before the new one takes its place. Normally cleanup has
    // already cleared it.
    trap.reset(new WarningTrap);
}

void TestMainWindow::cleanup()
{
    // Destroying the trap here ends its scope at the close of each test, before the next init
    // makes a new one.
    trap.reset();
}

void TestMainWindow::form()
{
    // With one account "a", the window's account group holds a single account box, which the
    // layout checks further down rely on.
    Fixture f(accounts({"a"}));
    QVERIFY(f.ok);
    MainWindow *w = f.open();

    QCOMPARE(w->objectName(), QString("MainWindow"));
    QCOMPARE(w->windowTitle(), QString("Quorvane"));
    QCOMPARE(w->size(), QSize(1124, 582));
    // Compared verbatim, line feeds and eight-space indents included, so any change to the form's
    // style sheet text fails this check.
    QCOMPARE(w->styleSheet(), QString("#days_1 QLabel {\n        margin-left:3px;\n}\nQGroupBox::title {\n"
                                      "        padding:0 3px;\n        margin: 2px;\n"
                                      "        background-color:rgba(255,255,255,0);\n}\n"
                                      "#groupBox_accounts, #groupBox_schedule, #groupBox_schedules {\n"
                                      "        background-color:rgba(255,255,255,200);\n        border-radius:3px;\n"
                                      "        padding-top:1em;\n}"));

    // Object name, class, text (a title for a group box); "bold" marks the
    // bold font of a group box and of what keeps it.
    struct Row
    {
        // Object name looked up with findChild, which searches the whole tree of the window's
        // children.
        const char *name;
        // Checked with inherits, so a subclass of the named Qt class also passes.
        const char *className;
        // nullptr skips the text check. An empty string requires empty text and also skips the
        // bold check below.
        const char *text;
        // Compared only for rows whose text is non-empty.
        bool bold;
    };
    // Not every child is listed. Of the weekday check boxes only Sunday and Saturday appear here,
    // and the others are reached by name later.
    const Row rows[] = {
        {"pushButton_browse", "QPushButton", "&View Archives", false},
        {"splitter", "QSplitter", nullptr, false},
        {"groupBox_accounts", "QGroupBox", "Select Accounts:", true},
        {"checkBox_all", "QCheckBox", "A&ll", false},
        {"line_2", "QFrame", nullptr, false},
        {"pushButton_acct", "QPushButton", "Add/Delete Accou&nt", true},
        {"groupBox_schedule", "QGroupBox", "Determine Schedule:", true},
        {"comboBox_schedule", "QComboBox", nullptr, false},
        {"minutes_1", "QSpinBox", nullptr, false},
        {"minutes_2", "QLabel", "&Minutes", false},
        {"tod_1", "QTimeEdit", nullptr, false},
        {"tod_2", "QLabel", "T&ime of Day", false},
        {"days_1", "QGroupBox", "", true},
        {"label_sunday", "QLabel", "S", false},
        {"label_monday", "QLabel", "M", false},
        {"label_tuesday", "QLabel", "T", false},
        {"label_wednesday", "QLabel", "W", false},
        {"label_thursady", "QLabel", "T", false},
        {"label_friday", "QLabel", "F", false},
        {"label_saturday", "QLabel", "S", false},
        {"checkBox_sunday", "QCheckBox", "", false},
        {"checkBox_saturday", "QCheckBox", "", false},
        {"dom_1", "QSpinBox", nullptr, false},
        {"dom_2", "QLabel", "&Day of the Month", false},
        {"date_1", "QDateEdit", nullptr, false},
        {"date_2", "QLabel", "Dat&e", false},
        {"line", "QFrame", nullptr, false},
        {"pushButton_schedules_add", "QPushButton", "&Add", false},
        {"groupBox_schedules", "QGroupBox", "Enable/Disable Schedule:", true},
        {"pushButton_schedules_remove", "QPushButton", "&Remove", false},
        {"pushButton_archiveNow", "QPushButton", "Archive No&w", true},
        {"pushButton_save", "QPushButton", "&Save", true},
        {"pushButton_undo", "QPushButton", "&Undo", true},
        {"buttonBox", "QDialogButtonBox", nullptr, true},
        {"statusbar", "QStatusBar", nullptr, false},
        {"menubar", "QMenuBar", nullptr, false},
    };
    for (const Row &row : rows) {
        QWidget *widget = w->findChild<QWidget *>(row.name);
        QVERIFY2(widget, row.name);
        QVERIFY2(widget->inherits(row.className), row.name);
        if (row.text) {
            QString text;
            // Group boxes are tried first, then QAbstractButton, which covers both push buttons
            // and check boxes, then QLabel. Any other class leaves text empty, so a non-null text
            // on such a row would fail.
            if (auto *box = qobject_cast<QGroupBox *>(widget))
                text = box->title();
            else if (auto *button = qobject_cast<QAbstractButton *>(widget))
                text = button->text();
            else if (auto *label = qobject_cast<QLabel *>(widget))
                text = label->text();
            QCOMPARE(text, QString(row.text));
        }
        // For example, checkBox_sunday has text "" and its font is not looked at, while
        // groupBox_accounts, with "Select Accounts:", must be bold.
        if (row.text && *row.text)
            QVERIFY2(widget->font().bold() == row.bold, row.name);
    }

    auto *combo = f.find<QComboBox>("comboBox_schedule");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    QCOMPARE(items, QStringList({"One Time", "Every _ Minutes", "Daily", "Weekly", "Monthly"}));
    QCOMPARE(combo->currentText(), QString("Daily"));

    auto *minutes = f.find<QSpinBox>("minutes_1");
    // Minimum, maximum, value and wrapping go into one list so that a single comparison reports
    // all four, with wrapping as 0 or 1. 52560000 is the same limit that scheduleTexts stores as a
    // record's minutes.
    QCOMPARE(QList<int>({minutes->minimum(), minutes->maximum(), minutes->value(), int(minutes->wrapping())}),
             QList<int>({1, 52560000, 60, 1}));
    auto *dom = f.find<QSpinBox>("dom_1");
    QCOMPARE(QList<int>({dom->minimum(), dom->maximum(), dom->value(), int(dom->wrapping())}),
             QList<int>({1, 31, 1, 1}));
    auto *tod = f.find<QTimeEdit>("tod_1");
    QCOMPARE(tod->displayFormat(), QString("h:mm:ss AP"));
    QCOMPARE(tod->time(), QTime(0, 0));
    QCOMPARE(tod->maximumTime(), QTime(23, 59, 59));
    QVERIFY(tod->wrapping());
    auto *date = f.find<QDateEdit>("date_1");
    QCOMPARE(date->displayFormat(), QString("M/d/yyyy"));
    QVERIFY(date->calendarPopup());
    QCOMPARE(date->date(), QDate::currentDate());
    QVERIFY(f.find<QCheckBox>("checkBox_all")->isChecked());
    QVERIFY(f.find<QCheckBox>("checkBox_sunday")->isChecked());
    QVERIFY(!f.find<QCheckBox>("checkBox_monday")->isChecked());
    // Remove starts disabled because the table's only row is the empty one, which
    // removedIdIsReused shows cannot be removed.
    QVERIFY(!f.find<QPushButton>("pushButton_schedules_remove")->isEnabled());
    // "Daily": only the time of day is shown.
    for (const char *name : {"minutes_1", "minutes_2", "days_1", "dom_1", "dom_2", "date_1", "date_2"})
        QVERIFY2(f.find<QWidget>(name)->isHidden(), name);
    QVERIFY(!tod->isHidden());
    QCOMPARE(f.find<QDialogButtonBox>("buttonBox")->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    // The account boxes sit between line_2 and the button.
    auto *layout = qobject_cast<QVBoxLayout *>(f.find<QGroupBox>("groupBox_accounts")->layout());
    // Index 2 is the first account box, after the two items ahead of it. With the single account
    // "a" that box is named checkBox_acct_2, because account boxes are numbered from 2.
    QCOMPARE(layout->itemAt(2)->widget()->objectName(), QString("checkBox_acct_2"));
    QCOMPARE(layout->itemAt(layout->count() - 1)->widget()->objectName(), QString("pushButton_acct"));

    QTableWidget *table = f.table();
    QStringList headers;
    for (int i = 0; i < table->columnCount(); ++i) {
        headers << table->horizontalHeaderItem(i)->text();
        // Every header item must be italic, and all four are checked.
        QVERIFY(table->horizontalHeaderItem(i)->font().italic());
    }
    QCOMPARE(headers, QStringList({"Enabled", "Account(s)", "Schedule", "Status"}));
    QVERIFY(!table->horizontalHeader()->isHidden());
    QVERIFY(table->verticalHeader()->isHidden());
    QVERIFY(table->isSortingEnabled());
    QVERIFY(table->horizontalHeader()->isSortIndicatorShown());
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    // Only a double click starts editing. Other triggers, such as typing, must not open an editor
    // on a cell.
    QCOMPARE(table->editTriggers(), QAbstractItemView::EditTriggers(QAbstractItemView::DoubleClicked));
    QCOMPARE(table->rowCount(), 1); // the empty row

    // Menus in order; "-" is a separator.
    QStringList menus;
    // Each action on the menu bar carries a QMenu. Entries are written as objectName=text so both
    // the name and the mnemonic text are compared, and a separator is written as "-".
    for (QAction *menu : w->menuBar()->actions()) {
        QStringList entries;
        for (QAction *action : menu->menu()->actions())
            entries << (action->isSeparator() ? QString("-") : action->objectName() + "=" + action->text());
        menus << menu->menu()->objectName() + "=" + menu->text() + ": " + entries.join(", ");
    }
    QCOMPARE(menus, QStringList({"menuQuorvane=&File: actionSave=&Save, -, actionClose=&Close",
                                 "menuTools=&Tools: actionChange_Look=Change &Look, actionEncryption=&Encryption, "
                                 "actionArchive_Options=&Archive Options",
                                 "menuHelp=&Help: actionFeature_Request=&Feature Request, actionHelp=&Help, -, "
                                 "actionAbout=&About Quorvane"}));
    // AboutRole lets Qt move this entry into the application menu on macOS.
    QCOMPARE(f.find<QAction>("actionAbout")->menuRole(), QAction::AboutRole);

    // Shortcuts and icons come from the constructor.
    QCOMPARE(f.find<QAction>("actionSave")->shortcut(), QKeySequence(QKeySequence::Save));
    // Ctrl+C is the close shortcut here, and the "Add, Ctrl+C" row of closeWithoutTray uses it to
    // raise the close prompt.
    QCOMPARE(f.find<QAction>("actionClose")->shortcut(), QKeySequence("Ctrl+C"));
    QCOMPARE(f.find<QAction>("actionHelp")->shortcut(), QKeySequence(QKeySequence::HelpContents));
    const QList<QPair<QString, QString>> icons = {
        {"actionSave", ":/save"},
        {"actionClose", ":/close"},
        {"actionChange_Look", ":/look"},
        {"actionEncryption", ":/lock"},
        {"actionArchive_Options", ":/options"},
        {"actionFeature_Request", ":/request"},
        {"actionHelp", ":/help"},
        {"actionAbout", ":/quorvane"},
        {"pushButton_browse", ":/search"},
        {"pushButton_acct", ":/change"},
        {"pushButton_schedules_add", ":/add"},
        {"pushButton_schedules_remove", ":/subtract"},
        {"pushButton_archiveNow", ":/refresh"},
        {"pushButton_save", ":/save"},
        {"pushButton_undo", ":/undo"},
    };
    // An action is looked up first, then a push button. actionSave resolves to an action and
    // pushButton_save to a button, and both must draw :/save.
    for (const auto &entry : icons) {
        QIcon icon;
        if (auto *action = w->findChild<QAction *>(entry.first))
            icon = action->icon();
        else if (auto *button = w->findChild<QPushButton *>(entry.first))
            icon = button->icon();
        QVERIFY2(!icon.isNull(), qPrintable(entry.first));
        // Rendered 16-pixel images are compared rather than QIcon objects, because two icons
        // loaded separately from one resource are different objects that still draw the same
        // pixels.
        QVERIFY2(icon.pixmap(16).toImage() == QIcon(entry.second).pixmap(16).toImage(), qPrintable(entry.first));
    }
    QVERIFY(!w->windowIcon().isNull());
}

void TestMainWindow::startUp_data()
{
    // The body the version server sends back. notice says whether an upgrade dialog must appear:
    // version=false must raise one, and version=true must not.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("notice");
    QTest::newRow("newer version") << QByteArray("version=false") << true;
    QTest::newRow("up to date") << QByteArray("version=true") << false;
}

void TestMainWindow::startUp()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, notice);
    Fixture f(accounts({"a"}) + alarms({alarm(1, "a", "Daily")}));
    QVERIFY(f.ok);
    // Serves the given 200 reply to every request and counts the requests. Its URL is stored as
    // the licVer setting before the window opens, so the start-up check sends its request to this
    // server.
    LoopbackHttpServer server(LoopbackHttpServer::httpReply("200 OK", reply));
    AppProps::set(f.env.appProps(), SettingsKey::licVer, server.url("/index.php/helper/remoteVersion"));

    LogCapture log;
    // Created before open, so a dialog raised during start-up is seen and answered rather than
    // left open.
    ModalDriver driver(3000);
    QString title, text;
    if (notice)
        driver.handle([&](QDialog *dialog) {
            title = dialog->windowTitle();
            if (auto *label = dialog->findChild<QLabel *>("label"))
                text = label->text();
            dialog->accept();
        });
    f.open();
    // QTRY polls while the event loop runs, because the request goes out asynchronously after open
    // returns.
    QTRY_COMPARE(server.requests(), 1);
    // The posted body carries version=1.4 as sent by the window.
    QCOMPARE(server.body(), QByteArray("version=1.4"));
    QTRY_VERIFY(log.contains("Process: index"));
    if (notice)
        QTRY_VERIFY(driver.done());
    else
        QTest::qWait(300);
    QCOMPARE(server.requests(), 1);

    QStringList processed;
    // Takes the text after " Process: ", which is 10 characters long, on each log line. The first
    // entry found must be index.
    for (const QString &line : log.lines()) {
        if (line.contains(" Process: "))
            processed << line.mid(line.indexOf(" Process: ") + 10);
    }
    QCOMPARE(processed.value(0), QString("index"));
    QStringList classes;
    for (const ModalDriver::Seen &seen : driver.seen())
        classes << seen.className;
    QCOMPARE(classes, notice ? QStringList{"DialogUpgradeVersion"} : QStringList());
    if (notice) {
        QCOMPARE(title, QString("Free Upgrade!"));
        QVERIFY2(text.contains("A Free upgrade is available!"), qPrintable(text));
        QVERIFY2(text.contains("https://quorvane.example/index.php/main/download"), qPrintable(text));
    }
    // The log reports tray availability either way, and the expected line follows the platform's
    // own answer.
    QVERIFY(
        log.contains(QSystemTrayIcon::isSystemTrayAvailable() ? "System Tray AVAILABLE" : "System Tray UNAVAILABLE"));
}

void TestMainWindow::scheduleTexts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("accts");
    // Each entry is tag=value and becomes one field of the stored record. An empty scheduleCell
    // marks a row whose kind must raise a warning box.
    QTest::addColumn<QStringList>("fields"); // tag=value
    QTest::addColumn<QString>("accountsCell");
    QTest::addColumn<QString>("scheduleCell");

    // tod is stored as hhmmss and date as MMddyyyy, the same forms that saveRoundTripAndUndo reads
    // back from the saved file.
    QTest::newRow("daily at midnight") << "Daily"
                                       << "a" << QStringList{"tod=000000"} << "a" << dailyMidnight;
    // tod 090500 on 03072013 shows as 3/7/13 at 9:05:00 am. Leading zeros are dropped from month,
    // day and hour, and the year keeps two digits.
    QTest::newRow("once") << "One Time"
                          << "a" << QStringList{"tod=090500", "date=03072013"} << "a"
                          << "Once on 3/7/13 at 9:05:00 am";
    QTest::newRow("every minutes at the limit") << "Every _ Minutes"
                                                << "a" << QStringList{"minutes=52560000"} << "a"
                                                << "Every 52560000 minutes";
    QTest::newRow("weekly, no day") << "Weekly"
                                    << "a" << QStringList{"tod=000000"} << "a"
                                    << "No days chosen";
    // Days are numbers with 1 as Monday and 7 as Sunday, so 5 gives Friday. Two days are joined
    // with "and", and three with commas and a final ", and".
    QTest::newRow("weekly, one day") << "Weekly"
                                     << "a" << QStringList{"tod=183000", "days=5"} << "a"
                                     << "Weekly on Friday at 6:30:00 pm";
    QTest::newRow("weekly, two days") << "Weekly"
                                      << "a" << QStringList{"tod=000000", "days=7,1"} << "a"
                                      << "Weekly on Sunday and Monday at 12:00:00 am";
    QTest::newRow("weekly, three days") << "Weekly"
                                        << "a" << QStringList{"tod=000000", "days=7,3,6"} << "a"
                                        << "Weekly on Sunday, Wednesday, and Saturday at 12:00:00 am";
    // Accounts "a,b" show as "a, \nb": each name after the first follows a comma, a space and a
    // line feed.
    QTest::newRow("monthly") << "Monthly"
                             << "a,b" << QStringList{"tod=133000", "dom=31"} << "a, \nb"
                             << "Day 31 of every month at 1:30:00 pm";
    // Read as text, never as markup.
    QTest::newRow("unknown kind") << "<b>Hourly</b>"
                                  << "b,a" << QStringList{"tod=000000"} << "b, \na"
                                  << "";
}

void TestMainWindow::scheduleTexts()
{
    QFETCH(QString, kind);
    QFETCH(QString, accts);
    QFETCH(QStringList, fields);
    QFETCH(QString, accountsCell);
    QFETCH(QString, scheduleCell);
    QMap<QString, QString> values;
    // section splits on the first '=' only, so a value that itself holds '=' stays whole.
    for (const QString &field : fields)
        values.insert(field.section('=', 0, 0), field.section('=', 1));
    Fixture f(accounts({"a", "b"}) + alarms({alarm(4, accts, kind, values)}));
    QVERIFY(f.ok);

    ModalDriver driver(3000);
    // An empty expected cell is the only signal for the unknown-kind case.
    const bool known = !scheduleCell.isEmpty();
    if (!known) {
        driver.handle([](QDialog *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            QVERIFY(box);
            // PlainText makes the box show "<b>" literally instead of as bold markup.
            QCOMPARE(box->textFormat(), Qt::PlainText);
            box->button(QMessageBox::Ok)->click();
        });
    }
    f.open();
    QVERIFY(driver.done());
    // The message joins the accounts with ", " and no line feed, unlike the table cell.
    QCOMPARE(driver.texts(), known ? QStringList()
                                   : QStringList{"A stored schedule for b, a is of a kind this program does not "
                                                 "know: \"" +
                                                 kind + "\"."});
    if (!known)
        QCOMPARE(driver.seen().first().title, QString("Quorvane"));

    QTableWidget *table = f.table();
    // Two rows: the record, plus the trailing empty row the table always keeps.
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 1)->text(), accountsCell);
    QCOMPARE(table->item(0, 2)->text(), scheduleCell);
    // All four cells carry the record id 4 under Qt::UserRole, which later tests use to map rows
    // back to records.
    for (int column = 0; column < 4; ++column)
        QCOMPARE(table->item(0, column)->data(Qt::UserRole), QVariant(qlonglong(4)));
    // A red row means the archive has not started, as the tooltip in the next check states.
    QVERIFY(f.isRed(0));
    QCOMPARE(table->item(0, 3)->toolTip(), QString("Archive has not yet started."));
    QVERIFY(!table->item(1, 0) && !table->cellWidget(1, 0));
}

// The form as the constructor leaves it, then a weekly one without days.
void TestMainWindow::addTakesTheForm()
{
    // Given as "b","a", the accounts come back sorted as "a","b" in the added record.
    Fixture f(accounts({"b", "a"}));
    QVERIFY(f.ok);
    MainWindow *w = f.open();
    // Freshly opened, the window counts as saved, and only the Add below changes that.
    QVERIFY(w->isSaved());

    f.click("pushButton_schedules_add");
    QVERIFY(!w->isSaved());
    QCOMPARE(f.list.size(), 1);
    const Alarm *added = f.list.first();
    QCOMPARE(added->alarmGetAccounts(), QStringList({"a", "b"}));
    QCOMPARE(added->alarmGetSchedule(), QString("Daily"));
    QCOMPARE(added->alarmGetMinutes(), qint64(60));
    QCOMPARE(added->alarmGetTod(), QTime(0, 0));
    // {"7"} comes from the Sunday box, which the form ticks by default.
    QCOMPARE(added->alarmGetDays(), QStringList({"7"}));
    QCOMPARE(added->alarmGetDom(), qint64(1));
    QCOMPARE(added->alarmGetDate(), QDate::currentDate());
    QCOMPARE(int(added->alarmGetEnabled()), 1);
    // With no stored records, the first Add takes id 1.
    QCOMPARE(added->alarmGetId(), qint64(1));
    QCOMPARE(f.table()->item(0, 1)->text(), QString("a, \nb"));
    QCOMPARE(f.table()->item(0, 2)->text(), dailyMidnight);
    QVERIFY(f.isRed(0));
    QVERIFY(f.table()->cellWidget(0, 0)->findChild<QCheckBox *>()->isChecked());

    // A kind's options: minutes keep the time, "One Time" takes the clock.
    auto *combo = f.find<QComboBox>("comboBox_schedule");
    auto *tod = f.find<QTimeEdit>("tod_1");
    tod->setTime(QTime(5, 6, 7));
    // Switching to minutes leaves the time edit's value alone even though the edit is hidden.
    combo->setCurrentText("Every _ Minutes");
    QCOMPARE(tod->time(), QTime(5, 6, 7));
    QVERIFY(!f.find<QSpinBox>("minutes_1")->isHidden() && tod->isHidden());
    combo->setCurrentText("One Time");
    // One Time sets the time edit to the current clock, allowing five seconds of slack for a slow
    // machine.
    QVERIFY(qAbs(tod->time().secsTo(QTime::currentTime())) < 5);
    QVERIFY(!f.find<QDateEdit>("date_1")->isHidden());

    combo->setCurrentText("Weekly");
    // Weekly resets the time to midnight.
    QCOMPARE(tod->time(), QTime(0, 0));
    QVERIFY(!f.find<QGroupBox>("days_1")->isHidden());
    f.find<QCheckBox>("checkBox_sunday")->setChecked(false);
    f.click("pushButton_schedules_add");
    // With no weekday ticked, the record stores an empty days list, and the next free id is 2.
    QCOMPARE(f.list.last()->alarmGetDays(), QStringList());
    QCOMPARE(f.list.last()->alarmGetId(), qint64(2));
    // Row 0 now holds the second record's schedule text.
    QCOMPARE(f.table()->item(0, 2)->text(), QString("No days chosen"));
}

void TestMainWindow::addWarnings_data()
{
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("warning");
    // The isSaved result after the refused Add. With no account it stays true, and with accounts
    // whose boxes are all cleared it is false.
    QTest::addColumn<bool>("saved");
    QTest::newRow("no account") << ""
                                << "You must define an account in order to set a schedule." << true;
    QTest::newRow("none ticked") << "a,b"
                                 << "You must select an account in order to set a schedule." << false;
}

void TestMainWindow::addWarnings()
{
    QFETCH(QString, names);
    QFETCH(QString, warning);
    QFETCH(bool, saved);
    const QStringList list = names.split(',', Qt::SkipEmptyParts);
    // An empty list gives QString(), so the configuration has no accounts section at all.
    Fixture f(list.isEmpty() ? QString() : accounts(list));
    QVERIFY(f.ok);
    MainWindow *w = f.open();
    // Clearing All clears every account box, as allBox shows, so Add finds none ticked.
    f.find<QCheckBox>("checkBox_all")->setChecked(false);

    ModalDriver driver;
    driver.answer("OK");
    f.click("pushButton_schedules_add");
    QCOMPARE(driver.texts(), QStringList{warning});
    QCOMPARE(driver.seen().first().title, QString("Warning"));
    QCOMPARE(w->isSaved(), saved);
    // The refused Add creates no record and leaves only the empty row.
    QVERIFY(f.list.isEmpty());
    QCOMPARE(f.table()->rowCount(), 1);
}

void TestMainWindow::removedIdIsReused()
{
    Fixture f(accounts({"a"}) +
              alarms({alarm(1, "a", "Daily"), alarm(2, "a", "Monthly"), alarm(3, "a", "Every _ Minutes")}));
    QVERIFY(f.ok);
    MainWindow *w = f.open();
    QTableWidget *table = f.table();
    QCOMPARE(table->rowCount(), 4);
    // The QPointer turns null once the record object is deleted, which lets the test see the
    // record released.
    QPointer<Alarm> second = f.record(2);

    // The empty last row cannot be removed.
    table->selectRow(3);
    QVERIFY(!f.find<QPushButton>("pushButton_schedules_remove")->isEnabled());
    f.click("pushButton_schedules_remove");
    QCOMPARE(table->rowCount(), 4);

    // The row is found by the id stored under UserRole, because sorting may place record 2 on any
    // row.
    int row = 0;
    while (table->item(row, 1)->data(Qt::UserRole).toLongLong() != 2)
        ++row;
    table->selectRow(row);
    QVERIFY(f.find<QPushButton>("pushButton_schedules_remove")->isEnabled());
    LogCapture log;
    f.click("pushButton_schedules_remove");
    QVERIFY(log.contains("Removed alarm: a"));
    QVERIFY(!w->isSaved());
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(f.list.size(), 2);
    // QTRY gives a deferred deletion time to happen before the pointer is checked.
    QTRY_VERIFY(!second); // released

    f.click("pushButton_schedules_add");
    // Ids 1 and 3 remain, so the next Add takes the lowest free id, 2, rather than 4.
    QCOMPARE(f.list.last()->alarmGetId(), qint64(2));
}

void TestMainWindow::allBox_data()
{
    // Each step clicks a box named by the text before its last character. The trailing + or -
    // records the state the click should leave, but the click is made either way.
    QTest::addColumn<QStringList>("steps"); // box name, then + or -
    QTest::addColumn<QString>("states");    // all, a, b, c
    // All starts ticked with every account. Clearing one account clears All and leaves the other
    // accounts as they were.
    QTest::newRow("clear one") << QStringList{"b-"} << "all:0 a:1 b:0 c:1";
    // Re-ticking the last cleared account ticks All again.
    QTest::newRow("clear one, tick it again") << QStringList{"b-", "b+"} << "all:1 a:1 b:1 c:1";
    QTest::newRow("clear two, tick one") << QStringList{"a-", "b-", "a+"} << "all:0 a:1 b:0 c:1";
    QTest::newRow("clear all") << QStringList{"all-"} << "all:0 a:0 b:0 c:0";
    // Clearing All clears every account, and ticking one afterwards leaves All clear.
    QTest::newRow("clear all, tick one") << QStringList{"all-", "c+"} << "all:0 a:0 b:0 c:1";
    QTest::newRow("clear one, tick all") << QStringList{"a-", "all+"} << "all:1 a:1 b:1 c:1";
}

void TestMainWindow::allBox()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, states);
    Fixture f(accounts({"a", "b", "c"}));
    QVERIFY(f.ok);
    f.open();
    // Account boxes are numbered from 2 in account order, so a, b and c are boxes 2, 3 and 4.
    QMap<QString, QCheckBox *> boxes{{"all", f.find<QCheckBox>("checkBox_all")},
                                     {"a", f.find<QCheckBox>("checkBox_acct_2")},
                                     {"b", f.find<QCheckBox>("checkBox_acct_3")},
                                     {"c", f.find<QCheckBox>("checkBox_acct_4")}};
    for (const QString &step : steps)
        QTest::mouseClick(boxes.value(step.chopped(1)), Qt::LeftButton, {}, QPoint(5, 5));
    QStringList seen;
    for (const char *name : {"all", "a", "b", "c"})
        seen << QString("%1:%2").arg(name).arg(int(boxes.value(name)->isChecked()));
    QCOMPARE(seen.join(' '), states);
}

// Sorted by UTF-16 code unit; each box keeps the account's own name, which
// Add reads whatever the box shows.
void TestMainWindow::accountNamesAreKeptApart()
{
    // Comparing UTF-16 code units puts 'R' (0x52) before 'Z' (0x5A) before 'a' (0x61), which gives
    // the box order R&D, Zeta, alpha.
    Fixture f(accounts({"alpha", "Zeta", "R&D"}));
    QVERIFY(f.ok);
    f.open();
    auto *rd = f.find<QCheckBox>("checkBox_acct_2");
    auto *zeta = f.find<QCheckBox>("checkBox_acct_3");
    auto *alpha = f.find<QCheckBox>("checkBox_acct_4");
    // The ampersand is doubled so the box shows "R&D" literally instead of treating & as a
    // mnemonic marker.
    QCOMPARE(rd->text(), QString("R&&D"));
    QCOMPARE(zeta->text(), QString("Zeta"));
    QCOMPARE(alpha->text(), QString("alpha"));
    QVERIFY(rd->isChecked() && zeta->isChecked() && alpha->isChecked());
    QVERIFY(rd->font().bold());

    zeta->setText("&Zeta"); // as a desktop theme gives it a shortcut
    alpha->setChecked(false);
    f.click("pushButton_schedules_add");
    // The record holds the stored names "R&D" and "Zeta" even though the Zeta box's text was
    // changed.
    QCOMPARE(f.list.first()->alarmGetAccounts(), QStringList({"R&D", "Zeta"}));
    QCOMPARE(f.table()->item(0, 1)->text(), QString("R&D, \nZeta"));
}

void TestMainWindow::saveRoundTripAndUndo()
{
    // The stored record has tod 010000, which shows up in both the saved file and the undo result
    // below.
    Fixture f(accounts({"a", "b"}) + alarms({alarm(1, "a", "Daily", {{"tod", "010000"}})}));
    QVERIFY(f.ok);
    MainWindow *w = f.open();
    auto *combo = f.find<QComboBox>("comboBox_schedule");
    combo->setCurrentText("Weekly");
    // Wednesday is ticked on top of the default Sunday, so the record stores days 7,3 in that
    // order.
    f.find<QCheckBox>("checkBox_wednesday")->setChecked(true);
    f.find<QTimeEdit>("tod_1")->setTime(QTime(7, 15));
    f.click("pushButton_schedules_add");
    combo->setCurrentText("Every _ Minutes");
    f.find<QSpinBox>("minutes_1")->setValue(90);
    // Clearing box 2, which belongs to "a", leaves the third record with account b only.
    f.find<QCheckBox>("checkBox_acct_2")->setChecked(false);
    f.click("pushButton_schedules_add");
    const QByteArray before = f.file();

    ModalDriver driver;
    driver.answer("OK");
    f.click("pushButton_save");
    QCOMPARE(driver.texts(), QStringList{"Schedule saved!"});
    QVERIFY(w->isSaved());
    QCOMPARE(w->statusBar()->currentMessage(), QString("Configuration Saved"));
    const QString today = QDate::currentDate().toString("MMddyyyy");
    // Record 1 keeps its stored values, including an empty days list. Records 2 and 3 store every
    // form field, even ones their kind does not use, such as days 7,3 on the minutes record.
    QCOMPARE(
        f.storedAlarms(),
        QStringList({"1:acct=a|schedule=Daily|minutes=60|tod=010000|days=|dom=1|date=" + today + "|enabled=true",
                     "2:acct=a,b|schedule=Weekly|minutes=60|tod=071500|days=7,3|dom=1|date=" + today + "|enabled=true",
                     "3:acct=b|schedule=Every _ Minutes|minutes=90|tod=071500|days=7,3|dom=1|date=" + today +
                         "|enabled=true"}));
    // The rest of the file stays.
    QDomDocument doc;
    // The saved file still parses, and the handler section keeps both accounts alongside the admin
    // section.
    QVERIFY(doc.setContent(f.file()));
    QCOMPARE(doc.documentElement().firstChildElement("handler").elementsByTagName("acct").count(), 2);
    QVERIFY(!doc.documentElement().firstChildElement("admin").isNull());
    QVERIFY(f.file() != before);

    // Undo after two more adds: the file's records, last stored on top.
    f.click("pushButton_schedules_add");
    f.click("pushButton_schedules_add");
    QVERIFY(!w->isSaved());
    QCOMPARE(f.list.size(), 5);
    // Undo reloads the records from the file, dropping the two unsaved adds and returning to a
    // saved state.
    f.click("pushButton_undo");
    QVERIFY(w->isSaved());
    QCOMPARE(f.list.size(), 3);
    // The three reloaded records appear with the last stored, record 3, in the top row.
    QCOMPARE(f.scheduleColumn(),
             QStringList({"Every 90 minutes", "Weekly on Sunday and Wednesday at 7:15:00 am", "Daily at 1:00:00 am"}));
    for (int row = 0; row < 3; ++row)
        QVERIFY(f.isRed(row));
    // The three records plus the empty row, whose cells carry no items.
    QCOMPARE(f.table()->rowCount(), 4);
    QVERIFY(!f.table()->item(3, 0) && !f.table()->item(3, 3));
}

void TestMainWindow::enabledBoxReachesTheRecordOnSave()
{
    Fixture f(accounts({"a"}) + alarms({alarm(1, "a", "Every _ Minutes", {{"minutes", "5"}})}));
    QVERIFY(f.ok);
    MainWindow *w = f.open();
    Alarm *record = f.list.first();
    // The record's QTimer child is active only while the record is armed.
    auto timerOf = [](Alarm *alarm) { return alarm->findChild<QTimer *>(); };
    QVERIFY(timerOf(record)->isActive());

    QCheckBox *box = f.table()->cellWidget(0, 0)->findChild<QCheckBox *>();
    QVERIFY(box->isChecked());
    box->setChecked(false);
    QVERIFY(w->isSaved()); // an Enabled box alone asks for no save
    QCOMPARE(int(record->alarmGetEnabled()), 1);

    f.find<QAction>("actionSave")->trigger(); // the menu's save shows no box
    // The save writes the box state into the record and disarms it, stopping its timer.
    QCOMPARE(int(record->alarmGetEnabled()), 0);
    QVERIFY(!timerOf(record)->isActive());
    QVERIFY(f.storedAlarms().first().endsWith("|enabled=false"));

    // Undo shows the stored state.
    box->setChecked(true);
    f.click("pushButton_undo");
    // The box was ticked again before Undo, yet the reloaded row shows the stored value, which is
    // unchecked.
    QVERIFY(!f.table()->cellWidget(0, 0)->findChild<QCheckBox *>()->isChecked());
}

void TestMainWindow::sortedTableKeepsRowsWhole()
{
    Fixture f(accounts({"a", "b"}) + alarms({alarm(1, "a", "Monthly"), alarm(2, "b", "Daily"),
                                             alarm(3, "a,b", "Every _ Minutes", {{"minutes", "7"}})}));
    QVERIFY(f.ok);
    f.open();
    QTableWidget *table = f.table();
    QHeaderView *header = table->horizontalHeader();
    // Clicks 10 pixels into header section 2, the Schedule column, to sort the table by it.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(2) + 10, header->height() / 2));
    QCOMPARE(header->sortIndicatorSection(), 2);
    const QStringList sorted = f.scheduleColumn();

    f.find<QComboBox>("comboBox_schedule")->setCurrentText("Weekly");
    f.click("pushButton_schedules_add");
    f.find<QComboBox>("comboBox_schedule")->setCurrentText("One Time");
    f.click("pushButton_schedules_add");

    // Three stored records, two added ones and the empty row make 6.
    QCOMPARE(table->rowCount(), 6);
    QSet<qint64> ids;
    for (int row = 0; row < table->rowCount() - 1; ++row) {
        const qint64 id = table->item(row, 1)->data(Qt::UserRole).toLongLong();
        // Every cell of a row must carry the same id, which proves that sorting moved whole rows
        // and did not mix cells of different records.
        for (int column = 0; column < 4; ++column) {
            QVERIFY2(table->item(row, column), qPrintable(QString("row %1 column %2").arg(row).arg(column)));
            QCOMPARE(table->item(row, column)->data(Qt::UserRole).toLongLong(), id);
        }
        QVERIFY(table->cellWidget(row, 0) && table->cellWidget(row, 0)->findChild<QCheckBox *>());
        QVERIFY(f.isRed(row));
        // The schedule text must match what ScheduleForm builds for the record with that row's id.
        QCOMPARE(table->item(row, 2)->text(), ScheduleForm::scheduleText(f.record(id)));
        ids << id;
    }
    QCOMPARE(ids, QSet<qint64>({1, 2, 3, 4, 5}));
    QStringList expected = f.scheduleColumn();
    QStringList resorted = expected;
    // The comparator follows the current sort direction. Equality with the shown order proves that
    // the rows stayed sorted after the adds.
    std::sort(resorted.begin(), resorted.end(), [&](const QString &x, const QString &y) {
        return header->sortIndicatorOrder() == Qt::AscendingOrder ? x < y : y < x;
    });
    QCOMPARE(expected, resorted);
    // The empty row stays last even while the table is sorted.
    QVERIFY(!table->item(5, 0) && !table->cellWidget(5, 0));
    // Only the count is checked, so the order before the adds is not compared.
    QCOMPARE(sorted.size(), 3);
}

void TestMainWindow::saveFailures_data()
{
    // garbage overwrites the file with truncated XML after the window has opened, missing deletes
    // it, and chk stores a check value made from a different password.
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("warning");
    QTest::newRow("unparsable") << "garbage"
                                << "%1 could not be read. Nothing was saved.";
    QTest::newRow("removed") << "missing"
                             << "%1 could not be read. Nothing was saved.";
    QTest::newRow("a foreign password's check value") << "chk"
                                                      << "%1 could not be saved.";
}

void TestMainWindow::saveFailures()
{
    QFETCH(QString, breakage);
    QFETCH(QString, warning);
    QString sections = accounts({"a"}) + alarms({alarm(1, "a", "Every _ Minutes", {{"minutes", "5"}})});
    Fixture f(sections);
    QVERIFY(f.ok);
    const QString path = f.env.configPath();
    if (breakage == "chk") {
        // Plain, yet to be stored under a password this run does not know.
        const QString other = f.config->configHash("not this one");
        QVERIFY(TestSupport::writeFile(
            path, QString("<?xml version='1.0' encoding='UTF-8'?><config chk='%1'>%2<admin><dbLoc value='%3'/>"
                          "<encryptAdmin value='true'/></admin></config>")
                      .arg(other, sections, f.env.archivePath())
                      .toUtf8()));
        // Reloaded so that the in-memory configuration holds the new check value before the window
        // opens.
        f.config->configLoad(path);
    }
    MainWindow *w = f.open();
    w->show();
    QCOMPARE(f.list.size(), 1);
    // The damage happens after open, so the window loads normally and only the save meets the
    // broken file.
    if (breakage == "garbage")
        QVERIFY(TestSupport::writeFile(path, "<config><handler def='email_imap'><acct name='a'>"));
    else if (breakage == "missing")
        QVERIFY(QFile::remove(path));
    const QByteArray before = f.file();
    f.click("pushButton_schedules_add");

    {
        ModalDriver driver;
        driver.answer("OK");
        f.click("pushButton_save");
        // %1 is filled with the configuration path. Only the warning appears, and there is no
        // success box.
        QCOMPARE(driver.texts(), QStringList{warning.arg(path)}); // no "Schedule saved!"
    }
    QCOMPARE(f.file(), before);
    QVERIFY(!w->isSaved());
    QCOMPARE(w->statusBar()->currentMessage(), QString("Configuration not saved"));
    // Re-armed from memory all the same.
    QVERIFY(f.list.first()->findChild<QTimer *>()->isActive());

    // The close prompt's Save fails the same way and keeps the window.
    QSignalSpy quits(w->threadHandler(), &ThreadHandler::threadhandler_quitApp);
    {
        ModalDriver driver;
        // Save answers the close prompt, and OK then dismisses the warning that follows.
        driver.answer("Save").answer("OK");
        // close returns false because the close event was refused after the failed save.
        QVERIFY(!w->close());
        QCOMPARE(driver.texts(), QStringList({"<b>Save Changes?</b>", warning.arg(path)}));
    }
    // A short wait lets any queued quit or hide take effect before the checks that the window
    // stayed.
    QTest::qWait(50);
    QVERIFY(w->isVisible());
    QCOMPARE(f.file(), before);
    QCOMPARE(quits.count(), 0);

    // So does OK.
    {
        ModalDriver driver;
        driver.answer("OK");
        f.find<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(driver.texts(), QStringList{warning.arg(path)});
    }
    QTest::qWait(50);
    QVERIFY(w->isVisible());
    QCOMPARE(quits.count(), 0);
}

void TestMainWindow::archiveNow_data()
{
    QTest::addColumn<QString>("stored");
    // A non-zero value is written over the first record's id after open. requests lists the
    // account names in emission order, and greenIds lists the ids of the rows that turn green.
    QTest::addColumn<int>("foreignId"); // a record whose id no row carries
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QList<int>>("greenIds");
    const QString daily = alarm(1, "a", "Daily");
    QTest::newRow("id present") << alarms({daily}) << 0 << QStringList{"a"} << QList<int>{1};
    // The request is still sent, but no row carries id 42, so no row turns green.
    QTest::newRow("id absent") << alarms({daily}) << 42 << QStringList{"a"} << QList<int>();
    // Records are asked for in list order and accounts in stored order, so c, a, b come before the
    // daily record's a, and a is asked for twice.
    QTest::newRow("three accounts") << alarms({alarm(2, "c,a,b", "Weekly"), daily}) << 0
                                    << QStringList{"c", "a", "b", "a"} << QList<int>{1, 2};
    // With no records, a warning appears and no request is sent.
    QTest::newRow("empty list") << QString() << 0 << QStringList() << QList<int>();
    // A disabled record is still archived by Archive Now, and its row turns green.
    QTest::newRow("disabled schedule") << alarms({alarm(3, "b", "Daily", {}, false)}) << 0 << QStringList{"b"}
                                       << QList<int>{3};
}

void TestMainWindow::archiveNow()
{
    QFETCH(QString, stored);
    QFETCH(int, foreignId);
    QFETCH(QStringList, requests);
    QFETCH(QList<int>, greenIds);
    Fixture f(accounts({"a", "b", "c"}) + stored);
    QVERIFY(f.ok);
    MainWindow *w = f.open();
    if (foreignId)
        f.list.first()->alarmSetId(foreignId);
    // Each emission's first argument is an account name, and the spy collects them in order.
    QSignalSpy asked(w, &MainWindow::threadhandler_addAndProcess);

    QString statusAtBox;
    ModalDriver driver;
    driver.handle([&statusAtBox, w](QDialog *dialog) {
        // Read while the box is open, because the status bar shows "Archiving..." at that moment.
        statusAtBox = w->statusBar()->currentMessage();
        qobject_cast<QMessageBox *>(dialog)->button(QMessageBox::Ok)->click();
    });
    f.click("pushButton_archiveNow");
    QVERIFY(driver.done());

    QStringList names;
    for (const QList<QVariant> &request : asked)
        names << request.first().toString();
    QCOMPARE(names, requests);
    if (stored.isEmpty()) {
        QCOMPARE(driver.texts(), QStringList{"Schedule must be defined in order to archive."});
        // With nothing to archive, the status bar keeps its saved message.
        QCOMPARE(w->statusBar()->currentMessage(), QString("Configuration Saved"));
        return;
    }
    QCOMPARE(driver.texts(), QStringList{"Archiving scheduled accounts now!"});
    QCOMPARE(statusAtBox, QString("Archiving..."));
    QList<int> green;
    // Every row except the last empty one must be either green or red.
    for (int row = 0; row < f.table()->rowCount() - 1; ++row) {
        if (f.isGreen(row))
            green << f.table()->item(row, 3)->data(Qt::UserRole).toInt();
        else
            QVERIFY(f.isRed(row));
    }
    // Sorted because the order of rows in the table may differ from the order of ids.
    std::sort(green.begin(), green.end());
    QCOMPARE(green, greenIds);
    if (!greenIds.isEmpty())
        QCOMPARE(f.table()->item(0, 3)->toolTip(),
                 QString("Archive has started. Click 'View Archives' for further account status."));
}

// Loaded from config.xml, armed, and asking for the accounts' runs when
// they fire; a disabled schedule stays silent.
void TestMainWindow::scheduleFiresItsAccounts()
{
    // Far enough ahead that a busy machine has the window armed before it.
    const QDateTime soon = QDateTime::currentDateTime().addSecs(5);
    // tod and date come from the same instant, five seconds ahead, so both One Time records fire
    // together.
    const QMap<QString, QString> at{{"tod", soon.toString("hhmmss")}, {"date", soon.toString("MMddyyyy")}};
    // Record 7 names an account "Gone" that the configuration lacks, and record 8 is disabled.
    Fixture f(accounts({"A", "B"}) +
              alarms({alarm(7, "A,Gone,B", "One Time", at), alarm(8, "A", "One Time", at, false)}));
    QVERIFY(f.ok);
    MainWindow *w = f.open();
    QCOMPARE(f.list.size(), 2);
    QSignalSpy requests(w, &MainWindow::threadhandler_addAndProcess);
    // Exactly A and B are asked for. Gone is skipped and record 8 stays silent. The 15000 ms limit
    // covers the five-second lead.
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 2, 15000);
    QCOMPARE(requests.at(0).at(0).toString(), QString("A"));
    QCOMPARE(requests.at(1).at(0).toString(), QString("B"));
    // The extra wait proves that no third request follows the first two.
    QTest::qWait(1500);
    QCOMPARE(requests.count(), 2);
    int row = 0;
    while (f.table()->item(row, 3)->data(Qt::UserRole).toInt() != 7)
        ++row;
    QVERIFY(f.isGreen(row));
}

// A name edited by hand into config.xml may hold a line feed: the run
// refuses it, and no line of the log is forged before that.
void TestMainWindow::triggeredNameForgesNoLogLine()
{
    Fixture f(accounts({"a"}));
    QVERIFY(f.ok);
    MainWindow *w = f.open();
    LogCapture log;
    // Invoked by name, so mainwindow_processTrigger must be an invokable slot taking a QString and
    // a qint64. The name holds a line feed.
    QVERIFY(QMetaObject::invokeMethod(w, "mainwindow_processTrigger", Q_ARG(QString, "a\nWARNING: forged"),
                                      Q_ARG(qint64, 1)));
    // The logged name has the line feed replaced by a space, so the forged text stays inside one
    // line.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("Account name refused: a WARNING: forged"), 20000);
    // Waits for the runs the trigger started, so that the full log is inspected afterwards.
    Fixture::waitForRuns();
    QVERIFY(log.contains("mainwindow_processTrigger: a WARNING: forged"));
    QVERIFY(log.contains("Process: a WARNING: forged"));
    // No captured log line may hold a raw line feed.
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains('\n'), qPrintable(line));
}

void TestMainWindow::closeWithoutTray_data()
{
    // A leading "add" makes an unsaved change first. The suffix chooses close, the OK button or
    // Ctrl+C.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("answer"); // "" when no prompt may come
    QTest::addColumn<bool>("fileChanges");
    QTest::addColumn<bool>("quits");
    QTest::newRow("unchanged") << "close"
                               << "" << false << true;
    QTest::newRow("Add, Cancel") << "add close"
                                 << "Cancel" << false << false;
    QTest::newRow("Add, Escape") << "add close"
                                 << "Escape" << false << false;
    QTest::newRow("Add, Save") << "add close"
                               << "Save" << true << true;
    QTest::newRow("Add, Don't Save") << "add close"
                                     << "Don't Save" << false << true;
    // OK saves without asking and then quits.
    QTest::newRow("Add, OK") << "add ok"
                             << "" << true << true;
    // Ctrl+C goes through the same close path, so the prompt appears, and Cancel keeps the window
    // open.
    QTest::newRow("Add, Ctrl+C") << "add ctrl+c"
                                 << "Cancel" << false << false;
}

void TestMainWindow::closeWithoutTray()
{
    // Only run when no tray exists, because the close path under test is the one taken without a
    // tray.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("a system tray is there");
    QFETCH(QString, how);
    QFETCH(QString, answer);
    QFETCH(bool, fileChanges);
    QFETCH(bool, quits);
    Fixture f(accounts({"a"}));
    QVERIFY(f.ok);
    MainWindow *w = f.open();
    w->show();
    // The window must be exposed before key sequences reach it and before it can be closed.
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QByteArray before = f.file();
    QSignalSpy quitApp(w->threadHandler(), &ThreadHandler::threadhandler_quitApp);
    if (how.startsWith("add"))
        f.click("pushButton_schedules_add");

    ModalDriver driver;
    if (answer == "Escape")
        driver.handle([](QDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    else if (!answer.isEmpty())
        driver.answer(answer);
    if (how.endsWith("ok"))
        f.find<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    else if (how.endsWith("ctrl+c"))
        QTest::keySequence(w, QKeySequence("Ctrl+C"));
    else
        w->close();
    QVERIFY(driver.done());
    if (answer.isEmpty()) {
        QCOMPARE(driver.seen().size(), 0);
    } else {
        QCOMPARE(driver.seen().size(), 1);
        const ModalDriver::Seen prompt = driver.seen().first();
        QCOMPARE(prompt.text, QString("<b>Save Changes?</b>"));
        QCOMPARE(prompt.informativeText, QString("Do you want to save the changes you made?"));
        QCOMPARE(prompt.title, QString("Quorvane"));
    }

    if (quits) {
        // Compared verbatim, including the two spaces after each full stop.
        QCOMPARE(w->statusBar()->currentMessage(),
                 QString("Graceful shutdown.  May take a moment to shutdown archiving.  Please be patient."));
        // Waits up to 30000 ms for the application's event loop to quit.
        QVERIFY(runUntilQuit(30000));
    } else {
        QTest::qWait(200);
        QVERIFY(!w->isSaved());
    }
    QCOMPARE(quitApp.count(), quits ? 1 : 0);
    QVERIFY(w->isVisible()); // never hidden with no way back
    QCOMPARE(f.file() != before, fileChanges);
    // After a save, the file holds the one added record.
    if (fileChanges)
        QCOMPARE(f.storedAlarms().size(), 1);
}

void TestMainWindow::webPages_data()
{
    QTest::addColumn<QString>("action");
    // When false, no https handler is registered, and the window shows a DialogHelp instead.
    QTest::addColumn<bool>("browser");
    QTest::addColumn<QString>("url");
    QTest::newRow("help") << "actionHelp" << true << "https://quorvane.example/index.php/main/support";
    QTest::newRow("feature request") << "actionFeature_Request" << true
                                     << "https://quorvane.example/index.php/main/contact";
    QTest::newRow("help, no browser") << "actionHelp" << false << "";
    QTest::newRow("feature request, no browser") << "actionFeature_Request" << false << "";
}

void TestMainWindow::webPages()
{
    QFETCH(QString, action);
    QFETCH(bool, browser);
    QFETCH(QString, url);
    Fixture f(accounts({"a"}));
    QVERIFY(f.ok);
    f.open();
    UrlCatcher catcher;
    if (browser)
        QDesktopServices::setUrlHandler("https", &catcher, "open");
    ModalDriver driver;
    if (!browser)
        driver.handle([](QDialog *dialog) { dialog->reject(); });
    f.find<QAction>(action)->trigger();
    // Removed at once, before catcher goes out of scope, so no later call reaches a destroyed
    // object.
    QDesktopServices::unsetUrlHandler("https");
    QVERIFY(driver.done());
    QCOMPARE(catcher.urls, browser ? QList<QUrl>{QUrl(url)} : QList<QUrl>());
    QCOMPARE(driver.seen().size(), browser ? 0 : 1);
    if (!browser)
        QCOMPARE(driver.seen().first().className, QString("DialogHelp"));
}

void TestMainWindow::openers_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("about") << "actionAbout"
                           << "DialogAbout";
    QTest::newRow("archive options") << "actionArchive_Options"
                                     << "DialogArchive";
    QTest::newRow("encryption") << "actionEncryption"
                                << "DialogEncryption";
    QTest::newRow("look") << "actionChange_Look"
                          << "MainWizardLook";
    QTest::newRow("accounts") << "pushButton_acct"
                              << "MainWizardAcct";
}

void TestMainWindow::openers()
{
    QFETCH(QString, action);
    QFETCH(QString, dialog);
    Fixture f(accounts({"a"}) + alarms({alarm(1, "a", "Daily")}));
    QVERIFY(f.ok);
    MainWindow *w = f.open();
    // An unsaved Add before each dialog opens, so the account editor case can show that it is
    // discarded.
    f.click("pushButton_schedules_add");
    QPointer<Alarm> stored = f.record(1);
    // Closed as the title bar's close does: every dialog has that way out.
    ModalDriver driver;
    driver.handle([](QDialog *dialog) { dialog->reject(); });
    // A push button of that name is tried first. Otherwise the name is taken to be an action.
    if (auto *button = w->findChild<QPushButton *>(action))
        button->click();
    else
        f.find<QAction>(action)->trigger();
    QVERIFY(driver.done());
    QCOMPARE(driver.seen().first().className, dialog);
    // Only the account editor reloads the window on return.
    if (action != "pushButton_acct")
        return;
    // Back from the account editor: boxes and schedules read anew, the
    // unsaved add gone, the old records released.
    QVERIFY(w->isSaved());
    QCOMPARE(f.list.size(), 1);
    QCOMPARE(f.table()->rowCount(), 2);
    // QTRY lets the old record's deferred deletion finish.
    QTRY_VERIFY(!stored);
    QVERIFY(f.find<QCheckBox>("checkBox_acct_2"));
    QVERIFY(f.list.first()->findChild<QTimer *>()->isActive());
}

// A larger font chosen in the look editor: the schedule rows grow with it.
void TestMainWindow::rowsFollowTheLook()
{
    Fixture f(accounts({"a", "b"}) + alarms({alarm(1, "a,b", "Daily")}));
    QVERIFY(f.ok);
    f.open();
    ModalDriver driver;
    driver.handle([](QDialog *dialog) {
        // spinBox is set to 40, the font size that the row height check below uses.
        dialog->findChild<QSpinBox *>("spinBox")->setValue(40);
        // Closed without Cancel, which would put the look back.
        dialog->accept();
    });
    f.find<QAction>("actionChange_Look")->trigger();
    QVERIFY(driver.done());
    QTableWidget *table = f.table();
    // Two account lines at 40 px.
    QVERIFY2(table->rowHeight(0) >= 2 * 40, qPrintable(QString::number(table->rowHeight(0))));
}

void TestMainWindow::browseWindow()
{
    Fixture f(accounts({"a"}));
    QVERIFY(f.ok);
    LogCapture log;
    f.open();
    // Collects every top-level widget named "Browse", so the count shows whether a second click
    // opened another window.
    auto browsers = [] {
        QList<QWidget *> found;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "Browse")
                found << widget;
        }
        return found;
    };
    f.click("pushButton_browse");
    QCOMPARE(browsers().size(), 1);
    QPointer<QWidget> first = browsers().first();
    QVERIFY(first->isVisible());
    // Minimized first, so the second click must restore the existing window rather than open a new
    // one.
    first->showMinimized();
    f.click("pushButton_browse");
    QCOMPARE(browsers().size(), 1);
    QVERIFY(!first->isMinimized());

    // Closing logs a line and deletes the window, which QTRY waits for.
    first->close();
    QVERIFY(log.contains("BROWSE closed"));
    QTRY_VERIFY(!first);
    QVERIFY(browsers().isEmpty());

    // Another opens after it; the window takes it along when it goes.
    f.click("pushButton_browse");
    QPointer<QWidget> second = browsers().value(0);
    QVERIFY(second);
    // No QTRY here: closing the main window deletes the browse window at once.
    f.closeWindow();
    QVERIFY(!second);
}

// QTEST_MAIN creates the QApplication and runs every slot. The moc include is needed because the
// Q_OBJECT classes are declared in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
