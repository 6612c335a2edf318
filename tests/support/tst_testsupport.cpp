/*
 * Exercises the test helpers under QtTest: each slot builds a helper, drives real Qt widgets or
 * logging through it and checks what the helper recorded. The ModalDriver tests queue answers
 * before opening a modal window, as the driver acts on windows that appear while exec() runs.
 * WarningTrap and LogCapture are checked together to show each sink sees the lines it should;
 * TestEnv runs with and without a user data folder, and the message builder's output is read back
 * through MailMessage.
 */
#include "appdefaults.h"
#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "mailmessage.h"
#include "modaldriver.h"
#include "testenv.h"
#include "testmessages.h"
#include "warningtrap.h"

#include <QDialog>
#include <QFileDialog>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>
#include <QtTest>

// The shared test helpers themselves: each answer of the modal driver, in
// and under other modal windows, and its failures; the warning trap beside
// log captures; the test environment; the message builder.
class TestTestSupport : public QObject
{
    Q_OBJECT
private slots:
    void guiTestSurroundings();
    void messageBoxByButton_data();
    void messageBoxByButton();
    void fileDialogByName();
    void progressDialogByCancel();
    void dialogByCallbackWithABoxInside();
    void boxOverAWindowTheTestRuns();
    void driverFailsInsteadOfHanging();
    void warningTrapBesideLogCaptures();
    void environment_data();
    void environment();
    void builtMessageParses();
};

namespace {
// A slot named for a child that does not exist, as a form renamed under
// its code leaves one.
class Orphan : public QObject
{
    Q_OBJECT
public slots:
    void on_gone_clicked() { }
};
}

// The runner's surroundings: the C locale, under which midnight in the 12-hour format reads
// "12:00:00 am", and the compiled-in icon resource.
void TestTestSupport::guiTestSurroundings()
{
    QCOMPARE(QLocale::system().name(), QString("C"));
    QCOMPARE(QTime(0, 0).toString("h:mm:ss a"), QString("12:00:00 am"));
    QVERIFY(!QIcon(":/quorvane").isNull());
}

void TestTestSupport::messageBoxByButton_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("result");
    QTest::newRow("Yes") << "Yes" << int(QMessageBox::Yes);
    QTest::newRow("No") << "No" << int(QMessageBox::No);
    QTest::newRow("shortcut written") << "&No" << int(QMessageBox::No);
}

void TestTestSupport::messageBoxByButton()
{
    QFETCH(QString, answer);
    QFETCH(int, result);
    // The driver is made and given its answer before exec(), which blocks until the box closes.
    ModalDriver driver;
    driver.answer(answer);
    QMessageBox box(QMessageBox::Question, "Remove account", "Remove the account 'work'?",
                    QMessageBox::Yes | QMessageBox::No);
    box.setInformativeText("Its archive stays.");
    QCOMPARE(box.exec(), result);
    QVERIFY(driver.done());
    // Exactly one window seen, with its class, title, main and informative text recorded.
    QCOMPARE(driver.seen().size(), 1);
    const ModalDriver::Seen seen = driver.seen().first();
    QCOMPARE(seen.className, QString("QMessageBox"));
    QCOMPARE(seen.title, QString("Remove account"));
    QCOMPARE(seen.text, QString("Remove the account 'work'?"));
    QCOMPARE(seen.informativeText, QString("Its archive stays."));
}

void TestTestSupport::fileDialogByName()
{
    TestEnv env;
    QVERIFY(TestSupport::writeFile(env.file("in.txt"), "x"));
    ModalDriver driver;
    // A name in the dialog's folder; a whole path over an existing file,
    // whose question comes from inside the file dialog's accept().
    driver.chooseFile("in.txt").chooseFile(env.file("in.txt")).answer("Yes");
    QCOMPARE(QFileDialog::getOpenFileName(nullptr, "Open", env.path()), env.file("in.txt"));
    QCOMPARE(QFileDialog::getSaveFileName(nullptr, "Save as", env.path()), env.file("in.txt"));
    QVERIFY(driver.done());
    QStringList kinds;
    for (const ModalDriver::Seen &seen : driver.seen())
        kinds << seen.className + " " + seen.title;
    // Windows are recorded in the order they open: the overwrite question comes after the save
    // dialog that raised it and carries that dialog's title.
    QCOMPARE(kinds, (QStringList{"QFileDialog Open", "QFileDialog Save as", "QMessageBox Save as"}));
    // The text is matched only on "already exists" and printed when the check fails.
    QVERIFY2(driver.seen().last().text.contains("already exists"), qPrintable(driver.seen().last().text));
}

void TestTestSupport::progressDialogByCancel()
{
    ModalDriver driver;
    // The loop waits 2 ms per step so the driver gets event-loop time to find the dialog and
    // cancel it.
    driver.cancel();
    QProgressDialog progress("Loading account 'work'", "Abort", 0, 1000);
    // Application-modal so it counts as a modal window, and a minimum duration of 0 shows it at
    // once.
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    int value = 0;
    for (; value < 1000 && !progress.wasCanceled(); ++value) {
        progress.setValue(value);
        QTest::qWait(2);
    }
    QVERIFY(progress.wasCanceled());
    // A value under 1000 shows the cancel came during the loop, not after it ran out.
    QVERIFY(value < 1000);
    QCOMPARE(driver.texts(), QStringList{"Loading account 'work'"});
}

void TestTestSupport::dialogByCallbackWithABoxInside()
{
    ModalDriver driver;
    int inner = -1;
    // The callback takes the outer dialog and opens a box inside it; the queued "No" answers that
    // box while question() blocks, then the callback accepts the outer dialog.
    driver
        .handle([&](QDialog *dialog) {
            inner = QMessageBox::question(dialog, "Inner", "Sure?");
            dialog->accept();
        })
        .answer("No");
    QDialog outer;
    outer.setWindowTitle("Outer");
    QCOMPARE(outer.exec(), int(QDialog::Accepted));
    QCOMPARE(inner, int(QMessageBox::No));
    QCOMPARE(driver.seen().size(), 2);
    // A window handled by a callback is recorded with the answer "callback"; the inner box comes
    // second.
    QCOMPARE(driver.seen().at(0).answer, QString("callback"));
    QCOMPARE(driver.seen().at(1).title, QString("Inner"));
}

void TestTestSupport::boxOverAWindowTheTestRuns()
{
    // The test's own dialog has no such button: the answer waits for the
    // box opened inside that dialog's exec().
    ModalDriver driver;
    driver.answer("Yes");
    QDialog outer;
    int inner = -1;
    // The box opens 50 ms into the outer dialog's exec(), from that dialog's event loop.
    QTimer::singleShot(50, &outer, [&] {
        inner = QMessageBox::question(&outer, "Inner", "Sure?");
        outer.accept();
    });
    outer.exec();
    QCOMPARE(inner, int(QMessageBox::Yes));
    // The answer reached the inner box, whose text the driver recorded.
    QCOMPARE(driver.texts(), QStringList{"Sure?"});
}

void TestTestSupport::driverFailsInsteadOfHanging()
{
    // The time-out the comments below refer to; the qWait(400) further down lasts twice as long.
    ModalDriver driver(200);
    driver.answer("Maybe");
    // QEXPECT_FAIL with Continue takes the driver's own failure report as expected and lets the
    // function go on to check failures().
    QEXPECT_FAIL("", "the box has no such button", Continue);
    QMessageBox::question(nullptr, "Question", "Sure?");
    QCOMPARE(driver.failures().size(), 1);
    // The failure names the missing button and lists the buttons the box had.
    QVERIFY2(driver.failures().first().contains("no button \"Maybe\"") &&
                 driver.failures().first().contains("\"Yes\", \"No\""),
             qPrintable(driver.failures().first()));

    // A window no answer fits is closed after the time-out.
    QEXPECT_FAIL("", "no answer for this box", Continue);
    QMessageBox::information(nullptr, "Note", "Unasked for.");
    QCOMPARE(driver.failures().size(), 2);
    QCOMPARE(driver.seen().last().answer, QString("closed"));

    // An answer no window comes for.
    driver.answer("OK");
    QEXPECT_FAIL("", "no box comes", Continue);
    QTest::qWait(400);
    QCOMPARE(driver.failures().size(), 3);
    // The answer no window came for is the third failure, and done() is true afterwards.
    QVERIFY(driver.done());
}

void TestTestSupport::warningTrapBesideLogCaptures()
{
    // outer captures for the whole function, trap and inner only inside the block, so all three
    // see the lines logged there.
    LogCapture outer;
    QObject source;
    Orphan orphan;
    {
        WarningTrap trap;
        LogCapture inner;
        // Orphan's slot matches no child, which logs the first trapped line.
        QMetaObject::connectSlotsByName(&orphan);
        QVERIFY(!QObject::connect(&source, SIGNAL(nothing()), &orphan, SLOT(on_gone_clicked())));
        // The function-pointer connect with a null sender logs the third, "invalid nullptr
        // parameter".
        QVERIFY(!QObject::connect(static_cast<QTimer *>(nullptr), &QTimer::timeout, &orphan, &Orphan::on_gone_clicked));
        qWarning("an ordinary warning");
        QCOMPARE(trap.lines().size(), 3);
        QVERIFY(
            trap.lines().at(0).startsWith("QMetaObject::connectSlotsByName: No matching signal for on_gone_clicked"));
        QVERIFY(trap.lines().at(1).startsWith("QObject::connect: No such signal QObject::nothing()"));
        QVERIFY(trap.lines().at(2).contains("invalid nullptr parameter"));
        // inner also holds the ordinary warning, which no prefix of the trap matches: 4 lines
        // against the trap's 3.
        QCOMPARE(inner.lines().size(), 4);
        QEXPECT_FAIL("", "three lines trapped", Continue);
        // The first check fails for the three lines and marks them checked, so the second finds
        // nothing new.
        QVERIFY(!trap.check());
        QVERIFY(trap.check()); // each line fails once

        // This line is never checked, so the trap's destructor fails at the closing brace, which
        // the QEXPECT_FAIL below covers.
        QMetaObject::connectSlotsByName(&orphan);
        QEXPECT_FAIL("", "the trap fails a line not checked when it goes", Continue);
    }
    // outer holds the four lines from before the checks plus the repeated by-name warning; the
    // trap's failure in its destructor adds no line.
    QCOMPARE(outer.lines().size(), 5);
}

void TestTestSupport::environment_data()
{
    // The folder below path() expected to be the data folder: empty for plain, a subfolder with
    // UserDataFolder.
    QTest::addColumn<int>("options");
    QTest::addColumn<QString>("dataFolder"); // below the folder
    QTest::newRow("plain") << int(TestEnv::ArchiveFolder) << "";
    QTest::newRow("user data folder") << int(TestEnv::UserDataFolder | TestEnv::ArchiveFolder) << "/Quorvane";
}

void TestTestSupport::environment()
{
    QFETCH(int, options);
    QFETCH(QString, dataFolder);
    QString folder;
    {
        // env lives in braces so its destructor has run before the last check that the folder is
        // gone.
        TestEnv env{TestEnv::Options(options)};
        QVERIFY(env.isValid());
        folder = env.path();
        QCOMPARE(env.dataPath(), folder + dataFolder);
        QCOMPARE(env.configPath(), folder + dataFolder + "/config.xml");
        QCOMPARE(AppProps::text(env.appProps(), "initDir"), env.dataPath());
        QVERIFY(QFileInfo(env.dataPath()).isDir());
        QVERIFY(QFileInfo(env.archivePath()).isDir());
        if (options & TestEnv::UserDataFolder)
            QCOMPARE(AppDefaults::dataDir(), env.dataPath());

        QVERIFY(env.writeConfig("<handler def='email_imap'><acct name='A'/></handler>"));
        Config config(env.appProps(), env.debug());
        // The written config loads with its admin dbLoc equal to archivePath(), and the loader's
        // log line reaches the environment's capture.
        QCOMPARE(config.configLoad(env.configPath()), false);
        QCOMPARE(config.admin.value("dbLoc"), env.archivePath());
        QVERIFY(env.log().contains("Load config file: " + env.configPath()));
    }
    // The temporary folder is removed with the TestEnv.
    QVERIFY(!QFileInfo::exists(folder));
}

void TestTestSupport::builtMessageParses()
{
    const QByteArray png =
        QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/"
                               "iZk9HQAAAABJRU5ErkJggg==");
    QByteArray binary;
    // 300 bytes cycle through every byte value, wrapping past 255, so the base64 attachment must
    // carry arbitrary binary intact.
    for (int i = 0; i < 300; ++i)
        binary += char(i);
    const QByteArray bytes = TestMessage("Report")
                                 .html("<p>See <img src=\"cid:logo@x\"></p>\r\n")
                                 .inlineImage("logo@x", png)
                                 .attach("notes.txt", "noted\r\ntwice\r\n", "text/plain")
                                 .attach("data.bin", binary)
                                 .bytes();
    // Parsing with MailMessage checks the nesting: an HTML body, one related image found by
    // Content-ID, and two attachments in order, each decoded back to its bytes.
    const MailMessage mail(bytes);
    QCOMPARE(mail.subject(), QString("Report"));
    QVERIFY(mail.bodyIsHtml());
    QVERIFY(mail.body().contains("cid:logo@x"));
    const QList<MailPart> related = mail.relatedItems();
    QCOMPARE(related.size(), 1);
    QCOMPARE(related.first().contentId, QString("logo@x"));
    QCOMPARE(mail.partContent(related.first()), png);
    const QList<MailPart> attachments = mail.attachments();
    QCOMPARE(attachments.size(), 2);
    QCOMPARE(attachments.at(0).fileName, QString("notes.txt"));
    QCOMPARE(mail.partContent(attachments.at(0)), QByteArray("noted\r\ntwice\r\n"));
    QCOMPARE(attachments.at(1).fileName, QString("data.bin"));
    QCOMPARE(mail.partContent(attachments.at(1)), binary);
    // Every line end is CRLF: the count of '\n' equals the count of "\r\n".
    QVERIFY(!bytes.contains("\n\n") && bytes.count('\n') == bytes.count("\r\n"));
    // testMessage with its default body equals a TestMessage left at its defaults.
    QCOMPARE(testMessage("Report"), TestMessage("Report").bytes());
}

QTEST_MAIN(TestTestSupport)
#include "tst_testsupport.moc"
