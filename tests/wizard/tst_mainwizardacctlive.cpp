#include "accteditor.h"
#include "accthandler.h"
#include "dovecotserver.h"
#include "modaldriver.h"
#include "testenv.h"
#include "testsupport.h"
#include "warningtrap.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QTcpServer>
#include <QTextDocument>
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
    void failureSaysWhy_data();
    void failureSaysWhy();
    void addsAfterLogin_data();
    void addsAfterLogin();

private:
    // What Add showed: the box's title, and whether a row came; *cause gets
    // the plain text of the box's informative text.
    QString add(const QString &type, int port, const QString &login, const QString &pass, bool *added,
                QString *cause = nullptr);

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
                                    bool *added, QString *cause)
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
    if (cause) {
        QTextDocument text;
        text.setHtml(driver.seen().first().informativeText);
        *cause = text.toPlainText();
    }
    return driver.seen().first().title;
}

void TestMainWizardAcctLive::failureSaysWhy_data()
{
    QTest::addColumn<QString>("peer"); // "dovecot", "silent" or "refused"
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("cause"); // what the box's informative text names
    // In this order: the test CA is trusted from the wrong password on.
    QTest::newRow("untrusted certificate")
        << "dovecot" << password
        << "the server's certificate is not trusted: The issuer certificate of a locally looked up certificate could "
           "not be found";
    QTest::newRow("refused port") << "refused" << password << "failed: Connection refused";
    QTest::newRow("silent listener") << "silent" << password << "no answer from the server in the time allowed";
    // Once: the server delays each failed login from an address.
    QTest::newRow("wrong password") << "dovecot"
                                    << "wrong-pass"
                                    << "IMAP server 127.0.0.1:993 refused the user name or password: NO "
                                       "[AUTHENTICATIONFAILED]";
}

// The box of a failed test says why, over its help text and link.
void TestMainWizardAcctLive::failureSaysWhy()
{
    QFETCH(QString, peer);
    QFETCH(QString, pass);
    QFETCH(QString, cause);
    if (QByteArray(QTest::currentDataTag()) == "wrong password")
        server.trustTestCaByDefault();
    QTcpServer listener;
    int port = 993;
    if (peer != "dovecot") {
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        port = listener.serverPort();
        if (peer == "refused")
            listener.close();
    }
    AcctHandler::setConnectionTestMs(3000);
    const auto restore = qScopeGuard([] { AcctHandler::setConnectionTestMs(0); });
    bool added = true;
    QString shown;
    QCOMPARE(add("IMAP Server", port, user, pass, &added, &shown), QString("Connect to Account - FAILED"));
    QVERIFY(!added);
    // The cause leads.
    QVERIFY2(shown.trimmed().section('\n', 0, 0).contains(cause), qPrintable(shown));
    QVERIFY2(shown.contains("Please fix the connection issues. If everything looks ok, visit our help page:"),
             qPrintable(shown));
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

QTEST_MAIN(TestMainWizardAcctLive)
#include "tst_mainwizardacctlive.moc"
