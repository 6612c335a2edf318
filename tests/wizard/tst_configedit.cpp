/*
 * Checks ConfigEdit::load and ConfigEdit::save against a config file set up in one of several
 * states on disk. Each data row names the state, whether load and save should return true, and the
 * warning expected. A ModalDriver answers each expected message box with OK and records its text.
 * A failed load must leave the file's bytes untouched and ends the row before any save; a failed
 * save must leave the file as it was.
 */
#include "appprops.h"
#include "config.h"
#include "configedit.h"
#include "modaldriver.h"
#include "testenv.h"
#include "testsupport.h"

#include <QDir>
#include <QtTest>

// An editor's load and save of config.xml: a file that cannot be read is
// never saved over, and a save that wrote nothing is never taken for one.
class TestConfigEdit : public QObject
{
    Q_OBJECT
private slots:
    void loadAndSave_data();
    void loadAndSave();
};

void TestConfigEdit::loadAndSave_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<bool>("saves");
    QTest::addColumn<QString>("warning");
    // %1 is filled with the config path when texts are compared.
    const QString unread = "%1 could not be read. Nothing was saved.";
    // Nothing is written, so load and save start from a path with no file.
    QTest::newRow("first run: no file") << "missing" << true << true << "";
    QTest::newRow("readable file") << "plain" << true << true << "";
    QTest::newRow("unparsable file") << "garbage" << false << false << unread;
    QTest::newRow("a folder in the file's place") << "folder" << false << false << unread;
    // Parses, but under a password this run does not know: nothing of it is read.
    QTest::newRow("does not decrypt") << "sealed" << false << false << unread;
    // Readable, but the save's temporary name no longer fits a file name.
    QTest::newRow("save cannot commit") << "longname" << true << false << "%1 could not be saved.";
}

void TestConfigEdit::loadAndSave()
{
    QFETCH(QString, state);
    QFETCH(bool, loads);
    QFETCH(bool, saves);
    QFETCH(QString, warning);
    TestEnv env;
    QVERIFY(env.isValid());
    QString path = env.configPath();
    // The config file is given a name of 250 'c' characters, and the settings key is pointed at it
    // so that load and save both use it. Its minimal valid content lets the load succeed.
    if (state == "longname") {
        path = env.file(QString(250, 'c'));
        AppProps::set(env.appProps(), SettingsKey::config, path);
        QVERIFY(TestSupport::writeFile(path, "<?xml version='1.0' encoding='UTF-8'?><config></config>"));
    }
    if (state == "plain")
        QVERIFY(env.writeConfig("<look_cur><font>Serif</font></look_cur>"));
    else if (state == "garbage")
        QVERIFY(TestSupport::writeFile(path, "<config><unclosed>"));
    else if (state == "sealed")
        QVERIFY(TestSupport::writeFile(path, "<config enc='true' chk='x'>c2VhbGVk</config>"));
    else if (state == "folder")
        QVERIFY(QDir().mkpath(path));
    // The snapshot is taken after setup and compared after a failed load or a failed save.
    const QByteArray before = TestSupport::readFile(path);

    Config config(env.appProps(), env.debug());
    {
        // This driver is scoped so that it ends before the save creates its own.
        ModalDriver driver;
        // An answer is queued only when a box is expected.
        if (!loads)
            driver.answer("OK");
        QCOMPARE(ConfigEdit::load(&config, env.appProps(), nullptr), loads);
        // A successful load shows no box; a failed one shows exactly one, carrying the path.
        QCOMPARE(driver.texts(), loads ? QStringList() : QStringList{warning.arg(path)});
        if (!loads) {
            QCOMPARE(driver.seen().first().title, QString("Quorvane"));
            QCOMPARE(TestSupport::readFile(path), before);
        }
    }
    // Once the load has failed, there is nothing to save.
    if (!loads)
        return;
    ModalDriver driver;
    if (!saves)
        driver.answer("OK");
    QCOMPARE(ConfigEdit::save(&config, env.appProps(), nullptr), saves);
    QCOMPARE(driver.texts(), saves ? QStringList() : QStringList{warning.arg(path)});
    // Whether or not the save succeeds, a regular file remains at the path.
    QVERIFY(QFileInfo(path).isFile());
    if (saves)
        QVERIFY(!TestSupport::readFile(path).isEmpty());
    else
        QCOMPARE(TestSupport::readFile(path), before);
}

QTEST_MAIN(TestConfigEdit)
#include "tst_configedit.moc"
