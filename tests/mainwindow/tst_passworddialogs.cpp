/*
 * Tests the first-password, change-password and encryption dialogs against a real Config that
 * reads and writes config.xml, in a fresh TestEnv for each test row. writeFixture puts the file
 * into a known state: plain, encrypted under a password, flagged for archive encryption, carrying
 * a check value left by an earlier run, or replaced by a folder so that saving fails. The Config
 * under test then loads that file, and a ModalDriver answers each modal dialog in the order its
 * handlers were queued. Afterwards the tests read the file back, reload it with a separate Config
 * through opensUnder, and compare the error labels and the pwChange emissions. Each test also
 * checks that no password the row used appears in the log.
 */
#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "dialogencryption.h"
#include "dialogpasswordchange.h"
#include "dialogpasswordfirst.h"
#include "handlerthread.h"
#include "modaldriver.h"
#include "testenv.h"
#include "testsupport.h"
#include "threadhandler.h"
#include "warningtrap.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDomElement>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

// Setting, changing and switching on the administrator password, on the
// real Config and config.xml.
class TestPasswordDialogs : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstPassword_data();
    void firstPassword();
    void changeRefused_data();
    void changeRefused();
    void changeWaitsForTheHandler_data();
    void changeWaitsForTheHandler();
    void encryptionOpens_data();
    void encryptionOpens();
    void encryptionOk_data();
    void encryptionOk();

private:
    // config.xml: "plain" (no flags, no check value), "admin:PW" (encrypted
    // under PW), "db:PW" (plain, the check value of PW, encryptDb),
    // "stale:PW" (plain, no flags, the check value of PW left by an earlier
    // run), "folder" (a folder in the file's place).
    void writeFixture(const QString &fixture);
    // The file's root, parsed.
    QDomElement fileRoot() const;
    // The file loads under password, encrypted or not, and holds its archive.
    bool opensUnder(const QString &password, bool encrypted) const;
    // Returns the texts of the items in the dialog's errorMsg_layout, in layout order. An item
    // that is not a word-wrapped label with exactly the red style sheet gives "<not a red label>",
    // so a message shown in the wrong style fails the comparison. It returns an empty list when
    // the layout is missing.
    static QStringList errorTexts(QDialog *dialog);
    // Skips empty passwords, since every log line contains the empty string.
    void expectNoPasswordLogged(const QStringList &passwords);

    std::unique_ptr<TestEnv> env;
    // Taken from env in init. Tests set the held password on it as "passwd" before loading, and
    // read the new password from it afterwards.
    QObject *props = nullptr;
    QString path;
    // The Config under test. cleanup resets it before env, so it never outlives the props and
    // debug objects it was made with.
    std::unique_ptr<Config> config;
};

// Every row gets a new folder, props and Config, so neither a fixture nor a saved password carries
// over from the row before.
void TestPasswordDialogs::init()
{
    env.reset(new TestEnv(TestEnv::ArchiveFolder));
    QVERIFY(env->isValid());
    props = env->appProps();
    path = env->configPath();
    config.reset(new Config(props, env->debug()));
}

// Order matters: config first, then the environment it was built on.
void TestPasswordDialogs::cleanup()
{
    config.reset();
    env.reset();
}

// The kind is everything before the first colon and the password everything after it. So "admin:"
// gives the empty password, and "plain" or "folder" give none.
void TestPasswordDialogs::writeFixture(const QString &fixture)
{
    const QString kind = fixture.section(':', 0, 0);
    const QString password = fixture.section(':', 1);
    // A directory at the config path makes every later save to it fail, which is what the "change
    // fails" and "save fails" rows rely on.
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
        return;
    }
    QVERIFY(env->writeConfig());
    if (kind == "plain")
        return;
    // A separate props object and Config write the fixture, so the Config under test keeps nothing
    // from the writing. These tests compare configLoad and configSaveAdmin with false where they
    // expect success.
    QObject *writerProps = TestSupport::makeAppProps(env->path(), this);
    AppProps::set(writerProps, "passwd", password);
    Config writer(writerProps, env->debug());
    QCOMPARE(writer.configLoad(path), false);
    // "admin" sets only encryptAdmin; "db" and "stale" set only encryptDb.
    writer.admin.insert("encryptAdmin", kind == "admin" ? "true" : "false");
    writer.admin.insert("encryptDb", kind == "admin" ? "false" : "true");
    QCOMPARE(writer.configSaveAdmin(path), false);
    // "stale" is saved once with encryptDb on, which writes the check value, and then again with
    // it off. The file ends up with no flag but still carries the check value.
    if (kind == "stale") {
        writer.admin.insert("encryptDb", "false");
        QCOMPARE(writer.configSaveAdmin(path), false);
    }
    delete writerProps;
    // Every non-plain fixture must leave a chk attribute equal to the hash that the Config under
    // test computes from the same password. This holds even for the empty password of "admin:".
    QCOMPARE(fileRoot().attribute("chk"), config->configHash(password));
}

// Parses the file anew on every call. When the file cannot be parsed (for example, the "folder"
// fixture), the null element gives empty attributes.
QDomElement TestPasswordDialogs::fileRoot() const
{
    QDomDocument doc;
    doc.setContent(TestSupport::readFile(path));
    return doc.documentElement();
}

// Uses its own props and Config, so nothing the Config under test holds in memory can help the
// file open. True only when all of these hold: the file's enc attribute matches encrypted, the
// load succeeds, the password checks as typed, and the loaded dbLoc equals the archive folder
// written by the environment.
bool TestPasswordDialogs::opensUnder(const QString &password, bool encrypted) const
{
    std::unique_ptr<QObject> readerProps(TestSupport::makeAppProps(env->path()));
    AppProps::set(readerProps.get(), "passwd", password);
    Config reader(readerProps.get(), env->debug());
    const QDomElement root = fileRoot();
    return (root.attribute("enc") == "true") == encrypted && !reader.configLoad(path) &&
           reader.configCheckPasswd(password, Config::AsTyped) && reader.admin.value("dbLoc") == env->archivePath();
}

QStringList TestPasswordDialogs::errorTexts(QDialog *dialog)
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

void TestPasswordDialogs::expectNoPasswordLogged(const QStringList &passwords)
{
    for (const QString &line : env->log().lines()) {
        for (const QString &password : passwords) {
            if (!password.isEmpty())
                QVERIFY2(!line.contains(password), qPrintable(line));
        }
    }
}

// message is the single red error expected while the dialog stays open; an empty message means the
// password is set and the dialog closes.
void TestPasswordDialogs::firstPassword_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("pwNew");
    QTest::addColumn<QString>("verify");
    QTest::addColumn<QString>("message"); // "" when the password is set

    QTest::newRow("mismatch") << "plain"
                              << "N3wWord"
                              << "N3wW0rd"
                              << "'Verify password' does not match.";
    // The key made from the empty password is public.
    QTest::newRow("empty") << "plain"
                           << ""
                           << ""
                           << "Password must not be empty.";
    // The config path is a folder, so the save behind the change fails and the dialog reports it.
    QTest::newRow("change fails") << "folder"
                                  << "N3wWord"
                                  << "N3wWord"
                                  << "The password could not be changed.";
    QTest::newRow("plain file") << "plain"
                                << "N3wWord"
                                << "N3wWord"
                                << "";
    // A file encrypted under the empty password takes a first password like a plain file does, and
    // ends encrypted under the new one.
    QTest::newRow("encrypted under the empty password") << "admin:"
                                                        << "N3wWord"
                                                        << "N3wWord"
                                                        << "";
}

// The file is loaded with no password held, as it is when the program has none yet.
void TestPasswordDialogs::firstPassword()
{
    QFETCH(QString, fixture);
    QFETCH(QString, pwNew);
    QFETCH(QString, verify);
    QFETCH(QString, message);
    writeFixture(fixture);
    config->configLoad(path);
    const QByteArray before = TestSupport::readFile(path);
    WarningTrap trap;

    DialogPasswordFirst dialog(props, env->debug(), config.get());
    QSignalSpy changed(config.get(), &Config::pwChange);
    bool open = false;
    QStringList errors;
    ModalDriver driver;
    driver.handle([&](QDialog *) {
        dialog.findChild<QLineEdit *>("lineEdit_new")->setText(pwNew);
        dialog.findChild<QLineEdit *>("lineEdit_verify")->setText(verify);
        // Return in the verify field submits the dialog, with no click on OK.
        QTest::keyClick(dialog.findChild<QLineEdit *>("lineEdit_verify"), Qt::Key_Return);
        open = dialog.isVisible();
        errors = errorTexts(&dialog);
        // A refused dialog stays open, so Cancel closes it to let exec return.
        if (open)
            dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    });
    dialog.exec();
    QVERIFY(!dialog.isVisible());

    // On success pwChange is emitted exactly once with an empty old password and the new one. The
    // file opens under the new password: still encrypted for "admin:", still plain for "plain".
    if (message.isEmpty()) {
        QVERIFY(!open);
        QCOMPARE(errors, QStringList());
        QCOMPARE(AppProps::text(props, "passwd"), pwNew);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0), (QVariantList{QString(), pwNew}));
        QVERIFY(opensUnder(pwNew, fixture != "plain"));
    } else {
        QVERIFY(open);
        QCOMPARE(errors, QStringList{message});
        QCOMPARE(AppProps::text(props, "passwd"), QString());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(TestSupport::readFile(path), before);
    }
    expectNoPasswordLogged({pwNew, verify});
}

// held is the password set on props before loading; old is what is typed in the Old Password
// field.
void TestPasswordDialogs::changeRefused_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("old");
    QTest::addColumn<QString>("pwNew");
    QTest::addColumn<QString>("verify");
    QTest::addColumn<QString>("message");

    QTest::newRow("mismatch") << "admin:0ldWord"
                              << "0ldWord"
                              << "0ldWord"
                              << "N3wWord"
                              << "N3wW0rd"
                              << "'Verify password' does not match.";
    QTest::newRow("empty new password") << "admin:0ldWord"
                                        << "0ldWord"
                                        << "0ldWord"
                                        << ""
                                        << ""
                                        << "Password must not be empty.";
    QTest::newRow("wrong old password") << "admin:0ldWord"
                                        << "0ldWord"
                                        << "Gu3ssWord"
                                        << "N3wWord"
                                        << "N3wWord"
                                        << "'Old Password' incorrect.";
    // With no password held, the old field must stay empty.
    QTest::newRow("no password held, old typed") << "plain"
                                                 << ""
                                                 << "Gu3ssWord"
                                                 << "N3wWord"
                                                 << "N3wWord"
                                                 << "'Old Password' incorrect.";
    QTest::newRow("change fails") << "folder"
                                  << "0ldWord"
                                  << "0ldWord"
                                  << "N3wWord"
                                  << "N3wWord"
                                  << "The password could not be changed.";
}

void TestPasswordDialogs::changeRefused()
{
    QFETCH(QString, fixture);
    QFETCH(QString, held);
    QFETCH(QString, old);
    QFETCH(QString, pwNew);
    QFETCH(QString, verify);
    QFETCH(QString, message);
    writeFixture(fixture);
    // Set before the load, so an encrypted fixture is read with the right key.
    AppProps::set(props, "passwd", held);
    config->configLoad(path);
    const QByteArray before = TestSupport::readFile(path);
    WarningTrap trap;

    DialogPasswordChange dialog(props, env->debug(), config.get());
    QSignalSpy changed(config.get(), &Config::pwChange);
    bool open = false;
    bool enabled = false;
    bool openAfterAnswer = false;
    QStringList errors;
    ModalDriver driver;
    driver.handle([&](QDialog *) {
        dialog.findChild<QLineEdit *>("lineEdit_old")->setText(old);
        dialog.findChild<QLineEdit *>("lineEdit_new")->setText(pwNew);
        dialog.findChild<QLineEdit *>("lineEdit_verify")->setText(verify);
        auto *box = dialog.findChild<QDialogButtonBox *>("buttonBox");
        box->button(QDialogButtonBox::Ok)->click();
        open = dialog.isVisible();
        // A refused change must leave OK usable: the buttons are disabled only while a change
        // waits for its answer.
        enabled = box->isEnabled() && box->button(QDialogButtonBox::Ok)->isEnabled();
        errors = errorTexts(&dialog);
        // No answer is awaited: a late one closes nothing.
        config->passwdResetCompleteSlot();
        openAfterAnswer = dialog.isVisible();
        // Cancel is clicked after the late answer, so the dialog stays open only until then.
        box->button(QDialogButtonBox::Cancel)->click();
    });
    dialog.exec();

    QVERIFY(open);
    QVERIFY(enabled);
    QVERIFY(openAfterAnswer);
    QCOMPARE(errors, QStringList{message});
    QCOMPARE(changed.count(), 0);
    QCOMPARE(AppProps::text(props, "passwd"), held);
    QCOMPARE(TestSupport::readFile(path), before);
    expectNoPasswordLogged({held, old, pwNew, verify});
}

// encrypted is whether the file must open encrypted under the new password afterwards.
void TestPasswordDialogs::changeWaitsForTheHandler_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("password held") << "admin:0ldWord"
                                   << "0ldWord" << true;
    QTest::newRow("plain file, no password held") << "plain"
                                                  << "" << false;
    // The empty password's key is public: such a file gets a real one.
    QTest::newRow("encrypted under the empty password") << "admin:"
                                                        << "" << true;
}

// Wired as the main window wires it, with a real thread handler on its own
// thread answering the change.
void TestPasswordDialogs::changeWaitsForTheHandler()
{
    QFETCH(QString, fixture);
    QFETCH(QString, held);
    QFETCH(bool, encrypted);
    writeFixture(fixture);
    AppProps::set(props, "passwd", held);
    config->configLoad(path);
    // The working directory is restored after the dialog returns, so a change to it during the run
    // cannot reach later tests.
    const QString previousCurrent = QDir::currentPath();
    WarningTrap trap;

    HandlerThread handlerThread(props, env->debug());
    // pwChange goes to the handler's setPasswd, and the handler's passwdReset comes back to the
    // Config's completion slot. Without both connections the dialog would wait with no answer.
    connect(config.get(), &Config::pwChange, handlerThread.handler(), &ThreadHandler::threadhandler_setPasswd);
    connect(handlerThread.handler(), &ThreadHandler::threadhandler_passwdReset, config.get(),
            &Config::passwdResetCompleteSlot);
    handlerThread.start();

    DialogPasswordChange dialog(props, env->debug(), config.get());
    // The completion signal is expected exactly once, after the handler has answered.
    QSignalSpy answered(config.get(), &Config::passwdResetCompleteSig);
    bool waiting = false;
    bool disabled = false;
    QStringList errors;
    ModalDriver driver;
    driver.handle([&](QDialog *) {
        dialog.findChild<QLineEdit *>("lineEdit_old")->setText(held);
        dialog.findChild<QLineEdit *>("lineEdit_new")->setText("N3wWord");
        dialog.findChild<QLineEdit *>("lineEdit_verify")->setText("N3wWord");
        auto *box = dialog.findChild<QDialogButtonBox *>("buttonBox");
        box->button(QDialogButtonBox::Ok)->click();
        // Saved, waiting for the handler's answer; this callback leaves the
        // dialog open.
        waiting = dialog.isVisible() && answered.isEmpty();
        // While it waits, the whole button box is disabled, so a second OK cannot start another
        // change.
        disabled = !box->isEnabled();
        errors = errorTexts(&dialog);
    });
    // The callback leaves the dialog open, so exec can only return once the handler's answer
    // closes it.
    dialog.exec();
    QDir::setCurrent(previousCurrent);

    QVERIFY(waiting);
    QVERIFY(disabled);
    // The wait notice uses the same red error label as a refusal.
    QCOMPARE(errors, QStringList{"Please be patient as we update all databases."});
    QCOMPARE(answered.count(), 1);
    QCOMPARE(AppProps::text(props, "passwd"), QString("N3wWord"));
    QVERIFY(opensUnder("N3wWord", encrypted));
    // After the change the old password must no longer open the encrypted file.
    if (encrypted)
        QVERIFY(!opensUnder(held, true));
    expectNoPasswordLogged({held, "N3wWord"});
}

void TestPasswordDialogs::encryptionOpens_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("acct");
    QTest::addColumn<bool>("db");
    // acct and db are the expected states of the two checkboxes once the dialog is built.
    QTest::addColumn<int>("prompts"); // "Initial Password" before the window

    QTest::newRow("no flags, no password") << "plain"
                                           << "" << false << false << 0;
    QTest::newRow("no flags, password held") << "plain"
                                             << "S3cretWord" << false << false << 0;
    QTest::newRow("encrypted, password held") << "admin:S3cretWord"
                                              << "S3cretWord" << true << false << 0;
    QTest::newRow("encrypted, no password held") << "admin:"
                                                 << "" << true << false << 1;
    QTest::newRow("archives flag, password held") << "db:S3cretWord"
                                                  << "S3cretWord" << false << true << 0;
    QTest::newRow("archives flag, no password held") << "db:"
                                                     << "" << false << true << 1;
}

void TestPasswordDialogs::encryptionOpens()
{
    QFETCH(QString, fixture);
    QFETCH(QString, held);
    QFETCH(bool, acct);
    QFETCH(bool, db);
    QFETCH(int, prompts);
    writeFixture(fixture);
    AppProps::set(props, "passwd", held);
    // Every fixture here must load, including those encrypted or flagged under the empty password.
    QCOMPARE(config->configLoad(path), false);
    WarningTrap trap;

    ModalDriver driver;
    // One Cancel is queued per expected prompt. A file with a flag set but no password held makes
    // the dialog's constructor ask for an Initial Password.
    for (int i = 0; i < prompts; ++i)
        driver.handle([](QDialog *first) {
            first->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
        });
    DialogEncryption dialog(props, env->debug(), config.get());
    // All queued handlers have run, so the constructor opened exactly the expected prompts.
    QVERIFY(driver.done());
    QCOMPARE(driver.seen().size(), prompts);
    for (const ModalDriver::Seen &seen : driver.seen())
        QCOMPARE(seen.title, QString("Initial Password"));
    // Ticked whatever "Initial Password" ended with.
    QCOMPARE(dialog.findChild<QCheckBox *>("checkBox_acct")->isChecked(), acct);
    QCOMPARE(dialog.findChild<QCheckBox *>("checkBox_db")->isChecked(), db);
    // The archives checkbox is hidden in every row, even where it is ticked.
    QVERIFY(dialog.findChild<QCheckBox *>("checkBox_db")->isHidden());

    // Change opens "Change Password" at any time.
    driver.handle([&](QDialog *) {
        // The click opens Change Password as a nested modal, which the next handler rejects. Only
        // then does the click return, and the encryption dialog is rejected.
        dialog.findChild<QPushButton *>("pushButton_changePw")->click();
        dialog.reject();
    });
    driver.handle([](QDialog *change) { change->reject(); });
    dialog.exec();
    QVERIFY(driver.done());
    QCOMPARE(driver.seen().last().title, QString("Change Password"));
}

void TestPasswordDialogs::encryptionOk_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("click");     // "tick", "untick" or "" (OK alone)
    // firstSets is typed into both fields of the Initial Password prompt that ticking opens when
    // no password is held.
    QTest::addColumn<QString>("firstSets"); // what "Initial Password" sets; "" cancels it
    QTest::addColumn<QStringList>("warnings");
    // "encrypted:PW" means the file must open encrypted under PW and no longer under the stale
    // fixture's password.
    QTest::addColumn<QString>("file"); // "same", "plain" or "encrypted:PW"

    const QStringList disabled{"No password set therefore encryption has been disabled."};
    QTest::newRow("tick, no password set") << "plain"
                                           << ""
                                           << "tick"
                                           << "" << disabled << "same";
    QTest::newRow("tick, password set") << "plain"
                                        << ""
                                        << "tick"
                                        << "N3wWord" << QStringList() << "encrypted:N3wWord";
    QTest::newRow("tick, password held") << "plain"
                                         << "S3cretWord"
                                         << "tick"
                                         << "" << QStringList() << "encrypted:S3cretWord";
    QTest::newRow("untick") << "admin:S3cretWord"
                            << "S3cretWord"
                            << "untick"
                            << "" << QStringList() << "plain";
    QTest::newRow("no password, nothing ticked") << "plain"
                                                 << ""
                                                 << ""
                                                 << "" << QStringList() << "same";
    // Encryption switched off in an earlier run left its check value.
    QTest::newRow("earlier run's check value") << "stale:0ldWord"
                                               << ""
                                               << "tick"
                                               << "N3wWord" << QStringList() << "encrypted:N3wWord";
    // Switched off as asked, though no password is held.
    QTest::newRow("untick, encrypted under the empty password") << "admin:"
                                                                << ""
                                                                << "untick"
                                                                << "" << QStringList() << "plain";
    // The config path is a folder, so saving fails. The warning names the path, which is filled in
    // for "%1" after the run.
    QTest::newRow("save fails") << "folder"
                                << "S3cretWord"
                                << "tick"
                                << "" << QStringList{"%1 could not be saved."} << "same";
}

void TestPasswordDialogs::encryptionOk()
{
    QFETCH(QString, fixture);
    QFETCH(QString, held);
    QFETCH(QString, click);
    QFETCH(QString, firstSets);
    QFETCH(QStringList, warnings);
    QFETCH(QString, file);
    writeFixture(fixture);
    AppProps::set(props, "passwd", held);
    config->configLoad(path);
    const QByteArray before = TestSupport::readFile(path);
    // Kept to show that a failed save leaves the in-memory admin settings as they were.
    const QMap<QString, QString> adminBefore = config->admin;
    WarningTrap trap;

    ModalDriver driver;
    // Only a flagged file with no password held makes the constructor prompt. That prompt is
    // rejected here, so each row starts from what the file says.
    const bool flagged = config->configEncryptAdmin() || config->configEncryptDb();
    if (flagged && held.isEmpty())
        driver.handle([](QDialog *first) { first->reject(); });
    DialogEncryption dialog(props, env->debug(), config.get());

    bool hiddenAtWarning = true;
    driver.handle([&](QDialog *) {
        auto *acct = dialog.findChild<QCheckBox *>("checkBox_acct");
        // Ticking is a real mouse click on the box near its left edge, so the checkbox's
        // user-input handling runs. Unticking sets the state directly.
        if (click == "tick")
            QTest::mouseClick(acct, Qt::LeftButton, {}, QPoint(5, acct->height() / 2));
        else if (click == "untick")
            acct->setChecked(false);
        dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    // Ticking with no password held asks for an Initial Password; an empty firstSets cancels that
    // prompt.
    if (click == "tick" && held.isEmpty())
        driver.handle([&](QDialog *first) {
            QCOMPARE(first->windowTitle(), QString("Initial Password"));
            if (firstSets.isEmpty()) {
                first->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
                return;
            }
            first->findChild<QLineEdit *>("lineEdit_new")->setText(firstSets);
            first->findChild<QLineEdit *>("lineEdit_verify")->setText(firstSets);
            first->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        });
    // One handler per expected warning. Each notes whether the encryption dialog was already
    // hidden when the message box appeared, then clicks the box's first button.
    for (int i = 0; i < warnings.size(); ++i)
        driver.handle([&](QDialog *box) {
            hiddenAtWarning = hiddenAtWarning && !dialog.isVisible();
            box->findChild<QAbstractButton *>()->click();
        });
    dialog.exec();
    QVERIFY(driver.done());

    // Only QMessageBox dialogs count as warnings here; the other dialogs the driver saw are
    // skipped.
    QStringList shown;
    for (const ModalDriver::Seen &seen : driver.seen()) {
        if (seen.className == "QMessageBox")
            shown << seen.text;
    }
    for (QString &warning : warnings) {
        if (warning.contains("%1"))
            warning = warning.arg(path);
    }
    QCOMPARE(shown, warnings);
    QVERIFY(hiddenAtWarning);
    // Cancelling the Initial Password after a tick shows an "Encryption Error" box and leaves
    // account encryption off.
    if (warnings == QStringList{"No password set therefore encryption has been disabled."}) {
        QCOMPARE(driver.seen().last().title, QString("Encryption Error"));
        QCOMPARE(config->admin.value("encryptAdmin"), QString("false"));
    }
    if (file == "same") {
        QCOMPARE(TestSupport::readFile(path), before);
        // What could not be saved is not in effect either.
        if (fixture == "folder")
            QCOMPARE(config->admin, adminBefore);
    } else if (file == "plain") {
        QVERIFY(opensUnder(held, false));
        QCOMPARE(config->admin.value("encryptAdmin"), QString("false"));
    } else {
        const QString password = file.section(':', 1);
        // The check value has a fixed length of 88 characters and matches the hash of the password
        // the file is now encrypted under.
        QCOMPARE(fileRoot().attribute("chk").size(), 88);
        QCOMPARE(fileRoot().attribute("chk"), config->configHash(password));
        QVERIFY(opensUnder(password, true));
        // In the "earlier run's check value" row, the stale password must no longer open the file.
        QVERIFY(!opensUnder("0ldWord", true));
        QCOMPARE(config->admin.value("encryptAdmin"), QString("true"));
    }
    // The fixture's own password is checked too, since the dialogs may have handled it while
    // loading or prompting.
    expectNoPasswordLogged({held, firstSets, fixture.section(':', 1)});
}

QTEST_MAIN(TestPasswordDialogs)
#include "tst_passworddialogs.moc"
