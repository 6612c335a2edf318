/*
 * Drives the archive's browse path end to end against real SQLite files and QtWebKit views:
 * filling the message table, showing one message and saving its attachments. Each test builds an
 * account database through the account and email handlers, then calls a fresh Sqlite worker's
 * browse methods with widgets laid out like the browse window's, and checks table cells, status
 * messages, rendered pixels, log lines and written files. BrowseReader's static hooks, a page
 * observer and a directory chooser, let tests watch or cancel paging and answer the folder dialog;
 * cleanup resets both after every test. The environment, archive path, properties and debug object
 * are set once in initTestCase and shared by all tests. A Writer thread keeps storing messages on
 * its own connection so reads can be checked while an archive run writes.
 */
#include "accthandler.h"
#include "archivepaths.h"
#include "browsereader.h"
#include "debug.h"
#include "handleremail.h"
#include "handleremailpop.h"
#include "mailmessage.h"
#include "messageviewaccess.h"
#include "sqlite.h"
#include "testenv.h"
#include "testsupport.h"

#include <QAtomicInt>
#include <QDir>
#include <QHeaderView>
#include <QProgressDialog>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>
#include <QtTest>

#include <time.h>

#include <memory>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {
// Reads a fixture from the browse subfolder of the test data directory, whose path the build
// supplies through QUORVANE_TEST_DATA.
QByteArray fixture(const QString &name)
{
    return readFile(QStringLiteral(QUORVANE_TEST_DATA "/browse/") + name);
}

// Fully encoded so spaces and percent signs in a path come out escaped, which is the form the
// view's HTML and the access checks compare against.
QString fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// The widgets the browse window hands over, laid out like its form.
struct BrowseWidgets
{
    // Builds the window, table, web view, hidden save button and status bar; the table gets
    // sorting, single row selection and no row header, and the view starts on about:blank so it
    // already has a page before a message loads.
    BrowseWidgets()
    {
        window.resize(900, 700);
        auto *layout = new QVBoxLayout(&window);
        widget = new QWidget(&window);
        details = new QWidget(&window);
        detailsWidget = new QWidget(details);
        table = new QTableWidget(widget);
        table->setSortingEnabled(true);
        table->setEditTriggers(QAbstractItemView::DoubleClicked);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->verticalHeader()->setVisible(false);
        view = new QWebView(details);
        view->setMinimumSize(600, 300);
        view->setUrl(QUrl(QStringLiteral("about:blank")));
        save = new QPushButton(QStringLiteral("save"), detailsWidget);
        save->hide();
        status = new QStatusBar(&window);
        layout->addWidget(widget);
        layout->addWidget(details);
        layout->addWidget(status);
        // Every non-empty status message is recorded; clearing the bar also emits messageChanged
        // with an empty text, which is left out so tests compare only what was actually said.
        QObject::connect(status, &QStatusBar::messageChanged, [this](const QString &text) {
            if (!text.isEmpty())
                messages << text;
        });
        // Shown so the view has a real size for rendering and so mouse clicks in it reach the
        // page.
        window.show();
    }

    QWidget window;
    QWidget *widget, *details, *detailsWidget;
    QTableWidget *table;
    QWebView *view;
    QPushButton *save;
    QStatusBar *status;
    // Filled by the messageChanged connection; tests clear it before the step whose messages they
    // compare.
    QStringList messages;
};

struct Pixels
{
    // Counts of rendered pixels that are clearly red, blue or green; anything else, white
    // included, counts as none.
    int red = 0, blue = 0, green = 0;
};

// Renders the view onto a white image of the view's size and classifies each pixel by strong
// thresholds, so anti-aliased edges and grey text fall outside all three counts.
Pixels countPixels(QWebView *view)
{
    QImage image(view->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    view->render(&image);
    Pixels count;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Red needs red above 200 with green and blue below 60; green only needs above 120
            // because a pure green renders darker than pure red or blue.
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                ++count.red;
            else if (c.blue() > 200 && c.red() < 60 && c.green() < 60)
                ++count.blue;
            else if (c.green() > 120 && c.red() < 60 && c.blue() < 60)
                ++count.green;
        }
    }
    return count;
}

// Every cell of the table: row by row, the id of each cell and the display
// values.
struct TableRow
{
    QStringList ids;
    // The Qt::DisplayRole value of each cell, invalid where the item is missing or has no display
    // value.
    QVariantList values;
};

// Walks the table in its current visual row order, so after a sort the rows come back as they are
// shown.
QList<TableRow> tableRows(QTableWidget *table)
{
    QList<TableRow> rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        TableRow row;
        for (int c = 0; c < table->columnCount(); ++c) {
            QTableWidgetItem *item = table->item(r, c);
            // A missing item is marked rather than skipped so that every row keeps exactly one
            // entry per column.
            row.ids << (item ? item->data(Qt::UserRole).toString() : QStringLiteral("<none>"));
            row.values << (item ? item->data(Qt::DisplayRole) : QVariant());
        }
        rows << row;
    }
    return rows;
}

// Every row has six items that all carry one id; the ids of the rows.
QStringList wholeRowIds(QTableWidget *table)
{
    QStringList ids;
    for (const TableRow &row : tableRows(table)) {
        // A row is whole only with six cells all carrying the same id and none missing; on the
        // first bad row the function returns a single "broken row:" entry listing that row's ids,
        // so any comparison of ids fails and shows what was found.
        if (row.ids.size() != 6 || row.ids.count(row.ids.first()) != 6 || row.ids.first() == "<none>")
            return QStringList{QStringLiteral("broken row: ") + row.ids.join(',')};
        ids << row.ids.first();
    }
    return ids;
}

// The ids of the rows in numeric order: the table is sortable, and
// re-enabling sorting after a fill puts it in the header's order.
QStringList sortedIds(QTableWidget *table)
{
    QStringList ids = wholeRowIds(table);
    // Sorted by numeric value so "10" follows "9" and matches idRange; a "broken row:" entry
    // converts to 0 and sorts first.
    std::sort(ids.begin(), ids.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    return ids;
}

// Keys each row's display values by the id of its first cell; a duplicate id keeps only the last
// row seen.
QMap<int, QVariantList> valuesById(QTableWidget *table)
{
    QMap<int, QVariantList> values;
    for (const TableRow &row : tableRows(table))
        values.insert(row.ids.first().toInt(), row.values);
    return values;
}

// Inclusive on both ends: idRange(1, 3) is "1", "2", "3", and from greater than to gives an empty
// list.
QStringList idRange(int from, int to)
{
    QStringList ids;
    for (int i = from; i <= to; ++i)
        ids << QString::number(i);
    return ids;
}
}

class TestBrowseReads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void tablePages_data();
    void tablePages();
    void rowsChangingDuringFill_data();
    void rowsChangingDuringFill();
    void tableCells_data();
    void tableCells();
    void dateCells_data();
    void dateCells();
    void smallerAccountAfterLarger();
    void sortedTableKeepsRowsWhole();
    void abortLeavesNoEmptyRow();
    void viewInlineImages();
    void viewPlainTextAsText();
    void viewRefusesScriptsAndRemoteContent();
    void viewRefusesFilesOfOthers();
    void viewWithoutFiles();
    void viewIgnoresCurrentFolder();
    void accessRule_data();
    void accessRule();
    void exportClashes_data();
    void exportClashes();
    void exportCancelledOrFailed();
    void unknownServerLeavesWidgets_data();
    void unknownServerLeavesWidgets();
    void browseConnectionPerCall();
    void readsWhileRunWrites_data();
    void readsWhileRunWrites();
    void browseLeavesRunConnectionsAlone();

private:
    // Each account has its own SQLite file directly in the archive folder, named after the
    // account.
    QString dbPath(const QString &acct) const { return archive + "/" + acct + ".sqlite"; }
    // A fresh database for acct with its tables, through the account handler.
    void makeAccount(const QString &acct);
    // Runs work on an open connection to acct's database.
    void withDb(const QString &acct, const std::function<void(QSqlDatabase)> &work);
    // Stores n rows in one transaction; row(i) returns up to six values in the order subject, to,
    // from, date, size, folder, and any it leaves out are passed as empty strings.
    void insertRows(const QString &acct, int n, const std::function<QStringList(int)> &row);
    // Stores raw messages into INBOX through the email handler, which also writes their attachment
    // files under the archive.
    void storeMessages(const QString &acct, const QList<QByteArray> &messages);
    // The attachment folder of a stored message, found from its folder and key columns.
    QString folderOf(const QString &acct, const QString &id);
    // A new worker per call, bound to a thread object that is never started.
    std::unique_ptr<Sqlite> worker(const QString &acct);
    // Fills the table the way the browse window does, through a fresh worker.
    void fill(const QString &acct, BrowseWidgets &w);
    // Shows a message and waits for the view to finish loading it.
    bool showMessage(const QString &acct, const QString &id, BrowseWidgets &w);
    // The highest id in the data table, which is the message just stored when stored into an empty
    // account.
    QString lastId(const QString &acct);

    // Owns the temporary user data and archive folders for the whole run; reset in
    // cleanupTestCase.
    std::unique_ptr<TestEnv> env;
    QString archive;
    QObject *props = nullptr;
    Debug *debug = nullptr;
    // Handed to every worker as its thread and never started, so the browse calls run on the
    // test's own thread.
    QThread neverStarted;
};

void TestBrowseReads::initTestCase()
{
    // The browse calls build their own settings, whose config.xml is the
    // one of the per-user data folder.
    env.reset(new TestEnv(TestEnv::UserDataFolder | TestEnv::ArchiveFolder));
    QVERIFY(env->isValid());
    archive = env->archivePath();

    QString accounts;
    // Every account a test uses under the imap handler must be configured here; "index" is
    // configured on purpose to check that the reserved name is refused.
    const QStringList imap = {"acct",  "p100",  "p250",   "gaps", "one",    "cells", "big",
                              "small", "empty", "sorted", "busy", "broken", "x",     "index"};
    for (const QString &name : imap)
        accounts += QString("<acct name='%1'><server value='IMAP'/></acct>").arg(name);
    // The "other" handler holds an SMTP account and one whose server is lower-case "imap", both of
    // which the unknown-server test expects to be turned away.
    QVERIFY(env->writeConfig(QString("<handler def='imap'>%1</handler>"
                                     "<handler def='pop'><acct name='pop'><server value='POP3'/></acct>"
                                     "<acct name='popcells'><server value='POP3'/></acct></handler>"
                                     "<handler def='other'><acct name='odd'><server value='SMTP'/></acct>"
                                     "<acct name='lower'><server value='imap'/></acct></handler>")
                                 .arg(accounts)));
    props = env->appProps();
    debug = env->debug();
}

void TestBrowseReads::cleanupTestCase()
{
    env.reset();
}

void TestBrowseReads::cleanup()
{
    // Both hooks are static and the tests set them to lambdas capturing locals, so they must be
    // cleared before those locals go out of scope.
    BrowseReader::setDirectoryChooser(nullptr);
    BrowseReader::setPageObserver(nullptr);
}

void TestBrowseReads::withDb(const QString &acct, const std::function<void(QSqlDatabase)> &work)
{
    // QVERIFY inside the helper only ends the helper, not the calling test; the caller goes on,
    // but the failure is already recorded.
    QVERIFY(TestSupport::withDatabase(dbPath(acct), [&](QSqlDatabase &db) { work(db); }));
}

void TestBrowseReads::makeAccount(const QString &acct)
{
    // Starting from no file and no attachment folder keeps rows and files of an earlier test with
    // the same account name out of this one.
    QFile::remove(dbPath(acct));
    QDir(archive + "/attachments/" + acct).removeRecursively();
    // The tables are created by the account handler's own setup, so the schema is the one the
    // program uses.
    withDb(acct, [&](QSqlDatabase db) { AcctHandler(props, debug).acctHandler_sqlHandlerSetup(acct, db); });
}

void TestBrowseReads::insertRows(const QString &acct, int n, const std::function<QStringList(int)> &row)
{
    withDb(acct, [&](QSqlDatabase db) {
        // The handler is built on the connection of this call and lives only inside it.
        HandlerEmail handler(props, debug, nullptr, db, acct, archive);
        QVERIFY(db.transaction());
        for (int i = 1; i <= n; ++i) {
            // msg and key are made unique per row from i, so each row is a distinct message and
            // ids run 1 to n in a fresh table.
            const QStringList v = row(i); // subject, to, from, date, size, folder
            // The handler takes the folder second and the subject, to, from, date and size after
            // the key, hence the reordering of v.
            handler.handlerEmail_insert(QString("msg %1").arg(i), v.value(5), QString("key%1").arg(i), v.value(0),
                                        v.value(1), v.value(2), v.value(3), v.value(4));
        }
        QVERIFY(db.commit());
    });
}

void TestBrowseReads::storeMessages(const QString &acct, const QList<QByteArray> &messages)
{
    withDb(acct, [&](QSqlDatabase db) {
        HandlerEmail handler(props, debug, nullptr, db, acct, archive);
        handler.handlerEmail_storeBundle(messages, "INBOX", archive);
    });
}

QString TestBrowseReads::lastId(const QString &acct)
{
    QString id;
    withDb(acct, [&](QSqlDatabase db) {
        QSqlQuery query(db);
        // On an empty table max(id) is NULL, which reads as an empty id.
        QVERIFY(query.exec("SELECT max(id) FROM data") && query.next());
        id = query.value(0).toString();
    });
    return id;
}

QString TestBrowseReads::folderOf(const QString &acct, const QString &id)
{
    QString folder;
    withDb(acct, [&](QSqlDatabase db) {
        QSqlQuery query(db);
        query.prepare("SELECT folder, key FROM data WHERE id = :id");
        query.bindValue(":id", id);
        QVERIFY(query.exec() && query.next());
        // messageFolder joins archive, account, folder and key into the path where the message's
        // attachments were written.
        folder = ArchivePaths::messageFolder(archive, acct, query.value(0).toString(), query.value(1).toString());
    });
    return folder;
}

std::unique_ptr<Sqlite> TestBrowseReads::worker(const QString &acct)
{
    // A fresh worker for each call, so every browse call starts without state left by an earlier
    // one.
    return std::unique_ptr<Sqlite>(new Sqlite(props, debug, &neverStarted, acct));
}

void TestBrowseReads::fill(const QString &acct, BrowseWidgets &w)
{
    worker(acct)->sqlite_handlerBrowse(w.status, w.table, w.widget);
}

bool TestBrowseReads::showMessage(const QString &acct, const QString &id, BrowseWidgets &w)
{
    // The spy exists before the call because loading can finish while the call is still running;
    // the check below then sees a signal already caught instead of waiting for one that has come
    // and gone.
    QSignalSpy loaded(w.view, &QWebView::loadFinished);
    w.save->hide();
    worker(acct)->sqlite_handlerBrowseDetails(id, w.view, w.detailsWidget, w.save);
    // Gives up after five seconds, returning false so callers can QVERIFY it.
    if (loaded.isEmpty() && !loaded.wait(5000))
        return false;
    // A further 100 ms lets the view settle before callers read its HTML or render its pixels.
    QTest::qWait(100);
    return true;
}

void TestBrowseReads::tablePages_data()
{
    QTest::addColumn<QString>("acct");
    QTest::addColumn<int>("stored");
    // Rows not matching this condition are deleted after storing, to leave gaps in the ids; "1"
    // keeps every row.
    QTest::addColumn<QString>("keep");         // SQL condition on the ids that stay
    // The expected lists match pages that start every 100 ids from 0 up to the highest id, each
    // shown as start * 100 / highest id with the fraction dropped: for highest id 250 the starts
    // 0, 100, 200 give 0, 40, 80; for 300 the starts 0, 100, 200, 300 give 0, 33, 66, 100.
    QTest::addColumn<QStringList>("percents"); // of the pages
    QTest::addColumn<QStringList>("ids");
    // Counts only the rows left, so the gaps row shows 6 messages though its highest id is 300.
    QTest::addColumn<QString>("filled"); // the status once filled

    QTest::newRow("one message") << "one" << 1 << "1" << QStringList{"0"} << idRange(1, 1)
                                 << "Account 'one': 1 message shown";
    QTest::newRow("max id 100") << "p100" << 100 << "1" << QStringList{"0", "100"} << idRange(1, 100)
                                << "Account 'p100': 100 messages shown";
    QTest::newRow("max id 250") << "p250" << 250 << "1" << QStringList{"0", "40", "80"} << idRange(1, 250)
                                << "Account 'p250': 250 messages shown";
    // With ids 1 to 5 and 300 the pages are driven by the highest id, not the row count: four
    // pages for six rows.
    QTest::newRow("ids 1 to 5 and 300") << "gaps" << 300 << "id <= 5 OR id = 300" << QStringList{"0", "33", "66", "100"}
                                        << (idRange(1, 5) << "300") << "Account 'gaps': 6 messages shown";
}

void TestBrowseReads::tablePages()
{
    QFETCH(QString, acct);
    QFETCH(int, stored);
    QFETCH(QString, keep);
    QFETCH(QStringList, percents);
    QFETCH(QStringList, ids);
    QFETCH(QString, filled);

    makeAccount(acct);
    // Only the subject is given, so the other five columns are empty.
    insertRows(acct, stored, [](int i) { return QStringList{QString("subject %1").arg(i)}; });
    withDb(acct, [&](QSqlDatabase db) { QVERIFY(QSqlQuery(db).exec("DELETE FROM data WHERE NOT (" + keep + ")")); });

    BrowseWidgets w;
    LogCapture log;
    QStringList shown;
    // Records the status text each time a page starts, to check the progress text shown before
    // that page is filled.
    BrowseReader::setPageObserver([&](QProgressDialog *, qint64) { shown << w.status->currentMessage(); });
    fill(acct, w);
    shown << w.status->currentMessage();

    QStringList expected;
    for (const QString &percent : percents)
        expected << QString("Processing account '%1' - %2%").arg(acct, percent);
    // The list of page texts must be followed by exactly the final summary, with no extra or
    // missing page.
    QCOMPARE(shown, expected << filled);
    QCOMPARE(sortedIds(w.table), ids);
    // The highest id's row carries its own subject, checking ids and cell values stay paired.
    QCOMPARE(valuesById(w.table).value(ids.last().toInt()).value(0), QVariant("subject " + ids.last()));
    QVERIFY(log.contains("acctHandler_sqlHandlerBrowse: " + acct));
    // The log reports the highest id that drove the paging.
    QVERIFY(log.contains(QString(" maxId: %1").arg(ids.last())));
    // Browsing must not run the email database check.
    QVERIFY(!log.contains("Email CheckDb"));
}

void TestBrowseReads::rowsChangingDuringFill_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("ids");
    // Rows stored after the count wait for the next fill.
    QTest::newRow("stored") << "INSERT INTO data (msg, key, emailSubject) SELECT msg || 'x', key || 'x', "
                               "emailSubject FROM data WHERE id <= 20"
                            << idRange(1, 150);
    // Rows removed during the first page are not shown and the summary counts the 140 that remain.
    QTest::newRow("removed") << "DELETE FROM data WHERE id <= 10" << idRange(11, 150);
}

void TestBrowseReads::rowsChangingDuringFill()
{
    QFETCH(QString, change);
    QFETCH(QStringList, ids);

    makeAccount("acct");
    insertRows("acct", 150, [](int i) { return QStringList{QString("subject %1").arg(i)}; });
    BrowseWidgets w;
    BrowseReader::setPageObserver([&](QProgressDialog *, qint64 start) {
        // The change runs once, on a separate connection, while the first page starts.
        if (start == 0)
            withDb("acct", [&](QSqlDatabase db) { QVERIFY(QSqlQuery(db).exec(change)); });
    });
    fill("acct", w);
    QCOMPARE(sortedIds(w.table), ids);
    QCOMPARE(w.status->currentMessage(), QString("Account 'acct': %1 messages shown").arg(ids.size()));
}

void TestBrowseReads::tableCells_data()
{
    QTest::addColumn<QString>("acct");
    QTest::newRow("IMAP") << "cells";
    QTest::newRow("POP3") << "popcells";
}

void TestBrowseReads::tableCells()
{
    QFETCH(QString, acct);
    makeAccount(acct);
    // The first row has well-formed values, the second a two-digit year and a size with letters,
    // the third only a subject.
    const QList<QStringList> stored = {
        {"Hello", "Doe, John <j@x>", "Ann <a@y>", "3/14/2021 9:26:53", "1234", "INBOX"},
        {"", "t", "f", "1/2/99 3:4:5", "12kb", "Work/Projects"},
        {"only subject", "", "", "", "", ""},
    };
    // i runs from 1, so row i takes entry i - 1.
    insertRows(acct, stored.size(), [&](int i) { return stored.at(i - 1); });

    BrowseWidgets w;
    fill(acct, w);

    QCOMPARE(w.table->columnCount(), 6);
    QStringList headers;
    for (int c = 0; c < 6; ++c)
        headers << w.table->horizontalHeaderItem(c)->text();
    QCOMPARE(headers, (QStringList{"Subject", "To", "From", "Date", "Size", "Folder"}));
    // The Folder column has no fixed width: it stretches to the table's right edge.
    const int widths[] = {220, 190, 190, 100, 60};
    for (int c = 0; c < 5; ++c)
        QCOMPARE(w.table->columnWidth(c), widths[c]);
    QVERIFY(w.table->horizontalHeader()->stretchLastSection());

    QCOMPARE(sortedIds(w.table), idRange(1, 3));
    const QMap<int, QVariantList> rows = valuesById(w.table);
    const QVariantList first = rows.value(1);
    QCOMPARE(first.at(0), QVariant("Hello"));
    QCOMPARE(first.at(1), QVariant("Doe, John <j@x>"));
    QCOMPARE(first.at(2), QVariant("Ann <a@y>"));
    QCOMPARE(first.at(3).userType(), int(QMetaType::QDateTime));
    // The date text is read as month/day/year in local time: 3/14/2021 9:26:53 becomes 14 March
    // 2021, 09:26:53.
    QCOMPARE(first.at(3).toDateTime(), QDateTime(QDate(2021, 3, 14), QTime(9, 26, 53), Qt::LocalTime));
    // The size cell holds an int so the column sorts by number rather than by text.
    QCOMPARE(first.at(4).userType(), int(QMetaType::Int));
    QCOMPARE(first.at(4).toInt(), 1234);
    QCOMPARE(first.at(5), QVariant("INBOX"));

    // A date of another form is an invalid date-time, a size that is no
    // number is 0, an empty value gives no display value at all.
    const QVariantList second = rows.value(2);
    // The second row's empty subject gives no display value at all.
    QVERIFY(!second.at(0).isValid());
    QCOMPARE(second.at(3).userType(), int(QMetaType::QDateTime));
    // "1/2/99 3:4:5" has a two-digit year, which the four-digit year pattern does not accept, so
    // the cell holds an invalid date-time.
    QVERIFY(!second.at(3).toDateTime().isValid());
    // "12kb" is not a whole number, so the size reads as 0.
    QCOMPARE(second.at(4), QVariant(0));
    QCOMPARE(second.at(5), QVariant("Work/Projects"));
    const QVariantList third = rows.value(3);
    for (int c = 1; c < 6; ++c)
        QVERIFY2(!third.at(c).isValid(), qPrintable(QString::number(c)));

    // The date cell is a plain item with default flags and type, so the table's edit triggers
    // behave as for any other cell.
    QCOMPARE(w.table->item(0, 3)->flags(), QTableWidgetItem().flags());
    QCOMPARE(w.table->item(0, 3)->type(), int(QTableWidgetItem::Type));
}

void TestBrowseReads::dateCells_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("text");
    // Each row fixes the time zone for the parse; the rows cover padding, a daylight saving
    // overlap and gap, fields out of range, extra text and other formats, and the expected result
    // always comes from QDateTime::fromString with the same pattern.
    QTest::newRow("as stored") << QByteArray("Europe/Berlin") << "3/14/2021 9:26:53";
    QTest::newRow("two-digit fields") << QByteArray("Europe/Berlin") << "12/31/1999 23:59:59";
    QTest::newRow("leading zeros") << QByteArray("Europe/Berlin") << "03/07/2013 09:05:02";
    QTest::newRow("epoch") << QByteArray("UTC") << "1/1/1970 0:0:0";
    // At 2:30 on that night in Berlin the clocks pass twice; the check only asks that both parses
    // agree.
    QTest::newRow("autumn, twice") << QByteArray("Europe/Berlin") << "10/31/2021 2:30:0";
    // At 2:30 on that night in Berlin the local time does not exist; again both parses must agree.
    QTest::newRow("spring gap") << QByteArray("Europe/Berlin") << "3/28/2021 2:30:0";
    QTest::newRow("short year") << QByteArray("Europe/Berlin") << "3/14/202 9:26:53";
    QTest::newRow("long year") << QByteArray("Europe/Berlin") << "3/14/20210 9:26:53";
    QTest::newRow("month 13") << QByteArray("Europe/Berlin") << "13/14/2021 9:26:53";
    QTest::newRow("hour 24") << QByteArray("Europe/Berlin") << "3/14/2021 24:0:0";
    QTest::newRow("three-digit day") << QByteArray("Europe/Berlin") << "3/014/2021 9:26:53";
    QTest::newRow("no seconds") << QByteArray("Europe/Berlin") << "3/14/2021 9:26";
    QTest::newRow("blank after") << QByteArray("Europe/Berlin") << "3/14/2021 9:26:53 ";
    QTest::newRow("other form") << QByteArray("Europe/Berlin") << "2021-03-14 09:26:53";
    QTest::newRow("empty") << QByteArray("Europe/Berlin") << "";
}

// The Date cell holds what the pattern "M/d/yyyy H:m:s" reads in local time.
void TestBrowseReads::dateCells()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, text);
    const QByteArray before = qgetenv("TZ");
    // TZ only takes effect in the C library's local time once tzset runs, so both the expected and
    // the actual parse see the chosen zone.
    qputenv("TZ", zone);
    tzset();
    // The reference value: the same pattern parsed by Qt in the same zone.
    const QDateTime expected = QDateTime::fromString(text, "M/d/yyyy H:m:s");
    const QDateTime value = BrowseReader::storedDateTime(text);
    // TZ is put back before any comparison, since a failing QCOMPARE returns at once and would
    // leave the zone changed for later tests.
    if (before.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", before);
    tzset();
    QCOMPARE(value.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(value.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
        // The spec, the instant and the ISO text are all compared, so a value in another spec with
        // the same instant would still fail.
        QCOMPARE(value.timeSpec(), expected.timeSpec());
        QCOMPARE(value.toString(Qt::ISODate), expected.toString(Qt::ISODate));
    }
}

void TestBrowseReads::smallerAccountAfterLarger()
{
    makeAccount("big");
    insertRows("big", 250, [](int i) { return QStringList{QString("big %1").arg(i)}; });
    makeAccount("small");
    insertRows("small", 3, [](int i) { return QStringList{QString("small %1").arg(i)}; });
    makeAccount("empty");

    BrowseWidgets w;
    fill("big", w);
    QCOMPARE(w.table->rowCount(), 250);
    // A current cell at row 200, which the smaller account cannot have, checks the refill copes
    // with a selection beyond its rows.
    w.table->setCurrentCell(200, 2);

    fill("small", w);
    // Only the three rows of the small account remain; none of the 250 earlier rows are kept.
    QCOMPARE(sortedIds(w.table), idRange(1, 3));
    const QMap<int, QVariantList> small = valuesById(w.table);
    for (int id = 1; id <= 3; ++id)
        QCOMPARE(small.value(id).value(0), QVariant(QString("small %1").arg(id)));

    // An account without messages shows none, not the previous account's.
    w.messages.clear();
    bool dialog = false;
    // For an account with no rows the fill must not start paging, so no progress dialog reaches
    // the observer.
    BrowseReader::setPageObserver([&](QProgressDialog *, qint64) { dialog = true; });
    fill("empty", w);
    QCOMPARE(w.table->rowCount(), 0);
    QVERIFY(!dialog);
    // Exactly one status message, the zero summary, with no progress text before it.
    QCOMPARE(w.messages, QStringList{"Account 'empty': 0 messages shown"});
}

void TestBrowseReads::sortedTableKeepsRowsWhole()
{
    makeAccount("sorted");
    // Subjects run against the ids, dates with them, sizes in a third order.
    insertRows("sorted", 250, [](int i) {
        // Subject s(1000 - i) runs against the id, the date's day i % 28 + 1 follows it in cycles,
        // and size (i * 37) % 101 gives a third order; for i = 3: s997, 1/4/2020, size 10.
        return QStringList{QString("s%1").arg(1000 - i),    "to",   "from", QString("1/%1/2020 10:0:0").arg(i % 28 + 1),
                           QString::number((i * 37) % 101), "INBOX"};
    });

    BrowseWidgets w;
    fill("sorted", w);
    const QList<QPair<int, Qt::SortOrder>> sorts = {
        {0, Qt::AscendingOrder}, {3, Qt::DescendingOrder}, {4, Qt::AscendingOrder}};
    for (const auto &sort : sorts) {
        // The table is sorted before each refill so the fill happens while sorting is active on
        // that column.
        w.table->sortByColumn(sort.first, sort.second);
        w.table->setCurrentCell(10, 1);
        // Created after the current cell is set, so it only sees changes made by the refill.
        QSignalSpy current(w.table, &QTableWidget::currentItemChanged);
        fill("sorted", w);

        // Refilling must not move the current item.
        QCOMPARE(current.count(), 0);
        QVERIFY(w.table->isSortingEnabled());
        // Sorting is back on and signals are unblocked after the fill, so the table behaves as
        // before.
        QVERIFY(!w.table->signalsBlocked());
        QCOMPARE(w.table->horizontalHeader()->sortIndicatorSection(), sort.first);
        QStringList ids = wholeRowIds(w.table);
        QCOMPARE(ids.size(), 250);
        for (int r = 0; r < 250; ++r) {
            const int id = ids.at(r).toInt();
            // Each visual row's subject and size belong to the row's id, so no cell was moved into
            // another message's row by sorting during the fill.
            QCOMPARE(w.table->item(r, 0)->text(), QString("s%1").arg(1000 - id));
            QCOMPARE(w.table->item(r, 4)->data(Qt::DisplayRole).toInt(), (id * 37) % 101);
        }
        // Every id from 1 to 250 is present exactly once.
        QCOMPARE(sortedIds(w.table), idRange(1, 250));
        // Dates sort in time order, sizes in numeric order.
        for (int r = 1; r < 250; ++r) {
            const QVariant above = w.table->item(r - 1, sort.first)->data(Qt::DisplayRole);
            const QVariant here = w.table->item(r, sort.first)->data(Qt::DisplayRole);
            // Date cells compare as date-times, not as text, so descending order holds in time
            // order.
            if (sort.first == 3)
                QVERIFY(above.toDateTime() >= here.toDateTime());
            if (sort.first == 4)
                QVERIFY(above.toInt() <= here.toInt());
        }
    }
    // Sorted by subject the table is in subject order once filled.
    w.table->sortByColumn(0, Qt::AscendingOrder);
    fill("sorted", w);
    // Ascending by text, s750, from id 250, is the smallest of s750 to s999.
    QCOMPARE(w.table->item(0, 0)->text(), QString("s750"));
}

void TestBrowseReads::abortLeavesNoEmptyRow()
{
    makeAccount("big");
    insertRows("big", 250, [](int i) { return QStringList{QString("big %1").arg(i)}; });

    BrowseWidgets w;
    // A first full fill, so the cancelled fill below starts from a table holding 250 rows.
    fill("big", w);
    QCOMPARE(w.table->rowCount(), 250);

    QList<qint64> pages;
    BrowseReader::setPageObserver([&](QProgressDialog *progress, qint64 start) {
        pages << start;
        QCOMPARE(progress->labelText(), QString("Loading account 'big'"));
        QCOMPARE(progress->windowModality(), Qt::WindowModal);
        // The dialog's range is the highest id, 250.
        QCOMPARE(progress->maximum(), 250);
        // Cancelling as the second page starts leaves only what the first page put in.
        if (start == 100)
            progress->cancel();
    });
    w.messages.clear();
    fill("big", w);

    // No page after the cancelled one is started.
    QCOMPARE(pages, (QList<qint64>{0, 100}));
    // The first page, starting at 0, holds ids 1 to 99, and no empty row is left where the
    // cancelled page would have gone.
    QCOMPARE(sortedIds(w.table), idRange(1, 99));
    // After a cancel the summary gives the count shown out of the total.
    QCOMPARE(w.messages.last(), QString("Account 'big': 99 of 250 messages shown"));
    QVERIFY(w.table->isSortingEnabled());
    QVERIFY(!w.table->signalsBlocked());
}

void TestBrowseReads::viewInlineImages()
{
    makeAccount("acct");
    // The fixture's inline pictures are written as files named after their content ids, red@x and
    // blue@x.
    storeMessages("acct", {fixture("inline.eml")});
    const QString id = lastId("acct");
    const QString folder = folderOf("acct", id);

    BrowseWidgets w;
    LogCapture log;
    QVERIFY(showMessage("acct", id, w));

    const QString html = w.view->page()->mainFrame()->toHtml();
    // Each reference ends with a quote, so red@x must be rewritten to its file URL in exactly two
    // places and blue@x in one.
    QCOMPARE(html.count(fileUrl(folder + "/red@x") + "\""), 2);
    QCOMPARE(html.count(fileUrl(folder + "/blue@x") + "\""), 1);
    // The upper-case CID: reference is left as it stands.
    QVERIFY(html.contains("CID:blue@x"));
    // Both saved pictures are shown: red twice, blue once; CID: finds none.
    const Pixels shown = countPixels(w.view);
    // The bounds allow for edges that fall outside the red and blue thresholds; red appears twice,
    // blue once.
    QVERIFY2(shown.red >= 2 * 1500 && shown.red <= 2 * 1700, qPrintable(QString::number(shown.red)));
    QVERIFY2(shown.blue >= 1500 && shown.blue <= 1700, qPrintable(QString::number(shown.blue)));

    QVERIFY(!w.save->isHidden());
    QCOMPARE(w.save->text(), QString("&Save All Attachments"));
    // The tooltip lists the saved attachment names one per line; sorted because their order is not
    // checked.
    QStringList tip = w.save->toolTip().split('\n');
    tip.sort();
    QCOMPARE(tip, (QStringList{"blue@x", "red@x"}));
    QVERIFY(!w.save->icon().isNull());
    // The log lists the message's files only when there are some.
    QVERIFY(log.contains(" Files: "));
    QVERIFY(log.contains("acctHandler_sqlHandlerBrowseDetails: acct"));
}

void TestBrowseReads::viewPlainTextAsText()
{
    makeAccount("acct");
    storeMessages("acct", {fixture("plain.eml")});

    BrowseWidgets w;
    QVERIFY(showMessage("acct", lastId("acct"), w));

    QWebFrame *frame = w.view->page()->mainFrame();
    // The plain text body is placed in a single pre element, with none of its markup turned into
    // elements.
    QCOMPARE(frame->findAllElements("pre").count(), 1);
    QCOMPARE(frame->findAllElements("b").count(), 0);
    QCOMPARE(frame->findAllElements("img").count(), 0);
    QCOMPARE(frame->findAllElements("script").count(), 0);
    const QString text = frame->toPlainText();
    // Markup in the plain text appears as literal characters, ampersand included.
    QVERIFY2(text.contains("Dear <b>reader</b> & friends,"), qPrintable(text));
    QVERIFY(text.contains("<script>document.title = \"ran\";</script>"));
    // Leading spaces on a line survive inside the pre.
    QVERIFY(text.contains("\n  indented line"));
    // The script text in the body never ran, so the title was not set to "ran".
    QVERIFY(w.view->title() != "ran");
    QVERIFY(w.save->isHidden());
}

void TestBrowseReads::viewRefusesScriptsAndRemoteContent()
{
    // A local server that records every connection and every byte sent to it, so any request the
    // view makes for remote content shows up.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QStringList requests;
    connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            requests << "connection";
            connect(socket, &QTcpSocket::readyRead, [&requests, socket] { requests << socket->readAll(); });
        }
    });
    const QString base = QString("http://127.0.0.1:%1").arg(server.serverPort());

    makeAccount("acct");
    // The fixture's placeholder is replaced by this server's address before storing, so its remote
    // references all point here.
    storeMessages("acct", {fixture("remote.eml").replace("@SERVER@", base.toLatin1())});

    BrowseWidgets w;
    QVERIFY(showMessage("acct", lastId("acct"), w));
    // The wait gives delayed loads time to reach the server before it is checked to have seen
    // nothing.
    QTest::qWait(700); // a refresh, a late image or a frame would ask by now

    QCOMPARE(requests, QStringList());
    // The title stays at what the page declares, so no script changed it.
    QCOMPARE(w.view->title(), QString("still"));
    QWebFrame *frame = w.view->page()->mainFrame();
    QCOMPARE(frame->findAllElements("img").count(), 1);
    // The frame never navigated away from the content set into it.
    QVERIFY(frame->url().isEmpty() || frame->url() == QUrl("about:blank"));

    // A click on a link is reported, never followed inside the view.
    QSignalSpy clicked(w.view, &QWebView::linkClicked);
    const QWebElement link = frame->findFirstElement("#link");
    QVERIFY(!link.isNull());
    // A real click at the centre of the link's box.
    QTest::mouseClick(w.view, Qt::LeftButton, Qt::NoModifier, link.geometry().center());
    QTest::qWait(300);
    QCOMPARE(clicked.count(), 1);
    // The click is reported with the link's full URL.
    QCOMPARE(clicked.first().first().toUrl(), QUrl(base + "/clicked"));
    // Reporting the click made no request to the server.
    QCOMPARE(requests, QStringList());
    // The page is still there, so the view did not follow the link.
    QVERIFY(!frame->findFirstElement("#link").isNull());
}

void TestBrowseReads::viewRefusesFilesOfOthers()
{
    makeAccount("acct");
    storeMessages("acct", {fixture("inline.eml")});
    const QString inlineId = lastId("acct");
    const QString otherFolder = folderOf("acct", inlineId);
    // A picture outside the archive that the message must not be able to show.
    const QString secret = env->path() + "/secret/green.png";
    QVERIFY(QDir().mkpath(env->path() + "/secret"));
    QVERIFY(writeFile(secret, fixture("green.png")));

    // Its own folder is a sibling of the other message's: the way there by
    // ".." is tried as well.
    QByteArray outside = fixture("outside.eml");
    outside.replace("@SECRET@", fileUrl(secret).toLatin1());
    outside.replace("@OTHER@", fileUrl(otherFolder + "/red@x").toLatin1());
    // The key gives the new message's folder, a sibling of the inline message's folder under the
    // same parent.
    const QString key = MailMessage(outside).key();
    const QString ownFolder = QFileInfo(otherFolder).path() + "/" + key;
    outside.replace("@PAGE@", fileUrl(ownFolder + "/page.html").toLatin1());
    // A path up through ".." into the other message's folder, which names the same red file as the
    // @OTHER@ reference.
    outside.replace("@DOTDOT@", fileUrl(ownFolder + "/../" + QFileInfo(otherFolder).fileName() + "/red@x").toLatin1());
    storeMessages("acct", {outside});
    const QString outsideId = lastId("acct");
    // The computed folder is the one the message was stored under.
    QCOMPARE(folderOf("acct", outsideId), ownFolder);
    // Storing the message wrote page.html into its own folder.
    QVERIFY(QFileInfo::exists(ownFolder + "/page.html"));

    // The other message stays on screen in a view of its own, so its
    // picture is live in WebKit's memory cache while the next view loads.
    BrowseWidgets first;
    QVERIFY(showMessage("acct", inlineId, first));
    // Over 3000 red pixels shows the first view really displayed the red picture.
    QVERIFY(countPixels(first.view).red > 3000);

    BrowseWidgets second;
    QVERIFY(showMessage("acct", outsideId, second));
    QTest::qWait(500);
    // Its refresh to a file of its own did not take the view away either.
    QVERIFY(second.view->url().isEmpty() || second.view->url() == QUrl("about:blank"));
    QVERIFY(!second.view->page()->mainFrame()->toPlainText().contains("NAVIGATED"));
    const Pixels shown = countPixels(second.view);
    // Only its own blue picture is drawn; the other message's red and the outside green are not.
    QVERIFY2(shown.blue >= 1500, qPrintable(QString::number(shown.blue)));
    QCOMPARE(shown.red, 0);
    QCOMPARE(shown.green, 0);

    // The view refused; the message it is allowed to show still works.
    BrowseWidgets third;
    // A fresh view for the inline message, shown after the refusals, still draws its own red
    // picture.
    QVERIFY(showMessage("acct", inlineId, third));
    QVERIFY(countPixels(third.view).red > 3000);
    // And the same view, reused for the other message, refuses again.
    QVERIFY(showMessage("acct", outsideId, third));
    // Reusing a view that just showed the red picture must not let the next message draw it.
    QCOMPARE(countPixels(third.view).red, 0);
}

void TestBrowseReads::viewWithoutFiles()
{
    makeAccount("acct");
    storeMessages("acct", {fixture("nofiles.eml")});

    BrowseWidgets w;
    LogCapture log;
    QVERIFY(showMessage("acct", lastId("acct"), w));
    QCOMPARE(w.view->page()->mainFrame()->toPlainText().trimmed(), QString("Only words."));
    // With no attachments the button stays hidden and keeps its text and tooltip from before.
    QVERIFY(w.save->isHidden());
    QCOMPARE(w.save->text(), QString("save"));
    QVERIFY(w.save->toolTip().isEmpty());
    QVERIFY(!log.contains(" Files: "));

    // An id without a row leaves the view and the button as they are.
    w.messages.clear();
    // Called without showMessage because no load is expected.
    worker("acct")->sqlite_handlerBrowseDetails("9999", w.view, w.detailsWidget, w.save);
    QCOMPARE(w.view->page()->mainFrame()->toPlainText().trimmed(), QString("Only words."));
    QVERIFY(w.save->isHidden());
}

void TestBrowseReads::viewIgnoresCurrentFolder()
{
    makeAccount("acct");
    storeMessages("acct", {fixture("inline.eml")});
    const QString id = lastId("acct");

    // The look editor and the wizard move the current folder elsewhere.
    QTemporaryDir elsewhere;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));

    BrowseWidgets w;
    QSignalSpy loaded(w.view, &QWebView::loadFinished);
    withDb("acct", [&](QSqlDatabase db) {
        HandlerEmail handler(props, debug, nullptr, db, "acct", archive);
        // Goes through the email handler directly, not the worker, so nothing else sets the
        // current folder first.
        handler.handlerEmail_getDetails(id, w.view, w.detailsWidget, w.save);
    });
    QVERIFY(!loaded.isEmpty() || loaded.wait(5000));
    QTest::qWait(100);
    // The previous current folder is restored before the remaining checks.
    QDir::setCurrent(previous);

    QVERIFY(!w.save->isHidden());
    QVERIFY(countPixels(w.view).red > 3000);
    // Nothing was written under the moved current folder.
    QVERIFY(!QFileInfo::exists(elsewhere.path() + "/attachments"));
}

void TestBrowseReads::accessRule_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");

    // Paths under env->path() + "/rule" built by accessRule on its first row.
    const QString folder = env->path() + "/rule/INBOX/key";
    QTest::newRow("own file") << fileUrl(folder + "/a.png") << true;
    // A name with a space and a percent sign, fully encoded in the URL, is still matched to its
    // file.
    QTest::newRow("own file, encoded") << fileUrl(folder + "/a b%.png") << true;
    QTest::newRow("data") << "data:image/png;base64,iVBORw0KGgo=" << true;
    // The folder itself, missing files, a sibling whose name starts like the folder, a way up and
    // out, and a link pointing out are all refused.
    QTest::newRow("the folder itself") << fileUrl(folder) << false;
    QTest::newRow("missing file") << fileUrl(folder + "/none.png") << false;
    QTest::newRow("sibling with the same start") << fileUrl(folder + "2/a.png") << false;
    QTest::newRow("up and out") << fileUrl(folder + "/../other/a.png") << false;
    QTest::newRow("link out") << fileUrl(folder + "/link.png") << false;
    QTest::newRow("outside") << fileUrl(env->path() + "/rule/secret.png") << false;
    // A file URL naming a host is refused even with the right path.
    QTest::newRow("remote file host") << "file://example.com" + folder + "/a.png" << false;
    QTest::newRow("http") << "http://127.0.0.1/a.png" << false;
    QTest::newRow("https") << "https://example.com/a.png" << false;
    QTest::newRow("cid") << "cid:a.png" << false;
    QTest::newRow("qrc") << "qrc:/save" << false;
}

void TestBrowseReads::accessRule()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);

    const QString base = env->path() + "/rule";
    const QString folder = base + "/INBOX/key";
    // The tree is built only on the first row and reused by the rest, since every row checks the
    // same folder.
    if (!QFileInfo::exists(folder)) {
        for (const QString &dir : {folder, folder + "2", base + "/INBOX/other"})
            QVERIFY(QDir().mkpath(dir));
        for (const QString &file : {folder + "/a.png", folder + "/a b%.png", folder + "2/a.png",
                                    base + "/INBOX/other/a.png", base + "/secret.png"})
            QVERIFY(writeFile(file, "x"));
        // A link inside the folder pointing to a file outside it.
        QVERIFY(QFile::link(base + "/secret.png", folder + "/link.png"));
    }
    QCOMPARE(MessageViewAccess(folder).allows(QUrl(url)), allowed);
    // Without a folder only data: URLs are allowed.
    QCOMPARE(MessageViewAccess(QString()).allows(QUrl(url)), url.startsWith("data:"));
}

void TestBrowseReads::exportClashes_data()
{
    QTest::addColumn<QString>("message");
    // Each present name is written with content "old " plus the name, to prove it is left
    // untouched.
    QTest::addColumn<QStringList>("present"); // names in the chosen folder before
    QTest::addColumn<int>("times");
    QTest::addColumn<QStringList>("expected"); // "name=content" that must be there after

    // Every name the attach.eml fixture saves.
    const QStringList all = {"a.txt", "a_(1).txt", "a_(0).txt", "README", "report.final.pdf"};
    QTest::newRow("empty folder") << "attach.eml" << QStringList() << 1
                                  << QStringList{"a.txt=first a", "a_(1).txt=second a", "a_(0).txt=zero",
                                                 "README=readme", "report.final.pdf=%PDF-1.4 fake"};
    // A clash gives the base name a "_(0)" suffix before the extension: a.txt becomes a_(0).txt.
    QTest::newRow("a.txt there") << "single.eml" << QStringList{"a.txt"} << 1 << QStringList{"a_(0).txt=only a"};
    QTest::newRow("a.txt twice") << "single.eml" << QStringList() << 2
                                 << QStringList{"a.txt=only a", "a_(0).txt=only a"};
    // When a_(0).txt is also taken, the suffix goes on to _(1).
    QTest::newRow("a.txt and a_(0).txt there")
        << "single.eml" << QStringList{"a.txt", "a_(0).txt"} << 1 << QStringList{"a_(1).txt=only a"};
    // a.txt and a_(0).txt both aim at a_(0).txt: neither is left out.
    QTest::newRow("sources a.txt and a_(0).txt, a.txt there")
        << "attach.eml" << QStringList{"a.txt"} << 1 << QStringList();
    // A name without an extension still gets a trailing dot after the suffix: README becomes
    // README_(0)..
    QTest::newRow("README there") << "attach.eml" << QStringList{"README"} << 1 << QStringList{"README_(0).=readme"};
    QTest::newRow("report.final.pdf there")
        << "attach.eml" << QStringList{"report.final.pdf"} << 1 << QStringList{"report_(0).pdf=%PDF-1.4 fake"};
    QTest::newRow("everything there") << "attach.eml" << all << 1 << QStringList();
    QTest::newRow("everything twice") << "attach.eml" << QStringList() << 2 << QStringList();
}

void TestBrowseReads::exportClashes()
{
    QFETCH(QString, message);
    QFETCH(QStringList, present);
    QFETCH(int, times);
    QFETCH(QStringList, expected);

    makeAccount("acct");
    storeMessages("acct", {fixture(message)});
    const QString id = lastId("acct");
    const QString folder = folderOf("acct", id);
    QMap<QString, QByteArray> sources;
    // The message's saved attachment files and contents, the sources every export must deliver.
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        sources.insert(name, readFile(folder + "/" + name));
    QVERIFY(!sources.isEmpty());

    QTemporaryDir target;
    for (const QString &name : present)
        QVERIFY(writeFile(target.path() + "/" + name, "old " + name.toUtf8()));

    BrowseWidgets w;
    int asked = 0;
    // Answers the save dialog with the temporary folder, counting how often it is asked.
    BrowseReader::setDirectoryChooser([&](QWidget *parent, const QString &caption, const QString &start) {
        ++asked;
        // QCOMPARE returns from the function it sits in; the chooser must return a QString, so the
        // checks run in an inner void lambda.
        [&] {
            QCOMPARE(parent, w.details);
            QCOMPARE(caption, QString("Save to..."));
            QCOMPARE(start, QDir::homePath());
        }();
        return target.path();
    });
    LogCapture log;
    for (int i = 0; i < times; ++i)
        worker("acct")->sqlite_handlerBrowseDetailsSave(id, w.details, w.status);
    QCOMPARE(asked, times);
    // Where they went (the same words each time).
    const QString saved = QString("Account 'acct': %1 %2 saved to %3")
                              .arg(sources.size())
                              .arg(sources.size() == 1 ? "attachment" : "attachments", target.path());
    // Exactly one status message in all, though times may be 2, so the message must be the same
    // for both saves.
    QCOMPARE(w.messages, QStringList{saved});
    QCOMPARE(w.status->currentMessage(), saved);
    QVERIFY(log.contains("DetailsSave: Save Attachments: "));
    // None of the copies failed.
    QVERIFY(!log.contains("copy failed"));

    // What was there is untouched; every source arrived under a new name.
    QMultiMap<QByteArray, QString> arrived;
    for (const QString &name : QDir(target.path()).entryList(QDir::Files | QDir::Hidden)) {
        const QByteArray content = readFile(target.path() + "/" + name);
        // Names present before keep their old contents; every other file is new.
        if (present.contains(name))
            QCOMPARE(content, "old " + name.toUtf8());
        else
            arrived.insert(content, name);
    }
    QList<QByteArray> want;
    // Each save must deliver every source once: for two saves, each content twice.
    for (int i = 0; i < times; ++i)
        want << sources.values();
    std::sort(want.begin(), want.end());
    QList<QByteArray> got = arrived.keys();
    std::sort(got.begin(), got.end());
    // Contents compared sorted, so every source arrived, once per save, with nothing left out or
    // overwritten.
    QCOMPARE(got, want);
    for (const QString &pair : expected) {
        const QString name = pair.section('=', 0, 0);
        QCOMPARE(readFile(target.path() + "/" + name), pair.section('=', 1).toUtf8());
    }
}

void TestBrowseReads::exportCancelledOrFailed()
{
    makeAccount("acct");
    storeMessages("acct", {fixture("attach.eml")});
    QTemporaryDir target;
    // An empty answer is treated as a cancelled dialog.
    BrowseReader::setDirectoryChooser([](QWidget *, const QString &, const QString &) { return QString(); });
    BrowseWidgets w;
    LogCapture log;
    worker("acct")->sqlite_handlerBrowseDetailsSave(lastId("acct"), w.details, w.status);
    QVERIFY(log.contains("handlerEmail_getDetailsSave"));
    // Cancelling stops before any attachment is saved.
    QVERIFY(!log.contains("DetailsSave: Save Attachments"));
    // The target folder stays empty.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // A cancel says nothing in the status bar.
    QCOMPARE(w.messages, QStringList());

    // A folder gone by the time the files are written: nothing is said to
    // be saved that was not.
    const QString gone = target.filePath("gone");
    BrowseReader::setDirectoryChooser([&](QWidget *, const QString &, const QString &) { return gone; });
    worker("acct")->sqlite_handlerBrowseDetailsSave(lastId("acct"), w.details, w.status);
    QVERIFY(log.contains("copy failed"));
    // All five copies failed, and the message reports the saved count out of the total.
    QCOMPARE(w.messages, QStringList{QString("Account 'acct': 0 of 5 attachments saved to %1; the others could not be "
                                             "written there")
                                         .arg(gone)});
}

void TestBrowseReads::unknownServerLeavesWidgets_data()
{
    QTest::addColumn<QString>("acct");
    QTest::addColumn<QString>("warning");
    QTest::newRow("SMTP") << "odd"
                          << "ERROR: Server incorrect - SMTP";
    QTest::newRow("lower case imap") << "lower"
                                     << "ERROR: Server incorrect - imap";
    // An account with no configuration at all reads as an empty server.
    QTest::newRow("not configured") << "ghost"
                                    << "ERROR: Server incorrect - ";
    // Configured by hand under the index database's name.
    QTest::newRow("index") << "index"
                           << "Account name refused: index - the name is reserved for the program's own index; the "
                              "account is not archived";
}

void TestBrowseReads::unknownServerLeavesWidgets()
{
    QFETCH(QString, acct);
    QFETCH(QString, warning);

    makeAccount(acct);
    storeMessages(acct, {fixture("inline.eml")});

    BrowseWidgets w;
    // The widgets hold content before the calls, so any change to them would show.
    w.table->setRowCount(2);
    w.table->setColumnCount(1);
    w.table->setItem(1, 0, new QTableWidgetItem("before"));
    QSignalSpy loaded(w.view, &QWebView::loadFinished);
    w.view->setHtml("<p>before</p>");
    // The view has loaded its own page before the browse calls run.
    QVERIFY(!loaded.isEmpty() || loaded.wait(5000));
    QWebPage *page = w.view->page();
    bool asked = false;
    // Marks whether the save call asks for a folder.
    BrowseReader::setDirectoryChooser([&](QWidget *, const QString &, const QString &) {
        asked = true;
        return QString();
    });

    LogCapture log;
    // All three browse calls are tried on the same account.
    worker(acct)->sqlite_handlerBrowse(w.status, w.table, w.widget);
    worker(acct)->sqlite_handlerBrowseDetails("1", w.view, w.detailsWidget, w.save);
    worker(acct)->sqlite_handlerBrowseDetailsSave("1", w.details, w.status);

    QCOMPARE(w.table->rowCount(), 2);
    QCOMPARE(w.table->columnCount(), 1);
    QCOMPARE(w.table->item(1, 0)->text(), QString("before"));
    // The view keeps the same page object, so it was not replaced.
    QCOMPARE(w.view->page(), page);
    QCOMPARE(w.view->page()->mainFrame()->toPlainText(), QString("before"));
    QVERIFY(w.save->isHidden());
    // The save call did not ask for a folder.
    QVERIFY(!asked);
    QCOMPARE(w.messages, QStringList());
    for (const QString &entry : QStringList{"acctHandler_sqlHandlerBrowse: ", "acctHandler_sqlHandlerBrowseDetails: ",
                                            "acctHandler_sqlHandlerBrowseDetailsSave: "})
        QVERIFY(log.contains(entry + acct));
    // Exactly three warnings of the expected form, one for each call.
    QCOMPARE(
        log.lines().filter(QRegularExpression("^WARNING: \\S+ " + QRegularExpression::escape(warning) + "$")).size(),
        3);
}

void TestBrowseReads::browseConnectionPerCall()
{
    makeAccount("small");
    insertRows("small", 3, [](int i) { return QStringList{QString("small %1").arg(i)}; });

    // A connection of that name left behind, on another file, is replaced.
    {
        // The block scope destroys the QSqlDatabase handle but leaves the named connection open on
        // another file.
        QSqlDatabase stale = QSqlDatabase::addDatabase("QSQLITE", "small/BROWSE");
        stale.setDatabaseName(env->path() + "/stale.sqlite");
        QVERIFY(stale.open());
    }
    BrowseWidgets w;
    LogCapture log;
    auto sqlite = worker("small");
    sqlite->sqlite_handlerBrowse(w.status, w.table, w.widget);
    QCOMPARE(sortedIds(w.table), idRange(1, 3));
    // After the call no connection of that name is left.
    QVERIFY(!QSqlDatabase::contains("small/BROWSE"));
    // The same worker serves a second call the same way.
    sqlite->sqlite_handlerBrowse(w.status, w.table, w.widget);
    QCOMPARE(sortedIds(w.table), idRange(1, 3));
    // Four close-and-remove entries for two calls, so two each.
    QCOMPARE(log.lines().filter("sqlite_closeRemoveDb: small/BROWSE").size(), 4);
    QCOMPARE(log.lines().filter("acctHandler_sqlHandlerBrowse: small").size(), 2);
    // The browse calls leave the archive folder as the current folder.
    QCOMPARE(QDir::current().absolutePath(), QDir(archive).absolutePath());

    // A database that cannot be opened: nothing runs, nothing changes.
    QFile::remove(dbPath("broken"));
    // A directory where the database file should be, so opening it fails.
    QVERIFY(QDir().mkpath(dbPath("broken")));
    log.clear();
    worker("broken")->sqlite_handlerBrowse(w.status, w.table, w.widget);
    // The failed open is logged with the connection's name.
    QVERIFY(log.contains("sqlite_handlerBrowse open db failed! - broken/BROWSE"));
    QVERIFY(!log.contains("acctHandler_sqlHandlerBrowse"));
    // The table still holds the small account's rows.
    QCOMPARE(sortedIds(w.table), idRange(1, 3));
    // No connection of that name is left behind after the failed open.
    QVERIFY(!QSqlDatabase::contains("broken/BROWSE"));
    QDir(dbPath("broken")).removeRecursively();
}

namespace {
// Stores messages on its own connection, as an archive run does, until it
// is told to stop. A run waits for the server between chunks; a writer that
// commits back to back starves the readers (SQLite's busy handler backs off)
// and only makes the test slow.
class Writer : public QThread
{
public:
    // name: the account's, which names a run's connection too.
    Writer(const QString &path, const QString &archive, const QString &journal, const QString &name = "busy")
        : path(path)
        , archive(archive)
        , journal(journal)
        , name(name)
    {
    }
    // The number of messages stored so far; read by the test thread.
    QAtomicInt stored;
    QAtomicInt failed;
    // Set by the test thread to end the loop after the current chunk.
    QAtomicInt stop;

protected:
    // The inner braces close db before removeDatabase, since removing a connection while a handle
    // to it still exists leaves the connection in use.
    void run() override
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(path);
            if (!db.open()) {
                failed.store(1);
                return;
            }
            // As the worker sets its connection up.
            QSqlQuery mode(db);
            // The journal mode comes from the test row; synchronous FULL makes each commit wait
            // for the disk.
            if (!mode.exec("PRAGMA journal_mode=" + journal) || !mode.exec("PRAGMA synchronous=FULL"))
                failed.store(1);
            mode.finish();
            // The handler gets no properties or debug object.
            HandlerEmail handler(nullptr, nullptr, nullptr, db, name, archive);
            // Each pass stores ten new messages with ids made from i, so no Message-ID repeats.
            for (int i = 0; !stop.load(); i += 10) {
                QList<QByteArray> chunk;
                for (int j = i; j < i + 10; ++j)
                    chunk << QString("Message-ID: <%1@busy>\r\nSubject: busy %1\r\nFrom: a@x\r\nTo: b@y\r\n"
                                     "Date: Sun, 14 Mar 2021 09:26:53 +0000\r\n\r\nbody %1\r\n")
                                 .arg(j)
                                 .toLatin1();
                handler.handlerEmail_storeBundle(chunk, "INBOX", archive);
                // Counts only after the chunk is stored, so readers never expect rows not yet
                // written.
                stored.store(i + chunk.size());
                // A short pause between chunks lets readers in.
                msleep(5);
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

private:
    QString path, archive, journal, name;
};
}

void TestBrowseReads::readsWhileRunWrites_data()
{
    QTest::addColumn<QString>("journal");
    // Both journal modes the worker may set are tried.
    QTest::newRow("rollback journal") << "DELETE";
    QTest::newRow("write-ahead log") << "WAL";
}

void TestBrowseReads::readsWhileRunWrites()
{
    QFETCH(QString, journal);
    makeAccount("busy");
    // The fixture message, id 1, has attachments, so showMessage's save button check has something
    // to show.
    storeMessages("busy", {fixture("inline.eml")});
    // The writer uses the account's own name for its connection, as a run does.
    Writer writer(dbPath("busy"), archive, journal);
    BrowseWidgets w;
    {
        LogCapture log;
        writer.start();
        // At least one chunk is in before reading starts.
        QTRY_VERIFY(writer.stored.load() >= 10);
        for (int read = 0; read < 8; ++read) {
            fill("busy", w);
            const QStringList ids = wholeRowIds(w.table);
            // At least the fixture plus one chunk, 11 rows, every row whole.
            QVERIFY2(ids.size() >= 11 && !ids.first().startsWith("broken"), qPrintable(ids.value(0)));
            // No id appears in two rows.
            QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
            QVERIFY(showMessage("busy", "1", w));
            QVERIFY(!w.save->isHidden());
            // The writer is still running, so each read overlapped its writes.
            QVERIFY(writer.isRunning());
        }
        writer.stop.store(1);
        QVERIFY(writer.wait(60000));
        QCOMPARE(writer.failed.load(), 0);
        fill("busy", w);
        // After the writer stops, the ids run from 1 to stored + 1: the fixture and every stored
        // message, none lost.
        QCOMPARE(sortedIds(w.table), idRange(1, writer.stored.load() + 1));
        // On failure the message shows the log lines that matched.
        QVERIFY2(!log.contains("Email CheckDb") && !log.contains("Insert failed") && !log.contains("Details: Email ID"),
                 qPrintable(log.lines().filter(QRegularExpression("CheckDb|failed|Email ID")).join('\n')));
    }
    // Reports how much was written during the reads.
    qInfo("8 reads while %d messages were stored", writer.stored.load());
}

// Browsing x while an account named "x-BROWSE" archives: the browse
// connection's name can be no account's, so the run's connection is never
// closed under it from the GUI thread.
void TestBrowseReads::browseLeavesRunConnectionsAlone()
{
    makeAccount("x");
    storeMessages("x", {fixture("inline.eml")});
    makeAccount("x-BROWSE");
    // The writer's connection is named "x-BROWSE", the account's own name.
    Writer writer(dbPath("x-BROWSE"), archive, "WAL", "x-BROWSE");
    BrowseWidgets w;
    {
        LogCapture log;
        writer.start();
        QTRY_VERIFY(writer.stored.load() >= 10);
        for (int read = 0; read < 8; ++read) {
            fill("x", w);
            // Only the single message of x appears, so browsing read x's own file.
            QCOMPARE(wholeRowIds(w.table).size(), 1);
            QVERIFY(writer.isRunning());
        }
        writer.stop.store(1);
        QVERIFY(writer.wait(60000));
        QCOMPARE(writer.failed.load(), 0);
        // No log line says a connection was still in use, so browsing did not close the writer's
        // connection.
        QVERIFY2(!log.contains("still in use"), qPrintable(log.lines().filter("still in use").join('\n')));
        QVERIFY(!log.contains("Insert failed"));
    }
    // Every message the writer counted is in its database.
    QCOMPARE(TestSupport::rowCount(dbPath("x-BROWSE")), qint64(writer.stored.load()));
}

QTEST_MAIN(TestBrowseReads)
#include "tst_browsereads.moc"
