/*
 * Exercises the Browse window against a per-user folder built once in initTestCase. That folder
 * holds a define.xml of account types, a config.xml whose handler sections list the accounts, and
 * one sqlite archive per account filled through AcctHandler and HandlerEmail. Window wraps one
 * Browse, finds its widgets by object name and drives them with mouse clicks and key events as a
 * user would. ModalDriver answers the window's dialogs and message boxes. The static hooks on
 * Browse and BrowseReader replace the print dialog, the PDF file chooser, the directory chooser
 * and the page observer of a fill, and cleanup clears all four after every test. All tests share
 * the accounts and their stored messages; lineBreaksInCells adds a row to "pop" that stays for
 * later tests.
 */
#include "accthandler.h"
#include "appprops.h"
#include "browse.h"
#include "browsereader.h"
#include "config.h"
#include "debug.h"
#include "handleremail.h"
#include "modaldriver.h"
#include "testenv.h"
#include "testmessages.h"
#include "testsupport.h"
#include "warningtrap.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

#include <memory>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {
// The account types of these tests, in an order other than the accounts'.
const char *const defineXml = "<?xml version='1.0' encoding='UTF-8'?><define>"
                              "<handler def='email_gmail' name='Gmail' type='Providers'/>"
                              "<handler def='email_yahoo' name='Yahoo' type='Providers'/>"
                              "<handler def='email_imap' name='IMAP Server' type='Servers'/>"
                              "<handler def='email_pop3' name='POP3 Server' type='Servers'/>"
                              "<handler def='mine' name='Mine' type='Email_iCloud'/>"
                              "<handler def='plain' name='Plain' type='Plain'/>"
                              "<handler def='unused' name='Unused' type='Unused'/>"
                              "</define>";

// One acct element for config.xml. The server defaults to IMAP; "odd" gets SMTP, which the window
// reports as an incorrect server.
QString account(const QString &name, const QString &server = QStringLiteral("IMAP"))
{
    return QStringLiteral("<acct name='%1'><server value='%2'/></acct>").arg(name, server);
}

// A 40 x 40 solid red PNG. It is stored as the inline image of a message, and saveAttachments
// compares the saved file with these bytes.
QByteArray redPng()
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Renders the widget onto white and counts strongly red pixels (red above 200, green and blue
// under 60). For the 40 x 40 picture that is about 1600.
int redPixels(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    widget->render(&image);
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    }
    return red;
}

// Runs the external pdftotext, with "-" sending the text to standard output, for at most 30 s. On
// a failure or timeout it returns a marker that no test expects, so contains() checks fail instead
// of passing on empty text.
QString pdfText(const QString &path, const QStringList &options = QStringList())
{
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), QStringList(options) << path << QStringLiteral("-"));
    if (!pdftotext.waitForFinished(30000) || pdftotext.exitCode() != 0)
        return QStringLiteral("<pdftotext failed>");
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

// The open window and its widgets, found by name as a user finds them by
// sight.
struct Window
{
    // browse is built in the initializer list; the widget pointers stay null when a name is
    // missing, which found() reports.
    Window(QObject *props, Debug *debug, Config *config, const QStringList &processing = QStringList())
        : browse(props, debug, config, processing)
    {
        tree = browse.findChild<QTreeWidget *>("treeWidget");
        table = browse.findChild<QTableWidget *>("tableWidget");
        view = browse.findChild<QWebView *>("webView");
        save = browse.findChild<QPushButton *>("save");
        status = browse.findChild<QStatusBar *>("statusbar");
        // Shown, so the widgets are laid out and the mouse clicks land at their real positions.
        browse.show();
    }

    bool found() const { return tree && table && view && save && status; }

    // The first exact match in column 0 anywhere in the tree, type rows included; null when no row
    // has the name.
    QTreeWidgetItem *row(const QString &name) const
    {
        const QList<QTreeWidgetItem *> rows = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, 0);
        return rows.isEmpty() ? nullptr : rows.first();
    }

    // Clicks the middle of the given column's section within the row, so column 1 hits the status
    // cell and not the name.
    void clickTree(QTreeWidgetItem *item, int column = 0)
    {
        // visualItemRect spans the whole row, so its left and right edges are narrowed to the
        // header section of the column.
        QRect rect = tree->visualItemRect(item);
        const int left = tree->header()->sectionPosition(column);
        rect.setLeft(left);
        rect.setRight(left + tree->header()->sectionSize(column) - 1);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }
    void clickAccount(const QString &name) { clickTree(row(name)); }

    // The row of a message, by the id every cell carries.
    int rowOf(const QString &id) const
    {
        for (int r = 0; r < table->rowCount(); ++r) {
            // The message id is taken from column 0's Qt::UserRole; a row without an item there is
            // skipped.
            if (table->item(r, 0) && table->item(r, 0)->data(Qt::UserRole).toString() == id)
                return r;
        }
        return -1;
    }

    // Sorted, so comparisons do not depend on the table's sort order. A row without an item in
    // column 0 contributes an empty string.
    QStringList ids() const
    {
        QStringList ids;
        for (int r = 0; r < table->rowCount(); ++r)
            ids << (table->item(r, 0) ? table->item(r, 0)->data(Qt::UserRole).toString() : QString());
        ids.sort();
        return ids;
    }

    // Clicks a message and waits until the view has shown it.
    bool clickMessage(const QString &id)
    {
        // Returns false when the id is not in the table, or when the view finishes no load within
        // 5 s.
        const int r = rowOf(id);
        if (r < 0)
            return false;
        // The spy exists before the click, so a load that finishes during the click itself is
        // counted and not waited for again.
        QSignalSpy loaded(view, &QWebView::loadFinished);
        table->scrollToItem(table->item(r, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                          table->visualItemRect(table->item(r, 0)).center());
        if (loaded.isEmpty() && !loaded.wait(5000))
            return false;
        // Gives the view time to paint after loadFinished, before a caller grabs or reads it.
        QTest::qWait(150);
        return true;
    }

    QString viewText() const { return view->page()->mainFrame()->toPlainText().trimmed(); }

    // The view's area of the window as drawn holds nothing but the light
    // panel beneath it: no trace of an earlier message, no unpainted pixel.
    bool viewAreaBlank()
    {
        // Grabs the whole window, so whatever was left under the view shows as well. Every pixel
        // of the view's rectangle must be opaque with all channels at 200 or more.
        const QImage shot = browse.grab().toImage();
        const QRect area(view->mapTo(&browse, QPoint(0, 0)), view->size());
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.alpha() < 255 || c.red() < 200 || c.green() < 200 || c.blue() < 200)
                    return false;
            }
        }
        return true;
    }

    // Declared before the widget pointers, which the constructor body fills from it.
    Browse browse;
    QTreeWidget *tree = nullptr;
    QTableWidget *table = nullptr;
    QWebView *view = nullptr;
    QPushButton *save = nullptr;
    QStatusBar *status = nullptr;
};
}

class TestBrowse : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void accountTree();
    void statusColumn_data();
    void statusColumn();
    void busyWarning();
    void accountClicks();
    void unknownTypeBrowsed();
    void clicksWhileFilling_data();
    void clicksWhileFilling();
    void keysOpenAccounts_data();
    void keysOpenAccounts();
    void fillFitsByTime();
    void typeRowAndStatusCell();
    void messageWithFiles();
    void lineBreaksInCells();
    void copyOrClose_data();
    void copyOrClose();
    void viewOneTabStop_data();
    void viewOneTabStop();
    void pdfNames_data();
    void pdfNames();
    void pdfOverwrite();
    void pdfThroughChooser();
    void print();
    void saveAttachments();

private:
    // The archive file of an account; for "broken" a directory stands at this path.
    QString dbPath(const QString &acct) const { return env->archivePath() + "/" + acct + ".sqlite"; }
    // Opens the account's database through TestSupport and hands it to work. A database that does
    // not open fails the calling test.
    void withDb(const QString &acct, const std::function<void(QSqlDatabase)> &work);
    void makeAccount(const QString &acct);
    void storeMessages(const QString &acct, const QList<QByteArray> &messages);
    QString idOf(const QString &acct, const QString &subject);

    std::unique_ptr<TestEnv> env;
    std::unique_ptr<Config> config;
    QObject *props = nullptr;
    Debug *debug = nullptr;
};

// Builds everything the tests share once: the files, the loaded Config and the account databases.
void TestBrowse::initTestCase()
{
    // The reads build their own settings, whose config.xml is the one of
    // the per-user data folder.
    env.reset(new TestEnv(TestEnv::UserDataFolder | TestEnv::ArchiveFolder));
    QVERIFY(env->isValid());
    props = env->appProps();
    debug = env->debug();
    // define.xml is written into the test folder, and the settings key points the window's reads
    // at it.
    QVERIFY(writeFile(env->file("define.xml"), defineXml));
    AppProps::set(props, SettingsKey::define, env->file("define.xml"));

    // Handler sections in an order other than define.xml's.
    QVERIFY(env->writeConfig("<handler def='email_pop3'>" + account("pop", "POP3") +
                             "</handler>"
                             "<handler def='email_imap'>" +
                             account("big") + account("mail") + account("broken") + account("odd", "SMTP") +
                             account("busy") + account("other") + account("large") +
                             "</handler>"
                             "<handler def='email_gmail'>" +
                             account("Gmail One") + "</handler><handler def='nosuch'>" + account("Lost") +
                             "</handler><handler def='mine'>" + account("Mine") + "</handler><handler def='plain'>" +
                             account("Plain") + "</handler>"));
    config.reset(new Config(props, debug));
    // The test expects false from configLoad for this well-formed config.xml.
    QVERIFY(!config->configLoad(env->configPath()));

    // Rows "msg N" with the subject "<account> N"; "large" holds twenty
    // pages of a fill.
    for (const auto &generated : QList<QPair<QString, int>>{{"big", 250}, {"large", 2000}}) {
        const QString acct = generated.first;
        makeAccount(acct);
        withDb(acct, [&](QSqlDatabase db) {
            HandlerEmail handler(props, debug, nullptr, db, acct, env->archivePath());
            // One transaction around all the inserts of an account, committed once.
            QVERIFY(db.transaction());
            for (int i = 1; i <= generated.second; ++i)
                handler.handlerEmail_insert(QString("msg %1").arg(i), "INBOX", QString("key%1").arg(i),
                                            QString("%1 %2").arg(acct).arg(i), "to", "from", "3/14/2021 9:26:53",
                                            "100");
            QVERIFY(db.commit());
        });
    }

    // "mail" holds two messages: one with HTML, an inline image referenced as cid:red@x and a text
    // attachment, and one of plain text only.
    makeAccount("mail");
    storeMessages("mail", {TestMessage("With files")
                               .html("<p>See the picture:</p><img src=\"cid:red@x\" width=\"40\" height=\"40\">")
                               .inlineImage("red@x", redPng())
                               .attach("notes.txt", "the notes\r\n", "text/plain")
                               .bytes(),
                           TestMessage("Only words").text("Only words to copy.\r\n").bytes()});
    // Each of these accounts stores a single message, made by testMessage with the subject given.
    makeAccount("busy");
    storeMessages("busy", {testMessage("Busy one")});
    makeAccount("other");
    storeMessages("other", {testMessage("Other one")});
    // A message with forty links.
    QByteArray links;
    // Forty anchors in one paragraph; viewOneTabStop needs them so that Tab inside the view would
    // have places to stop.
    for (int i = 1; i <= 40; ++i)
        links += QString("<a href=\"https://example.com/%1\">link %1</a> ").arg(i).toUtf8();
    makeAccount("Plain");
    storeMessages("Plain", {TestMessage("Many links").html("<p>" + links + "</p>").bytes()});
    makeAccount("Lost");
    storeMessages("Lost", {testMessage("Lost one")});
    makeAccount("odd");
    storeMessages("odd", {testMessage("Odd one")});
    // A folder where the database file would be: it cannot be opened.
    QVERIFY(QDir().mkpath(dbPath("broken")));
}

void TestBrowse::cleanupTestCase()
{
    // The Config is released before the environment that owns its folder and files is removed.
    config.reset();
    env.reset();
}

// The hooks are static and may hold lambdas that captured a finished test's locals, so none may
// outlive its test.
void TestBrowse::cleanup()
{
    Browse::setPrintDialog(nullptr);
    Browse::setPdfFileChooser(nullptr);
    BrowseReader::setDirectoryChooser(nullptr);
    BrowseReader::setPageObserver(nullptr);
}

void TestBrowse::withDb(const QString &acct, const std::function<void(QSqlDatabase)> &work)
{
    QVERIFY(TestSupport::withDatabase(dbPath(acct), [&](QSqlDatabase &db) { work(db); }));
}

void TestBrowse::makeAccount(const QString &acct)
{
    // Sets up the account's tables in its database before any message is stored.
    withDb(acct, [&](QSqlDatabase db) { AcctHandler(props, debug).acctHandler_sqlHandlerSetup(acct, db); });
}

void TestBrowse::storeMessages(const QString &acct, const QList<QByteArray> &messages)
{
    withDb(acct, [&](QSqlDatabase db) {
        HandlerEmail handler(props, debug, nullptr, db, acct, env->archivePath());
        // storeBundle must report every message of the bundle as stored.
        QCOMPARE(handler.handlerEmail_storeBundle(messages, "INBOX", env->archivePath()), messages.size());
    });
}

// The id of the message with this subject, looked up in the data table. The calling test fails
// when no row matches.
QString TestBrowse::idOf(const QString &acct, const QString &subject)
{
    QString id;
    withDb(acct, [&](QSqlDatabase db) {
        QSqlQuery query(db);
        query.prepare("SELECT id FROM data WHERE emailSubject = :subject");
        query.bindValue(":subject", subject);
        QVERIFY(query.exec() && query.next());
        id = query.value(0).toString();
    });
    return id;
}

void TestBrowse::accountTree()
{
    WarningTrap trap;
    LogCapture log;
    // The processing list marks accounts by exact name. "Pop" does not match the account "pop",
    // while "busy" and "Lost" match.
    Window w(props, debug, config.get(), {"busy", "Pop", "Lost"});
    QVERIFY(w.found());
    QCOMPARE(w.browse.windowTitle(), AppProps::text(props, SettingsKey::appName));
    // The save button stays hidden until a message with files is shown.
    QVERIFY(w.save->isHidden());

    // Type rows in define.xml order, accounts in config.xml order; no row
    // for a type without accounts; accounts of a type define.xml lacks last,
    // under a row of their own.
    QStringList shape;
    for (int t = 0; t < w.tree->topLevelItemCount(); ++t) {
        QTreeWidgetItem *type = w.tree->topLevelItem(t);
        QVERIFY(type->icon(0).isNull());
        QVERIFY(type->isExpanded());
        QStringList names;
        for (int a = 0; a < type->childCount(); ++a)
            names << type->child(a)->text(0);
        shape << type->text(0) + ": " + names.join(", ");
    }
    // Types whose accounts are all missing ("Yahoo", "Unused") get no row. "pop" leads Servers
    // because its section comes first in config.xml, and the "nosuch" account falls under the
    // unknown-type row.
    QCOMPARE(shape, (QStringList{"Providers: Gmail One", "Servers: pop, big, mail, broken, odd, busy, other, large",
                                 "Email_iCloud: Mine", "Plain: Plain", "Unknown account type: Lost"}));

    // Icons by the type's def, else by its group; none without either.
    auto image = [](const QIcon &icon) { return icon.pixmap(16, 16).toImage(); };
    const QList<QPair<QString, QString>> icons = {
        {"Gmail One", ":/email_gmail"}, {"pop", ":/email_pop3"}, {"mail", ":/email_imap"}, {"Mine", ":/email_icloud"}};
    for (const auto &icon : icons) {
        QVERIFY(QFile::exists(icon.second));
        QCOMPARE(image(w.row(icon.first)->icon(0)), image(QIcon(icon.second)));
    }
    QVERIFY(w.row("Plain")->icon(0).isNull());
    QVERIFY(w.row("Lost")->icon(0).isNull());

    // Only the exact names of running accounts are marked.
    QTreeWidgetItem *busy = w.row("busy");
    QCOMPARE(busy->text(1), QString("Processing..."));
    QCOMPARE(busy->toolTip(1), QString("Calculating status..."));
    QCOMPARE(busy->foreground(1).color(), QColor("green"));
    QCOMPARE(w.row("pop")->text(1), QString());
    QCOMPARE(w.row("Lost")->text(1), QString("Processing..."));
    QVERIFY(log.contains("PROCESSING:  \"busy\""));
    // Two log lines: "busy" and "Lost" are logged, and "Pop", which matched no account, is not.
    QCOMPARE(log.lines().filter("PROCESSING:").size(), 2);
}

// Maps a progress value to the status cell. Values below 100, negative ones included, show as
// "N%"; 100 shows "Done!"; 102 leaves the cell and tip empty. An unknown account name leaves
// "other" at its initial "Processing...". busy says whether a click must still ask first.
void TestBrowse::statusColumn_data()
{
    QTest::addColumn<QString>("acct");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("busy");

    QTest::newRow("42") << "other" << 42 << "42%"
                        << "42% of processing complete." << true;
    QTest::newRow("100") << "other" << 100 << "Done!"
                         << "Processing complete." << false;
    QTest::newRow("102") << "other" << 102 << ""
                         << "" << false;
    QTest::newRow("-3") << "other" << -3 << "-3%"
                        << "-3% of processing complete." << true;
    QTest::newRow("unknown name") << "nobody" << 42 << "Processing..."
                                  << "Calculating status..." << true;
}

void TestBrowse::statusColumn()
{
    QFETCH(QString, acct);
    QFETCH(int, percent);
    QFETCH(QString, text);
    QFETCH(QString, tip);
    QFETCH(bool, busy);

    WarningTrap trap;
    Window w(props, debug, config.get(), {"other"});
    // The percentage is passed as qint8, so these values fit as they are.
    w.browse.browse_statusUpdate(acct, qint8(percent));
    QTreeWidgetItem *row = w.row("other");
    QCOMPARE(row->text(1), text);
    QCOMPARE(row->toolTip(1), tip);
    QCOMPARE(row->foreground(1).color(), QColor("green"));
    // An account not named in the update keeps an empty status cell.
    QCOMPARE(w.row("mail")->text(1), QString());

    // A busy account asks before it is shown; Cancel leaves all as it was.
    ModalDriver driver;
    if (busy)
        driver.answer("Cancel");
    w.clickAccount("other");
    QCOMPARE(driver.seen().size(), busy ? 1 : 0);
    // Cancel leaves the table empty; an account that is done is shown at once with its single
    // message.
    QCOMPARE(w.table->rowCount(), busy ? 0 : 1);
}

// Cancel on the busy prompt keeps the earlier account's rows, its message, its save button and its
// reads. OK switches accounts, clears the view and hides the button.
void TestBrowse::busyWarning()
{
    WarningTrap trap;
    Window w(props, debug, config.get(), {"busy"});
    w.clickAccount("mail");
    QCOMPARE(w.ids().size(), 2);
    QVERIFY(w.clickMessage(idOf("mail", "With files")));
    QVERIFY(w.save->isVisible());
    const QString shown = w.viewText();
    QVERIFY(shown.contains("See the picture:"));

    ModalDriver driver;
    driver.answer("Cancel");
    w.clickAccount("busy");
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Account processing..."));
    QCOMPARE(driver.seen().first().text, QString("Displaying the account currently may cause a restart.  Continue?"));
    QCOMPARE(w.ids().size(), 2);
    QCOMPARE(w.rowOf(idOf("mail", "With files")) >= 0, true);
    QCOMPARE(w.viewText(), shown);
    QVERIFY(w.save->isVisible());
    // Still the account shown: its messages load.
    QVERIFY(w.clickMessage(idOf("mail", "Only words")));
    QCOMPARE(w.viewText(), QString("Only words to copy."));

    driver.answer("OK");
    w.clickAccount("busy");
    QVERIFY(driver.done());
    QCOMPARE(w.ids(), QStringList{idOf("busy", "Busy one")});
    QCOMPARE(w.viewText(), QString());
    QVERIFY(w.save->isHidden());
    QVERIFY(w.clickMessage(idOf("busy", "Busy one")));
    QCOMPARE(w.viewText(), QString("Hello."));
}

void TestBrowse::accountClicks()
{
    WarningTrap trap;
    LogCapture log;
    Window w(props, debug, config.get());

    // The large account, then one that cannot be opened and one of an
    // unknown server type: neither keeps the rows of the one before.
    const QList<QPair<QString, int>> clicks = {{"big", 250}, {"broken", 0}, {"big", 250}, {"odd", 0}};
    for (const auto &click : clicks) {
        w.clickAccount(click.first);
        QCOMPARE(w.table->rowCount(), click.second);
        if (click.second) {
            QCOMPARE(w.ids().size(), 250);
            // Row ids run from 1, so id 250 is the last generated row, with the subject "big 250".
            QCOMPARE(w.table->item(w.rowOf("250"), 0)->text(), QString("big 250"));
            QCOMPARE(w.status->currentMessage(), QString("Account 'big': 250 messages shown"));
        } else {
            QCOMPARE(w.status->currentMessage(), QString("Processing account '%1'").arg(click.first));
        }
    }
    QVERIFY(log.contains("Account selected: broken"));
    QVERIFY(log.contains("sqlite_handlerBrowse open db failed! - broken/BROWSE"));
    QVERIFY(log.contains("ERROR: Server incorrect - SMTP"));
    QVERIFY(log.contains(" CLICKED: 0 - odd"));
}

void TestBrowse::unknownTypeBrowsed()
{
    // An account whose type define.xml no longer has is archived all the
    // same: its progress shows and its messages can be read.
    WarningTrap trap;
    Window w(props, debug, config.get());
    w.browse.browse_statusUpdate("Lost", 100);
    QCOMPARE(w.row("Lost")->text(1), QString("Done!"));
    w.clickAccount("Lost");
    QCOMPARE(w.ids(), QStringList{idOf("Lost", "Lost one")});
    QVERIFY(w.clickMessage(idOf("Lost", "Lost one")));
    QCOMPARE(w.viewText(), QString("Hello."));

    // Its header row is no account: the table stays.
    w.clickTree(w.row("Unknown account type"));
    QCOMPARE(w.ids(), QStringList{idOf("Lost", "Lost one")});
}

// Runs the click during the fill both on another account and on the very account being filled.
void TestBrowse::clicksWhileFilling_data()
{
    QTest::addColumn<QString>("clicked");
    QTest::newRow("another account") << "mail";
    QTest::newRow("the same account") << "big";
}

void TestBrowse::clicksWhileFilling()
{
    QFETCH(QString, clicked);
    LogCapture log;
    Window w(props, debug, config.get());

    // Abort and a click on the tree that came in with it: once the dialog
    // is gone the window takes input again, inside the fill's page loop.
    int pages = 0;
    bool aborted = false;
    // Called once per page with the page's start offset. It cancels at the page starting at 100
    // and clicks the tree there, once only.
    BrowseReader::setPageObserver([&](QProgressDialog *progress, qint64 start) {
        ++pages;
        if (start != 100 || aborted)
            return;
        aborted = true;
        progress->cancel();
        w.clickAccount(clicked);
    });
    w.clickAccount("big");
    BrowseReader::setPageObserver(nullptr);

    // The fill stops after the cancelled page: two observer calls and 99 rows of "big". The click
    // that came in with the cancel is ignored and logged.
    QCOMPARE(pages, 2);
    QCOMPARE(w.ids().size(), 99);
    QCOMPARE(w.table->item(w.rowOf("99"), 0)->text(), QString("big 99"));
    QVERIFY(!log.contains("still in use"));
    QVERIFY(log.contains("Browse: a click during a read is ignored"));
    // The rows shown are the account the next reads go to.
    QVERIFY(w.clickMessage("5"));
    // Message 5 of "big" has the body "msg 5", which proves the later reads go to the account
    // still shown.
    QCOMPARE(w.viewText(), QString("msg 5"));
}

void TestBrowse::keysOpenAccounts_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    // The keypad's Enter arrives with KeypadModifier, so that row sends it with the key.
    QTest::newRow("Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
}

// The tree opens the account the keyboard is on as a click does; a held
// key opens it once.
void TestBrowse::keysOpenAccounts()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    WarningTrap trap;
    LogCapture log;
    Window w(props, debug, config.get(), {"busy"});
    w.browse.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.browse));
    w.tree->setFocus();
    // Sends press and release straight to the tree; repeated marks both as auto-repeat, as from a
    // held key.
    auto press = [&](bool repeated = false) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), QString(), repeated);
        QApplication::sendEvent(w.tree, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::KeyboardModifiers(modifiers), QString(), repeated);
        QApplication::sendEvent(w.tree, &up);
    };

    w.tree->setCurrentItem(w.row("mail"));
    press();
    QCOMPARE(w.ids().size(), 2);
    QCOMPARE(w.status->currentMessage(), QString("Account 'mail': 2 messages shown"));
    QVERIFY(w.clickMessage(idOf("mail", "With files")));
    QVERIFY(w.save->isVisible());

    // The repeats of a held key open nothing.
    w.tree->setCurrentItem(w.row("big"));
    press(true);
    QCOMPARE(w.ids().size(), 2);
    // Only the first press logged a selection; the repeated press on "big" left the table at
    // "mail".
    QCOMPARE(log.lines().filter("Account selected:").size(), 1);

    // A type row as a click on it: the message goes, the table stays.
    w.tree->setCurrentItem(w.row("Servers"));
    press();
    QCOMPARE(w.viewText(), QString());
    QVERIFY(w.save->isHidden());
    QCOMPARE(w.ids().size(), 2);

    // A busy account asks first, as on a click.
    ModalDriver driver;
    driver.answer("OK");
    w.tree->setCurrentItem(w.row("busy"));
    press();
    QVERIFY(driver.done());
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(w.ids(), QStringList{idOf("busy", "Busy one")});
}

// A fill turns the event loop once per page (twenty here); the columns are
// measured at most every half second of it, and once when it is done, not
// for every page. The table's delegate counts the measures of its second
// row, which only fitting the columns takes.
void TestBrowse::fillFitsByTime()
{
    // Counts only size hints for row 1, column 0, which painting the visible rows does not ask for
    // and fitting the columns does.
    class Counting : public QStyledItemDelegate
    {
    public:
        using QStyledItemDelegate::QStyledItemDelegate;
        QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
        {
            if (index.row() == 1 && index.column() == 0)
                ++fits;
            return QStyledItemDelegate::sizeHint(option, index);
        }
        mutable int fits = 0;
    };
    WarningTrap trap;
    Window w(props, debug, config.get());
    QVERIFY(QTest::qWaitForWindowExposed(&w.browse));
    // Parented to the table, which deletes it; setItemDelegate does not take ownership.
    auto *counting = new Counting(w.table);
    w.table->setItemDelegate(counting);

    int pages = 0;
    BrowseReader::setPageObserver([&](QProgressDialog *, qint64) { ++pages; });
    QElapsedTimer fill;
    fill.start();
    w.clickAccount("large");
    const qint64 took = fill.elapsed();
    BrowseReader::setPageObserver(nullptr);
    // 21 observer calls for the 2000 rows of "large".
    QCOMPARE(pages, 21);
    QCOMPARE(w.table->rowCount(), 2000);
    // The bound grows with the fill's length: a fill of 1200 ms allows up to 2 + 1200 / 500 = 4
    // measures. At least one measure must happen at the end.
    QVERIFY2(counting->fits >= 1 && counting->fits <= 2 + took / 500,
             qPrintable(QString("%1 fits in %2 ms").arg(counting->fits).arg(took)));

    // The columns as the rows want them: Date and Size whole, Subject the rest.
    QHeaderView *header = w.table->horizontalHeader();
    // Columns 3 and 4 are the Date and Size columns, each at least as wide as its widest content.
    for (int column : {3, 4})
        QVERIFY(header->sectionSize(column) >= static_cast<QAbstractItemView *>(w.table)->sizeHintForColumn(column));
    int used = 0;
    for (int column = 0; column < header->count(); ++column)
        used += header->sectionSize(column);
    // The sections together fill the viewport exactly, with no gap and no horizontal scrolling.
    QCOMPARE(used, w.table->viewport()->width());
}

void TestBrowse::typeRowAndStatusCell()
{
    WarningTrap trap;
    Window w(props, debug, config.get());
    w.browse.browse_statusUpdate("mail", 100);
    w.clickAccount("mail");
    const QStringList ids = w.ids();
    QCOMPARE(ids.size(), 2);

    // Column 0 of the "Servers" type row and column 1, the status cell, of the account itself.
    const QList<QPair<QTreeWidgetItem *, int>> cells = {{w.row("Servers"), 0}, {w.row("mail"), 1}};
    for (const auto &cell : cells) {
        QVERIFY(w.clickMessage(idOf("mail", "With files")));
        QVERIFY(w.save->isVisible());
        QVERIFY(!w.viewText().isEmpty());

        w.clickTree(cell.first, cell.second);
        QCOMPARE(w.viewText(), QString());
        // Gives the view time to repaint before the window is grabbed for viewAreaBlank.
        QTest::qWait(100);
        QVERIFY(w.viewAreaBlank());
        QVERIFY(w.save->isHidden());
        QCOMPARE(w.ids(), ids);
        // The account stays selected: its messages still load.
        QVERIFY(w.clickMessage(idOf("mail", "Only words")));
        QCOMPARE(w.viewText(), QString("Only words to copy."));
    }
}

void TestBrowse::messageWithFiles()
{
    WarningTrap trap;
    Window w(props, debug, config.get());
    w.clickAccount("mail");
    QVERIFY(w.clickMessage(idOf("mail", "With files")));

    QVERIFY(w.viewText().contains("See the picture:"));
    // The picture comes from the saved copy: 40 x 40 red pixels.
    const int red = redPixels(w.view);
    // The 1500 to 1700 range around the picture's 1600 pixels allows for a few smoothed edge
    // pixels.
    QVERIFY2(red >= 1500 && red <= 1700, qPrintable(QString::number(red)));
    QVERIFY(w.save->isVisible());
    // The "&" marks the mnemonic letter, so it belongs to the text as compared.
    QCOMPARE(w.save->text(), QString("&Save All Attachments"));
    QVERIFY(!w.save->icon().isNull());
    // The tool tip holds one file name per line; it is sorted because the order is not fixed.
    QStringList tip = w.save->toolTip().split('\n');
    tip.sort();
    QCOMPARE(tip, (QStringList{"notes.txt", "red@x"}));

    QVERIFY(w.clickMessage(idOf("mail", "Only words")));
    QCOMPARE(w.viewText(), QString("Only words to copy."));
    QVERIFY(w.save->isHidden());

    // Another account hides the button again.
    QVERIFY(w.clickMessage(idOf("mail", "With files")));
    QVERIFY(w.save->isVisible());
    w.clickAccount("other");
    QVERIFY(w.save->isHidden());
}

void TestBrowse::lineBreaksInCells()
{
    // A hostile server's mailbox name and headers with line breaks.
    makeAccount("pop");
    withDb("pop", [&](QSqlDatabase db) {
        HandlerEmail handler(props, debug, nullptr, db, "pop", env->archivePath());
        handler.handlerEmail_insert("msg", "In\r\nbox", "key", "Sub\rject", "to\nyou", "from\tme", "3/14/2021 9:26:53",
                                    "10");
    });

    Window w(props, debug, config.get());
    w.clickAccount("pop");
    QCOMPARE(w.table->rowCount(), 1);
    QStringList cells;
    for (int c : {0, 1, 2, 5})
        cells << w.table->item(0, c)->text();
    // Columns 0, 1, 2 and 5 are subject, to, from and mailbox. Each CR, LF or tab becomes one
    // space, so "In\r\nbox" shows as "In  box" with two spaces.
    QCOMPARE(cells, (QStringList{"Sub ject", "to you", "from me", "In  box"}));
    // Column 5 also carries the row's id, and this is the only message of "pop".
    QCOMPARE(w.table->item(0, 5)->data(Qt::UserRole).toString(), QString("1"));
}

void TestBrowse::copyOrClose_data()
{
    QTest::addColumn<bool>("select");
    QTest::addColumn<bool>("viewFocused");
    QTest::addColumn<bool>("copied");

    // Ctrl+C copies only when the view has focus and a selection; in every other case it closes
    // the window and emits browse_close.
    QTest::newRow("selection in the view") << true << true << true;
    QTest::newRow("no selection") << false << true << false;
    QTest::newRow("selection, focus on the table") << true << false << false;
}

void TestBrowse::copyOrClose()
{
    QFETCH(bool, select);
    QFETCH(bool, viewFocused);
    QFETCH(bool, copied);

    WarningTrap trap;
    Window w(props, debug, config.get());
    QSignalSpy closed(&w.browse, &Browse::browse_close);
    w.clickAccount("mail");
    QVERIFY(w.clickMessage(idOf("mail", "Only words")));
    // Shortcuts reach the active window only.
    w.browse.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.browse));
    if (select)
        w.view->triggerPageAction(QWebPage::SelectAll);
    QCOMPARE(w.view->hasSelection(), select);
    QWidget *focus = viewFocused ? static_cast<QWidget *>(w.view) : w.table;
    focus->setFocus();
    QTRY_VERIFY(focus->hasFocus());
    // A known clipboard text, so a copy that did not happen shows as "before".
    QApplication::clipboard()->setText("before");

    QTest::keyClick(focus, Qt::Key_C, Qt::ControlModifier);
    QTest::qWait(50);

    QCOMPARE(QApplication::clipboard()->text().trimmed(), copied ? QString("Only words to copy.") : QString("before"));
    QCOMPARE(w.browse.isVisible(), copied);
    QCOMPARE(closed.count(), copied ? 0 : 1);
}

void TestBrowse::viewOneTabStop_data()
{
    QTest::addColumn<QString>("acct");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("next");
    // Round to the top of the window, its first button.
    QTest::newRow("forty links, Tab") << "Plain"
                                      << "Many links" << int(Qt::Key_Tab) << "toolButton_pdf";
    QTest::newRow("forty links, Shift+Tab") << "Plain"
                                            << "Many links" << int(Qt::Key_Backtab) << "tableWidget";
    QTest::newRow("files, Shift+Tab") << "mail"
                                      << "With files" << int(Qt::Key_Backtab) << "save";
}

// The message view is one stop of Tab however many links the message has:
// Tab and Shift+Tab leave it for the controls beside it at once.
void TestBrowse::viewOneTabStop()
{
    QFETCH(QString, acct);
    QFETCH(QString, subject);
    QFETCH(int, key);
    QFETCH(QString, next);
    WarningTrap trap;
    Window w(props, debug, config.get());
    w.clickAccount(acct);
    QVERIFY(w.clickMessage(idOf(acct, subject)));
    w.browse.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.browse));
    w.view->setFocus();
    QTRY_VERIFY(w.view->hasFocus());

    QTest::keyClick(w.view, Qt::Key(key));
    // A single key press must already leave the view, however many links the message holds.
    QCOMPARE(QApplication::focusWidget()->objectName(), next);
    // And back in one step.
    QTest::keyClick(QApplication::focusWidget(), key == Qt::Key_Tab ? Qt::Key_Backtab : Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.view);
}

void TestBrowse::pdfNames_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");

    // ".pdf" is added only when the name has no suffix at all; "my.report" counts as having one.
    QTest::newRow("no suffix") << "out"
                               << "out.pdf";
    QTest::newRow("another suffix") << "out.txt"
                                    << "out.txt";
    QTest::newRow("PDF in capitals") << "out.PDF"
                                     << "out.PDF";
    QTest::newRow("a dot inside") << "my.report"
                                  << "my.report";
}

void TestBrowse::pdfNames()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);

    QTemporaryDir dir;
    // Without a dot in the folder path, a dot in a written name can come only from the name typed.
    QVERIFY(!dir.path().contains('.'));
    WarningTrap trap;
    LogCapture log;
    Window w(props, debug, config.get());
    w.clickAccount("mail");
    QVERIFY(w.clickMessage(idOf("mail", "Only words")));

    ModalDriver driver;
    // The file dialog is answered with a name inside the temporary folder.
    driver.chooseFile(dir.filePath(typed));
    w.browse.findChild<QAction *>("actionSave_as_PDF")->trigger();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Save File"));

    // Exactly one file is written, under the name the rules above give.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
    QVERIFY(readFile(dir.filePath(written)).startsWith("%PDF"));
    QVERIFY(pdfText(dir.filePath(written)).contains("Only words to copy."));
    QVERIFY(log.contains(QString("Print file name is  \"%1\"").arg(dir.filePath(written))));
}

void TestBrowse::pdfOverwrite()
{
    QTemporaryDir dir;
    QVERIFY(!dir.path().contains('.'));
    const QString existing = dir.filePath("out.pdf");
    QVERIFY(writeFile(existing, "an older file"));

    WarningTrap trap;
    Window w(props, debug, config.get());
    w.clickAccount("mail");
    QVERIFY(w.clickMessage(idOf("mail", "Only words")));
    QAction *savePdf = w.browse.findChild<QAction *>("actionSave_as_PDF");

    // "out" is out.pdf: the question names it. No keeps the file.
    ModalDriver driver;
    // The dialog is given "out" and accepted. The overwrite question is then asked about out.pdf
    // and answered No.
    driver
        .handle([&](QDialog *dialog) {
            dialog->findChild<QLineEdit *>("fileNameEdit")->setText(dir.filePath("out"));
            dialog->accept();
            // No: the dialog stays open for another name; give up.
            if (dialog->isVisible())
                dialog->reject();
        })
        .answer("No");
    savePdf->trigger();
    QVERIFY(driver.done());
    // Two modals in turn: the file dialog and the question about the existing file.
    QCOMPARE(driver.seen().size(), 2);
    QCOMPARE(driver.seen().at(1).text, QString("out.pdf already exists.\nDo you want to replace it?"));
    QCOMPARE(readFile(existing), QByteArray("an older file"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.pdf"});

    // The same name with Yes replaces the older file's bytes with the new PDF.
    driver.chooseFile(dir.filePath("out")).answer("Yes");
    savePdf->trigger();
    QVERIFY(driver.done());
    QVERIFY(pdfText(existing).contains("Only words to copy."));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.pdf"});
}

void TestBrowse::pdfThroughChooser()
{
    QTemporaryDir dir;
    WarningTrap trap;
    LogCapture log;
    Window w(props, debug, config.get());
    w.clickAccount("mail");
    QVERIFY(w.clickMessage(idOf("mail", "Only words")));

    // A name without suffix gets ".pdf" whoever gave it.
    QString chosen = dir.filePath("seam");
    // The chooser hook stands in for the file dialog, and its path is used as returned.
    Browse::setPdfFileChooser([&] { return chosen; });
    w.browse.actionSavePdf();
    QVERIFY(pdfText(dir.filePath("seam.pdf")).contains("Only words to copy."));

    // The name that gets the suffix is asked about when it exists (the
    // dialog asked about the other one, or nothing).
    const QByteArray first = readFile(dir.filePath("seam.pdf"));
    ModalDriver driver;
    driver.answer("No");
    w.browse.actionSavePdf();
    QVERIFY(driver.done());
    // The question names the file after ".pdf" was added. No leaves the first export's bytes as
    // they were.
    QCOMPARE(driver.texts(), QStringList{"seam.pdf already exists.\nDo you want to replace it?"});
    QCOMPARE(readFile(dir.filePath("seam.pdf")), first);
    QVERIFY(writeFile(dir.filePath("seam.pdf"), "an older file"));
    driver.answer("Yes");
    w.browse.actionSavePdf();
    QVERIFY(driver.done());
    QVERIFY(pdfText(dir.filePath("seam.pdf")).contains("Only words to copy."));

    // A file that cannot be written is reported.
    chosen = dir.filePath("missing/out.pdf");
    QString title, text;
    Qt::TextFormat format = Qt::AutoText;
    driver.handle([&](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        box->button(QMessageBox::Ok)->click();
    });
    w.browse.actionSavePdf();
    QVERIFY(driver.done());
    QCOMPARE(title, AppProps::text(props, SettingsKey::appName));
    QCOMPARE(text, QString("The PDF file %1 could not be written.").arg(chosen));
    // The error box shows its text as plain text, so a path with markup characters is shown as it
    // is.
    QCOMPARE(format, Qt::PlainText);
    QVERIFY(log.contains(text));

    // Cancelled: nothing.
    chosen.clear();
    w.browse.actionSavePdf();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"seam.pdf"});
}

void TestBrowse::print()
{
    QTemporaryDir dir;
    WarningTrap trap;
    Window w(props, debug, config.get());
    w.clickAccount("mail");
    QVERIFY(w.clickMessage(idOf("mail", "Only words")));

    // Cancelled: nothing is printed.
    int asked = 0;
    // The hook fills in the printer as the dialog would; its return value says whether the user
    // accepted.
    Browse::setPrintDialog([&](QPrinter *printer) {
        ++asked;
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(dir.filePath("cancelled.pdf"));
        return false;
    });
    w.browse.findChild<QAction *>("actionPrint")->trigger();
    QCOMPARE(asked, 1);
    // A refused dialog prints nothing, not even to the file the hook set.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());

    // Accepted with narrow margins chosen in the dialog: printed with one
    // inch all round.
    Browse::setPrintDialog([&](QPrinter *printer) {
        ++asked;
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(dir.filePath("printed.pdf"));
        printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Inch);
        return true;
    });
    // The toolbar's printer button reaches the same print path as the action.
    QTest::mouseClick(w.browse.findChild<QWidget *>("toolButton_printer"), Qt::LeftButton);
    QCOMPARE(asked, 2);
    const QString bbox = pdfText(dir.filePath("printed.pdf"), {"-bbox"});
    const QRegularExpression word(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"[0-9.]+\">Only</word>");
    const QRegularExpressionMatch match = word.match(bbox);
    QVERIFY2(match.hasMatch(), qPrintable(bbox));
    // 72 points to an inch, then the page's own margin of a few points.
    const double x = match.captured(1).toDouble(), y = match.captured(2).toDouble();
    // One inch is 72 points, so with 1 inch margins the first word starts at 72. It may lie up to
    // 18 points further right and 28 points lower for the page's own margin.
    QVERIFY2(x >= 72 && x < 90 && y >= 72 && y < 100, qPrintable(QString("%1, %2").arg(x).arg(y)));
}

void TestBrowse::saveAttachments()
{
    QTemporaryDir target;
    WarningTrap trap;
    Window w(props, debug, config.get());
    w.clickAccount("mail");
    QVERIFY(w.clickMessage(idOf("mail", "With files")));

    QWidget *parent = nullptr;
    QString caption;
    // The hook records the parent widget and caption the reader passes, and returns the temporary
    // folder as the chosen directory.
    BrowseReader::setDirectoryChooser([&](QWidget *p, const QString &c, const QString &) {
        parent = p;
        caption = c;
        return target.path();
    });
    // From the message list, Tab reaches the button (the list takes no Tab
    // of its own), and Space presses it.
    w.browse.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.browse));
    w.table->setFocus();
    QTest::keyClick(w.table, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.save);
    QTest::keyClick(w.save, Qt::Key_Space);
    QCOMPARE(parent, w.browse.findChild<QWidget *>("details"));
    QCOMPARE(caption, QString("Save to..."));
    // The inline image is saved under its content id, and the attachment under its file name.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files), (QStringList{"notes.txt", "red@x"}));
    QCOMPARE(readFile(target.filePath("notes.txt")), QByteArray("the notes\r\n"));
    QCOMPARE(readFile(target.filePath("red@x")), redPng());
    // The status bar names the account, the number of files saved and the folder.
    QCOMPARE(w.status->currentMessage(), QString("Account 'mail': 2 attachments saved to %1").arg(target.path()));
}

QTEST_MAIN(TestBrowse)
#include "tst_browse.moc"
