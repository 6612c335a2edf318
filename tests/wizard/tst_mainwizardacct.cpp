/*
 * Drives the account editor dialog through the Editor fixture, each test on a fresh TestEnv that
 * holds a define file of account types and a config file of stored accounts. The helpers in the
 * anonymous namespace build handler, account and alarm XML, read back what Config finds on disk,
 * and render form rows as strings so that a whole form compares in one QCOMPARE. Each slot writes
 * its files, opens the editor, acts through clicks, keys or direct calls, then checks rows, error
 * lines, the boxes ModalDriver saw, log lines and file bytes. Connection tests are either replaced
 * through MainWizardAcct::setConnectionTester or run for real against a silent local QTcpServer.
 * WhileTesting polls the event loop so a test can act while a connection test is under way, and
 * cleanup puts the static tester and bound back after each slot.
 */
#include "acctdetails.h"
#include "accteditor.h"
#include "accthandler.h"
#include "alarm.h"
#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "handlerthread.h"
#include "headermodel.h"
#include "mainwizardacct.h"
#include "modaldriver.h"
#include "testenv.h"
#include "testsupport.h"
#include "threadhandler.h"
#include "warningtrap.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSemaphore>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

// Gmail's server, host and port are not shown: they come from "sug".
const QString gmailType = "<handler def='email_gmail' name='Gmail' type='Providers'>"
                          "<acct name='Account Name' req='1' type='line' sug='' tip='Your name for it'/>"
                          "<login name='Email Address' req='1' type='line' sug=''/>"
                          "<passwd name='App Password' req='1' type='pw' sug=''/>"
                          "<server name='Server' req='0' type='list' sug='IMAP'/>"
                          "<host name='Host' req='0' type='line' sug='imap.gmail.com'/>"
                          "<port name='Port' req='0' type='line' sug='993'/>"
                          "</handler>";

// Every field shown, server IMAP.
const QString plainType = "<handler def='plain' name='Plain' type='IMAP'>"
                          "<acct name='Account Name' req='1' type='line'/>"
                          "<host name='Host' req='1' type='line'/><port name='Port' req='1' type='line'/>"
                          "<login name='Login' req='1' type='line'/><passwd name='Password' req='1' type='pw'/>"
                          "<server name='Server' req='0' type='list' sug='IMAP'/></handler>";

// The fields the validation table checks; the lines name a field by its
// label, never by its key.
const QString checkedType = "<handler def='t' name='T' type='G'>"
                            "<acct name='Account Name' req='1' type='line'/>"
                            "<host name='IMAP Host' req='1' type='line'/>"
                            "<port name='Port' req='1' type='line'/>"
                            "<note name='Note' req='1' type='line'/>"
                            "<passwd name='Password' req='1' type='pw'/>"
                            "<token name='Token' req='1' type='pw'/>"
                            "<space name='Gap' req='1' type='space'/>"
                            "<hidden name='Hidden' req='0' type='line'/>"
                            "</handler>";

// <acct name="..."> with one child per "key=value".
QString storedAcct(const QString &name, const QStringList &fields = QStringList());

// Two Gmail accounts, alpha and beta.
QString alphaAndBeta()
{
    // Both accounts sit under one handler element whose def matches gmailType's, so they list as
    // Gmail accounts; the tests that use this expect them in the order alpha, beta.
    return "<handler def='email_gmail'>" + storedAcct("alpha", {"login=a@x", "passwd=pa"}) +
           storedAcct("beta", {"login=b@x", "passwd=pb"}) + "</handler>";
}

// Takes the key and value of each pair at its first '='; a pair with no '=' gives indexOf -1, so
// left and mid both return the whole text and "x" becomes <x value="x"/>.
QString storedAcct(const QString &name, const QStringList &fields)
{
    // The name is escaped so quotes, ampersands and angle brackets survive inside the attribute,
    // which lets the validation and removal tests store names such as "../x" or "a\"b".
    QString xml = QString("<acct name=\"%1\">").arg(name.toHtmlEscaped());
    for (const QString &pair : fields) {
        const int eq = pair.indexOf('=');
        // Example: "login=a@x" becomes <login value="a@x"/>. Only the value is escaped; the key is
        // used raw as the tag name, so it must already be a valid XML name.
        xml += QString("<%1 value=\"%2\"/>").arg(pair.left(eq), pair.mid(eq + 1).toHtmlEscaped());
    }
    return xml + "</acct>";
}

// One alarm with a fixed daily schedule at 08:00:00, enabled; accounts is a comma-joined list
// placed raw inside a single-quoted attribute, e.g. alarmXml(4, "a,b") gives id='4' and acct
// value='a,b'.
QString alarmXml(int id, const QString &accounts)
{
    return QString("<alarm id='%1'><acct value='%2'/><schedule value='Daily'/><tod value='080000'/>"
                   "<enabled value='true'/></alarm>")
        .arg(id)
        .arg(accounts);
}

// Flattens a record into "key=value" strings, keys in the order uniqueKeys returns them and every
// value of a key listed, which is the form all expected record lists in this file take.
QStringList pairs(const AcctDetails &record)
{
    QStringList out;
    for (const QString &key : record.uniqueKeys()) {
        for (const QString &value : record.values(key))
            out << key + "=" + value;
    }
    return out;
}

// The result of setContent is ignored: an unparsable file leaves an empty document whose
// documentElement is null, so sections then returns an empty list rather than failing.
QDomDocument parsed(const QString &path)
{
    QDomDocument doc;
    doc.setContent(TestSupport::readFile(path));
    return doc;
}

// The root's children with this tag, each as canonical XML.
QStringList sections(const QString &path, const QString &tag)
{
    QStringList out;
    const QDomElement root = parsed(path).documentElement();
    // Walks only the root's direct children with this tag. Each is imported into a document of its
    // own so canonicalXml renders one section at a time, making comparisons blind to formatting
    // and to the sections around it.
    for (QDomElement e = root.firstChildElement(tag); !e.isNull(); e = e.nextSiblingElement(tag)) {
        QDomDocument single;
        single.appendChild(single.importNode(e, true));
        out << TestSupport::canonicalXml(single);
    }
    return out;
}

// name -> "key=value" pairs of every account stored in the file.
QMap<QString, QStringList> storedAccounts(const TestEnv &env)
{
    // A fresh Config reads the file from disk, so this sees what the editor saved on Ok and never
    // its in-memory state.
    Config config(env.appProps(), env.debug());
    config.configLoad(env.configPath());
    QList<AcctDetails *> list;
    config.configReadAccts(&list);
    QMap<QString, QStringList> out;
    // Keyed by the account's name: two stored accounts with one name leave only the later one in
    // the map.
    for (AcctDetails *acct : list)
        out.insert(acct->value("acct"), pairs(*acct));
    // The records Config handed back are deleted here once turned into strings.
    qDeleteAll(list);
    return out;
}

// A form row as its widgets show it.
QString describeRow(QWidget *row)
{
    // Every form row is expected to use an QHBoxLayout; any other row yields a text that no
    // expected list holds, so the comparison fails and shows it.
    auto *cells = qobject_cast<QHBoxLayout *>(row->layout());
    if (!cells)
        return "no row layout";
    QStringList parts;
    for (int i = 0; i < cells->count(); ++i) {
        QWidget *w = cells->itemAt(i)->widget();
        // A line edit shows its text and, when it masks input, the word hidden; this is how the pw
        // rows are told from line rows.
        if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            parts << QString("edit '%1'%2").arg(edit->text(), edit->echoMode() == QLineEdit::Password ? " hidden" : "");
        } else if (auto *list = qobject_cast<QComboBox *>(w)) {
            QStringList items;
            for (int j = 0; j < list->count(); ++j)
                items << "'" + list->itemText(j) + "'";
            parts << QString("list [%1] at '%2'%3")
                         .arg(items.join(","), list->currentText(), list->isEditable() ? " editable" : "");
        } else if (auto *label = qobject_cast<QLabel *>(w)) {
            // Labels are told apart by what they carry: a pixmap marks the help icon, read by its
            // tooltip; a style sheet marks info text; otherwise it is a field label, marked alone
            // when its buddy is not the widget right after it.
            if (!label->pixmap(Qt::ReturnByValue).isNull())
                parts << QString("help '%1'").arg(label->toolTip());
            else if (!label->styleSheet().isEmpty())
                parts << QString("info '%1' {%2}").arg(label->text(), label->styleSheet());
            else
                parts << QString("label '%1'%2")
                             .arg(label->text(), label->buddy() == cells->itemAt(i + 1)->widget() ? "" : " alone");
        } else if (auto *frame = qobject_cast<QFrame *>(w)) {
            // Only a sunken horizontal line counts as the separator that space fields produce; any
            // other frame reads as frame.
            parts << ((frame->frameShape() == QFrame::HLine && frame->frameShadow() == QFrame::Sunken) ? "separator"
                                                                                                       : "frame");
        } else {
            parts << "other";
        }
    }
    // Ends with the stretch of the first two slots, the left margin and the spacing. A slot that
    // does not exist reads as -1, as the unknown-type row's "stretch -1,-1" and the one-widget
    // rows' second -1 show.
    const QMargins m = cells->contentsMargins();
    parts << QString("stretch %1,%2 margin %3 spacing %4")
                 .arg(cells->stretch(0))
                 .arg(cells->stretch(1))
                 .arg(m.left())
                 .arg(cells->spacing());
    return parts.join("; ");
}

// One string per row in the order editor.rows() gives them, so a form compares as a list.
QStringList describeRows(Editor &editor)
{
    QStringList out;
    for (QWidget *row : editor.rows())
        out << describeRow(row);
    return out;
}

// A widget as the keyboard meets it: a field by its label, else by name.
QString focusName(QWidget *widget)
{
    // A null focus widget reads as "nothing", so a Tab that leaves the window shows up in the
    // compared order.
    if (!widget)
        return "nothing";
    // Searches every label of the whole window, not only the form, so the type box reads as its
    // label "Account Type:" and each field by its label text.
    for (QLabel *label : widget->window()->findChildren<QLabel *>()) {
        if (label->buddy() == widget)
            return readText(label);
    }
    // Buttons and the table have no buddy label and read by object name, e.g. pushButton_add; a
    // widget without one falls back to its class name.
    return widget->objectName().isEmpty() ? QString(widget->metaObject()->className()) : widget->objectName();
}

// The editor shown and active, as a user has it: only then do Tab and the
// mnemonics go where they go for the user.
bool activated(Editor &editor)
{
    // activateWindow only requests activation; qWaitForWindowActive waits until the window is
    // really active and returns false if it never becomes so, which the callers check with
    // QVERIFY.
    editor.dialog->activateWindow();
    return QTest::qWaitForWindowActive(editor.dialog.get());
}

// A null icon gives an empty key, so "no icon" compares equal to an expected empty string.
QString iconKey(const QIcon &icon)
{
    if (icon.isNull())
        return QString();
    // Renders at 16x16 and converts to one fixed pixel format so that equal pictures give equal
    // bytes whatever format their source had; the key is a hash of those bytes as a decimal
    // string.
    const QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    return QString::number(qHashBits(image.constBits(), size_t(image.sizeInBytes())));
}

// Runs then once, from the event loop, as soon as the editor shows a
// connection test under way.
class WhileTesting : public QObject
{
public:
    // also: what must hold besides.
    WhileTesting(
        Editor &editor, const std::function<void()> &then, const std::function<bool()> &also = [] { return true; })
        : editor(editor)
    {
        // Checked every 10 ms from the event loop; the watcher can only fire while the editor
        // keeps the event loop turning during its connection test.
        poll.setInterval(10);
        // then and also are captured by value, so the lambdas passed to the constructor need not
        // outlive it.
        connect(&poll, &QTimer::timeout, this, [this, then, also] {
            // Both conditions must hold at one poll: the testing label visible and the extra
            // condition true; until then the timer keeps firing.
            if (!testing() || !also())
                return;
            // Stopped before then runs, so then fires once even if it spins a nested event loop,
            // as a mouse click or key press may.
            poll.stop();
            then();
        });
        poll.start();
    }

    // The editor while a test runs: only Cancel takes input.
    static constexpr const char *held = "add off, ok off, remove off, accounts off, types off, cancel on";
    // Reads the enabled state of the six controls in a fixed order, in the same format as held, so
    // a whole state compares as one string.
    QString state()
    {
        auto on = [](QWidget *widget) { return widget->isEnabled() ? "on" : "off"; };
        return QString("add %1, ok %2, remove %3, accounts %4, types %5, cancel %6")
            .arg(on(editor.button("pushButton_add")), on(editor.button("pushButton_ok")),
                 on(editor.button("pushButton_remove")), on(editor.table()), on(editor.types()),
                 on(editor.button("pushButton_cancel")));
    }

private:
    // True only while a label with exactly this text is visible anywhere in the dialog; a hidden
    // or changed label counts as no test running.
    bool testing()
    {
        for (QLabel *label : editor.dialog->findChildren<QLabel *>()) {
            if (label->text() == "Testing Connection..." && label->isVisible())
                return true;
        }
        return false;
    }

    // Held by reference: the Editor must outlive this watcher.
    Editor &editor;
    // A member, so the timer and its connection end when the watcher is destroyed at the end of
    // the test that made it.
    QTimer poll;
};

}

// The account editor: its fields form, validation, type list, Add with the
// connection test, Remove, Ok and Cancel.
class TestMainWizardAcct : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formRows_data();
    void formRows();
    void readBack();
    void filledForm();
    void validate_data();
    void validate();
    void typeList_data();
    void typeList();
    void typeIcons_data();
    void typeIcons();
    void addWithoutGmail();
    void addFailedTest();
    void addPassedTest();
    void addTestEndsAtItsBound();
    void giveUpTest_data();
    void giveUpTest();
    void returnPressesAdd();
    void tabOrder_data();
    void tabOrder();
    void mnemonics_data();
    void mnemonics();
    void returnInList();
    void portField_data();
    void portField();
    void selection();
    void removeFromSchedules_data();
    void removeFromSchedules();
    void removeDeletesOnlyOnOk_data();
    void removeDeletesOnlyOnOk();
    void removeKeepsFilesOutsideItsOwn();
    void okKeepsAccountsOfUnknownTypes();
    void unknownTypesListedAndRemovable();
    void okRefusedWithoutTypes_data();
    void okRefusedWithoutTypes();
    void okKeepsOtherSections();
    void okRefusedWhenFileUnsafe_data();
    void okRefusedWhenFileUnsafe();
    void okWithoutAccount();
    void firstRunCreatesConfig();
    void cancelSavesNothing();

private:
    // Lives exactly one test slot: init makes a new one and cleanup destroys it.
    std::unique_ptr<WarningTrap> trap;
};

void TestMainWizardAcct::initTestCase()
{
    // The editor is the only window here: closing it must not end the
    // event loop of a message box still open.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestMainWizardAcct::init()
{
    // A fresh trap for each slot, replacing any earlier one.
    trap.reset(new WarningTrap);
}

void TestMainWizardAcct::cleanup()
{
    // The tester and the test bound are static and set by many tests; resetting both after each
    // slot keeps one test's setting out of the next.
    MainWizardAcct::setConnectionTester(nullptr);
    AcctHandler::setConnectionTestMs(0);
    trap.reset();
}

void TestMainWizardAcct::formRows_data()
{
    QTest::addColumn<QString>("fieldXml");
    QTest::addColumn<QStringList>("rows");
    // Summary every blank form row ends with; filledForm shows rows of a stored account end with
    // stretches 2,5 instead.
    const QString blank = "stretch 4,10 margin 0 spacing 5";
    // The label gets '&' before its first letter, the sug becomes the edit's text and the tip the
    // help icon's tooltip.
    QTest::newRow("line") << "<host name='Host' req='1' type='line' sug='imap.x' tip='Where'/>"
                          << QStringList{"label '&Host'; edit 'imap.x'; help 'Where'; " + blank};
    QTest::newRow("pw") << "<passwd name='Password' req='1' type='pw' sug='' tip='Secret'/>"
                        << QStringList{"label '&Password'; edit '' hidden; help 'Secret'; " + blank};
    // An empty sug still gives one item, the empty text, and that item is current.
    QTest::newRow("list, empty sug") << "<server name='Server' req='1' type='list' sug='' tip='Kind'/>"
                                     << QStringList{"label '&Server'; list [''] at ''; help 'Kind'; " + blank};
    // Empty parts between commas are kept as items, and the first item is current.
    QTest::newRow("list a,,b") << "<server name='Server' req='1' type='list' sug='a,,b' tip='Kind'/>"
                               << QStringList{"label '&Server'; list ['a','','b'] at 'a'; help 'Kind'; " + blank};
    // A space field becomes a separator with its own margin 5 and spacing 2, and no second slot,
    // hence the -1.
    QTest::newRow("space") << "<space name='' req='1' type='space'/>"
                           << QStringList{"separator; stretch 4,-1 margin 5 spacing 2"};
    QTest::newRow("info") << "<note name='Note' req='1' type='info' sug='Read this'/>"
                          << QStringList{"info 'Read this' {font-style:italic; margin-top:7px;}; stretch 4,-1 margin 0 "
                                         "spacing 5"};
    // A type the editor does not know still takes a row, with no widgets in it.
    QTest::newRow("unknown type: an empty row")
        << "<when name='When' req='1' type='date' sug='x'/>" << QStringList{"stretch -1,-1 margin 0 spacing 5"};
    // Only req='1' exactly shows a row: 0, empty, yes and a missing attribute all leave the form
    // with no rows.
    QTest::newRow("req 0") << "<host name='Host' req='0' type='line'/>" << QStringList();
    QTest::newRow("req empty") << "<host name='Host' req='' type='line'/>" << QStringList();
    QTest::newRow("req yes") << "<host name='Host' req='yes' type='line'/>" << QStringList();
    QTest::newRow("req missing") << "<host name='Host' type='line'/>" << QStringList();
}

void TestMainWizardAcct::formRows()
{
    QFETCH(QString, fieldXml);
    QFETCH(QStringList, rows);
    TestEnv env;
    // One handler with the single field under test, so the form holds at most that one row.
    QVERIFY(writeDefine(env, "<handler def='t' name='T' type=''>" + fieldXml + "</handler>"));
    Editor editor(env);
    QCOMPARE(describeRows(editor), rows);
}

void TestMainWizardAcct::readBack()
{
    TestEnv env;
    // Two fields share the label Login under different keys; the info and space fields carry no
    // value to read, and port has req='0'.
    QVERIFY(writeDefine(env, "<handler def='t' name='T' type=''>"
                             "<acct name='Account Name' req='1' type='line'/>"
                             "<login name='Login' req='1' type='line'/>"
                             "<alias name='Login' req='1' type='line'/>"
                             "<passwd name='Password' req='1' type='pw'/>"
                             "<server name='Server' req='1' type='list' sug='IMAP,POP3'/>"
                             "<hint name='Hint' req='1' type='info' sug='Some text'/>"
                             "<gap name='' req='1' type='space'/>"
                             "<port name='Port' req='0' type='line' sug='993'/>"
                             "</handler>"));
    Editor editor(env);
    QList<QWidget *> rows = editor.rows();
    // Eight fields, seven rows: port, with req='0', gets none.
    QCOMPARE(rows.size(), 7);
    editor.edit("Account Name")->setText("mine");
    // Two fields named alike: both are read under the first one's key.
    qobject_cast<QLineEdit *>(rows.at(1)->layout()->itemAt(1)->widget())->setText("first");
    qobject_cast<QLineEdit *>(rows.at(2)->layout()->itemAt(1)->widget())->setText("second");
    editor.edit("Password")->setText("pa ss");
    qobject_cast<QComboBox *>(editor.field("Server"))->setCurrentIndex(1);

    // Cleared so only lines written by the read-back below are counted.
    env.log().clear();
    std::unique_ptr<AcctDetails> record = editor->mainWizardAcct_getAcctDetails();
    QVERIFY(record);
    // alias never appears: both values sit under login, the first key. The info and space fields
    // add nothing, and handler comes from the current type.
    QCOMPARE(pairs(*record),
             (QStringList{"acct=mine", "handler=t", "login=first", "login=second", "passwd=pa ss", "server=POP3"}));
    // Exactly one "Undefined type" line, for the info field named by its text; the space field
    // logs nothing of that kind.
    int undefined = 0;
    for (const QString &line : env.log().lines()) {
        if (line.contains("mainWizardAcct_getAcctDetails - Undefined type"))
            ++undefined;
        // The password typed must not reach any log line.
        QVERIFY2(!line.contains("pa ss"), qPrintable(line));
    }
    QCOMPARE(undefined, 1);
    QVERIFY(env.log().contains("mainWizardAcct_getAcctDetails - Undefined type: Some text for t"));
}

void TestMainWizardAcct::filledForm()
{
    TestEnv env;
    QVERIFY(writeDefine(env, "<handler def='t' name='T' type='G'>"
                             "<acct name='Account Name' req='1' type='line'/>"
                             "<login name='Login' req='1' type='line' sug='suggested'/>"
                             "<passwd name='Password' req='1' type='pw'/>"
                             "<server name='Server' req='1' type='list' sug='IMAP,POP3'/>"
                             "<gap name='' req='1' type='space'/>"
                             "</handler>"
                             "<handler def='u' name='U' type='G'><acct name='Other Name' req='1' type='line'/>"
                             "</handler>"));
    // A key stored twice: the line shows the value stored first, the list
    // every value in stored order, and not the suggestions.
    QVERIFY(env.writeConfig(
        "<handler def='t'>" +
        storedAcct("mine", {"login=one", "login=two", "passwd=s3 cret", "server=POP3", "server=IMAP"}) + "</handler>"));
    // Both types share type G, so the list reads " G", "T", "U": the header takes index 0, T index
    // 1, U index 2.
    Editor editor(env);
    QCOMPARE(editor.types()->currentText(), QString("T"));
    QCOMPARE(editor.types()->currentIndex(), 1);
    editor.types()->setCurrentIndex(2); // "U"
    // U's form is built from its one field, replacing T's rows.
    QCOMPARE(editor.rows().size(), 1);

    // Choosing the stored account switches the type back to its handler, T, and fills the form
    // from it.
    editor.clickRow("mine");
    QCOMPARE(editor.types()->currentText(), QString("T"));
    const QString filled = "stretch 2,5 margin 0 spacing 5";
    // A filled form uses stretches 2,5 and a separator margin of 10, where a blank form uses 4,10
    // and 5.
    QCOMPARE(describeRows(editor), (QStringList{"label 'Account &Name'; edit 'mine'; help ''; " + filled,
                                                "label '&Login'; edit 'one'; help ''; " + filled,
                                                "label '&Password'; edit 's3 cret' hidden; help ''; " + filled,
                                                "label '&Server'; list ['POP3','IMAP'] at 'POP3'; help ''; " + filled,
                                                "separator; stretch 2,-1 margin 10 spacing 2"}));
    std::unique_ptr<AcctDetails> record = editor->mainWizardAcct_getAcctDetails();
    QVERIFY(record);
    // Only the value the line shows is read back: the second login stored is dropped, and the
    // list's current item POP3 is the server.
    QCOMPARE(pairs(*record), (QStringList{"acct=mine", "handler=t", "login=one", "passwd=s3 cret", "server=POP3"}));

    // A name not in the list changes nothing.
    editor->mainWizardAcct_showAcct("nobody");
    QCOMPARE(editor.edit("Login")->text(), QString("one"));
}

void TestMainWizardAcct::validate_data()
{
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("lines");
    // %1 is the field's label, a blank and the value for line fields, e.g. "Note a b"; for pw
    // fields it is the label alone, as the Token row shows.
    const QString general = "Use only alphanumeric and/or (-_@#.) characters for \"%1\"";
    const QString nameRule = "Account name %1 may not start with \".\" or contain \"..\", \"/\" or \"\\\".";
    const QString reserved = "Account name \"index\" is a reserved word.";
    QTest::newRow("valid") << QStringList() << QString() << QStringList();
    // An empty name stops the check: host is empty too, yet only the name's line appears.
    QTest::newRow("empty name: that line alone")
        << QStringList{"acct=", "host="} << QString() << QStringList{"Must add an account name!"};
    // The reserved word is matched in any case, as the INDEX and Index rows below show.
    QTest::newRow("index") << QStringList{"acct=index", "host="} << QString() << QStringList{reserved};
    QTest::newRow("INDEX") << QStringList{"acct=INDEX"} << QString() << QStringList{reserved};
    QTest::newRow("Index") << QStringList{"acct=Index"} << QString() << QStringList{reserved};
    // A leading blank fails the allowed-character check before the reserved-word check can match.
    QTest::newRow("blank index") << QStringList{"acct= index"} << QString()
                                 << QStringList{general.arg("Account Name  index")};
    // A name breaking the path rule also stops the check: the empty host adds no line.
    QTest::newRow(".x: that line alone") << QStringList{"acct=.x", "host="} << QString()
                                         << QStringList{nameRule.arg(".x")};
    QTest::newRow("a..b") << QStringList{"acct=a..b"} << QString() << QStringList{nameRule.arg("a..b")};
    QTest::newRow("a/b") << QStringList{"acct=a/b"} << QString() << QStringList{nameRule.arg("a/b")};
    QTest::newRow("a\\b") << QStringList{"acct=a\\b"} << QString() << QStringList{nameRule.arg("a\\b")};
    // Control characters are refused before the letters allowed.
    const QString control = "Account name %1 may not contain control characters or line breaks.";
    // The line break shows as a blank inside the message, so the value cannot start a new line in
    // what is shown.
    QTest::newRow("line feed") << QStringList{"acct=a\nWARNING: b"} << QString()
                               << QStringList{control.arg("a WARNING: b")};
    // U+2028 is refused like a line feed and shown as a blank too.
    QTest::newRow("line separator") << QStringList{"acct=a" + QString(QChar(0x2028)) + "b"} << QString()
                                    << QStringList{control.arg("a b")};
    // 241 ASCII letters are 241 bytes; 240 is the largest accepted, as the next row shows.
    QTest::newRow("241 bytes") << QStringList{"acct=" + QString(241, 'a')} << QString()
                               << QStringList{"Account name is too long: 241 bytes, at most 240, so that its archive "
                                              "files keep within the file system's limit of 255 bytes."};
    QTest::newRow("240 bytes") << QStringList{"acct=" + QString(240, 'a')} << QString() << QStringList();
    // Every failing field gives its own line, in the order of the fields in the define.
    QTest::newRow("empty field, then a blank")
        << QStringList{"host=", "note=a b"} << QString()
        << QStringList{"\"IMAP Host\" must be entered!", general.arg("Note a b")};
    // A trailing line break in a field other than the name fails the allowed-character check, with
    // the value shown raw.
    QTest::newRow("a value ending in a line break")
        << QStringList{"host=mail\n"} << QString() << QStringList{general.arg("IMAP Host mail\n")};
    // Accepted range 1 to 65535, checked at both ends on each side below.
    const QString port = "\"Port\" must be a number from 1 to 65535, not %1";
    QTest::newRow("port 1") << QStringList{"port=1"} << QString() << QStringList();
    QTest::newRow("port 65535") << QStringList{"port=65535"} << QString() << QStringList();
    QTest::newRow("port 0") << QStringList{"port=0"} << QString() << QStringList{port.arg("0")};
    QTest::newRow("port 65536") << QStringList{"port=65536"} << QString() << QStringList{port.arg("65536")};
    QTest::newRow("port with letters") << QStringList{"port=2525a"} << QString() << QStringList{port.arg("2525a")};
    // Only digits are accepted: a leading sign is refused as well.
    QTest::newRow("port with a sign") << QStringList{"port=+25"} << QString() << QStringList{port.arg("+25")};
    QTest::newRow("empty port") << QStringList{"port="} << QString() << QStringList{"\"Port\" must be entered!"};
    // Passwords have their own, wider character set; '{' is not in it. The message names the field
    // but never the value.
    QTest::newRow("password") << QStringList{"passwd=pa ss{"} << QString()
                              << QStringList{"Use only alphanumeric and/or (`~-_=+!@#$%^&*(),./?:;'\") characters for "
                                             "\"Password\""};
    QTest::newRow("empty password") << QStringList{"passwd="} << QString()
                                    << QStringList{"\"Password\" must be entered!"};
    // A second pw field gets the general character set and, being a pw field, its message names
    // only the label.
    QTest::newRow("another pw field") << QStringList{"token=to ken"} << QString() << QStringList{general.arg("Token")};
    // The duplicate check ignores case: Work collides with stored work.
    QTest::newRow("Work against work") << QStringList{"acct=Work"}
                                       << "<handler def='t'>" + storedAcct("work") + "</handler>"
                                       << QStringList{"Account name Work already used!"};
    // The duplicate line comes after the field lines, so both checks ran.
    QTest::newRow("duplicate after the fields")
        << QStringList{"acct=work", "host="} << "<handler def='t'>" + storedAcct("work") + "</handler>"
        << QStringList{"\"IMAP Host\" must be entered!", "Account name work already used!"};
    // An account stored under a handler the define lacks still counts for the duplicate check.
    QTest::newRow("an account of an unknown type counts")
        << QStringList{"acct=Old"} << "<handler def='legacy'>" + storedAcct("old") + "</handler>"
        << QStringList{"Account name Old already used!"};
    // A handler with no definition gives no lines at all: the empty host is not checked, since
    // there is no field list to check it against.
    QTest::newRow("unknown handler") << QStringList{"handler=nope", "host="} << QString() << QStringList();
}

void TestMainWizardAcct::validate()
{
    QFETCH(QStringList, changes);
    QFETCH(QString, stored);
    QFETCH(QStringList, lines);
    TestEnv env;
    QVERIFY(writeDefine(env, checkedType));
    QVERIFY(env.writeConfig(stored));
    Editor editor(env);

    // A valid baseline. The password uses many of its allowed specials. space and hidden hold text
    // the general check would refuse, so they must not be checked: one is a space field, the other
    // has req='0'.
    QMap<QString, QString> values{
        {"handler", "t"},   {"acct", "good"},    {"host", "mail.example.com"},         {"port", "993"},
        {"note", "n"},      {"token", "tok.en"}, {"passwd", "p<w>'\"`~$%^&*(),./?:;"}, {"space", "any text"},
        {"hidden", "a b c"}};
    // Each change replaces one key's value; "acct=" sets the name to empty rather than removing
    // it.
    for (const QString &change : changes)
        values[change.left(change.indexOf('='))] = change.mid(change.indexOf('=') + 1);
    AcctDetails record;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        record.insert(it.key(), it.value());

    // Lines from an earlier check go first.
    editor->mainWizardAcct_showError("old line");
    env.log().clear();
    // validate returns true when it found something to show and false for a valid record. errors()
    // must then equal exactly these lines, with "old line" not among them.
    QCOMPARE(editor->mainWizardAcct_validate(&record), !lines.isEmpty());
    QCOMPARE(editor.errors(), lines);
    // Neither a shown line nor the log repeats a secret.
    for (const QString &line : editor.errors() + env.log().lines()) {
        for (const char *secret : {"passwd", "token"})
            QVERIFY2(values.value(secret).isEmpty() || !line.contains(values.value(secret)), qPrintable(line));
    }
}

void TestMainWizardAcct::typeList_data()
{
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("current");
    // Each entry is "name/type". A header (leading blank) is inserted whenever the type differs
    // from the one before, so IMAP gets two headers: order is kept, not grouped.
    QTest::newRow("IMAP, IMAP, POP3, IMAP") << QStringList{"a/IMAP", "b/IMAP", "c/POP3", "d/IMAP"}
                                            << QStringList{" IMAP", "a", "b", " POP3", "c", " IMAP", "d"} << "a";
    // An empty type gets no header.
    QTest::newRow("empty first type") << QStringList{"a/", "b/", "c/X"} << QStringList{"a", "b", " X", "c"} << "a";
    // Gmail is current even though it comes last; without it the first selectable entry is
    // current.
    QTest::newRow("Gmail preselected") << QStringList{"a/P", "b/Q", "Gmail/Q"}
                                       << QStringList{" P", "a", " Q", "b", "Gmail"} << "Gmail";
}

void TestMainWizardAcct::typeList()
{
    QFETCH(QStringList, types);
    QFETCH(QStringList, rows);
    QFETCH(QString, current);
    TestEnv env;
    QString handlers;
    // One handler per entry with def def_<name> and a single field "Name for <name>", so the form
    // shows which type it belongs to.
    for (const QString &type : types) {
        const QString name = type.section('/', 0, 0);
        handlers += QString("<handler def='def_%1' name='%1' type='%2'><acct name='Name for %1' req='1' "
                            "type='line'/></handler>")
                        .arg(name, type.section('/', 1));
    }
    QVERIFY(writeDefine(env, handlers));
    Editor editor(env);

    QComboBox *combo = editor.types();
    // The combo's model must be a HeaderModel parented to the combo, so the model is deleted with
    // it.
    auto *model = qobject_cast<HeaderModel *>(combo->model());
    QVERIFY(model);
    QCOMPARE(model->parent(), combo);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i) {
        shown << combo->itemText(i);
        const Qt::ItemFlags flags = model->flags(model->index(i, 0));
        // Header rows are found by their leading blank and must be neither enabled nor selectable;
        // every other row must be both.
        const bool header = combo->itemText(i).startsWith(' ');
        QCOMPARE(bool(flags & Qt::ItemIsEnabled), !header);
        QCOMPARE(bool(flags & Qt::ItemIsSelectable), !header);
    }
    QCOMPARE(shown, rows);
    QCOMPARE(combo->currentText(), current);
    // The form is the current type's.
    QVERIFY(editor.field("Name for " + current));
    QCOMPARE(editor.rows().size(), 1);
    // The dialog carries the fixed title and no context-help button.
    QCOMPARE(editor.dialog->windowTitle(), QString("Quorvane"));
    QVERIFY(!(editor.dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
}

void TestMainWizardAcct::typeIcons_data()
{
    QTest::addColumn<QString>("def");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("resource");
    // The def is matched to a resource name ignoring case.
    QTest::newRow("def in mixed case") << "Email_Gmail"
                                       << "zzz"
                                       << ":/email_gmail";
    // With no resource for the def, the type, lowercased, picks the icon.
    QTest::newRow("type fallback") << "custom"
                                   << "Email_IMAP"
                                   << ":/email_imap";
    // With neither, the type has no icon and the editor logs its position.
    QTest::newRow("neither") << "custom"
                             << "zzz"
                             << "";
}

void TestMainWizardAcct::typeIcons()
{
    QFETCH(QString, def);
    QFETCH(QString, type);
    QFETCH(QString, resource);
    TestEnv env;
    // A first type with a def that has an icon, as a control that must keep its icon in every row.
    QVERIFY(writeDefine(env, "<handler def='email_pop3' name='First' type=''><acct name='N' req='1' type='line'/>"
                             "</handler>" +
                                 QString("<handler def='%1' name='Tested' type='%2'><acct name='N' req='1' "
                                         "type='line'/></handler>")
                                     .arg(def, type)));
    // A stored account of the tested type, so the table row's icon is checked as well as the
    // list's.
    QVERIFY(env.writeConfig(QString("<handler def='%1'>").arg(def) + storedAcct("mine") + "</handler>"));
    env.log().clear();
    Editor editor(env);

    const QString expected = resource.isEmpty() ? QString() : iconKey(QIcon(resource));
    // A resource that drew nothing would let the comparisons below pass on
    // two missing icons.
    QCOMPARE(expected.isEmpty(), resource.isEmpty());
    const int row = editor.types()->findText("Tested");
    QCOMPARE(iconKey(editor.types()->itemIcon(row)), expected);
    QCOMPARE(editor.accounts(), QStringList{"mine"});
    QCOMPARE(iconKey(editor.table()->item(0, 0)->icon()), expected);
    // The control type always gets the pop3 icon, whatever the tested type is.
    QCOMPARE(iconKey(editor.types()->itemIcon(editor.types()->findText("First"))), iconKey(QIcon(":/email_pop3")));
    // Positions count from 0: the tested type is the second.
    QCOMPARE(env.log().contains("No name for handler index: 1"), resource.isEmpty());
    QVERIFY(!env.log().contains("No name for handler index: 0"));
}

void TestMainWizardAcct::addWithoutGmail()
{
    TestEnv env;
    // Neither type is Gmail, so the first selectable one, Alpha, becomes current.
    QVERIFY(writeDefine(env, "<handler def='a' name='Alpha' type='IMAP'><acct name='Account Name' req='1' "
                             "type='line'/><server name='Server' req='0' type='list' sug='IMAP'/></handler>"
                             "<handler def='b' name='Beta' type='IMAP'><other name='Other' req='1' type='line'/>"
                             "</handler>"));
    Editor editor(env);
    QCOMPARE(editor.types()->currentText(), QString("Alpha"));
    QStringList tested;
    // Replaces the connection test: each call records the record it got and reports success.
    MainWizardAcct::setConnectionTester([&](AcctDetails *acct) {
        tested << pairs(*acct).join(" ");
        return true;
    });
    editor.edit("Account Name")->setText("first");
    ModalDriver driver;
    // The success box is answered with OK.
    driver.answer("OK");
    editor.button("pushButton_add")->click();
    QVERIFY(driver.done());
    // The record holds the name, the handler and the server from the req='0' field's sug; Beta's
    // field does not appear, as only the current type is read.
    QCOMPARE(tested, QStringList{"acct=first handler=a server=IMAP"});
    QCOMPARE(editor.accounts(), QStringList{"first"});
    QCOMPARE(editor.errors(), QStringList());
}

void TestMainWizardAcct::addFailedTest()
{
    TestEnv env;
    QVERIFY(writeDefine(env, gmailType));
    // One stored account and its file bytes, to prove that a failed add touches neither.
    QVERIFY(env.writeConfig("<handler def='email_gmail'>" + storedAcct("keep", {"login=k"}) + "</handler>"));
    const QByteArray before = TestSupport::readFile(env.configPath());
    Editor editor(env);
    QCOMPARE(editor.types()->currentText(), QString("Gmail"));

    // The test waits until the window has shown it under way.
    QSemaphore shown;
    // The tester waits up to 10 s for the watcher. It must run while the GUI thread keeps handling
    // events; otherwise the watcher never fires, the wait ends at its bound and during stays
    // empty.
    MainWizardAcct::setConnectionTester([&](AcctDetails *) {
        shown.tryAcquire(1, 10000);
        return false;
    });
    QString during;
    // Records the controls while the test runs, then lets the tester go on to fail.
    WhileTesting watch(editor, [&] {
        during = watch.state();
        shown.release();
    });
    editor.fill({"Account Name=new", "Email Address=me@example.com", "App Password=secret-1"});
    ModalDriver driver;
    // The editor takes input again under the failure box.
    QString under;
    // The failure box is looked at before it is closed, so the editor's state under it can be
    // read.
    driver.handle([&](QDialog *failed) {
        under = watch.state();
        static_cast<QMessageBox *>(failed)->button(QMessageBox::Ok)->click();
    });
    editor.button("pushButton_add")->click();
    QVERIFY(driver.done());
    QCOMPARE(during, QString(WhileTesting::held));
    // Remove stays off because no account row is selected; everything else takes input again.
    QCOMPARE(under, QString("add on, ok on, remove off, accounts on, types on, cancel on"));

    QCOMPARE(driver.seen().size(), 1);
    const ModalDriver::Seen box = driver.seen().first();
    QCOMPARE(box.title, QString("Connect to Account - FAILED"));
    QCOMPARE(box.text, QString("<b>Connection failed!</b>"));
    QVERIFY2(box.informativeText.contains("Please fix the connection issues. If everything looks ok, visit our help "
                                          "page:<br>"),
             qPrintable(box.informativeText));
    QVERIFY2(box.informativeText.contains("<a href=\"https://quorvane.example/index.php/main/support\">"
                                          "<span style=\"text-decoration: underline; color:#0000ff;\">"
                                          "https://quorvane.example</span></a>"),
             qPrintable(box.informativeText));
    // The informative text is one full HTML document: a document type, then from <html> on,
    // well-formed XML once each <br> is closed.
    QVERIFY(box.informativeText.startsWith("<!DOCTYPE HTML PUBLIC"));
    QVERIFY(box.informativeText.endsWith("</html>"));
    // One well-formed document behind its document type.
    QString document = box.informativeText.mid(box.informativeText.indexOf("<html>"));
    QVERIFY(QDomDocument().setContent(document.replace("<br>", "<br/>")));

    // Nothing added; the form keeps what was typed; the label is gone.
    QCOMPARE(editor.accounts(), QStringList{"keep"});
    QCOMPARE(editor.edit("Account Name")->text(), QString("new"));
    for (QLabel *label : editor.dialog->findChildren<QLabel *>())
        QVERIFY(!label->text().startsWith("Testing") && !label->text().startsWith("Connection"));
    // A failed add writes nothing to the file.
    QCOMPARE(TestSupport::readFile(env.configPath()), before);
    // Ok then saves only the account that was there.
    editor.button("pushButton_ok")->click();
    QCOMPARE(storedAccounts(env).keys(), QStringList{"keep"});
}

void TestMainWizardAcct::addPassedTest()
{
    TestEnv env;
    QVERIFY(writeDefine(env, gmailType));
    QVERIFY(env.writeConfig());
    Editor editor(env);
    // Counts the completion signal, expected once Ok has saved.
    QSignalSpy completed(editor.dialog.get(), &MainWizardAcct::mainwizardaccount_completed);

    QStringList tested;
    MainWizardAcct::setConnectionTester([&](AcctDetails *acct) {
        tested = pairs(*acct);
        return true;
    });
    editor.fill({"Account Name=new", "Email Address=me@example.com", "App Password=secret-1"});
    {
        ModalDriver driver;
        driver.answer("OK");
        editor.button("pushButton_add")->click();
        QVERIFY(driver.done());
        QCOMPARE(driver.seen().first().title, QString("Connect to Account"));
        QCOMPARE(driver.seen().first().text, QString("Connection successful"));
    }
    // host, port and server have no rows (req='0'), yet come into the record from their sug.
    const QStringList expected{
        "acct=new", "handler=email_gmail", "host=imap.gmail.com", "login=me@example.com", "passwd=secret-1",
        "port=993", "server=IMAP"};
    QCOMPARE(tested, expected);
    QCOMPARE(editor.accounts(), QStringList{"new"});
    // Adding does not save: the file either does not exist yet or lacks the new account until Ok.
    QVERIFY(!QFileInfo::exists(env.configPath()) || !storedAccounts(env).contains("new"));

    editor.button("pushButton_ok")->click();
    QCOMPARE(completed.count(), 1);
    QVERIFY(!editor.dialog->isVisible());
    // The saved record equals what the connection test was given.
    QCOMPARE(storedAccounts(env).value("new"), expected);
}

void TestMainWizardAcct::addTestEndsAtItsBound()
{
    // The real test, against a server that takes the connection and never
    // says a word: the failure box comes at the bound, not after the
    // client's read time-out.
    TestEnv env;
    QVERIFY(writeDefine(env, plainType));
    // Port 0 lets the system choose a free port, read back below through serverPort.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    Editor editor(env);
    editor.fill({"Account Name=quiet", "Host=127.0.0.1", "Port=" + QString::number(silent.serverPort()), "Login=me",
                 "Password=secret-1"});
    // A 1000 ms bound; the run must end well under 10 s.
    AcctHandler::setConnectionTestMs(1000);

    ModalDriver driver;
    driver.answer("OK");
    QElapsedTimer clock;
    clock.start();
    editor.button("pushButton_add")->click();
    QVERIFY(driver.done());
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Connect to Account - FAILED"));
    // The failure is logged as running out of the allowed time.
    QVERIFY2(env.log().contains("in the time allowed"), qPrintable(env.log().lines().join('\n')));
    QCOMPARE(editor.accounts(), QStringList());
}

void TestMainWizardAcct::giveUpTest_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Cancel") << "Cancel" << false;
    QTest::newRow("Cancel by Space") << "Cancel by Space" << false;
    QTest::newRow("Escape") << "Escape" << true;
    QTest::newRow("closing the window") << "close" << true;
}

// The real test at its full bound, against a server that takes the
// connection and never says a word, after an account was added and tested
// a moment before; the user gives the test up while it waits. The
// connection is dropped at once: the test ended, not only the wait for it.
// Cancel gives up the test alone: the editor stays with the account added
// and what was typed, and Ok saves the added one. Escape and closing the
// window close the editor, having saved nothing.
void TestMainWizardAcct::giveUpTest()
{
    QFETCH(QString, how);
    QFETCH(bool, closes);
    TestEnv env;
    QVERIFY(writeDefine(env, plainType));
    // A stored account and the file's bytes, to prove giving up saves nothing.
    QVERIFY(env.writeConfig("<handler def='plain'>" + storedAcct("keep", {"server=IMAP"}) + "</handler>"));
    const QByteArray before = TestSupport::readFile(env.configPath());
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    Editor editor(env);
    QSignalSpy completed(editor.dialog.get(), &MainWizardAcct::mainwizardaccount_completed);

    // The first add passes through a stub that always succeeds.
    MainWizardAcct::setConnectionTester([](AcctDetails *) { return true; });
    editor.fill({"Account Name=added", "Host=mail.example.com", "Port=993", "Login=me", "Password=secret-0"});
    {
        ModalDriver driver;
        driver.answer("OK");
        editor.button("pushButton_add")->click();
        QVERIFY(driver.done());
    }
    QCOMPARE(editor.accounts(), (QStringList{"added", "keep"}));
    // From here on the real connection test runs.
    MainWizardAcct::setConnectionTester(nullptr);

    // Points the account at the silent server, so the real test connects and then waits.
    editor.fill({"Account Name=quiet", "Host=127.0.0.1", "Port=" + QString::number(silent.serverPort()), "Login=me",
                 "Password=secret-1"});
    QLineEdit *name = editor.edit("Account Name");
    // Focus starts in the name field; it must come back here after Cancel.
    name->setFocus();
    QString during;
    QWidget *focusDuring = nullptr;
    QElapsedTimer sinceGivenUp;
    // Acts on the first poll where the test is shown under way and the server has accepted the
    // connection.
    WhileTesting watch(
        editor,
        [&] {
            during = watch.state();
            focusDuring = editor.dialog->focusWidget();
            sinceGivenUp.start();
            // Each branch is one way to give up, chosen by the data row.
            if (how == "Cancel") {
                QTest::mouseClick(editor.button("pushButton_cancel"), Qt::LeftButton);
            } else if (how == "Cancel by Space") {
                // Cancel has the keyboard while the test runs.
                QTest::keyClick(editor.dialog->focusWidget(), Qt::Key_Space);
            } else if (how == "Escape") {
                QWidget *focus = editor.dialog->focusWidget();
                QTest::keyClick(focus ? focus : editor.dialog.get(), Qt::Key_Escape);
            } else {
                editor.dialog->close();
            }
        },
        // Given up while it waits for the server's greeting.
        [&] { return silent.hasPendingConnections(); });
    ModalDriver driver;
    editor.button("pushButton_add")->click();
    // Read right after click returns, which happens only once the add, test included, has ended.
    const qint64 took = sinceGivenUp.elapsed();
    QVERIFY(driver.done());

    QCOMPARE(during, QString(WhileTesting::held));
    // During the test the keyboard is on Cancel, which the Space branch relies on.
    QCOMPARE(focusDuring, editor.button("pushButton_cancel"));
    // Long before the bound would have ended the test.
    QVERIFY2(took < AcctHandler::connectionTestMs / 4, qPrintable(QString::number(took)));
    // The silent server must hold the accepted connection.
    std::unique_ptr<QTcpSocket> peer(silent.nextPendingConnection());
    QVERIFY(peer);
    // The server's end sees the connection closed within a quarter of the bound.
    QTRY_VERIFY_WITH_TIMEOUT(peer->state() == QAbstractSocket::UnconnectedState, AcctHandler::connectionTestMs / 4);
    // Giving up shows no box.
    QCOMPARE(driver.seen().size(), 0);
    QCOMPARE(completed.count(), 0);
    // Even the account added earlier is not in the file: saving waits for Ok.
    QCOMPARE(TestSupport::readFile(env.configPath()), before);
    // The password of the given-up test never reaches the log.
    QVERIFY2(!env.log().contains("secret-1"), qPrintable(env.log().lines().join('\n')));

    // Escape and closing reject the dialog; nothing more is checked for them.
    if (closes) {
        QVERIFY(!editor.dialog->isVisible());
        QCOMPARE(editor.dialog->result(), int(QDialog::Rejected));
        return;
    }
    // The editor as before the test, the keyboard back in the field it left.
    QVERIFY(editor.dialog->isVisible());
    // The controls are back as they were before the test.
    QCOMPARE(watch.state(), QString("add on, ok on, remove off, accounts on, types on, cancel on"));
    QCOMPARE(editor.dialog->focusWidget(), name);
    QCOMPARE(editor.accounts(), (QStringList{"added", "keep"}));
    QCOMPARE(name->text(), QString("quiet"));
    QCOMPARE(editor.errors(), QStringList());
    for (QLabel *label : editor.dialog->findChildren<QLabel *>())
        QVERIFY(!label->text().startsWith("Testing") && !label->text().startsWith("Connection"));
    editor.button("pushButton_ok")->click();
    QCOMPARE(completed.count(), 1);
    // Ok saves the account added before the test beside the stored one.
    QCOMPARE(storedAccounts(env).keys(), (QStringList{"added", "keep"}));
}

void TestMainWizardAcct::returnPressesAdd()
{
    TestEnv env;
    QVERIFY(writeDefine(env, gmailType));
    Editor editor(env);
    int tests = 0;
    MainWizardAcct::setConnectionTester([&](AcctDetails *) {
        ++tests;
        return true;
    });
    editor.fill({"Account Name=new", "Email Address=me@example.com", "App Password=secret-1"});
    // Return only presses the default button of the active window.
    editor.dialog->activateWindow();
    QLineEdit *name = editor.edit("Account Name");
    name->setFocus();
    ModalDriver driver;
    driver.answer("OK");
    // Return in a line edit presses Add, the default button, which runs the test once.
    QTest::keyClick(name, Qt::Key_Return);
    QVERIFY(driver.done());
    QCOMPARE(tests, 1);
    QCOMPARE(editor.accounts(), QStringList{"new"});
}

void TestMainWizardAcct::tabOrder_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("selected"); // a row chosen first
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("order"); // from the type box on
    // Two stored Plain accounts, so the table is not empty.
    const QString two = "<handler def='plain'>" + storedAcct("alpha") + storedAcct("beta") + "</handler>";
    const QStringList fields{"Account Name", "Host", "Port", "Login", "Password"};
    // Blank form: Remove is disabled and not reached. The order ends back at the type box, proving
    // the cycle closes.
    QTest::newRow("blank form") << QString() << QString() << int(Qt::Key_Tab)
                                << QStringList{"Account Type:"} + fields +
                                       QStringList{"pushButton_add", "tableWidget", "pushButton_ok",
                                                   "pushButton_cancel", "Account Type:"};
    // Remove enabled; the list of two takes one Tab, not one per row.
    QTest::newRow("an account chosen") << two << "beta" << int(Qt::Key_Tab)
                                       << QStringList{"Account Type:"} + fields +
                                              QStringList{"pushButton_add", "tableWidget",       "pushButton_remove",
                                                          "pushButton_ok",  "pushButton_cancel", "Account Type:"};
    // The fields in reverse, for the Shift+Tab order.
    QStringList back = fields;
    std::reverse(back.begin(), back.end());
    // Shift+Tab walks the same cycle backwards.
    QTest::newRow("Shift+Tab") << two << "beta" << int(Qt::Key_Backtab)
                               << QStringList{"Account Type:",     "pushButton_cancel", "pushButton_ok",
                                              "pushButton_remove", "tableWidget",       "pushButton_add"} +
                                      back + QStringList{"Account Type:"};
}

// Tab reaches every field and button in reading order, also after the
// form was built anew for an account chosen in the list.
void TestMainWizardAcct::tabOrder()
{
    QFETCH(QString, stored);
    QFETCH(QString, selected);
    QFETCH(int, key);
    QFETCH(QStringList, order);
    TestEnv env;
    // Both types are defined; Plain's form is the one walked.
    QVERIFY(writeDefine(env, gmailType + plainType));
    QVERIFY(env.writeConfig(stored));
    Editor editor(env);
    QVERIFY(activated(editor));
    // Switches the form to Plain's fields before any row is chosen.
    editor->mainWizardAcct_selectType("Plain");
    if (!selected.isEmpty())
        editor.clickRow(selected);
    // The walk starts at the type box.
    editor.types()->setFocus();
    // A form built anew shows once the event loop is back.
    QTRY_VERIFY(editor.edit("Password")->isVisible());
    // Records where focus is, then presses the key and records again until as many stops as
    // expected; a stuck or lost focus shows in the list.
    QStringList met{focusName(QApplication::focusWidget())};
    while (met.size() < order.size()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        met << focusName(QApplication::focusWidget());
    }
    QCOMPARE(met, order);
}

void TestMainWizardAcct::mnemonics_data()
{
    QTest::addColumn<QString>("fields"); // names of line fields, "|" between
    QTest::addColumn<QStringList>("labels");
    // The window has taken T (Account Type), A (Add Account), R (Remove).
    QTest::newRow("the IMAP server's form")
        << "Account Name|IMAP Host|Port|User Name|Password"
        << QStringList{"Account &Name", "&IMAP Host", "&Port", "&User Name", "Pa&ssword"};
    // The second Name gets 'm', since 'n' is taken by the first.
    QTest::newRow("a name twice") << "Name|Name" << QStringList{"&Name", "Na&me"};
    // Each name's first letter is taken by the window, so its mark moves to the next letter.
    QTest::newRow("the window's letters") << "Type|Remove|Address" << QStringList{"T&ype", "R&emove", "A&ddress"};
    // Every letter of these names is taken already, so none gets a mark.
    QTest::newRow("no letter left: none") << "Art|Tar|Rat" << QStringList{"Art", "Tar", "Rat"};
    // A literal '&' is doubled so it shows rather than marking a letter.
    QTest::newRow("an ampersand in a name") << "Host & Port|&" << QStringList{"&Host && Port", "&&"};
}

// Each field's label names it for Alt and a letter no other label or
// button of the window has, whatever the fields define.xml gives.
void TestMainWizardAcct::mnemonics()
{
    QFETCH(QString, fields);
    QFETCH(QStringList, labels);
    QStringList names = fields.split('|');
    QString xml = "<handler def='t' name='T' type='G'>";
    // Keys f0, f1, ... in field order, so the read-back can be checked by position; names are
    // escaped for the attribute.
    for (int i = 0; i < names.size(); ++i)
        xml += QString("<f%1 name=\"%2\" req='1' type='line'/>").arg(i).arg(names[i].toHtmlEscaped());
    TestEnv env;
    QVERIFY(writeDefine(env, xml + "</handler>"));
    Editor editor(env);
    QVERIFY(activated(editor));

    QStringList shown;
    QMap<QChar, QWidget *> taken;
    for (QWidget *row : editor.rows()) {
        auto *label = qobject_cast<QLabel *>(row->layout()->itemAt(0)->widget());
        QVERIFY(label);
        shown << label->text();
        // Each label's buddy is the field beside it in the same row.
        QCOMPARE(label->buddy(), row->layout()->itemAt(1)->widget());
    }
    QCOMPARE(shown, labels);
    for (QWidget *widget : editor.dialog->findChildren<QWidget *>()) {
        const auto *label = qobject_cast<QLabel *>(widget);
        const auto *button = qobject_cast<QAbstractButton *>(widget);
        const QString text = label ? label->text() : button ? button->text() : QString();
        // Finds a single '&' not part of an escaped '&&' pair and captures the letter after it:
        // "&Host && Port" gives H; "&&" gives no match.
        const QRegularExpressionMatch mark = QRegularExpression("(?:^|[^&])(?:&&)*&([^&])").match(text);
        if (!mark.hasMatch())
            continue;
        const QChar letter = mark.captured(1).at(0).toLower();
        // No letter may mark two widgets anywhere in the window, labels and buttons alike.
        QVERIFY2(!taken.contains(letter), qPrintable(QString("%1 twice").arg(letter)));
        QWidget *target = label ? label->buddy() : widget;
        taken.insert(letter, target);
        // Alt and the letter go to its field (a button's would press it).
        if (label) {
            // Alt with the letter sent to the dialog must move focus to the label's field; buttons
            // are not pressed, as that would act.
            QTest::keyClick(editor.dialog.get(), letter.toLatin1(), Qt::AltModifier);
            QCOMPARE(focusName(QApplication::focusWidget()), focusName(target));
        }
    }
    // A field whose label carries a mark reads back under its key.
    for (int i = 0; i < names.size(); ++i)
        qobject_cast<QLineEdit *>(editor.rows().at(i)->layout()->itemAt(1)->widget())->setText(QString("v%1").arg(i));
    std::unique_ptr<AcctDetails> record = editor->mainWizardAcct_getAcctDetails();
    QVERIFY(record);
    // removeDuplicates returns how many it removed. Only with distinct names does each field read
    // back under its own key; with "Name|Name" both share the first key, as readBack shows.
    if (names.removeDuplicates() == 0) {
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(record->value(QString("f%1").arg(i)), QString("v%1").arg(i));
    }
}

// Return in the list of accounts does nothing: Add, the default button,
// would run with the values of the account the form shows.
void TestMainWizardAcct::returnInList()
{
    TestEnv env;
    QVERIFY(writeDefine(env, gmailType));
    QVERIFY(env.writeConfig(alphaAndBeta()));
    Editor editor(env);
    QVERIFY(activated(editor));
    int tests = 0;
    MainWizardAcct::setConnectionTester([&](AcctDetails *) {
        ++tests;
        return true;
    });
    editor.table()->setFocus();
    // Down from no current row selects the first account, and the form follows.
    QTest::keyClick(editor.table(), Qt::Key_Down);
    QCOMPARE(editor.table()->selectedItems().size(), 1);
    QCOMPARE(editor.edit("Account Name")->text(), editor.table()->selectedItems().first()->text());
    // Neither Return nor keypad Enter runs the test, shows an error or closes the dialog.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(editor.table(), key);
        QCOMPARE(tests, 0);
        QCOMPARE(editor.errors(), QStringList());
        QVERIFY(editor.dialog->isVisible());
    }
    QCOMPARE(editor.accounts(), (QStringList{"alpha", "beta"}));
}

void TestMainWizardAcct::portField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("digits") << "2525"
                            << "2525";
    // Letters are refused keystroke by keystroke; only the digits remain.
    QTest::newRow("letters among them") << "25ab2x5"
                                        << "2525";
    // A leading 0 is refused, then 993 typed.
    QTest::newRow("a leading 0") << "0993"
                                 << "993";
    QTest::newRow("65535") << "65535"
                           << "65535";
    // The final 6 would make 65536, above the range, so it is refused.
    QTest::newRow("65536") << "65536"
                           << "6553";
    // 9939 is accepted; 99399 and 99393 exceed 65535, so the last two digits are refused.
    QTest::newRow("six digits") << "993993"
                                << "9939";
    // A sign and a blank are refused like letters.
    QTest::newRow("a sign, a blank") << "+99 3"
                                     << "993";
}

// The port takes 1 to 65535 as typed: letters made "connect to 2525:0".
void TestMainWizardAcct::portField()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    TestEnv env;
    QVERIFY(writeDefine(env, plainType));
    Editor editor(env);
    QLineEdit *port = editor.edit("Port");
    // Starts empty, so the text shown is only what typing left.
    port->clear();
    // Types one character at a time, so each keystroke is judged against what is already there.
    QTest::keyClicks(port, typed);
    QCOMPARE(port->text(), shown);
}

void TestMainWizardAcct::selection()
{
    TestEnv env;
    QVERIFY(writeDefine(env, gmailType));
    QVERIFY(env.writeConfig(alphaAndBeta()));
    Editor editor(env);
    int tests = 0;
    MainWizardAcct::setConnectionTester([&](AcctDetails *) {
        ++tests;
        return true;
    });
    QPushButton *remove = editor.button("pushButton_remove");
    QCOMPARE(editor.accounts(), (QStringList{"alpha", "beta"}));
    // Nothing is selected at start, so Remove is off.
    QVERIFY(!remove->isEnabled());
    // The type and the fields' texts.
    auto form = [&editor] {
        QStringList texts{editor.types()->currentText()};
        for (QWidget *row : editor.rows()) {
            for (QLineEdit *line : row->findChildren<QLineEdit *>())
                texts << line->text();
        }
        return texts;
    };
    // The blank form before any account is chosen.
    const QStringList atStart = form();

    // The keyboard does what a click does: the form shows the row's
    // account and Remove is enabled.
    editor.table()->setFocus();
    QTest::keyClick(editor.table(), Qt::Key_Down);
    QVERIFY(remove->isEnabled());
    QCOMPARE(editor.edit("Account Name")->text(), QString("alpha"));
    QTest::keyClick(editor.table(), Qt::Key_Down);
    QCOMPARE(editor.edit("Account Name")->text(), QString("beta"));
    QCOMPARE(editor.edit("Email Address")->text(), QString("b@x"));
    QVERIFY(remove->isEnabled());

    editor.clickRow("beta");
    QVERIFY(remove->isEnabled());
    QCOMPARE(editor.edit("Account Name")->text(), QString("beta"));
    QCOMPARE(editor.edit("Email Address")->text(), QString("b@x"));

    // A click that leaves nothing selected does nothing but disable Remove.
    editor.clickRow("alpha", Qt::ControlModifier);
    editor.clickRow("alpha", Qt::ControlModifier);
    QVERIFY(editor.table()->selectedItems().isEmpty());
    QVERIFY(!remove->isEnabled());
    QCOMPARE(editor.edit("Account Name")->text(), QString("alpha"));

    // Shown, then added again: refused as a duplicate, never tested.
    editor.button("pushButton_add")->click();
    QCOMPARE(editor.errors(), QStringList{"Account name alpha already used!"});
    QCOMPARE(tests, 0);

    // Chosen from the keyboard and removed: no row selected, Remove
    // disabled, the form as at the start, so that a second press removes
    // nothing the user is not looking at. Alpha is still the current row.
    editor.table()->setFocus();
    // alpha is still the current row, so Down moves to beta.
    QTest::keyClick(editor.table(), Qt::Key_Down);
    QCOMPARE(editor.edit("Account Name")->text(), QString("beta"));
    QVERIFY(remove->isEnabled());
    // No question box appears here, and beta goes at once.
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(editor.accounts(), QStringList{"alpha"});
    QVERIFY(editor.table()->selectedItems().isEmpty());
    QVERIFY(!editor.table()->currentIndex().isValid());
    QVERIFY(!remove->isEnabled());
    QCOMPARE(form(), atStart);
    QCOMPARE(editor.errors(), QStringList());
    // A second press with nothing selected removes nothing more.
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(editor.accounts(), QStringList{"alpha"});
}

void TestMainWizardAcct::removeFromSchedules_data()
{
    QTest::addColumn<QStringList>("schedules");
    QTest::addColumn<QStringList>("left");
    // Each entry is "id:accounts". Removing a drops alarms 1 and 3, which had a alone, and takes a
    // out of 4.
    QTest::newRow("the only account of two schedules")
        << QStringList{"1:a", "2:b", "3:a", "4:a,b"} << QStringList{"2:b", "4:b"};
    // The remaining accounts of a schedule keep their order.
    QTest::newRow("a mixed schedule keeps its order") << QStringList{"1:b,a,c"} << QStringList{"1:b,c"};
}

void TestMainWizardAcct::removeFromSchedules()
{
    QFETCH(QStringList, schedules);
    QFETCH(QStringList, left);
    TestEnv env(TestEnv::ArchiveFolder);
    QVERIFY(writeDefine(env, gmailType));
    QString alarms;
    for (const QString &schedule : schedules)
        alarms += alarmXml(schedule.section(':', 0, 0).toInt(), schedule.section(':', 1));
    QVERIFY(env.writeConfig("<handler def='email_gmail'>" + storedAcct("a") + storedAcct("b") + storedAcct("c") +
                            "</handler><alarms>" + alarms + "</alarms>"));

    // The caller's own records: dropped from the list, never deleted here.
    auto *old = new Alarm(env.appProps(), env.debug());
    QPointer<Alarm> oldAlive(old);
    Editor editor(env, nullptr, {old});
    QVERIFY(!editor.alarms.contains(old));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(oldAlive);
    delete old;

    QList<QPointer<Alarm>> before;
    // Guarded pointers, to see which of the editor's alarms get deleted.
    for (Alarm *alarm : editor.alarms)
        before << alarm;
    QSignalSpy removals(editor.dialog.get(), &MainWizardAcct::acctRemove);
    editor.clickRow("a");
    editor.button("pushButton_remove")->click();
    QCOMPARE(editor.accounts(), (QStringList{"b", "c"}));
    QCOMPARE(removals.count(), 0); // no database file

    QStringList now;
    for (Alarm *alarm : editor.alarms)
        now << QString("%1:%2").arg(alarm->alarmGetId()).arg(alarm->alarmGetAccounts().join(','));
    QCOMPARE(now, left);
    // The records taken out go; the others are the same objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int alive = 0;
    for (const QPointer<Alarm> &alarm : before)
        alive += alarm ? 1 : 0;
    QCOMPARE(alive, left.size());

    // Ok saves, and a fresh Config reads the alarms and accounts back from disk.
    editor.button("pushButton_ok")->click();
    Config saved(env.appProps(), env.debug());
    saved.configLoad(env.configPath());
    QList<Alarm *> read;
    saved.configReadAlarms(&read);
    QStringList stored;
    for (Alarm *alarm : read)
        stored << QString("%1:%2").arg(alarm->alarmGetId()).arg(alarm->alarmGetAccounts().join(','));
    qDeleteAll(read);
    QCOMPARE(stored, left);
    QCOMPARE(storedAccounts(env).keys(), (QStringList{"b", "c"}));
}

void TestMainWizardAcct::removeDeletesOnlyOnOk_data()
{
    QTest::addColumn<QString>("answer"); // to the question; "Return" takes its default
    QTest::addColumn<QString>("then");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("Yes, Ok") << "Yes"
                             << "Ok" << true;
    QTest::newRow("Yes, Cancel") << "Yes"
                                 << "Cancel" << false;
    QTest::newRow("No, Ok") << "No"
                            << "Ok" << false;
    QTest::newRow("Return answers No") << "Return"
                                       << "Ok" << false;
    // Removed and added again: the way an account's settings change.
    QTest::newRow("Yes, added again, Ok") << "Yes"
                                          << "add again, Ok" << false;
    QTest::newRow("Yes, Ok whose save fails") << "Yes"
                                              << "Ok, save fails" << false;
}

// The archive goes only once Ok has stored the removal; the editor deletes
// nothing itself, the thread handler does on acctRemove.
void TestMainWizardAcct::removeDeletesOnlyOnOk()
{
    QFETCH(QString, answer);
    QFETCH(QString, then);
    QFETCH(bool, deleted);
    TestEnv env(TestEnv::ArchiveFolder);
    QVERIFY(writeDefine(env, gmailType));
    if (then == "Ok, save fails") // readable, but QSaveFile's temporary name no longer fits
        AppProps::set(env.appProps(), SettingsKey::config, env.file(QString(250, 'c')));
    QVERIFY(env.writeConfig("<handler def='email_gmail'>" + storedAcct("a") + storedAcct("b") + "</handler>"));
    const QByteArray before = TestSupport::readFile(env.configPath());
    // The removed account's archive file, which only a removal saved by Ok may delete.
    const QString database = env.archivePath() + "/a.sqlite";
    QVERIFY(TestSupport::writeFile(database, "data"));

    // The handler that performs the deletion runs on its own thread, started once the editor is
    // connected to it.
    HandlerThread thread(env.appProps(), env.debug());
    Editor editor(env, thread.handler());
    thread.start();
    QSignalSpy removals(editor.dialog.get(), &MainWizardAcct::acctRemove);
    editor.clickRow("a");
    {
        ModalDriver driver;
        // Return takes the question box's default button, which must be No.
        if (answer == "Return")
            driver.handle([](QDialog *box) { QTest::keyClick(box, Qt::Key_Return); });
        else
            driver.answer(answer);
        editor.button("pushButton_remove")->click();
        QVERIFY(driver.done());
        QCOMPARE(driver.seen().first().title, QString("Removing account a"));
        QCOMPARE(driver.seen().first().text, QString("Would you like to delete all previous data?"));
    }
    QCOMPARE(editor.accounts(), QStringList{"b"});
    // The removal is not signalled when the question is answered.
    QCOMPARE(removals.count(), 0);

    // Adding the name back must cancel the deletion and keep its archive.
    if (then == "add again, Ok") {
        MainWizardAcct::setConnectionTester([](AcctDetails *) { return true; });
        editor.fill({"Account Name=a", "Email Address=new@example.com", "App Password=secret-2"});
        ModalDriver driver;
        driver.answer("OK");
        editor.button("pushButton_add")->click();
        QVERIFY(driver.done());
        QCOMPARE(editor.accounts(), (QStringList{"a", "b"}));
        QVERIFY(env.log().contains("a was added again; its archive is kept"));
    }
    {
        ModalDriver driver;
        if (then == "Ok, save fails")
            driver.answer("OK");
        // Cancel closes without saving; every other path ends with Ok.
        editor.button(then == "Cancel" ? "pushButton_cancel" : "pushButton_ok")->click();
        QVERIFY(driver.done());
        // Only the failing save shows a box, naming the file.
        QCOMPARE(driver.texts(), then == "Ok, save fails"
                                     ? QStringList{QString("%1 could not be saved.").arg(env.configPath())}
                                     : QStringList());
    }
    QVERIFY(thread.stop()); // every removal queued to the handler has run
    // Only Yes with a successful Ok signals the removal and deletes the file.
    QCOMPARE(removals.count(), deleted ? 1 : 0);
    QCOMPARE(QFileInfo::exists(database), !deleted);
    // A successful Ok rewrites the file; Cancel and a failed save leave its bytes unchanged.
    const bool stored = then == "Ok" || then == "add again, Ok";
    QCOMPARE(TestSupport::readFile(env.configPath()) == before, !stored);
}

void TestMainWizardAcct::removeKeepsFilesOutsideItsOwn()
{
    // The thread handler reads its archive folder from config.xml.
    TestEnv env(TestEnv::ArchiveFolder);
    QVERIFY(writeDefine(env, gmailType));
    QVERIFY(env.writeConfig("<handler def='email_gmail'>" + storedAcct("../x") + storedAcct(".x") +
                            storedAcct("Index") + storedAcct("good") + storedAcct("kept") + "</handler>"));
    const QString archive = env.archivePath();
    // Files the odd names could point at: "../x" at one level above the archive, ".x" hidden, and
    // index in both cases for the reserved word.
    const QStringList kept{env.file("x.sqlite"), archive + "/.x.sqlite", archive + "/index.sqlite",
                           archive + "/Index.sqlite"};
    // good.sqlite is the one file a removal may delete.
    for (const QString &path : kept + QStringList{archive + "/good.sqlite"})
        QVERIFY(TestSupport::writeFile(path, "data"));

    HandlerThread thread(env.appProps(), env.debug());
    ThreadHandler *handler = thread.handler();
    Editor editor(env, handler);
    thread.start();
    QSignalSpy removals(editor.dialog.get(), &MainWizardAcct::acctRemove);

    // Only good gets the delete question, answered Yes; the others go without a box and with a log
    // line.
    for (const QString name : {"../x", ".x", "Index", "good"}) {
        const bool own = name == "good";
        editor.clickRow(name);
        env.log().clear();
        ModalDriver driver;
        if (own)
            driver.answer("Yes");
        editor.button("pushButton_remove")->click();
        QVERIFY(driver.done());
        QVERIFY2(!editor.accounts().contains(name), qPrintable(name));
        QCOMPARE(env.log().contains("names no archive file of its own; nothing was deleted"), !own);
    }
    editor.button("pushButton_ok")->click();
    // One signal, for good alone.
    QCOMPARE(removals.count(), 1);
    // The deletion runs on the handler's thread, so the test waits up to 10 s for it.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(archive + "/good.sqlite"), 10000);
    for (const QString &path : kept)
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));

    // The handler refuses such a name by itself too.
    QMetaObject::invokeMethod(handler, "threadhandler_remove", Qt::QueuedConnection, Q_ARG(QString, "../x"));
    QTRY_VERIFY_WITH_TIMEOUT(env.log().contains("Account name refused: ../x"), 10000);
    QVERIFY(QFileInfo::exists(env.file("x.sqlite")));
    QVERIFY(thread.stop());
}

void TestMainWizardAcct::okKeepsAccountsOfUnknownTypes()
{
    TestEnv env;
    QVERIFY(writeDefine(env, gmailType));
    QVERIFY(env.writeConfig("<handler def='email_gmail'>" + storedAcct("known", {"login=k@x"}) +
                            "</handler><handler def='legacy'>" +
                            storedAcct("old", {"host=h.example", "login=l1", "login=l2"}) + "</handler>"));
    // The section of the legacy handler, skipping the known one first in the file.
    const QStringList legacy = sections(env.configPath(), "handler").mid(1);
    QCOMPARE(legacy.size(), 1);
    // Three open-and-Ok rounds leave the legacy section unchanged each time, so repeated saves do
    // not alter it.
    for (int round = 0; round < 3; ++round) {
        Editor editor(env);
        // Accounts of an unknown type are listed below a header row of their own.
        QCOMPARE(editor.accounts(), (QStringList{"known", "Unknown account type", "old"}));
        QSignalSpy completed(editor.dialog.get(), &MainWizardAcct::mainwizardaccount_completed);
        editor.button("pushButton_ok")->click();
        QCOMPARE(completed.count(), 1);
        QCOMPARE(sections(env.configPath(), "handler").mid(1), legacy);
    }
    QCOMPARE(storedAccounts(env).value("old"),
             (QStringList{"acct=old", "handler=legacy", "host=h.example", "login=l1", "login=l2"}));
}

void TestMainWizardAcct::unknownTypesListedAndRemovable()
{
    TestEnv env(TestEnv::ArchiveFolder);
    QVERIFY(writeDefine(env, gmailType));
    QVERIFY(env.writeConfig("<handler def='email_gmail'>" + storedAcct("zeta") + storedAcct("alpha") +
                            "</handler><handler def='legacy'>" +
                            storedAcct("old", {"server=IMAP", "login=o", "passwd=old-secret"}) +
                            "</handler><handler def='gone'>" + storedAcct("beta") + "</handler>"));
    const QString database = env.archivePath() + "/old.sqlite";
    QVERIFY(TestSupport::writeFile(database, "data"));
    Editor editor(env);
    QSignalSpy removals(editor.dialog.get(), &MainWizardAcct::acctRemove);

    // One header over the accounts of every type define.xml lacks, below the
    // others, in either sort order.
    QCOMPARE(editor.accounts(), (QStringList{"alpha", "zeta", "Unknown account type", "beta", "old"}));
    editor.table()->sortByColumn(0, Qt::DescendingOrder);
    // Descending keeps the header between the two groups.
    QCOMPARE(editor.accounts(), (QStringList{"zeta", "alpha", "Unknown account type", "old", "beta"}));
    QTableWidgetItem *header = editor.row("Unknown account type");
    // The header has no icon and cannot be selected or enabled.
    QVERIFY(header->icon().isNull());
    QVERIFY(!(header->flags() & (Qt::ItemIsSelectable | Qt::ItemIsEnabled)));
    QVERIFY(editor.row("old")->icon().isNull());
    QVERIFY(!editor.row("alpha")->icon().isNull());

    // Clicking the header selects nothing and leaves Remove off.
    editor.clickRow("Unknown account type");
    QVERIFY(editor.table()->selectedItems().isEmpty());
    QVERIFY(!editor.button("pushButton_remove")->isEnabled());

    // A click enables Remove and leaves the form: no form fits the type.
    editor.edit("Account Name")->setText("typed");
    editor.clickRow("old");
    QVERIFY(editor.button("pushButton_remove")->isEnabled());
    QCOMPARE(editor.types()->currentText(), QString("Gmail"));
    QCOMPARE(editor.edit("Account Name")->text(), QString("typed"));
    {
        ModalDriver driver;
        driver.answer("Yes");
        editor.button("pushButton_remove")->click();
        QVERIFY(driver.done());
        QCOMPARE(driver.seen().size(), 1);
    }
    // The first removal was asked about and answered Yes, yet waits for Ok.
    QCOMPARE(removals.count(), 0); // the deletion waits for Ok
    QCOMPARE(editor.accounts(), (QStringList{"zeta", "alpha", "Unknown account type", "beta"}));

    // The last of them takes the header along.
    editor.clickRow("beta");
    editor.button("pushButton_remove")->click();
    QCOMPARE(editor.accounts(), (QStringList{"zeta", "alpha"}));

    editor.button("pushButton_ok")->click();
    QCOMPARE(storedAccounts(env).keys(), (QStringList{"alpha", "zeta"}));
    // The removed account's password is gone from the file.
    QVERIFY(!TestSupport::readFile(env.configPath()).contains("old-secret"));
    QCOMPARE(removals.count(), 1);
    // The signal carries the removed account's name.
    QCOMPARE(removals.first().first().toString(), QString("old"));
}

void TestMainWizardAcct::okRefusedWithoutTypes_data()
{
    QTest::addColumn<QString>("define");
    QTest::newRow("define.xml missing") << "missing";
    QTest::newRow("define.xml unreadable") << "folder";
    QTest::newRow("no handler elements") << "empty";
}

void TestMainWizardAcct::okRefusedWithoutTypes()
{
    QFETCH(QString, define);
    TestEnv env;
    // The define file's path comes from the settings, so each row can break it in its own way.
    const QString definePath = AppProps::text(env.appProps(), SettingsKey::define);
    // A folder where the file should be makes it unreadable.
    if (define == "folder")
        QVERIFY(QDir().mkpath(definePath));
    else if (define == "empty")
        QVERIFY(writeDefine(env, "<other/>"));
    QVERIFY(env.writeConfig("<handler def='email_gmail'>" + storedAcct("a", {"login=x"}) + "</handler>"));
    const QByteArray before = TestSupport::readFile(env.configPath());
    Editor editor(env);
    // Without types, the stored account is not listed either.
    QCOMPARE(editor.types()->count(), 0);
    QCOMPARE(editor.accounts(), QStringList());
    // No types: the read-back gives no record at all.
    QVERIFY(!editor->mainWizardAcct_getAcctDetails());
    editor->mainWizardAcct_showAcct("a"); // no types: no form
    QVERIFY(editor.rows().isEmpty());

    QSignalSpy completed(editor.dialog.get(), &MainWizardAcct::mainwizardaccount_completed);
    ModalDriver driver;
    driver.answer("OK");
    editor.button("pushButton_ok")->click();
    QVERIFY(driver.done());
    // Ok is refused with a box naming the define file, and the dialog stays open.
    QCOMPARE(driver.texts(),
             QStringList{QString("No account types could be read from %1. Nothing was saved.").arg(definePath)});
    QCOMPARE(driver.seen().first().title, QString("Quorvane"));
    QCOMPARE(completed.count(), 0);
    QVERIFY(editor.dialog->isVisible());
    // The file is left byte for byte.
    QCOMPARE(TestSupport::readFile(env.configPath()), before);
}

void TestMainWizardAcct::okKeepsOtherSections()
{
    TestEnv env;
    QVERIFY(writeDefine(env, gmailType));
    QVERIFY(env.writeConfig("<look_def><font>Serif</font><size>13</size></look_def>"
                            "<look_cur><bkgd>:/quorvane</bkgd><repe>repeat</repe></look_cur>"
                            "<handler def='email_gmail'>" +
                            storedAcct("a", {"login=x"}) + "</handler>"));
    QStringList before;
    // A tag absent from the file gives no section; the count of 3 requires one of each, admin
    // included, though this XML names only the first two.
    for (const char *tag : {"look_def", "look_cur", "admin"})
        before << sections(env.configPath(), tag);
    QCOMPARE(before.size(), 3);

    Editor editor(env);
    QSignalSpy completed(editor.dialog.get(), &MainWizardAcct::mainwizardaccount_completed);
    editor.button("pushButton_ok")->click();
    QCOMPARE(completed.count(), 1);
    QStringList after;
    for (const char *tag : {"look_def", "look_cur", "admin"})
        after << sections(env.configPath(), tag);
    QCOMPARE(after, before);
    // An empty alarms element is written when there were no alarms.
    QCOMPARE(sections(env.configPath(), "alarms"), QStringList{"<alarms/>"});
}

void TestMainWizardAcct::okRefusedWhenFileUnsafe_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("warning");
    // Read when the editor opened, broken before Ok.
    QTest::newRow("unparsable config.xml") << "garbage"
                                           << "%1 could not be read. Nothing was saved.";
    // Readable, but the save's temporary name no longer fits a file name.
    QTest::newRow("save cannot commit") << "longname"
                                        << "%1 could not be saved.";
}

void TestMainWizardAcct::okRefusedWhenFileUnsafe()
{
    QFETCH(QString, state);
    QFETCH(QString, warning);
    TestEnv env;
    QVERIFY(writeDefine(env, gmailType));
    QString path = env.configPath();
    if (state == "longname") {
        // A 250-character file name: readable, but too long for the save's temporary name.
        path = env.file(QString(250, 'c'));
        AppProps::set(env.appProps(), SettingsKey::config, path);
    }
    QVERIFY(env.writeConfig("<handler def='email_gmail'>" + storedAcct("a", {"login=x"}) + "</handler>"));
    Editor editor(env);
    // Written after the editor read the file, so the break happens between opening and Ok.
    if (state == "garbage")
        QVERIFY(TestSupport::writeFile(path, "<config><unclosed>"));
    const QByteArray before = TestSupport::readFile(path);
    // The editor had read the one account before the file broke.
    QCOMPARE(editor.accounts().size(), 1);

    QSignalSpy completed(editor.dialog.get(), &MainWizardAcct::mainwizardaccount_completed);
    ModalDriver driver;
    driver.answer("OK");
    editor.button("pushButton_ok")->click();
    QVERIFY(driver.done());
    QCOMPARE(driver.texts(), QStringList{warning.arg(path)});
    QCOMPARE(completed.count(), 0);
    QVERIFY(editor.dialog->isVisible());
    QCOMPARE(TestSupport::readFile(path), before);
}

void TestMainWizardAcct::okWithoutAccount()
{
    TestEnv env;
    QVERIFY(writeDefine(env, gmailType));
    QVERIFY(env.writeConfig("<handler def='email_gmail'>" + storedAcct("a") + "</handler>"));
    const QByteArray before = TestSupport::readFile(env.configPath());
    Editor editor(env);
    QSignalSpy completed(editor.dialog.get(), &MainWizardAcct::mainwizardaccount_completed);
    editor.clickRow("a");
    // Removing the only account leaves none; no question box comes first.
    editor.button("pushButton_remove")->click();
    ModalDriver driver;
    driver.answer("OK");
    editor.button("pushButton_ok")->click();
    QVERIFY(driver.done());
    // Ok is refused while no account remains.
    QCOMPARE(driver.texts(), QStringList{"You must add an account for Quorvane to do anything."});
    QCOMPARE(completed.count(), 0);
    QVERIFY(editor.dialog->isVisible());
    QCOMPARE(TestSupport::readFile(env.configPath()), before);
}

void TestMainWizardAcct::firstRunCreatesConfig()
{
    TestEnv env;
    QVERIFY(writeDefine(env, gmailType));
    // No config file yet: the first save must create it.
    QVERIFY(!QFileInfo::exists(env.configPath()));
    Editor editor(env);
    QCOMPARE(editor.accounts(), QStringList());
    MainWizardAcct::setConnectionTester([](AcctDetails *) { return true; });
    editor.fill({"Account Name=first", "Email Address=me@example.com", "App Password=secret-1"});
    {
        ModalDriver driver;
        driver.answer("OK");
        editor.button("pushButton_add")->click();
        QVERIFY(driver.done());
    }
    QSignalSpy completed(editor.dialog.get(), &MainWizardAcct::mainwizardaccount_completed);
    editor.button("pushButton_ok")->click();
    QCOMPARE(completed.count(), 1);
    QCOMPARE(storedAccounts(env).keys(), QStringList{"first"});
}

void TestMainWizardAcct::cancelSavesNothing()
{
    TestEnv env(TestEnv::ArchiveFolder);
    QVERIFY(writeDefine(env, gmailType));
    QVERIFY(env.writeConfig("<handler def='email_gmail'>" + storedAcct("a") + storedAcct("b") + "</handler>" +
                            "<alarms>" + alarmXml(1, "a") + "</alarms>"));
    const QByteArray before = TestSupport::readFile(env.configPath());
    Editor editor(env);
    QSignalSpy completed(editor.dialog.get(), &MainWizardAcct::mainwizardaccount_completed);
    editor.clickRow("a");
    // The account is removed in the editor, then Cancel is pressed.
    editor.button("pushButton_remove")->click();
    editor.button("pushButton_cancel")->click();
    QVERIFY(!editor.dialog->isVisible());
    QCOMPARE(completed.count(), 0);
    // Neither the account nor its alarm changed in the file.
    QCOMPARE(TestSupport::readFile(env.configPath()), before);
}

// QTEST_MAIN creates the application object the widget tests need and runs every slot in order.
QTEST_MAIN(TestMainWizardAcct)
#include "tst_mainwizardacct.moc"
