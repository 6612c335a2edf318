/*
 * Qt Test cases for Config, which keeps settings in an XML document with admin, look_def and
 * look_cur sections and turns the look maps into the application style sheet. The checks follow
 * the return convention the calls show: configLoad yields true when it fell back to
 * Config::templateText and false when the file parsed, and configSave and configSaveAdmin yield
 * false on success. configWriteAdmin and configWriteLook put the maps into the document before a
 * save; configLoad reads admin back, and configReadLook reads the look. Each test runs in a fresh
 * TestEnv.
 */
#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "testenv.h"
#include "testsupport.h"

#include <QApplication>
#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QThread>
#include <QWidget>
#include <QtTest>

#include <memory>

using TestSupport::canonicalXml;
using TestSupport::readFile;
using TestSupport::writeFile;

// Each *_data slot feeds rows to the test of the same name; init gives every test its own
// environment and config path.
class TestConfig : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void loadResults_data();
    void loadResults();
    void roundTripKeepsValues();
    void carriageReturnsNeverReachTheFile();
    void declarationAlwaysUtf8();
    void fileIsPrivate();
    void adminMergesWithoutClearing();
    void adminSaveReflectsMap();
    void saveAdminKeepsOtherConfigsSections();
    void rootlessDocumentIsNeverSaved();
    void unwritableTargetChangesNothing_data();
    void unwritableTargetChangesNothing();
    void readerNeverSeesHalfAFile();
    void passwdResetRelays();
    void lookReadWrite();
    void lookDefaultsOnFirstRun();
    void styleSheetText();
    void backgroundImageLoads_data();
    void backgroundImageLoads();
    void selectorListGrows();

private:
    std::unique_ptr<TestEnv> env;
    QObject *props = nullptr;
    Debug *debug = nullptr;
    // Config file location inside the test environment; most tests load from it and save back to
    // it.
    QString path;
};

void TestConfig::init()
{
    env.reset(new TestEnv);
    QVERIFY(env->isValid());
    props = env->appProps();
    debug = env->debug();
    path = env->configPath();
}

void TestConfig::cleanup()
{
    env.reset();
}

void TestConfig::loadResults_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("logLine");

    // A missing file is not created by the load; the template is used instead and true is
    // returned.
    QTest::newRow("missing") << false << QByteArray() << true
                             << "Failed to open config file for reading. Template used";
    QTest::newRow("empty") << true << QByteArray() << true << "Failed to set DOM element. Template used.";
    // An unclosed document fails to parse just as an empty one does.
    QTest::newRow("not xml") << true << QByteArray("<config><admin>") << true
                             << "Failed to set DOM element. Template used.";
    QTest::newRow("valid") << true << QByteArray("<?xml version='1.0' encoding='UTF-8'?><config><x/></config>") << false
                           << "Load config file: ";
    // Any well-formed root parses, even one not named config, and false is returned.
    QTest::newRow("other root") << true << QByteArray("<settings/>") << false << "Load config file: ";
}

void TestConfig::loadResults()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(bool, result);
    QFETCH(QString, logLine);

    if (exists)
        QVERIFY(writeFile(path, content));
    LogCapture log;
    Config config(props, debug);
    QCOMPARE(config.configLoad(path), result);
    QVERIFY(log.contains("DEBUG: "));
    QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
    // After a fallback the document equals the template, compared in canonical form so that
    // formatting does not count.
    if (result)
        QCOMPARE(canonicalXml(config.document()), canonicalXml(QByteArray(Config::templateText)));
    // A load never touches the file.
    QCOMPARE(QFileInfo::exists(path), exists);
    if (exists)
        QCOMPARE(readFile(path), content);
}

void TestConfig::roundTripKeepsValues()
{
    // An ampersand, angle brackets, both kinds of quote and non-ASCII letters must survive
    // escaping and reloading.
    const QString tricky = QString::fromUtf8("Jürgen & <Söhne> \"quoted\" 'single' €");
    Config config(props, debug);
    config.configLoad(path);
    config.admin.insert("dbLoc", tricky);
    config.configWriteAdmin();
    config.lookCur.insert("bkgd", tricky);
    config.configWriteLook();
    // configSave returns false on success.
    QCOMPARE(config.configSave(path), false);

    const QString written = canonicalXml(readFile(path));
    Config again(props, debug);
    QCOMPARE(again.configLoad(path), false);
    QCOMPARE(again.admin.value("dbLoc"), tricky);
    again.configReadLook();
    QCOMPARE(again.lookCur.value("bkgd"), tricky);

    // Save the reloaded document again: parsed content is the same.
    QCOMPARE(again.configSave(path), false);
    // The file written from the reloaded document parses to the same content as the first one.
    QCOMPARE(canonicalXml(readFile(path)), written);
}

void TestConfig::carriageReturnsNeverReachTheFile()
{
    Config config(props, debug);
    config.configLoad(path);
    // Covers both CR LF and a lone trailing CR; the reload shows CR LF becoming LF and the lone CR
    // disappearing.
    config.admin.insert("dbLoc", "C:\\Users\r\nsecond line\r");
    config.configWriteAdmin();
    config.lookDef.insert("style", "a\r\nb");
    config.configWriteLook();
    QCOMPARE(config.configSave(path), false);

    const QByteArray bytes = readFile(path);
    QVERIFY(!bytes.contains('\r'));
    // Nor may a CR survive as a character reference.
    QVERIFY(!bytes.contains("&#xd;"));
    Config again(props, debug);
    again.configLoad(path);
    QCOMPARE(again.admin.value("dbLoc"), QString("C:\\Users\nsecond line"));
}

void TestConfig::declarationAlwaysUtf8()
{
    // Byte 0xfc is ü in ISO-8859-1, so the load must decode by the encoding the file declares.
    const QByteArray latin1 =
        "<?xml version='1.0' encoding='ISO-8859-1'?><config><admin><dbLoc value='M\xfcller'/></admin></config>";
    QVERIFY(writeFile(path, latin1));
    Config config(props, debug);
    QCOMPARE(config.configLoad(path), false);
    QCOMPARE(config.admin.value("dbLoc"), QString::fromUtf8("Müller"));
    QCOMPARE(config.configSave(path), false);

    const QByteArray bytes = readFile(path);
    // The save always declares UTF-8 and writes the text as UTF-8, whatever the file declared
    // before.
    QVERIFY2(bytes.startsWith("<?xml version='1.0' encoding='UTF-8'?>"), bytes.constData());
    QVERIFY(bytes.contains(QString::fromUtf8("Müller").toUtf8()));
    Config again(props, debug);
    again.configLoad(path);
    QCOMPARE(again.admin.value("dbLoc"), QString::fromUtf8("Müller"));
}

void TestConfig::fileIsPrivate()
{
    Config config(props, debug);
    config.configLoad(path);
    QCOMPARE(config.configSave(path), false);
    // After a save, none of the group or other read and write bits may be set.
    QCOMPARE(QFileInfo(path).permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
}

void TestConfig::adminMergesWithoutClearing()
{
    // Two admin sections: the second one's dbLoc wins, encryptDb from the first stays, and an
    // element without a value yields an empty entry.
    QVERIFY(writeFile(path, "<config><admin><encryptDb value='TRUE'/><dbLoc value='/a'/></admin>"
                            "<admin><dbLoc value='/b'/><empty/></admin></config>"));
    Config config(props, debug);
    // An entry already in the map survives the load, which merges rather than clears.
    config.admin.insert("kept", "from before");
    QCOMPARE(config.configLoad(path), false);
    QCOMPARE(config.admin.value("dbLoc"), QString("/b"));
    QCOMPARE(config.admin.value("encryptDb"), QString("TRUE"));
    QVERIFY(config.admin.contains("empty"));
    QCOMPARE(config.admin.value("empty"), QString());
    QCOMPARE(config.admin.value("kept"), QString("from before"));

    config.configWriteAdmin();
    // Writing the map back collapses the two sections into one admin element.
    QCOMPARE(config.document().documentElement().elementsByTagName("admin").count(), 1);
}

void TestConfig::adminSaveReflectsMap()
{
    Config config(props, debug);
    config.configLoad(path);
    config.admin.insert("dbLoc", "/archive");
    config.configWriteAdmin();
    QCOMPARE(config.configSave(path), false);
    QCOMPARE(config.admin.value("dbLoc"), QString("/archive"));
    // The root carries no chk attribute after a save.
    QVERIFY(!config.document().documentElement().hasAttribute("chk"));
}

void TestConfig::saveAdminKeepsOtherConfigsSections()
{
    Config main(props, debug);
    main.configLoad(path);

    // Another Config saves a section after the main one was loaded.
    Config other(props, debug);
    other.configLoad(path);
    other.lookCur.insert("font", "Serif");
    other.configWriteLook();
    QCOMPARE(other.configSave(path), false);

    main.admin.insert("dbLoc", "/new/place");
    // configSaveAdmin works on the file as it now stands, so the look saved by other survives next
    // to the new dbLoc.
    QCOMPARE(main.configSaveAdmin(path), false);

    Config check(props, debug);
    check.configLoad(path);
    check.configReadLook();
    QCOMPARE(check.lookCur.value("font"), QString("Serif"));
    QCOMPARE(check.admin.value("dbLoc"), QString("/new/place"));
    // The main Config's own document is untouched.
    QVERIFY(main.document().documentElement().firstChildElement("admin").isNull());
}

void TestConfig::rootlessDocumentIsNeverSaved()
{
    QVERIFY(writeFile(path, "<config><admin><dbLoc value='/keep'/></admin></config>"));
    const QByteArray before = readFile(path);
    LogCapture log;
    Config never(props, debug); // never loaded: no root
    // With no root element the save refuses: it returns true, logs a warning and leaves the file
    // as it was.
    QCOMPARE(never.configSave(path), true);
    QCOMPARE(readFile(path), before);
    QVERIFY(log.contains("WARNING: "));
}

void TestConfig::unwritableTargetChangesNothing_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("missing folder") << "nowhere/config.xml";
    QTest::newRow("a folder") << "folder";
}

void TestConfig::unwritableTargetChangesNothing()
{
    QFETCH(QString, target);
    // The folder makes the "a folder" row target a directory, which cannot be opened as a file.
    QVERIFY(QDir(env->path()).mkdir("folder"));
    QVERIFY(writeFile(path, "<config><admin><dbLoc value='/keep'/></admin><alarms/></config>"));
    const QByteArray before = readFile(path);

    Config config(props, debug);
    QCOMPARE(config.configLoad(path), false);
    config.admin.insert("dbLoc", "/changed");
    config.configWriteAdmin();
    const QString docBefore = canonicalXml(config.document());

    LogCapture log;
    // Both rows fail with true while the document and the original file stay unchanged, and a
    // later save to the real path still succeeds.
    QCOMPARE(config.configSave(env->path() + "/" + target), true);
    QVERIFY(log.contains("Failed to open config file for writing") || log.contains("WARNING: "));
    QCOMPARE(canonicalXml(config.document()), docBefore);
    QCOMPARE(readFile(path), before);
    QCOMPARE(config.configSave(path), false);
}

void TestConfig::readerNeverSeesHalfAFile()
{
    Config config(props, debug);
    config.configLoad(path);
    QString big;
    // A style some thousands of characters long makes each save large, widening the window in
    // which a torn write would show.
    for (int i = 0; i < 2000; ++i)
        big += QStringLiteral("value %1 ").arg(i);
    config.lookDef.insert("style", big);
    config.configWriteLook();
    QCOMPARE(config.configSave(path), false);

    QAtomicInt stop(0);
    QAtomicInt bad(0);
    QAtomicInt reads(0);
    // The reader loops until stop is set; a failed open is skipped and not counted, but a file
    // that fails to parse or lacks look_def counts as bad.
    QThread *reader = QThread::create([&] {
        while (!stop.loadAcquire()) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QDomDocument doc;
            if (!doc.setContent(&file) || doc.documentElement().firstChildElement("look_def").isNull())
                bad.ref();
            reads.ref();
        }
    });
    reader->start();
    // A hundred saves of a changing size entry race against the reader.
    for (int i = 0; i < 100; ++i) {
        config.lookCur.insert("size", QString::number(i));
        config.configWriteLook();
        QCOMPARE(config.configSave(path), false);
    }
    // At least eleven reads must happen before stopping, so a reader that never ran cannot pass
    // the check.
    QTRY_VERIFY(reads.loadAcquire() > 10);
    // The release store pairs with the reader's acquire load of stop; the wait below is bounded at
    // 10 s.
    stop.storeRelease(1);
    QVERIFY(reader->wait(10000));
    delete reader;
    QCOMPARE(bad.loadAcquire(), 0);
}

void TestConfig::passwdResetRelays()
{
    Config config(props, debug);
    QSignalSpy spy(&config, SIGNAL(passwdResetCompleteSig()));
    // The slot relays straight to passwdResetCompleteSig, once per call.
    config.passwdResetCompleteSlot();
    QCOMPARE(spy.count(), 1);
}

void TestConfig::lookReadWrite()
{
    Config config(props, debug);
    config.configLoad(path);
    config.configWriteLook(); // two empty maps
    const QDomElement root = config.document().documentElement();
    QCOMPARE(root.elementsByTagName("look_def").count(), 1);
    QCOMPARE(root.elementsByTagName("look_cur").count(), 1);
    // Even empty maps produce both elements, each with no children.
    QVERIFY(!root.firstChildElement("look_def").hasChildNodes());

    config.lookDef.insert("style", "QPushButton { color: red; }");
    config.lookCur.insert("bkgd", "/home/a&b/<pic>.png");
    // An empty value is kept as an entry, not dropped.
    config.lookCur.insert("size", "");
    config.configWriteLook();
    QCOMPARE(config.configSave(path), false);

    Config again(props, debug);
    again.configLoad(path);
    // configReadLook merges: an entry not in the file stays, and reading twice adds nothing.
    again.lookCur.insert("untouched", "stays");
    again.configReadLook();
    again.configReadLook();
    QCOMPARE(again.lookDef, (Config::Look{{"style", "QPushButton { color: red; }"}}));
    QCOMPARE(again.lookCur, (Config::Look{{"bkgd", "/home/a&b/<pic>.png"}, {"size", ""}, {"untouched", "stays"}}));
}

void TestConfig::lookDefaultsOnFirstRun()
{
    Config config(props, debug);
    config.configLoad(path);
    config.configReadLook();
    config.configLookDefaults();
    // The default size is not fixed here; it is read back from the result and checked below.
    const QString size = config.lookCur.value("size");
    QCOMPARE(config.lookCur, (Config::Look{{"font", QApplication::font().family()},
                                           {"size", size},
                                           {"bkgd", ":/quorvane"},
                                           {"vert", "center"},
                                           {"hori", "center"},
                                           {"repe", "no-repeat"}}));
    QVERIFY(config.lookDef.isEmpty());
    // The size is the one the windows are drawn in (an empty one would drop
    // the rule's size): applying it changes no text on screen.
    QVERIFY(size.toInt() > 0);
    // Renders a label under the given application style sheet and returns its pixels.
    auto drawn = [](const QString &sheet) {
        qApp->setStyleSheet(sheet);
        QLabel label("Status  Daily at 8:30:00 am");
        label.resize(400, 40);
        return label.grab().toImage();
    };
    // A size rule with the default value must draw the same pixels as no rule at all.
    QVERIFY2(drawn(QString()) == drawn(QString("QLabel {font-size:%1px;}").arg(size)), qPrintable(size));
    // Clears the application style sheet so later tests start without it.
    qApp->setStyleSheet(QString());

    // Set entries stay; empty ones are filled from the default look.
    Config other(props, debug);
    // lookDef supplies the fallback for the empty size, while repe, already set, is kept.
    other.lookDef.insert("size", "14");
    other.lookCur.insert("repe", "repeat-x");
    other.lookCur.insert("size", "");
    other.configLookDefaults();
    QCOMPARE(other.lookCur.value("repe"), QString("repeat-x"));
    QCOMPARE(other.lookCur.value("size"), QString("14"));
}

void TestConfig::styleSheetText()
{
    AppProps::set(props, "bkgd", QString());
    Config config(props, debug);
    // The percent sequences must come out literally and not be replaced as argument markers.
    config.lookCur = {{"bkgd", "/pics/50%1/%3.png"}, {"vert", "top"},  {"hori", "left"},
                      {"repe", "repeat-x"},          {"font", "Sans"}, {"size", "12"}};
    config.lookDef = {{"style", "QLabel{}"}, {"bkgd", "#ffffff"}};
    // Each call adds its selector to the list held in the props entry "bkgd", and the sheet is
    // rebuilt for all listed selectors.
    config.configApplyLook("#MainWizard");
    config.configApplyLook("#MainWindow");
    // The sheet joins the selectors with commas, takes position and repeat from lookCur and
    // background-color from lookDef's bkgd, then appends lookDef's style and the font rule.
    QCOMPARE(qApp->styleSheet(),
             QString("#MainWizard,#MainWindow {background: url(\"/pics/50%1/%3.png\") top left repeat-x; "
                     "background-color: #ffffff;}\nQLabel{}\n"
                     "QWidget, QMessageBox {font-family:Sans; font-size:12px;}"));

    Config empty(props, debug);
    empty.configApplyLook("#Browse");
    // With empty maps the font rule keeps its keys with blank values.
    QVERIFY(qApp->styleSheet().endsWith("QWidget, QMessageBox {font-family:; font-size:px;}"));
}

void TestConfig::backgroundImageLoads_data()
{
    QTest::addColumn<QString>("file");   // where the image lies, in the test's folder
    QTest::addColumn<QString>("stored"); // the background as lookCur holds it; none: the absolute path
    // An empty stored value means lookCur holds the absolute path of the image file.
    QTest::newRow("plain absolute") << "pics/plain.png" << QString();
    QTest::newRow("apostrophe, blank, parentheses") << "o'brien (2)/sky.png" << QString();
    QTest::newRow("double quote") << "say \"cheese.png" << QString();
    QTest::newRow("backslash") << "back\\slash.png" << QString();
    QTest::newRow("semicolon and brace") << "a;b}.png" << QString();
    QTest::newRow("line breaks") << "two\nlines\r\n.png" << QString();
    QTest::newRow("percent signs") << "50%1/%7.png" << QString();
    // Read from the images folder, wherever the current folder is.
    QTest::newRow("relative to imagesDir") << "images/sky.png" << QString("sky.png");
    QTest::newRow("relative, in a subfolder") << "images/sub dir/sky.png" << QString("sub dir/sky.png");
}

void TestConfig::backgroundImageLoads()
{
    QFETCH(QString, file);
    QFETCH(QString, stored);
    // A 40 by 40 red square is saved at this path under the test's folder.
    const QString image = env->file(file);
    QVERIFY(QDir().mkpath(QFileInfo(image).path()));
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(image, "PNG"));
    AppProps::set(props, "imagesDir", env->file("images"));
    if (stored.isEmpty())
        stored = image;

    // The current folder is somewhere else altogether.
    const QString before = QDir::currentPath();
    // With the root folder as the current folder, a relative path can only resolve through
    // imagesDir.
    QVERIFY(QDir::setCurrent(QDir::rootPath()));
    LogCapture log;
    AppProps::set(props, "bkgd", QString());
    Config config(props, debug);
    config.lookCur = {{"bkgd", stored},      {"vert", "center"},      {"hori", "center"},
                      {"repe", "no-repeat"}, {"font", "DejaVu Sans"}, {"size", "12"}};
    config.lookDef = {{"bkgd", "#00ff00"}};
    config.configApplyLook("#probe");
    // The object name matches the selector, and WA_StyledBackground makes a plain QWidget paint
    // the style sheet background.
    QWidget probe;
    probe.setObjectName("probe");
    probe.setAttribute(Qt::WA_StyledBackground);
    probe.resize(100, 100);
    const QImage shown = probe.grab().toImage();
    const QString sheet = qApp->styleSheet();
    // Restores the folder and the sheet before any check can end the test early.
    QDir::setCurrent(before);
    qApp->setStyleSheet(QString());

    QVERIFY2(!log.contains("Could not parse"), qPrintable(sheet));
    QVERIFY2(!log.contains("Could not create pixmap"), qPrintable(log.lines().join('\n')));
    // The centred 40 by 40 image covers the middle of the 100 by 100 widget, while the corner
    // shows the green background-color.
    QCOMPARE(shown.pixelColor(50, 50), QColor(Qt::red));
    QCOMPARE(shown.pixelColor(2, 2), QColor(Qt::green));
    // Applying the look leaves the stored path unchanged.
    QCOMPARE(config.lookCur.value("bkgd"), stored);
}

void TestConfig::selectorListGrows()
{
    AppProps::set(props, "bkgd", QString());
    Config config(props, debug);
    config.configApplyLook("#MainWindow");
    // The props entry "bkgd" holds the comma-separated selectors; applying one already listed adds
    // nothing.
    QCOMPARE(AppProps::text(props, "bkgd"), QString("#MainWindow"));
    config.configApplyLook("#Browse");
    QCOMPARE(AppProps::text(props, "bkgd"), QString("#MainWindow,#Browse"));
    config.configApplyLook("#MainWindow");
    QCOMPARE(AppProps::text(props, "bkgd"), QString("#MainWindow,#Browse"));
    config.configApplyLook("#MainWizardAcct");
    config.configApplyLook("#MainWizard"); // already inside "#MainWizardAcct"
    QCOMPARE(AppProps::text(props, "bkgd"), QString("#MainWindow,#Browse,#MainWizardAcct"));
}

QTEST_MAIN(TestConfig)
#include "tst_config.moc"
