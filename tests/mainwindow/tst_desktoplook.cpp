#include "accthandler.h"
#include "browse.h"
#include "handleremail.h"
#include "mainwizardsched.h"
#include "modaldriver.h"
#include "warningtrap.h"
#include "windowfixture.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QSqlDatabase>
#include <QTreeWidget>
#include <QtTest>

// The windows as a desktop gives them: a real X display and the
// application's font as the platform hands it over ("Sans Serif", an
// alias), never one pinned by the test.
class TestDesktopLook : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void resetFromMainWindow();
    void mainTableFits_data();
    void mainTableFits();
    void browseTableFits();
    void browseTreeRefits();
    void wizardScheduleEditor_data();
    void wizardScheduleEditor();

private:
    // What a table does not show whole, or an empty text: a horizontal
    // scroll bar, a title cut, a cell cut (in a column that stretches only
    // where the table has no room for all), a row lower than its texts.
    static QString misfit(QTableView *table, const QList<int> &stretch);
    // Opens the look editor from the main window's menu and hands it over.
    static void changeLook(const Fixture &f, const std::function<void(QDialog *)> &inEditor);
    static QString schedules();

    std::unique_ptr<WarningTrap> trap;
};

void TestDesktopLook::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    trap.reset(new WarningTrap);
}

QString TestDesktopLook::schedules()
{
    return accounts({"Home", "Work"}) + alarms({alarm(1, "Home", "Daily", {{"tod", "083000"}}),
                                                alarm(2, "Home,Work", "Weekly", {{"tod", "180000"}, {"days", "1,3,5"}}),
                                                alarm(3, "Work", "Every _ Minutes", {{"minutes", "30"}}, false)});
}

QString TestDesktopLook::misfit(QTableView *table, const QList<int> &stretch)
{
    auto *view = static_cast<QAbstractItemView *>(table); // the size hints are public there
    QHeaderView *header = table->horizontalHeader();
    if (table->horizontalScrollBar()->isVisible())
        return QStringLiteral("a horizontal scroll bar");
    const int last = header->count() - 1;
    if (header->sectionViewportPosition(last) + header->sectionSize(last) > table->viewport()->width())
        return QStringLiteral("the last column ends outside the table");
    int wanted = 0;
    for (int column = 0; column <= last; ++column)
        wanted += qMax(header->isHidden() ? 0 : header->sectionSizeHint(column), view->sizeHintForColumn(column));
    // With room for them, every text shows whole, on one line.
    const bool room = wanted <= table->viewport()->width();
    for (int column = 0; column <= last; ++column) {
        const int size = header->sectionSize(column);
        if (!header->isHidden() && size < header->sectionSizeHint(column))
            return QStringLiteral("title %1 cut: %2 < %3").arg(column).arg(size).arg(header->sectionSizeHint(column));
        if ((room || !stretch.contains(column)) && size < view->sizeHintForColumn(column))
            return QStringLiteral("column %1 cut: %2 < %3").arg(column).arg(size).arg(view->sizeHintForColumn(column));
    }
    for (int row = 0; row < table->model()->rowCount() - 1; ++row) {
        if (table->rowHeight(row) < view->sizeHintForRow(row))
            return QStringLiteral("row %1 too low").arg(row);
    }
    return QString();
}

void TestDesktopLook::changeLook(const Fixture &f, const std::function<void(QDialog *)> &inEditor)
{
    ModalDriver driver;
    driver.handle(inEditor);
    f.find<QAction>("actionChange_Look")->trigger();
    QVERIFY(driver.done());
}

// The real program's path to Reset: the editor from the main window's menu,
// at the desktop's font. Reset must come back at once, to what was shown.
void TestDesktopLook::resetFromMainWindow()
{
    Fixture f(schedules());
    QVERIFY(f.ok);
    MainWindow *window = f.open();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_COMPARE(misfit(f.table(), {1, 2}), QString());
    const QImage before = window->grab().toImage();
    // Seen in the editor; checked once it is closed, so that the reset is
    // clicked whatever the editor opened with.
    bool openedUnchanged = false;
    bool tickedAtOpen = false;
    bool untickedByChange = false;
    bool tickedByReset = false;
    QStringList shown; // family and size as it opened, then after the reset
    changeLook(f, [&](QDialog *editor) {
        auto *box = editor->findChild<QCheckBox *>("checkBox");
        auto *spin = editor->findChild<QSpinBox *>("spinBox");
        auto *fonts = editor->findChild<QFontComboBox *>("fontComboBox");
        openedUnchanged = window->grab().toImage() == before;
        tickedAtOpen = box->isChecked();
        shown << fonts->currentText() << spin->text();
        spin->setValue(spin->value() + 6);
        fonts->setCurrentIndex(fonts->findText("DejaVu Serif"));
        untickedByChange = !box->isChecked();
        if (!box->isChecked())
            QTest::mouseClick(box, Qt::LeftButton);
        tickedByReset = box->isChecked();
        shown << fonts->currentText() << spin->text();
        editor->reject();
    });
    QVERIFY(openedUnchanged);
    QVERIFY(tickedAtOpen);
    QVERIFY(untickedByChange);
    QVERIFY(tickedByReset);
    QCOMPARE(shown.mid(2), shown.mid(0, 2));
    QTRY_COMPARE(window->grab().toImage(), before);
}

void TestDesktopLook::mainTableFits_data()
{
    QTest::addColumn<QString>("look"); // the stored current look
    QTest::newRow("default look") << QString();
    QTest::newRow("stored at 8 px") << "<look_cur><size>8</size></look_cur>";
    QTest::newRow("stored at 20 px") << "<look_cur><size>20</size></look_cur>";
}

// Every title, status light and Enabled box in view, with no horizontal
// scroll bar: at the look the window opens with, and after the user picks
// a large size.
void TestDesktopLook::mainTableFits()
{
    QFETCH(QString, look);
    Fixture f(schedules() + look);
    QVERIFY(f.ok);
    MainWindow *window = f.open();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTableWidget *table = f.table();
    const QList<int> stretch{1, 2};
    QTRY_COMPARE(misfit(table, stretch), QString());

    const int rowBefore = table->rowHeight(0);
    changeLook(f, [](QDialog *editor) {
        editor->findChild<QSpinBox *>("spinBox")->setValue(26);
        QTest::mouseClick(editor->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QVERIFY(table->rowHeight(0) > rowBefore);
    // The schedule texts take the room the others leave, once refitted.
    QHeaderView *header = table->horizontalHeader();
    QTRY_VERIFY(header->sectionSize(2) > header->sectionSize(3));
    QTRY_COMPARE(misfit(table, stretch), QString());
}

// The browse window at its default size and look, then after a larger
// look chosen while it is open: every title, date, size and folder whole,
// no horizontal scroll bar; Subject takes what is left.
void TestDesktopLook::browseTableFits()
{
    Fixture f(accounts({"Home"}));
    QVERIFY(f.ok);
    QObject *props = f.env.appProps();
    const QString db = f.env.archivePath() + "/Home.sqlite";
    QVERIFY(TestSupport::withDatabase(db, [&](QSqlDatabase &database) {
        AcctHandler(props, f.env.debug()).acctHandler_sqlHandlerSetup("Home", database);
        HandlerEmail handler(props, f.env.debug(), nullptr, database, "Home", f.env.archivePath());
        handler.handlerEmail_insert("msg 1", "INBOX", "key1", "Hello", "ann@example.com", "bob@example.com",
                                    "12/28/2026 23:59:59", "100");
        handler.handlerEmail_insert("msg 2", "INBOX", "key2",
                                    "Minutes of the planning meeting, with the figures for the second quarter",
                                    "ann@example.com", "carol@example.org", "3/7/2026 9:05:00", "52000");
        handler.handlerEmail_insert("msg 3", "Archive/2026", "key3", "Again", "ann@example.com", "bob@example.com",
                                    "3/8/2026 10:00:00", "1200");
    }));
    MainWindow *window = f.open();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    Browse browse(props, f.env.debug(), f.config.get(), QStringList());
    browse.show();
    QVERIFY(QTest::qWaitForWindowExposed(&browse));
    auto *tree = browse.findChild<QTreeWidget *>("treeWidget");
    const QList<QTreeWidgetItem *> rows = tree->findItems("Home", Qt::MatchExactly | Qt::MatchRecursive, 0);
    QCOMPARE(rows.size(), 1);
    QRect name = tree->visualItemRect(rows.first());
    name.setWidth(tree->header()->sectionSize(0));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, name.center());
    auto *table = browse.findChild<QTableWidget *>("tableWidget");
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->horizontalHeaderItem(3)->text(), QString("Date"));
    QCOMPARE(table->horizontalHeaderItem(5)->text(), QString("Folder"));
    const QList<int> stretch{0};
    QTRY_COMPARE(misfit(table, stretch), QString());
    // Subject has what the others leave, and the long one is elided.
    auto *view = static_cast<QAbstractItemView *>(table);
    QVERIFY2(table->columnWidth(0) < view->sizeHintForColumn(0),
             qPrintable(QString("%1 >= %2").arg(table->columnWidth(0)).arg(view->sizeHintForColumn(0))));

    const int rowBefore = table->rowHeight(0);
    changeLook(f, [](QDialog *editor) {
        editor->findChild<QSpinBox *>("spinBox")->setValue(20);
        QTest::mouseClick(editor->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QTRY_VERIFY(table->rowHeight(0) > rowBefore);
    // Too narrow for every text now: Subject, To and From give way, the
    // widest first, down to their titles: a column cut and still above its
    // title is as wide as any other such column.
    QTRY_COMPARE(misfit(table, {0, 1, 2}), QString());
    QHeaderView *header = table->horizontalHeader();
    auto title = [header](int column) { return qMax(header->sectionSizeHint(column), header->minimumSectionSize()); };
    int cut = 0;
    int widest = 0;
    for (int column = 0; column <= 2; ++column) {
        if (table->columnWidth(column) < view->sizeHintForColumn(column)) {
            ++cut;
            if (table->columnWidth(column) > title(column))
                widest = qMax(widest, table->columnWidth(column));
        }
    }
    for (int column = 0; column <= 2; ++column) {
        const int width = table->columnWidth(column);
        if (width < view->sizeHintForColumn(column) && width > title(column))
            QVERIFY2(width >= widest - 1,
                     qPrintable(QString("column %1 at %2 of %3").arg(column).arg(width).arg(widest)));
    }
    QVERIFY(cut > 0);
}

// The browse window's account tree after a larger look chosen while it is
// open: every name and status whole in its pane, and the pane as wide as
// a browse window opened at that look makes it.
void TestDesktopLook::browseTreeRefits()
{
    Fixture f(accounts({"Work"}) + "<handler def='email_gmail'>" + account("Home") + "</handler>");
    QVERIFY(f.ok);
    QObject *props = f.env.appProps();
    MainWindow *window = f.open();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    Browse browse(props, f.env.debug(), f.config.get(), QStringList{"Work"});
    browse.show();
    QVERIFY(QTest::qWaitForWindowExposed(&browse));
    auto *tree = browse.findChild<QTreeWidget *>("treeWidget");
    auto *splitter = browse.findChild<QSplitter *>("splitter");
    QCOMPARE(tree->findItems("Work", Qt::MatchExactly | Qt::MatchRecursive, 0).size(), 1);
    // Each column as wide as its texts, all of them inside the tree.
    auto misfit = [tree] {
        auto *view = static_cast<QAbstractItemView *>(tree);
        for (int column = 0; column < tree->columnCount(); ++column) {
            if (tree->columnWidth(column) < view->sizeHintForColumn(column))
                return QString("column %1 cut: %2 < %3")
                    .arg(column)
                    .arg(tree->columnWidth(column))
                    .arg(view->sizeHintForColumn(column));
        }
        if (tree->header()->length() > tree->viewport()->width())
            return QString("columns %1 wide in %2").arg(tree->header()->length()).arg(tree->viewport()->width());
        return QString();
    };
    QTRY_COMPARE(misfit(), QString());
    const int paneBefore = splitter->sizes().value(0);

    changeLook(f, [](QDialog *editor) {
        editor->findChild<QSpinBox *>("spinBox")->setValue(20);
        QTest::mouseClick(editor->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QTRY_COMPARE(misfit(), QString());
    QVERIFY2(splitter->sizes().value(0) > paneBefore,
             qPrintable(QString("%1 <= %2").arg(splitter->sizes().value(0)).arg(paneBefore)));

    Browse fresh(props, f.env.debug(), f.config.get(), QStringList{"Work"});
    fresh.resize(browse.size());
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    auto *freshSplitter = fresh.findChild<QSplitter *>("splitter");
    QTRY_COMPARE(splitter->sizes(), freshSplitter->sizes());
}

void TestDesktopLook::wizardScheduleEditor_data()
{
    QTest::addColumn<QString>("sections");
    QTest::addColumn<int>("stored");
    QTest::newRow("three schedules") << schedules() << 3;
    QTest::newRow("one short one") << accounts({"Home", "Work"}) +
                                          alarms({alarm(1, "Home", "Every _ Minutes", {{"minutes", "30"}})})
                                   << 1;
    QTest::newRow("none yet") << accounts({"Home", "Work"}) << 0;
}

// The wizard's schedule editor: its accounts title inside its frame, its
// schedule texts beside no scroll bar.
void TestDesktopLook::wizardScheduleEditor()
{
    QFETCH(QString, sections);
    QFETCH(int, stored);
    Fixture f(sections);
    QVERIFY(f.ok);
    QList<Alarm *> list;
    const auto release = qScopeGuard([&] { qDeleteAll(list); });
    MainWizardSched editor({"Home", "Work"}, &list, f.env.appProps(), f.env.debug());
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QCOMPARE(list.size(), stored);
    QTRY_COMPARE(misfit(editor.findChild<QTableWidget *>("tableWidget"), {1, 2}), QString());

    // The title's last glyph stands clear of the box's right edge.
    auto *box = editor.findChild<QGroupBox *>("groupBox_accounts");
    const QImage shown = box->grab().toImage();
    int right = -1;
    for (int y = 0; y < box->fontMetrics().height() + 8; ++y) {
        for (int x = right + 1; x < shown.width(); ++x) {
            if (qGray(shown.pixel(x, y)) < 100)
                right = x;
        }
    }
    QVERIFY2(right > 0 && right < shown.width() - 4,
             qPrintable(QString("title ends at %1 of %2").arg(right).arg(shown.width())));
}

QTEST_MAIN(TestDesktopLook)
#include "tst_desktoplook.moc"
