#include "accteditor.h"
#include "dovecotserver.h"
#include "modaldriver.h"
#include "testenv.h"
#include "testsupport.h"
#include "warningtrap.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QtTest>

namespace {
const QString user = "editor";
// One the account editor admits: letters, digits and - _ only.
const QString password = "ed-pass_1";
}

// Add through the real connection test, against Dovecot on the standard
// ports, with the account types the program ships.
class TestMainWizardAcctLive : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void untrustedCertificate();
    void addsAfterLogin_data();
    void addsAfterLogin();
    void wrongPassword();

private:
    // What Add showed: the box's title, and whether a row came.
    QString add(const QString &type, int port, const QString &login, const QString &pass, bool *added);

    DovecotServer server;
};

void TestMainWizardAcctLive::initTestCase()
{
    const QString why = DovecotServer::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(server.addUser(user, password));
}

void TestMainWizardAcctLive::cleanupTestCase()
{
    server.stop();
}

QString TestMainWizardAcctLive::add(const QString &type, int port, const QString &login, const QString &pass,
                                    bool *added)
{
    *added = false;
    TestEnv env(TestEnv::ArchiveFolder);
    WarningTrap trap;
    if (!QFile::copy(QUORVANE_SOURCE_DIR "/resources/define.xml", AppProps::text(env.appProps(), SettingsKey::define)))
        return "define.xml not copied";
    Editor editor(env);
    editor.types()->setCurrentIndex(editor.types()->findText(type));
    const QString host = type == "POP3 Server" ? "POP3 Host" : "IMAP Host";
    editor.fill({"Account Name=live", host + "=" + DovecotServer::host, "Port=" + QString::number(port),
                 "User Name=" + login, "Password=" + pass});

    ModalDriver driver(30000);
    driver.answer("OK");
    editor.button("pushButton_add")->click();
    if (!driver.done() || driver.seen().size() != 1)
        return "no box";
    *added = editor.accounts() == QStringList{"live"};
    if (!editor.errors().isEmpty())
        return editor.errors().join('\n');
    return driver.seen().first().title;
}

void TestMainWizardAcctLive::untrustedCertificate()
{
    // First: the test CA is not trusted yet.
    bool added = true;
    QCOMPARE(add("IMAP Server", 993, user, password, &added), QString("Connect to Account - FAILED"));
    QVERIFY(!added);
    server.trustTestCaByDefault();
}

void TestMainWizardAcctLive::addsAfterLogin_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("port");
    QTest::newRow("IMAP 993") << "IMAP Server" << 993;
    QTest::newRow("IMAP 143, STARTTLS") << "IMAP Server" << 143;
    QTest::newRow("POP3 995") << "POP3 Server" << 995;
}

void TestMainWizardAcctLive::addsAfterLogin()
{
    QFETCH(QString, type);
    QFETCH(int, port);
    bool added = false;
    QCOMPARE(add(type, port, user, password, &added), QString("Connect to Account"));
    QVERIFY(added);
}

void TestMainWizardAcctLive::wrongPassword()
{
    // Once: the server delays each failed login from an address.
    bool added = true;
    QCOMPARE(add("IMAP Server", 993, user, "wrong-pass", &added), QString("Connect to Account - FAILED"));
    QVERIFY(!added);
}

QTEST_MAIN(TestMainWizardAcctLive)
#include "tst_mainwizardacctlive.moc"
