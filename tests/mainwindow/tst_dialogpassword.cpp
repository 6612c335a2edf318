/*
 * Tests the password prompt that a Config's load opens modally. Each case writes a config.xml
 * holding the check value of one password, sets the "passwd" property, and then runs getPassword()
 * under a ModalDriver whose handler types into the field and clicks Ok, closes the window or
 * presses Escape while exec() is still running. init() builds a fresh TestEnv, Config and
 * DialogPassword for every case, and cleanup() destroys them in reverse order. The checks cover
 * whether the prompt closed, what "passwd" holds, the red error labels, the field left behind, and
 * that no typed password reaches the log.
 */
#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "dialogpassword.h"
#include "modaldriver.h"
#include "testenv.h"
#include "testsupport.h"
#include "warningtrap.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
// Set in the copy of this program that cancelLeavesTheProcess starts: the
// config.xml to load there.
const char *const childConfigVar = "QUORVANE_PROMPT_CHILD_CONFIG";
// The child prints this only if configLoad() returns after Cancel, so the parent fails when it
// appears in the child's output.
const char *const afterLoadMarker = "the load went on after Cancel";
}

// The prompt runs modally inside the Config's load: each case drives it from
// inside exec().
class TestDialogPassword : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void prompt_data();
    void prompt();
    void secondPromptAsksAgain();
    void promptDuringLoad();
    void cancelLeavesTheProcess();

private:
    // Writes a file whose only content is the chk attribute made by configHash(password), then
    // loads it so the prompt checks answers against that value; the tests expect false from every
    // load they need to work.
    void storeCheckValueOf(const QString &password);
    void runPrompt(const std::function<void()> &whileOpen);
    // One entry per item of errorMsg_layout: the text when the item is a word-wrapping QLabel with
    // the red style sheet, otherwise "<not a red label>", so a message of another look fails the
    // comparison instead of passing; a missing layout gives an empty list.
    QStringList errorTexts() const;
    QLineEdit *edit() const { return dialog->findChild<QLineEdit *>("lineEdit"); }
    QPushButton *button(QDialogButtonBox::StandardButton which) const
    {
        return dialog->findChild<QDialogButtonBox *>("buttonBox")->button(which);
    }
    void expectNoPasswordLogged(const QStringList &passwords);

    std::unique_ptr<TestEnv> env;
    QObject *props = nullptr;
    std::unique_ptr<Config> config;
    std::unique_ptr<DialogPassword> dialog;
};

// Each case gets its own folder, props and objects, so no password or file carries over from the
// case before.
void TestDialogPassword::init()
{
    env.reset(new TestEnv);
    QVERIFY(env->isValid());
    props = env->appProps();
    config.reset(new Config(props, env->debug()));
    dialog.reset(new DialogPassword(props, env->debug(), config.get()));
}

// Reverse order of init(): the dialog holds config.get(), and both take the env's props and debug.
void TestDialogPassword::cleanup()
{
    dialog.reset();
    config.reset();
    env.reset();
}

void TestDialogPassword::storeCheckValueOf(const QString &password)
{
    const QString path = env->configPath();
    QVERIFY(TestSupport::writeFile(path, QString("<config chk=\"%1\"/>").arg(config->configHash(password)).toUtf8()));
    QCOMPARE(config->configLoad(path), false);
}

QStringList TestDialogPassword::errorTexts() const
{
    QStringList texts;
    QLayout *errors = dialog->findChild<QLayout *>("errorMsg_layout");
    for (int i = 0; errors && i < errors->count(); ++i) {
        auto *label = qobject_cast<QLabel *>(errors->itemAt(i)->widget());
        texts << (label && label->styleSheet() == "QLabel { color: red; }" && label->wordWrap() ? label->text()
                                                                                                : "<not a red label>");
    }
    return texts;
}

void TestDialogPassword::runPrompt(const std::function<void()> &whileOpen)
{
    // The handler runs while getPassword() sits in exec(); the reject is what lets getPassword()
    // return, otherwise the case would wait forever on a prompt that stays open.
    ModalDriver driver;
    driver.handle([&](QDialog *) {
        whileOpen();
        // A prompt that stays open is closed here, so getPassword() returns.
        if (dialog->isVisible())
            dialog->reject();
    });
    dialog->getPassword();
    // Fails when the handler never ran, that is, when no modal dialog opened.
    QVERIFY(driver.done());
    QCOMPARE(driver.failures(), QStringList());
}

void TestDialogPassword::expectNoPasswordLogged(const QStringList &passwords)
{
    // Every log line against every password; empty passwords are skipped, because every line
    // contains the empty string.
    for (const QString &line : env->log().lines()) {
        for (const QString &password : passwords) {
            if (!password.isEmpty())
                QVERIFY2(!line.contains(password), qPrintable(line));
        }
    }
}

void TestDialogPassword::prompt_data()
{
    // Each row stores one password's check value, optionally holds another, types one or more
    // texts with the same action after each, and states whether the prompt ends closed and what
    // "passwd" holds afterwards.
    QTest::addColumn<QString>("stored"); // whose check value config.xml holds
    QTest::addColumn<QString>("held");   // "passwd" before the prompt
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("action"); // after each text: "ok", "close" (title bar), "escape"
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("passwdAfter");

    const QString right = "Secr3tWord";
    const QString wrong = "Wr0ngGuess";
    // Both guesses are wrong: the prompt stays open and "passwd" stays empty.
    QTest::newRow("wrong twice") << right << "" << QStringList{wrong, "Wr0ngAgain"} << "ok" << false << "";
    QTest::newRow("right") << right << "" << QStringList{right} << "ok" << true << right;
    QTest::newRow("wrong, then right") << right << "" << QStringList{wrong, right} << "ok" << true << right;
    QTest::newRow("title-bar close, wrong") << right << "" << QStringList{wrong} << "close" << false << "";
    QTest::newRow("title-bar close, right") << right << "" << QStringList{right} << "close" << true << right;
    // Escape with the right password in the field neither accepts it nor shows an error, and the
    // held "Held0ne" stays.
    QTest::newRow("escape") << right << "Held0ne" << QStringList{right} << "escape" << false << "Held0ne";
    // An empty field is the empty password, never the one already held.
    QTest::newRow("empty field, other password held") << right << right << QStringList{""} << "ok" << false << right;
    // The stored check value is that of the empty password, so an empty field is accepted and
    // replaces the stale "Stal3Word" with "".
    QTest::newRow("empty field, empty password") << ""
                                                 << "Stal3Word" << QStringList{""} << "ok" << true << "";
}

void TestDialogPassword::prompt()
{
    QFETCH(QString, stored);
    QFETCH(QString, held);
    QFETCH(QStringList, typed);
    QFETCH(QString, action);
    QFETCH(bool, closes);
    QFETCH(QString, passwdAfter);
    storeCheckValueOf(stored);
    // Set before the prompt so the case can see whether the prompt overwrites it or leaves it.
    AppProps::set(props, "passwd", held);
    WarningTrap trap;

    // Read inside the handler, because runPrompt() rejects a prompt that is still open, which
    // would hide it and clear what it shows.
    bool open = true;
    QStringList errors;
    QString field;
    runPrompt([&] {
        // For "wrong, then right", the first Ok leaves the prompt open with the error and the
        // second closes it.
        for (const QString &text : typed) {
            edit()->setText(text);
            if (action == "ok")
                button(QDialogButtonBox::Ok)->click();
            else if (action == "close")
                dialog->close();
            else
                QTest::keyClick(edit(), Qt::Key_Escape);
        }
        open = dialog->isVisible();
        errors = errorTexts();
        field = edit()->text();
    });

    QCOMPARE(open, !closes);
    QCOMPARE(AppProps::text(props, "passwd"), passwdAfter);
    if (closes) {
        // Nothing of this prompt stays for the next one.
        QCOMPARE(errors, QStringList());
        QCOMPARE(field, QString());
    } else {
        // Two wrong tries in a row still show one message, not two; Escape shows none.
        QCOMPARE(errors, action == "escape" ? QStringList() : QStringList{"Incorrect Password. Please try again."});
        QCOMPARE(field, typed.last());
    }
    // The stored password is checked as well, although it is never typed in the "escape" row only
    // as the field's text.
    expectNoPasswordLogged(typed + QStringList{stored});
}

// A right answer, then a file with another check value: the second prompt must start empty and
// accept only the new password.
void TestDialogPassword::secondPromptAsksAgain()
{
    storeCheckValueOf("Secr3tWord");
    runPrompt([&] {
        edit()->setText("Secr3tWord");
        button(QDialogButtonBox::Ok)->click();
    });
    QCOMPARE(AppProps::text(props, "passwd"), QString("Secr3tWord"));

    // Later in the run the file asks for another password.
    storeCheckValueOf("N3xtWord");
    bool closedOnWrong = false;
    bool closedOnRight = false;
    QString fieldAtStart = "?";
    runPrompt([&] {
        fieldAtStart = edit()->text();
        edit()->setText("Secr3tWord");
        // The password accepted earlier counts as wrong against the new check value, so closing
        // the window must not end the prompt.
        dialog->close();
        closedOnWrong = !dialog->isVisible();
        edit()->setText("N3xtWord");
        dialog->close();
        closedOnRight = !dialog->isVisible();
    });
    QCOMPARE(fieldAtStart, QString());
    QVERIFY(!closedOnWrong);
    QVERIFY(closedOnRight);
    QCOMPARE(AppProps::text(props, "passwd"), QString("N3xtWord"));
}

// Wired as the controller wires it: the load of an encrypted file waits for
// the prompt and then decrypts under the password typed.
void TestDialogPassword::promptDuringLoad()
{
    // A separate Config writes the admin section encrypted under "Secr3tWord" before the tested
    // Config loads the file.
    const QString path = env->configPath();
    AppProps::set(props, "passwd", "Secr3tWord");
    {
        Config writer(props, env->debug());
        writer.configLoad(path);
        writer.admin.insert("encryptAdmin", "true");
        writer.admin.insert("dbLoc", "/archive/place");
        QCOMPARE(writer.configSaveAdmin(path), false);
    }
    // Cleared so that the load has no password and must ask for one.
    AppProps::set(props, "passwd", QString());
    // Wired as the controller wires it, the load emits getPassword and waits inside the prompt's
    // exec().
    connect(config.get(), &Config::getPassword, dialog.get(), &DialogPassword::getPassword);
    ModalDriver driver;
    driver.handle([&](QDialog *) {
        edit()->setText("Wr0ngGuess");
        button(QDialogButtonBox::Ok)->click();
        edit()->setText("Secr3tWord");
        button(QDialogButtonBox::Ok)->click();
    });
    QCOMPARE(config->configLoad(path), false);
    // Exactly one dialog: the wrong guess shows its error inside the prompt, not in a box of its
    // own.
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Password Required"));
    // The admin value comes back only if decryption used the second, right password.
    QCOMPARE(config->admin.value("dbLoc"), QString("/archive/place"));
    expectNoPasswordLogged({"Wr0ngGuess", "Secr3tWord"});
}

void TestDialogPassword::cancelLeavesTheProcess()
{
    // The variable is set only for the copy that the parent below starts, so its presence picks
    // the child branch.
    const QString childConfig = qEnvironmentVariable(childConfigVar);
    if (!childConfig.isEmpty()) {
        // The copy: the load of the encrypted file asks, Cancel answers.
        // The process ends without running destructors: init()'s folder
        // goes first, and nothing else is made on disk.
        cleanup();
        // Props rooted at the folder of the file the parent wrote, since init()'s folder was just
        // removed.
        QObject *childProps = TestSupport::makeAppProps(QFileInfo(childConfig).absolutePath(), this);
        AppProps::set(childProps, "config", childConfig);
        auto *debug = new Debug(childProps);
        auto *main = new Config(childProps, debug);
        auto *prompt = new DialogPassword(childProps, debug, main);
        connect(main, &Config::getPassword, prompt, &DialogPassword::getPassword);
        auto *driver = new ModalDriver;
        driver->handle([prompt](QDialog *) {
            prompt->findChild<QLineEdit *>("lineEdit")->setText("Wr0ngGuess");
            prompt->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
        });
        // Cancel is expected to end the process inside this call, so the marker below never
        // prints.
        main->configLoad(childConfig);
        std::printf("%s\n", afterLoadMarker);
        std::fflush(stdout);
        return;
    }

    // The parent writes an encrypted admin section and keeps its bytes so it can check that the
    // child left the file untouched.
    const QString path = env->configPath();
    AppProps::set(props, "passwd", "Secr3tWord");
    config->admin.insert("encryptAdmin", "true");
    QCOMPARE(config->configSaveAdmin(path), false);
    const QByteArray before = TestSupport::readFile(path);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childConfigVar, path);
    child.setProcessEnvironment(environment);
    // Runs this same test binary with only this function named, so the child runs no other case.
    child.start(QCoreApplication::applicationFilePath(), {"cancelLeavesTheProcess"});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // Cancel ends the child with exit code 0; the output goes into the failure message.
    QVERIFY2(child.exitCode() == 0, output.constData());
    QVERIFY2(!output.contains(afterLoadMarker), output.constData());
    // Shows that the child reached the load, so the missing marker is not due to an earlier exit.
    QVERIFY2(output.contains("Load config file:"), output.constData());
    QVERIFY(!output.contains("Wr0ngGuess"));
    QCOMPARE(TestSupport::readFile(path), before);
}

QTEST_MAIN(TestDialogPassword)
#include "tst_dialogpassword.moc"
