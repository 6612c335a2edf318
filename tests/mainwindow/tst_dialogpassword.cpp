#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "dialogpassword.h"
#include "modaldriver.h"
#include "testenv.h"
#include "testsupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include <functional>

// The prompt runs modally: each case drives it from inside exec().
class TestDialogPassword : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void checksTypedPassword_data();
    void checksTypedPassword();
    void escapeLeavesPasswordAlone();

private:
    void storeCheckValueOf(const QString &password);
    void runPrompt(const std::function<void()> &whileOpen);
    QLabel *errorLabel() const;

    std::unique_ptr<TestEnv> env;
    QObject *props = nullptr;
    Debug *debug = nullptr;
    Config *config = nullptr;
    DialogPassword *dialog = nullptr;
};

void TestDialogPassword::init()
{
    env.reset(new TestEnv);
    QVERIFY(env->isValid());
    props = env->appProps();
    debug = env->debug();
    config = new Config(props, debug);
    dialog = new DialogPassword(props, debug, config);
}

void TestDialogPassword::cleanup()
{
    delete dialog;
    delete config;
    env.reset();
}

void TestDialogPassword::storeCheckValueOf(const QString &password)
{
    const QString path = env->configPath();
    QVERIFY(TestSupport::writeFile(path, QString("<config chk=\"%1\"/>").arg(config->configHash(password)).toUtf8()));
    QCOMPARE(config->configLoad(path), false);
}

QLabel *TestDialogPassword::errorLabel() const
{
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (label->styleSheet().contains("red"))
            return label;
    }
    return nullptr;
}

void TestDialogPassword::runPrompt(const std::function<void()> &whileOpen)
{
    // The driver fails the test, and closes the prompt, when it stays open.
    ModalDriver driver;
    driver.handle([&](QDialog *) { whileOpen(); });
    dialog->getPassword();
    QVERIFY(driver.done());
    QCOMPARE(driver.failures(), QStringList());
}

void TestDialogPassword::checksTypedPassword_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("wrong");
    QTest::addColumn<QString>("right");
    QTest::newRow("plain") << "secret"
                           << ""
                           << "guess"
                           << "secret";
    // An empty entry is the empty password, not the current one.
    QTest::newRow("empty typed, current right") << "secret"
                                                << "secret"
                                                << ""
                                                << "secret";
    QTest::newRow("empty is the password") << ""
                                           << "stale"
                                           << "stale"
                                           << "";
}

void TestDialogPassword::checksTypedPassword()
{
    QFETCH(QString, stored);
    QFETCH(QString, current);
    QFETCH(QString, wrong);
    QFETCH(QString, right);
    storeCheckValueOf(stored);
    AppProps::set(props, "passwd", current);

    auto *edit = dialog->findChild<QLineEdit *>("lineEdit_password");
    auto *ok = dialog->findChild<QPushButton *>("buttonOk");
    QVERIFY(edit && ok && errorLabel());
    bool stayedOpen = false;
    bool errorShown = false;
    bool titleBarCloseRefused = false;
    QString passwdAfterWrong;
    runPrompt([&] {
        edit->setText(wrong);
        ok->click();
        stayedOpen = dialog->isVisible();
        errorShown = !errorLabel()->isHidden() && errorLabel()->text() == "Incorrect Password. Please try again.";
        dialog->close();
        titleBarCloseRefused = dialog->isVisible();
        passwdAfterWrong = AppProps::text(props, "passwd");
        edit->setText(right);
        ok->click();
    });
    QVERIFY(stayedOpen);
    QVERIFY(errorShown);
    QVERIFY(titleBarCloseRefused);
    QCOMPARE(passwdAfterWrong, current);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(AppProps::text(props, "passwd"), right);

    // Shown again later: no stale error, and the title bar close checks too.
    runPrompt([&] {
        errorShown = !errorLabel()->isHidden();
        edit->setText(right);
        dialog->close();
    });
    QVERIFY(!errorShown);
    QVERIFY(!dialog->isVisible());
}

void TestDialogPassword::escapeLeavesPasswordAlone()
{
    storeCheckValueOf("secret");
    AppProps::set(props, "passwd", "before");
    runPrompt([&] {
        dialog->findChild<QLineEdit *>("lineEdit_password")->setText("secret");
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    QVERIFY(!dialog->isVisible());
    QCOMPARE(AppProps::text(props, "passwd"), QString("before"));
}

QTEST_MAIN(TestDialogPassword)
#include "tst_dialogpassword.moc"
