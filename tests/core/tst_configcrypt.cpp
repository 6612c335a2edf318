/*
 * Checks Config's encrypted config file against fixed known answers and against an independent
 * openssl decryption, then runs the load, save, password-prompt and password-change flows end to
 * end. init() gives each test slot a fresh TestEnv; the app-properties object, debug sink and
 * config path it supplies are shared by every Config made in that slot, and cleanup() drops them.
 * Most slots seed a file with writeConfig under a chosen password and flags, reload it in a new
 * Config (sometimes with a FakePrompt wired to getPassword), and compare file bytes, root
 * attributes, map values and logged warnings. Throughout, the tests expect saves and password
 * changes to return false on success and true on refusal, and configLoad to return false when the
 * file already exists.
 */
#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "testenv.h"
#include "testsupport.h"

#include <QDomElement>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using TestSupport::canonicalXml;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Fixed configHash results for the empty password, "secret" and the UTF-8 password used in
// nonAsciiRoundTrip; they also serve as the exact chk attribute the written files must carry.
const char *const chkEmpty = "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg==";
const char *const chkSecret =
    "vSsar3708Jvp9Szi2NWZZ02Bqp1qRCFpbcTZPdBhnWgs5WtNZKnvCXdhztmeD2cmW192CF5bDufKRpayrW/isg==";
const char *const chkPassword =
    "KF3icbSeAO9oGc8Ku/AxXpfCXLo2FhZ8dw78Umxki03hH0sA3HH67TOjEse6g2kNPtFKqq32tiKqSJlv8H7IpA==";

// Stands in for the password dialog: answers getPassword() the way the real
// prompt does (sets "passwd" only to a password that passes), or gives up.
class FakePrompt : public QObject
{
    Q_OBJECT
public:
    // The connection is made here, so the prompt must exist before configLoad runs or its
    // emissions go uncounted; the string-based SIGNAL/SLOT form only reports a name mismatch at
    // run time.
    FakePrompt(QObject *appProps, Config *config, const QString &answer, bool giveUp)
        : appProps(appProps)
        , config(config)
        , answer(answer)
        , giveUp(giveUp)
    {
        connect(config, SIGNAL(getPassword()), this, SLOT(getPassword()));
    }
    // Counts getPassword emissions; tests compare it with how often the load was expected to ask.
    int calls = 0;

public slots:
    void getPassword()
    {
        ++calls;
        // AsTyped makes an empty answer mean the empty password, not the current one; a failing
        // answer leaves "passwd" as it was, like a rejected real prompt.
        if (!giveUp && config->configCheckPasswd(answer, Config::AsTyped))
            AppProps::set(appProps, "passwd", answer);
    }

private:
    QObject *appProps;
    Config *config;
    QString answer;
    bool giveUp;
};

// Parse errors are ignored: an unreadable or non-XML file yields a null element, whose attribute()
// gives empty strings, so comparisons fail instead of crashing.
QDomElement fileRoot(const QString &path)
{
    QDomDocument doc;
    doc.setContent(readFile(path));
    return doc.documentElement();
}

}

class TestConfigCrypt : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void knownAnswers();
    void checkPasswdReadsEmptyAsAsked();
    void encryptedSaveOpensWithOpenssl();
    void failedSaveKeepsDocumentPlain();
    void switchingEncryptionOffKeepsCheckValue();
    void encryptDbAloneNeverReplacesForeignCheckValue();
    void upperCaseEncIsNotDecrypted();
    void promptFlow_data();
    void promptFlow();
    void encryptDbPromptUsesLoadedFile_data();
    void encryptDbPromptUsesLoadedFile();
    void emptyPasswordWarnsAndReopens();
    void foreignCheckValueNeverOverwritten();
    void damagedCipherTextIsNoDocument_data();
    void damagedCipherTextIsNoDocument();
    void passwordChange();
    void passwordChangeRefused_data();
    void passwordChangeRefused();
    void passwordChangeWithoutFlags();
    void nonAsciiRoundTrip();
    void secretsNeverLogged();

private:
    // A config.xml with admin and look sections, saved under password.
    void writeConfig(const QString &password, bool encryptAdmin, bool encryptDb);
    // Decrypts outside Config, so the file format is checked against a standard tool rather than
    // against Config's own decrypt.
    QString decryptWithOpenssl(const QString &cipherText, const QString &password);

    // Held by pointer so cleanup() can destroy the environment and init() can build a new one for
    // every slot.
    std::unique_ptr<TestEnv> env;
    QObject *props = nullptr;
    Debug *debug = nullptr;
    QString path;
};

void TestConfigCrypt::init()
{
    env.reset(new TestEnv);
    // A failure here aborts the slot before any Config is built on a broken environment.
    QVERIFY(env->isValid());
    props = env->appProps();
    debug = env->debug();
    path = env->configPath();
}

void TestConfigCrypt::cleanup()
{
    env.reset();
}

// passwd is set before the Config is constructed; the load result is ignored because the file may
// not exist yet. configWriteAdmin and configWriteLook copy the maps into the document before the
// save, which must succeed (false).
void TestConfigCrypt::writeConfig(const QString &password, bool encryptAdmin, bool encryptDb)
{
    AppProps::set(props, "passwd", password);
    Config config(props, debug);
    config.configLoad(path);
    config.admin.insert("encryptAdmin", encryptAdmin ? "true" : "false");
    config.admin.insert("encryptDb", encryptDb ? "true" : "false");
    config.admin.insert("dbLoc", "/archive/place");
    config.configWriteAdmin();
    config.lookCur.insert("font", "Serif");
    config.lookDef.insert("style", "QLabel { color: blue; }");
    config.configWriteLook();
    QCOMPARE(config.configSave(path), false);
}

QString TestConfigCrypt::decryptWithOpenssl(const QString &cipherText, const QString &password)
{
    const QString openssl = QStandardPaths::findExecutable("openssl");
    // The marker strings returned on any failure make callers' startsWith/contains checks fail, so
    // a missing openssl shows up as a failed test rather than a silent pass.
    if (openssl.isEmpty())
        return "<no openssl>";
    // The key is the MD5 of the password's UTF-8 bytes as 32 hex digits, i.e. a 16-byte AES-128
    // key; the IV is all zeros and -A expects the base64 on one line.
    const QString keyHex =
        QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
    QProcess process;
    process.start(openssl, {"enc", "-d", "-aes-128-cbc", "-K", keyHex, "-iv", "00000000000000000000000000000000",
                            "-base64", "-A"});
    if (!process.waitForStarted(10000))
        return "<not started>";
    // Base64 is pure ASCII, so toLatin1 loses nothing; closing the write channel gives openssl end
    // of input so it can finish.
    process.write(cipherText.toLatin1());
    process.closeWriteChannel();
    // A nonzero exit, such as a bad-decrypt error under a wrong key, is reported as "<failed>"
    // rather than as empty output.
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return "<failed>";
    return QString::fromUtf8(process.readAllStandardOutput());
}

void TestConfigCrypt::knownAnswers()
{
    Config config(props, debug);
    // Pins hash and cipher output to fixed strings, so any change of algorithm, text encoding or
    // padding fails here first.
    QCOMPARE(config.configHash(QString()), QString(chkEmpty));
    QCOMPARE(config.configHash("secret"), QString(chkSecret));
    QCOMPARE(config.configHash(QString::fromUtf8("p\xc3\xa4ssword")), QString(chkPassword));

    // 15 input characters pad to one 16-byte block, which is 24 base64 characters ending in "==".
    QCOMPARE(config.configEncrypt("<config a=\"1\"/>", "secret"), QString("v0+NJ+RAlquwQ4ZoOkRcFb=="));
    QCOMPARE(config.configDecrypt("v0+NJ+RAlquwQ4ZoOkRcFb==", "secret"), QString("<config a=\"1\"/>"));
    // Empty key: the current password, here "".
    QCOMPARE(config.configEncrypt(QString(), QString()), QString("n2VifufWImnSrNJX7BWnRA=="));
    // A wrong key gives an empty string, not garbage text.
    QCOMPARE(config.configDecrypt("v0+NJ+RAlquwQ4ZoOkRcFb==", "wrong"), QString());
}

void TestConfigCrypt::checkPasswdReadsEmptyAsAsked()
{
    Config config(props, debug);
    // Fresh environment with no file: the load is expected to report true, and with no chk every
    // password and the set-up pass.
    QVERIFY(config.configLoad(path));
    // No check value stored: every password passes, and so does the set-up.
    QVERIFY(config.configCheckPasswd("anything"));
    QVERIFY(config.configCryptSetup(QString()));

    // A bare root with only a check value and no enc attribute, so the load takes the plain path.
    QVERIFY(writeFile(path, QByteArray("<config chk='") + chkSecret + "'/>"));
    QCOMPARE(config.configLoad(path), false);
    AppProps::set(props, "passwd", "secret");
    QVERIFY(config.configCheckPasswd("secret"));
    QVERIFY(!config.configCheckPasswd("Secret"));
    // With the default mode an empty argument stands for the current passwd ("secret"); with
    // AsTyped it is the empty password, whose hash differs from chkSecret.
    QVERIFY(config.configCheckPasswd(QString()));                   // the current one
    QVERIFY(!config.configCheckPasswd(QString(), Config::AsTyped)); // the empty one
    QVERIFY(config.configCryptSetup(QString()));
    QVERIFY(config.configCryptSetup("explicit key"));

    // Once the current password fails the check, set-up with an empty key fails and encrypting
    // under the current password yields an empty string.
    AppProps::set(props, "passwd", "wrong");
    QVERIFY(!config.configCheckPasswd(QString()));
    QVERIFY(!config.configCryptSetup(QString()));
    QCOMPARE(config.configEncrypt("text", QString()), QString());
}

void TestConfigCrypt::encryptedSaveOpensWithOpenssl()
{
    writeConfig("secret", true, false);

    const QByteArray bytes = readFile(path);
    // Compared byte for byte, so the single-quoted header must be written exactly.
    QVERIFY(bytes.startsWith("<?xml version='1.0' encoding='UTF-8'?>"));
    const QDomElement root = fileRoot(path);
    QCOMPARE(root.tagName(), QString("config"));
    QCOMPARE(root.attribute("enc"), QString("true"));
    QCOMPARE(root.attribute("chk"), QString(chkSecret));
    QCOMPARE(root.attribute("chk").size(), 88);
    // The encrypted file keeps only chk and enc on the root plus one text node; no element is left
    // in clear.
    QCOMPARE(root.childNodes().count(), 1);
    QVERIFY(root.firstChild().isText());
    const QString cipherText = root.text();
    // One unbroken base64 run without line breaks, as openssl -A requires.
    QVERIFY(QRegularExpression("^[A-Za-z0-9+/]+={0,2}$").match(cipherText).hasMatch());
    QVERIFY(!bytes.contains("Serif"));

    const QString plain = decryptWithOpenssl(cipherText, "secret");
    QVERIFY2(plain.startsWith("<?xml version='1.0' encoding='UTF-8'?>"), qPrintable(plain));
    // The decrypted document must use LF line ends only.
    QVERIFY(!plain.contains('\r'));
    QDomDocument inner;
    QVERIFY(inner.setContent(plain));
    // The payload repeats chk, but carries no enc attribute.
    QCOMPARE(inner.documentElement().attribute("chk"), QString(chkSecret));
    QVERIFY(!inner.documentElement().hasAttribute("enc"));

    // The load decrypts to that same document, marked enc="false".
    Config again(props, debug);
    QCOMPARE(again.configLoad(path), false);
    // Deep clone, so removing enc below leaves the Config's own document untouched.
    QDomDocument memory = again.document().cloneNode(true).toDocument();
    QCOMPARE(memory.documentElement().attribute("enc"), QString("false"));
    // In memory the loaded document is marked enc="false"; without that mark it must equal the
    // decrypted payload exactly.
    memory.documentElement().removeAttribute("enc");
    QCOMPARE(canonicalXml(memory), canonicalXml(inner));
    again.configReadLook();
    QCOMPARE(again.lookCur.value("font"), QString("Serif"));
    QCOMPARE(again.admin.value("dbLoc"), QString("/archive/place"));
}

void TestConfigCrypt::failedSaveKeepsDocumentPlain()
{
    writeConfig("secret", true, false);
    Config config(props, debug);
    QCOMPARE(config.configLoad(path), false);
    const QString before = canonicalXml(config.document());

    // A save into a directory that does not exist must fail and leave the in-memory document
    // plain, marked enc="false", and otherwise unchanged.
    QCOMPARE(config.configSave(env->path() + "/missing/config.xml"), true);
    QCOMPARE(canonicalXml(config.document()), before);
    QCOMPARE(config.document().documentElement().attribute("enc"), QString("false"));

    // The same document then saves normally, and a reload yields identical content.
    QCOMPARE(config.configSave(path), false);
    Config again(props, debug);
    QCOMPARE(again.configLoad(path), false);
    QCOMPARE(canonicalXml(again.document()), before);
    again.configReadLook();
    QCOMPARE(again.lookDef.value("style"), QString("QLabel { color: blue; }"));
    QCOMPARE(again.lookCur.value("font"), QString("Serif"));
    QCOMPARE(again.admin.value("dbLoc"), QString("/archive/place"));
}

void TestConfigCrypt::switchingEncryptionOffKeepsCheckValue()
{
    writeConfig("secret", true, false);
    Config config(props, debug);
    QCOMPARE(config.configLoad(path), false);
    // With encryptAdmin off the file is written in clear (look_cur visible) but keeps chk, so the
    // password stays checkable.
    config.admin.insert("encryptAdmin", "false");
    config.configWriteAdmin();
    QCOMPARE(config.configSave(path), false);

    const QDomElement root = fileRoot(path);
    QCOMPARE(root.attribute("enc"), QString("false"));
    QCOMPARE(root.attribute("chk"), QString(chkSecret));
    QVERIFY(!root.firstChildElement("look_cur").isNull());
    // Both flags off: a later password does not touch the stored value.
    AppProps::set(props, "passwd", "other");
    QCOMPARE(config.configSave(path), false);
    QCOMPARE(fileRoot(path).attribute("chk"), QString(chkSecret));
}

void TestConfigCrypt::encryptDbAloneNeverReplacesForeignCheckValue()
{
    // encryptDb alone still stores chk, although the file stays in clear.
    writeConfig("secret", false, true);
    QCOMPARE(fileRoot(path).attribute("chk"), QString(chkSecret));

    // A different passwd at load: the save is still expected to succeed with the new dbLoc but
    // warn and keep the old chk instead of the hash of "intruder".
    AppProps::set(props, "passwd", "intruder");
    Config config(props, debug);
    QCOMPARE(config.configLoad(path), false);
    config.admin.insert("dbLoc", "/moved");
    config.configWriteAdmin();
    LogCapture log;
    QCOMPARE(config.configSave(path), false);
    QVERIFY(log.contains("WARNING: "));
    const QDomElement root = fileRoot(path);
    QCOMPARE(root.attribute("chk"), QString(chkSecret));
    QCOMPARE(root.firstChildElement("admin").firstChildElement("dbLoc").attribute("value"), QString("/moved"));
}

// enc is compared case-sensitively: "TRUE" is not "true", so the load neither prompts nor
// decrypts, and the cipher text stays as the root's text with no admin section.
void TestConfigCrypt::upperCaseEncIsNotDecrypted()
{
    writeConfig("secret", true, false);
    QByteArray bytes = readFile(path);
    bytes.replace("enc=\"true\"", "enc=\"TRUE\"");
    QVERIFY(writeFile(path, bytes));

    AppProps::set(props, "passwd", "wrong");
    Config config(props, debug);
    FakePrompt prompt(props, &config, "secret", false);
    QCOMPARE(config.configLoad(path), false);
    QCOMPARE(prompt.calls, 0);
    const QDomElement root = config.document().documentElement();
    QCOMPARE(root.attribute("enc"), QString("TRUE"));
    QVERIFY(root.firstChildElement("admin").isNull());
    QVERIFY(!config.admin.contains("dbLoc"));
}

// start is passwd before loading, answer and giveUp drive FakePrompt, calls is the expected prompt
// count, and opened tells whether decryption succeeds. Example, row two: "" fails chk, one prompt,
// "secret" passes AsTyped and is stored, and the load decrypts.
void TestConfigCrypt::promptFlow_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("giveUp");
    QTest::addColumn<int>("calls");
    QTest::addColumn<bool>("opened");

    QTest::newRow("password known") << "secret"
                                    << "" << true << 0 << true;
    QTest::newRow("prompt supplies it") << ""
                                        << "secret" << false << 1 << true;
    // A wrong answer leaves passwd at "guess" after exactly one prompt; the load is not expected
    // to ask again.
    QTest::newRow("prompt gets a wrong one") << "guess"
                                             << "still wrong" << false << 1 << false;
    QTest::newRow("prompt gives up") << "guess"
                                     << "" << true << 1 << false;
}

void TestConfigCrypt::promptFlow()
{
    QFETCH(QString, start);
    QFETCH(QString, answer);
    QFETCH(bool, giveUp);
    QFETCH(int, calls);
    QFETCH(bool, opened);

    writeConfig("secret", true, false);
    const QByteArray before = readFile(path);
    AppProps::set(props, "passwd", start);

    Config config(props, debug);
    FakePrompt prompt(props, &config, answer, giveUp);
    LogCapture log;
    // Not a first run either way: the file is there.
    QCOMPARE(config.configLoad(path), false);
    QCOMPARE(prompt.calls, calls);
    if (opened) {
        QCOMPARE(AppProps::text(props, "passwd"), QString("secret"));
        QCOMPARE(config.admin.value("dbLoc"), QString("/archive/place"));
        QCOMPARE(config.document().documentElement().attribute("enc"), QString("false"));
        return;
    }
    // A failed open leaves a warning, a null document and an empty admin map.
    QVERIFY(log.contains("WARNING: "));
    QVERIFY(config.document().documentElement().isNull());
    QVERIFY(!config.admin.contains("dbLoc"));

    // Nothing may be written from a document that could not be opened.
    log.clear();
    // Saving an unopened document is refused with a warning and leaves the file bytes unchanged.
    QCOMPARE(config.configSave(path), true);
    QVERIFY(log.contains("WARNING: "));
    QVERIFY(!log.contains("Config file saved."));
    QCOMPARE(readFile(path), before);
    // Even with encryptAdmin switched off, the admin save must not write the unopened document out
    // in clear.
    config.admin.insert("encryptAdmin", "false");
    QCOMPARE(config.configSaveAdmin(path), true);
    QCOMPARE(readFile(path), before);
}

void TestConfigCrypt::encryptDbPromptUsesLoadedFile_data()
{
    // fileFlag is encryptDb in the file, mapFlag is encryptDb preset in the admin map before
    // loading; whether to prompt must follow the file just loaded, not a stale map value.
    QTest::addColumn<bool>("fileFlag");
    QTest::addColumn<bool>("mapFlag");
    QTest::addColumn<int>("calls");
    QTest::newRow("file asks, fresh Config") << true << false << 1;
    QTest::newRow("earlier load asked, file does not") << false << true << 0;
}

void TestConfigCrypt::encryptDbPromptUsesLoadedFile()
{
    QFETCH(bool, fileFlag);
    QFETCH(bool, mapFlag);
    QFETCH(int, calls);

    writeConfig("secret", false, fileFlag);
    // writeConfig with both flags off stores no chk, so one is inserted to give the wrong passwd
    // something to fail against.
    if (!fileFlag) {
        // Keep a check value so there is something to fail.
        QByteArray bytes = readFile(path);
        bytes.replace("<config", QByteArray("<config chk=\"") + chkSecret + "\"");
        QVERIFY(writeFile(path, bytes));
    }
    AppProps::set(props, "passwd", "wrong");
    Config config(props, debug);
    if (mapFlag)
        config.admin.insert("encryptDb", "true");
    FakePrompt prompt(props, &config, "secret", false);
    QCOMPARE(config.configLoad(path), false);
    QCOMPARE(prompt.calls, calls);
    // passwd becomes "secret" only when the prompt ran and its answer passed.
    QCOMPARE(AppProps::text(props, "passwd"), QString(calls ? "secret" : "wrong"));
}

// An empty password is accepted with a warning; chk is the empty-password hash, openssl decrypts
// with the MD5 of empty input, and a reload with passwd still "" opens without prompting.
void TestConfigCrypt::emptyPasswordWarnsAndReopens()
{
    LogCapture log;
    writeConfig(QString(), true, false);
    QVERIFY(log.contains("WARNING: "));
    QVERIFY(log.contains("empty password"));
    QCOMPARE(fileRoot(path).attribute("chk"), QString(chkEmpty));
    QVERIFY(decryptWithOpenssl(fileRoot(path).text(), QString()).contains("/archive/place"));

    Config config(props, debug);
    FakePrompt prompt(props, &config, QString(), true);
    QCOMPARE(config.configLoad(path), false);
    QCOMPARE(prompt.calls, 0);
    QCOMPARE(config.admin.value("dbLoc"), QString("/archive/place"));
}

void TestConfigCrypt::foreignCheckValueNeverOverwritten()
{
    // Plain, encryptAdmin set, and the check value of a password not typed in
    // this run: encrypting now would write a file under the wrong password.
    QVERIFY(writeFile(path, QByteArray("<?xml version='1.0' encoding='UTF-8'?>\n<config chk=\"") + chkSecret +
                                "\"><admin><encryptAdmin value=\"true\"/><dbLoc value=\"/keep\"/></admin></config>\n"));
    // Plain file, encryptAdmin set, and chk from "secret" while passwd does not match it.
    const QByteArray before = readFile(path);

    Config config(props, debug);
    QCOMPARE(config.configLoad(path), false);
    config.admin.insert("dbLoc", "/changed");
    config.configWriteAdmin();
    LogCapture log;
    // Saving and saving the admin section both refuse and leave the bytes identical, and chk in
    // memory stays as loaded.
    QCOMPARE(config.configSave(path), true);
    QVERIFY(log.contains("WARNING: "));
    QCOMPARE(readFile(path), before);
    QCOMPARE(config.configSaveAdmin(path), true);
    QCOMPARE(readFile(path), before);
    QCOMPARE(config.document().documentElement().attribute("chk"), QString(chkSecret));

    // With the right password the same save goes through, encrypted.
    AppProps::set(props, "passwd", "secret");
    // Once passwd matches chk, the same Config saves encrypted and keeps the edited dbLoc.
    QCOMPARE(config.configSave(path), false);
    QCOMPARE(fileRoot(path).attribute("enc"), QString("true"));
    QCOMPARE(config.admin.value("dbLoc"), QString("/changed"));
}

void TestConfigCrypt::damagedCipherTextIsNoDocument_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("empty text") << "empty";
    QTest::newRow("not base64") << "not base64";
    QTest::newRow("cut short") << "cut";
    QTest::newRow("other key") << "other key";
    QTest::newRow("not XML") << "not xml";
}

// Five damaged encrypted files: empty text, the 11th character replaced by '*', the last 8
// characters cut, text under another key, and a valid decryption that is not XML. Each must load
// as no document with a warning, and a save must leave the bytes untouched.
void TestConfigCrypt::damagedCipherTextIsNoDocument()
{
    QFETCH(QString, kind);
    Config maker(props, debug);
    const QString good = maker.configEncrypt("<config><admin><dbLoc value=\"/x\"/></admin></config>", "secret");
    QString text;
    if (kind == "not base64")
        text = good.left(10) + "*" + good.mid(11);
    else if (kind == "cut")
        text = good.left(good.size() - 8);
    else if (kind == "other key")
        text = maker.configEncrypt("<config><admin><dbLoc value=\"/x\"/></admin></config>", "other");
    else if (kind == "not xml")
        text = maker.configEncrypt("this is no document", "secret");
    const QByteArray bytes =
        QByteArray("<config chk=\"") + chkSecret + "\" enc=\"true\">" + text.toLatin1() + "</config>";
    QVERIFY(writeFile(path, bytes));
    AppProps::set(props, "passwd", "secret");

    Config config(props, debug);
    LogCapture log;
    QCOMPARE(config.configLoad(path), false);
    QVERIFY(log.contains("WARNING: "));
    QVERIFY(config.document().documentElement().isNull());
    QVERIFY(!config.admin.contains("dbLoc"));
    QCOMPARE(config.configSave(path), true);
    QCOMPARE(readFile(path), bytes);
}

// A successful change returns false, emits pwChange(old, new) once, updates passwd and rewrites
// the file encrypted under the new key with the new chk, which then reopens without a prompt.
void TestConfigCrypt::passwordChange()
{
    writeConfig("old", true, false);
    Config main(props, debug);
    QCOMPARE(main.configLoad(path), false);
    QSignalSpy changed(&main, SIGNAL(pwChange(QString, QString)));

    QCOMPARE(main.configPasswdChange("new", "old"), false);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QString("old"));
    QCOMPARE(changed.at(0).at(1).toString(), QString("new"));
    QCOMPARE(AppProps::text(props, "passwd"), QString("new"));

    const QDomElement root = fileRoot(path);
    QCOMPARE(root.attribute("chk"), main.configHash("new"));
    QCOMPARE(root.attribute("enc"), QString("true"));
    QVERIFY(decryptWithOpenssl(root.text(), "new").contains("/archive/place"));

    Config again(props, debug);
    FakePrompt prompt(props, &again, QString(), true);
    QCOMPARE(again.configLoad(path), false);
    QCOMPARE(prompt.calls, 0);
    QCOMPARE(again.admin.value("dbLoc"), QString("/archive/place"));

    // First password: flags set, no check value yet, old password "".
    QVERIFY(writeFile(path, "<config><admin><encryptDb value=\"true\"/></admin></config>"));
    AppProps::set(props, "passwd", QString());
    QCOMPARE(main.configPasswdChange("secret", QString()), false);
    QCOMPARE(fileRoot(path).attribute("chk"), QString(chkSecret));
    QVERIFY(!fileRoot(path).hasAttribute("enc"));
    // The stored value of the empty password passes an empty old password.
    QVERIFY(writeFile(path, QByteArray("<config chk=\"") + chkEmpty +
                                "\"><admin><encryptDb value=\"true\"/></admin></config>"));
    // With the empty-password hash stored, an empty old password passes as the empty password; the
    // three emissions are one from each successful change.
    AppProps::set(props, "passwd", QString());
    QCOMPARE(main.configPasswdChange("secret", QString()), false);
    QCOMPARE(fileRoot(path).attribute("chk"), QString(chkSecret));
    QCOMPARE(changed.count(), 3);
}

void TestConfigCrypt::passwordChangeRefused_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("pwOld");
    // The current password is right but the old one given is not.
    QTest::newRow("wrong old password") << "secret"
                                        << "guess";
    // "" is the empty password here, not "the current one".
    QTest::newRow("empty old password") << "secret"
                                        << "";
    // The file cannot be opened under the current password: the save fails.
    QTest::newRow("file does not open") << "stale"
                                        << "secret";
    // A file that is there but does not parse is never replaced by the
    // template (its accounts would be lost).
    QTest::newRow("file does not parse") << "secret"
                                         << "secret";
}

void TestConfigCrypt::passwordChangeRefused()
{
    QFETCH(QString, current);
    QFETCH(QString, pwOld);
    writeConfig("secret", true, true);
    // Only this row replaces the file with truncated XML that does not parse.
    const bool garbled = QByteArray(QTest::currentDataTag()) == "file does not parse";
    if (garbled)
        QVERIFY(writeFile(path, "<config><handler def=\"email_imap\"><acct name=\"A\">"));
    const QByteArray before = readFile(path);
    AppProps::set(props, "passwd", current);

    Config main(props, debug);
    QSignalSpy changed(&main, SIGNAL(pwChange(QString, QString)));
    LogCapture log;
    // Every refusal returns true, warns, emits nothing, keeps passwd and leaves the file bytes
    // unchanged.
    QCOMPARE(main.configPasswdChange("new", pwOld), true);
    QVERIFY(log.contains("WARNING: "));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(AppProps::text(props, "passwd"), current);
    QCOMPARE(readFile(path), before);
    if (garbled) {
        // Nor does the admin section's save write over it.
        main.admin.insert("dbLoc", "/elsewhere");
        QCOMPARE(main.configSaveAdmin(path), true);
        QCOMPARE(readFile(path), before);
    }
}

void TestConfigCrypt::passwordChangeWithoutFlags()
{
    // With both flags off no chk is stored, and the change succeeds whatever old password is
    // given.
    writeConfig("secret", false, false);
    QVERIFY(!fileRoot(path).hasAttribute("chk"));
    Config main(props, debug);
    QSignalSpy changed(&main, SIGNAL(pwChange(QString, QString)));
    QCOMPARE(main.configPasswdChange("new", "whatever"), false);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(AppProps::text(props, "passwd"), QString("new"));
    QVERIFY(!fileRoot(path).hasAttribute("chk"));

    // The check value of an earlier password (encryption switched off in an
    // earlier run) goes: the next save with a flag set stores the new one.
    writeConfig("secret", false, true);
    // The first call stores chk via encryptDb, the second turns both flags off while chk remains.
    writeConfig("secret", false, false);
    QCOMPARE(fileRoot(path).attribute("chk"), QString(chkSecret));
    AppProps::set(props, "passwd", QString());
    // With flags off the change drops the earlier chk but keeps the admin content.
    QCOMPARE(main.configPasswdChange("newer", QString()), false);
    QVERIFY(!fileRoot(path).hasAttribute("chk"));
    QCOMPARE(fileRoot(path).firstChildElement("admin").firstChildElement("dbLoc").attribute("value"),
             QString("/archive/place"));
    Config options(props, debug);
    QCOMPARE(options.configLoad(path), false);
    options.admin.insert("encryptAdmin", "true");
    // A later admin save with encryptAdmin stores the hash of "newer" and encrypts under it.
    QCOMPARE(options.configSaveAdmin(path), false);
    QCOMPARE(fileRoot(path).attribute("chk"), main.configHash("newer"));
    QCOMPARE(fileRoot(path).attribute("enc"), QString("true"));
    QVERIFY(decryptWithOpenssl(fileRoot(path).text(), "newer").contains("/archive/place"));
}

void TestConfigCrypt::nonAsciiRoundTrip()
{
    // Non-ASCII password and value; the value must not appear in clear as UTF-8, and openssl's key
    // from the UTF-8 bytes must match Config's.
    const QString password = QString::fromUtf8("p\xc3\xa4ssword");
    const QString value =
        QString::fromUtf8("C:/Users/J\xc3\xbcrgen/\xe2\x82\xac \xf0\x9f\x93\xa7 \xe6\x97\xa5\xe6\x9c\xac");
    AppProps::set(props, "passwd", password);
    Config config(props, debug);
    config.configLoad(path);
    config.admin.insert("encryptAdmin", "true");
    config.admin.insert("dbLoc", value);
    config.configWriteAdmin();
    QCOMPARE(config.configSave(path), false);
    QCOMPARE(fileRoot(path).attribute("chk"), QString(chkPassword));
    QVERIFY(!readFile(path).contains(value.toUtf8()));
    QVERIFY(decryptWithOpenssl(fileRoot(path).text(), password).contains(value));

    Config again(props, debug);
    QCOMPARE(again.configLoad(path), false);
    QCOMPARE(again.admin.value("dbLoc"), value);
}

// Runs a save, a prompted load, a change, a refused change and a failed load under one capture,
// then requires that no password, chk or hash prefix, admin value or cipher-text prefix appears in
// the log; 20-character prefixes also catch partial leaks.
void TestConfigCrypt::secretsNeverLogged()
{
    LogCapture log;
    writeConfig("TopSecretWord", true, true);
    AppProps::set(props, "passwd", "WrongGuessWord");
    Config config(props, debug);
    FakePrompt prompt(props, &config, "TopSecretWord", false);
    QCOMPARE(config.configLoad(path), false);
    QCOMPARE(config.configPasswdChange("NextSecretWord", "TopSecretWord"), false);
    // After the change "WrongGuessWord" is not the old password, so this change is refused and
    // logs a warning.
    QCOMPARE(config.configPasswdChange("x", "WrongGuessWord"), true);
    Config bad(props, debug);
    AppProps::set(props, "passwd", "WrongGuessWord");
    bad.configLoad(path);

    const QString all = log.lines().join('\n');
    QVERIFY(all.contains("WARNING: "));
    for (const QString &secret :
         {QString("TopSecretWord"), QString("WrongGuessWord"), QString("NextSecretWord"), QString(chkSecret).left(20),
          config.configHash("TopSecretWord").left(20), config.configHash("NextSecretWord").left(20),
          QString("/archive/place"), fileRoot(path).text().left(20)})
        QVERIFY2(!all.contains(secret), qPrintable(secret));
}

// Test runner without a GUI; the moc include below is needed because the Q_OBJECT classes are
// declared in this source file.
QTEST_GUILESS_MAIN(TestConfigCrypt)
#include "tst_configcrypt.moc"
