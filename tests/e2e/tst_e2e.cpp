#include "dovecotserver.h"
#include "mainwindow.h"
#include "mainwizard.h"
#include "modaldriver.h"
#include "startup.h"
#include "testenv.h"
#include "testmessages.h"
#include "testsupport.h"
#include "threadhandler.h"
#include "warningtrap.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

// A first run of the whole program in this process, on a virtual display
// without a tray, as a user goes through it: the three setup steps with a
// real connection test, Archive Now against Dovecot, the archive read in
// the browse window and a message saved as PDF, then the main window
// closed. Only input events and, at the end, a close request as from a
// window manager reach the windows; modal windows are answered from inside
// their exec().
namespace {

const QString user = QStringLiteral("reader");
const QString account = QStringLiteral("home-mail");
const QString sentence = QStringLiteral("The heron waited by the reeds until the tide turned.");
const QString htmlSubject = QStringLiteral("Heron at the estuary");
const QString htmlSender = QStringLiteral("Nora Lind");
const QStringList subjects = {htmlSubject, QStringLiteral("Train times"), QStringLiteral("Garden chairs")};

// Generous for the sanitizer build: each wait ends as soon as the window
// or the result is there.
const int windowMs = 30000;
const int modalMs = 60000;
const int runMs = 120000;

QByteArray picturePng()
{
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(QColor(70, 130, 200));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 26, 64, 14), QColor(60, 140, 70));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QList<QByteArray> mailbox()
{
    return {TestMessage(htmlSubject)
                .from(htmlSender.toUtf8() + " <nora@example.org>")
                .html("<p>" + sentence.toUtf8() +
                      "</p><p><img src=\"cid:heron@example.org\" width=\"64\" height=\"40\"></p>")
                .inlineImage("heron@example.org", picturePng())
                .attach(QStringLiteral("notes.txt"), "High water at 14:20.\r\n", "text/plain")
                .bytes(),
            testMessage(subjects.at(1), "The 8:15 runs again from Monday.\r\n"),
            testMessage(subjects.at(2), "Four chairs, collected on Saturday.\r\n")};
}

// A shown top-level window of the program by its object name.
QWidget *shown(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return widget;
    }
    return nullptr;
}

template<typename T> T *child(QWidget *parent, const char *name)
{
    return parent ? parent->findChild<T *>(QLatin1String(name)) : nullptr;
}

void click(QWidget *widget, QPoint at = QPoint())
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.isNull() ? widget->rect().center() : at);
}

// Clicks into a field, selects what it holds and types over it.
void typeInto(QWidget *field, const QString &text)
{
    click(field);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
}

// The entry field a label of the account form names (its mnemonic mark
// aside).
QLineEdit *formField(QWidget *editor, const QString &label)
{
    for (QLabel *name : editor->findChildren<QLabel *>()) {
        if (QString(name->text()).remove('&') == label && name->buddy())
            return qobject_cast<QLineEdit *>(name->buddy());
    }
    return nullptr;
}

QString output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("<%1 failed>").arg(program);
    return QString::fromUtf8(process.readAllStandardOutput());
}

QDomElement element(const QDomNode &parent, const QString &path)
{
    QDomElement found = parent.toElement();
    for (const QString &name : path.split(QLatin1Char('/')))
        found = found.firstChildElement(name);
    return found;
}

}

class TestE2e : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstRun();

private:
    // The user's part, run from the program's event loop.
    void session();
    // An editor's part; one that failed leaves its editor open, which is
    // then closed, so that the step returns.
    ModalDriver::Callback closing(void (TestE2e::*fill)(QDialog *));
    void addAccount(QDialog *editor);
    void addSchedule(QDialog *editor);
    void chooseLook(QDialog *editor);
    void clickStep(MainWizard *wizard, int n);
    void readArchive(QWidget *browse, ModalDriver &driver);

    DovecotServer server;
    std::unique_ptr<TestEnv> env;
    QTemporaryDir pdfFolder;
    bool reported = false;
    bool closedByUser = false;
};

void TestE2e::initTestCase()
{
    // CI runs as root with every package of scripts/packages.txt: nothing
    // may be skipped there.
    const bool ci = qgetenv("CI") == "true";
    QString why = QGuiApplication::platformName() == QLatin1String("xcb")
                      ? DovecotServer::unavailableReason()
                      : QStringLiteral("needs a virtual display: run it through ctest (tests/support/xvfb-run-test)");
    for (const char *tool : {"pdftotext", "pdfimages"}) {
        if (why.isEmpty() && QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            why = QStringLiteral("%1 is not installed (poppler-utils)").arg(QLatin1String(tool));
    }
    if (!why.isEmpty() && ci)
        QFAIL(qPrintable(why));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY(pdfFolder.isValid());
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY2(server.addUser(user), qPrintable(server.error()));
    QVERIFY2(server.saveMany(user, "INBOX", mailbox()), qPrintable(server.error()));
    // Qt reads no CA from the environment: the test CA is trusted in process.
    server.trustTestCaByDefault();
}

void TestE2e::cleanupTestCase()
{
    server.stop();
}

void TestE2e::firstRun()
{
    env.reset(new TestEnv(TestEnv::UserDataFolder));
    QVERIFY(env->isValid());
    const QString config = env->configPath();
    QVERIFY(!QFileInfo::exists(config));
    WarningTrap trap;

    QElapsedTimer took;
    took.start();
    QTimer::singleShot(0, this, [this] {
        session();
        if (closedByUser)
            return;
        // Failed on the way: the program ends as it would.
        if (auto *window = qobject_cast<MainWindow *>(shown(QStringLiteral("MainWindow"))))
            window->mainwindow_gracefulShutdown();
        else
            QCoreApplication::exit(1);
    });
    const int code = Startup::run(*qApp);
    for (QWidget *widget : QApplication::topLevelWidgets())
        widget->hide();
    if (!closedByUser)
        return;
    qInfo("the session and the shutdown took %lld ms", took.elapsed());

    QCOMPARE(code, 0);
    QVERIFY(env->log().contains(QStringLiteral("Close Event - closeMainWindow_slot")));

    // What the three steps stored.
    QDomDocument doc;
    QVERIFY(doc.setContent(TestSupport::readFile(config)));
    const QDomElement root = doc.documentElement();
    // One account, under its type.
    QList<QDomElement> accts;
    for (QDomElement type = root.firstChildElement(QStringLiteral("handler")); !type.isNull();
         type = type.nextSiblingElement(QStringLiteral("handler"))) {
        for (QDomElement each = type.firstChildElement(QStringLiteral("acct")); !each.isNull();
             each = each.nextSiblingElement(QStringLiteral("acct")))
            accts << each;
    }
    QCOMPARE(accts.size(), 1);
    const QDomElement acct = accts.first();
    QCOMPARE(acct.parentNode().toElement().attribute(QStringLiteral("def")), QString("email_imap"));
    QCOMPARE(acct.attribute(QStringLiteral("name")), account);
    const QMap<QString, QString> fields{{"host", DovecotServer::host},
                                        {"port", "993"},
                                        {"login", user},
                                        {"passwd", DovecotServer::newUserPassword},
                                        {"server", "IMAP"}};
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        QCOMPARE(element(acct, it.key()).attribute(QStringLiteral("value")), it.value());
    const QDomElement alarm = element(root, QStringLiteral("alarms/alarm"));
    QCOMPARE(element(alarm, QStringLiteral("acct")).attribute(QStringLiteral("value")), account);
    QCOMPARE(element(alarm, QStringLiteral("schedule")).attribute(QStringLiteral("value")), QString("Daily"));
    QCOMPARE(element(alarm, QStringLiteral("enabled")).attribute(QStringLiteral("value")), QString("true"));
    QVERIFY(alarm.nextSiblingElement(QStringLiteral("alarm")).isNull());
    QCOMPARE(element(root, QStringLiteral("look_cur/bkgd")).text(), QString("sky.png"));

    // Archived, never marked read.
    const QStringList flags = server.flags(user, "INBOX");
    QCOMPARE(flags.size(), subjects.size());
    for (const QString &each : flags)
        QVERIFY2(!each.contains(QLatin1String("\\Seen")), qPrintable(each));
}

void TestE2e::clickStep(MainWizard *wizard, int n)
{
    auto *step = wizard->findChild<QLabel *>(QStringLiteral("step%1").arg(n));
    QVERIFY(step);
    // The release opens the step's editor, whose exec() returns when the
    // driver has closed it.
    click(step);
}

void TestE2e::session()
{
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("MainWizard")), windowMs);
    auto *wizard = qobject_cast<MainWizard *>(shown(QStringLiteral("MainWizard")));
    QVERIFY(wizard);
    QVERIFY(QTest::qWaitForWindowExposed(wizard));
    ModalDriver driver(modalMs);

    // Step 1: an account, added after the connection test's box.
    driver.handle(closing(&TestE2e::addAccount)).answer("OK");
    clickStep(wizard, 1);
    QVERIFY(driver.done());
    QCOMPARE(driver.seen().size(), 2);
    QCOMPARE(driver.seen().at(1).title, QString("Connect to Account"));
    QCOMPARE(driver.seen().at(1).text, QString("Connection successful"));
    QCOMPARE(wizard->completedSteps(), qint8(1));

    driver.handle(closing(&TestE2e::addSchedule));
    clickStep(wizard, 2);
    QVERIFY(driver.done());
    QCOMPARE(wizard->completedSteps(), qint8(2));

    driver.handle(closing(&TestE2e::chooseLook));
    clickStep(wizard, 3);
    QVERIFY(driver.done());
    QCOMPARE(wizard->completedSteps(), qint8(3));

    auto *done = child<QPushButton>(wizard, "pushButton_done");
    QVERIFY(done && done->isEnabled());
    click(done);
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("MainWindow")), windowMs);
    QVERIFY(!wizard->isVisible());
    auto *window = qobject_cast<MainWindow *>(shown(QStringLiteral("MainWindow")));
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The look of step 3, as the main window applies it.
    const QString background = qApp->styleSheet().section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(background.contains(QLatin1String("#MainWindow")) && background.contains(QLatin1String("sky.png")),
             qPrintable(background));

    // The schedule of step 2, above the empty row.
    auto *schedules = child<QTableWidget>(window, "tableWidget");
    QVERIFY(schedules);
    QCOMPARE(schedules->rowCount(), 2);
    QCOMPARE(schedules->item(0, 1)->text(), account);
    QVERIFY2(schedules->item(0, 2)->text().startsWith(QLatin1String("Daily at ")),
             qPrintable(schedules->item(0, 2)->text()));

    // Archive Now, until the account's run reported 100 and ended.
    ThreadHandler *handler = window->threadHandler();
    QVERIFY(handler);
    connect(handler, &ThreadHandler::threadhandler_statusUpdate, this, [this](QString name, qint8 percent) {
        if (name == account && percent == 100)
            reported = true;
    });
    driver.answer("OK");
    click(child<QPushButton>(window, "pushButton_archiveNow"));
    QVERIFY(driver.done());
    QCOMPARE(driver.seen().last().text, QString("Archiving scheduled accounts now!"));
    QTRY_VERIFY_WITH_TIMEOUT(reported && handler->threadhandler_runningAccts().isEmpty(), runMs);
    QVERIFY(env->log().contains(QStringLiteral("Process: ") + account));

    // View Archives.
    click(child<QPushButton>(window, "pushButton_browse"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("Browse")), windowMs);
    QWidget *browse = shown(QStringLiteral("Browse"));
    QVERIFY(QTest::qWaitForWindowExposed(browse));
    readArchive(browse, driver);
    if (QTest::currentTestFailed())
        return;
    click(child<QPushButton>(browse, "pushButton"));
    QTRY_VERIFY_WITH_TIMEOUT(!shown(QStringLiteral("Browse")), windowMs);

    // Closed as without a tray: nothing waits to be saved, so no prompt,
    // and the program ends.
    QVERIFY(window->isSaved());
    QCOMPARE(ThreadHandler::runningWorkers(), 0);
    closedByUser = true;
    window->close();
}

ModalDriver::Callback TestE2e::closing(void (TestE2e::*fill)(QDialog *))
{
    return [this, fill](QDialog *editor) {
        (this->*fill)(editor);
        if (editor->isVisible())
            editor->reject();
    };
}

void TestE2e::addAccount(QDialog *editor)
{
    QCOMPARE(editor->objectName(), QString("MainWizardAcct"));
    // Down the closed list, over the group headings, to the type.
    auto *types = child<QComboBox>(editor, "comboBox_acct");
    QVERIFY(types);
    for (int i = 0; i < types->count() && types->currentText() != QLatin1String("IMAP Server"); ++i)
        QTest::keyClick(types, Qt::Key_Down);
    QCOMPARE(types->currentText(), QString("IMAP Server"));

    const QList<QPair<QString, QString>> values = {{"Account Name", account},
                                                   {"IMAP Host", DovecotServer::host},
                                                   {"Port", "993"},
                                                   {"User Name", user},
                                                   {"Password", DovecotServer::newUserPassword}};
    for (const auto &value : values) {
        QLineEdit *field = formField(editor, value.first);
        QVERIFY2(field, qPrintable(value.first));
        typeInto(field, value.second);
        QCOMPARE(field->text(), value.second);
    }
    // The connection test, then its box (the driver's next answer).
    click(child<QPushButton>(editor, "pushButton_add"));
    auto *accounts = child<QTableWidget>(editor, "tableWidget");
    QVERIFY(accounts);
    QCOMPARE(accounts->rowCount(), 1);
    QCOMPARE(accounts->item(0, 0)->text(), account);
    click(child<QPushButton>(editor, "pushButton_ok"));
    QVERIFY(!editor->isVisible());
}

void TestE2e::addSchedule(QDialog *editor)
{
    QCOMPARE(editor->objectName(), QString("MainWizardSched"));
    QCheckBox *box = nullptr;
    for (QCheckBox *each : editor->findChildren<QCheckBox *>()) {
        if (each->text() == account)
            box = each;
    }
    // Every account comes ticked, and Daily is the kind offered first.
    QVERIFY(box && box->isChecked());
    QCOMPARE(child<QComboBox>(editor, "comboBox_schedule")->currentText(), QString("Daily"));
    click(child<QPushButton>(editor, "pushButton_schedules_add"));
    auto *rows = child<QTableWidget>(editor, "tableWidget");
    QVERIFY(rows);
    QCOMPARE(rows->rowCount(), 2);
    QCOMPARE(rows->item(0, 1)->text(), account);
    click(child<QPushButton>(editor, "pushButton_ok"));
    QVERIFY(!editor->isVisible());
}

void TestE2e::chooseLook(QDialog *editor)
{
    QCOMPARE(editor->objectName(), QString("MainWizardLook"));
    typeInto(child<QLineEdit>(editor, "lineEdit"), QStringLiteral("sky.png"));
    // Applied to every window as soon as the name is complete.
    QVERIFY(qApp->styleSheet().contains(QLatin1String("sky.png")));
    auto *buttons = child<QDialogButtonBox>(editor, "buttonBox");
    QVERIFY(buttons);
    click(buttons->button(QDialogButtonBox::Ok));
    QVERIFY(!editor->isVisible());
}

void TestE2e::readArchive(QWidget *browse, ModalDriver &driver)
{
    // The form's texts.
    QCOMPARE(browse->windowTitle(), QString("Quorvane"));
    QCOMPARE(child<QLabel>(browse, "label")->text(), QString("&Accounts:"));
    QCOMPARE(child<QLabel>(browse, "label_2")->text(), QString("Account &Listing:"));
    QCOMPARE(child<QLabel>(browse, "label_3")->text(), QString("&Details:"));
    QCOMPARE(child<QPushButton>(browse, "pushButton")->text(), QString("&Back to Scheduler"));
    QCOMPARE(child<QToolButton>(browse, "toolButton_pdf")->toolTip(), QString("Save details to PDF"));
    QStringList menu;
    for (QAction *action : child<QMenuBar>(browse, "menubar")->actions()) {
        menu << action->text();
        if (action->menu()) {
            for (QAction *entry : action->menu()->actions())
                menu << entry->text();
        }
    }
    QCOMPARE(menu, QStringList({"&File", "&Save as PDF", "&Print", "", "&Close"}));

    // The account under its type, with no run going on.
    auto *tree = child<QTreeWidget>(browse, "treeWidget");
    QVERIFY(tree);
    const QList<QTreeWidgetItem *> rows = tree->findItems(account, Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(rows.size(), 1);
    QVERIFY(rows.first()->parent());
    QCOMPARE(rows.first()->parent()->text(0), QString("Servers"));
    QCOMPARE(rows.first()->text(1), QString());
    QRect rect = tree->visualItemRect(rows.first());
    rect.setWidth(tree->header()->sectionSize(0));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());

    auto *table = child<QTableWidget>(browse, "tableWidget");
    QVERIFY(table);
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), subjects.size(), windowMs);
    QStringList shownSubjects;
    int htmlRow = -1;
    for (int row = 0; row < table->rowCount(); ++row) {
        shownSubjects << table->item(row, 0)->text();
        if (table->item(row, 0)->text() == htmlSubject)
            htmlRow = row;
    }
    shownSubjects.sort();
    QStringList expected = subjects;
    expected.sort();
    QCOMPARE(shownSubjects, expected);

    // The message, its picture and its attachment.
    auto *view = child<QWebView>(browse, "webView");
    QVERIFY(view);
    QSignalSpy loaded(view, &QWebView::loadFinished);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualItemRect(table->item(htmlRow, 0)).center());
    QVERIFY(!loaded.isEmpty() || loaded.wait(windowMs));
    QVERIFY2(view->page()->mainFrame()->toPlainText().contains(sentence),
             qPrintable(view->page()->mainFrame()->toPlainText()));
    auto *save = child<QPushButton>(browse, "save");
    QVERIFY(save && save->isVisible());
    QCOMPARE(save->text(), QString("&Save All Attachments"));
    QVERIFY2(save->toolTip().contains(QLatin1String("notes.txt")), qPrintable(save->toolTip()));

    // Saved as PDF: the message's body, its picture included.
    const QString pdf = pdfFolder.filePath(QStringLiteral("heron.pdf"));
    driver.chooseFile(pdf);
    click(child<QToolButton>(browse, "toolButton_pdf"));
    QVERIFY(driver.done());
    QCOMPARE(driver.seen().last().className, QString("QFileDialog"));
    QVERIFY(QFileInfo(pdf).size() > 0);
    const QString text = output(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).simplified();
    QVERIFY2(text.contains(sentence), qPrintable(text));
    QVERIFY2(!text.contains(htmlSubject) && !text.contains(htmlSender), qPrintable(text));
    const QStringList images =
        output(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split('\n', Qt::SkipEmptyParts);
    // Two lines of headings, then one per picture.
    QVERIFY2(images.size() >= 3, qPrintable(images.join('\n')));
}

QTEST_MAIN(TestE2e)
#include "tst_e2e.moc"
