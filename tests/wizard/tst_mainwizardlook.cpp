/*
 * Tests the look editor against a fresh environment for each test. initTestCase pins the
 * application font and measures the default family and pixel size. init builds a new WarningTrap,
 * TestEnv and Config and clears the application style sheet. Each test writes config.xml, builds a
 * MainWizardLook over the shared Config, works its controls by object name, and then checks three
 * things: config->lookCur, the application style sheet, and grabbed pixels. cleanup clears the
 * file chooser hook and the style sheet, then drops the objects in reverse order, so no look or
 * hook carries over into the next test.
 */
#include "appprops.h"
#include "config.h"
#include "mainwizardlook.h"
#include "modaldriver.h"
#include "testenv.h"
#include "testsupport.h"
#include "warningtrap.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFontComboBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using TestSupport::readFile;
using TestSupport::writeFile;

// The look editor: what each control stores in the current look, what it
// applies to the whole application, and what OK and Cancel leave in
// config.xml.
class TestMainWizardLook : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstOpening();
    // Values of 5 or below are still stored in the current look but are not put into the style
    // sheet.
    void sizeIsAppliedOnlyAboveFive();
    void radioStoresValue_data();
    void radioStoresValue();
    void radioFromStoredLook_data();
    void radioFromStoredLook();
    void resetBox_data();
    void resetBox();
    void desktopFonts_data();
    void desktopFonts();
    void background_data();
    void background();
    void okAndCancel_data();
    void okAndCancel();

private:
    // config.xml with these look sections (and an admin section).
    bool writeLook(const QString &def, const QString &cur);
    // A solid-colour image in the images folder.
    QString makeImage(const QString &name, const QColor &colour);
    // A widget that the editor's background rule reaches, as it shows.
    QImage grabProbe();
    // Text as the windows show it: in the application's font, and in a
    // smaller one of its own (as the main window's table has).
    static QImage grabText();
    // Finds a control by its object name. On a miss it logs the name with qWarning before
    // returning null, so the log shows which name the form lacks.
    template<typename T> T *child(MainWizardLook &editor, const char *name)
    {
        T *found = editor.findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qWarning("no child %s", name);
        return found;
    }

    // Held through unique_ptr so that init can build fresh objects for each test and cleanup can
    // destroy them in a set order: config, then env, then trap.
    std::unique_ptr<TestEnv> env;
    std::unique_ptr<WarningTrap> trap;
    std::unique_ptr<Config> config;
    QString imagesDir;
    // Set once in initTestCase; these are the font and size that firstOpening expects in both
    // looks.
    QString defaultFamily;
    int defaultPixels = 0;
    QFont platformFont; // as the platform handed it over, before the pin
};

// The platform font has to be saved before the pin, because setFont replaces it for the rest of
// the run. desktopFonts restores it for one row.
void TestMainWizardLook::initTestCase()
{
    platformFont = QApplication::font();
    // QFontComboBox shows the nearest installed family for a missing one, and
    // the Reset comparison needs the one asked for (fonts-dejavu-core).
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    // Fails early if the pin fell back to another family. Otherwise every later family comparison
    // would test the fallback instead.
    QCOMPARE(QFontInfo(QApplication::font()).family(), QString("DejaVu Sans"));
    // A plain dialog's font, on the screen: the editor's own before any look.
    QDialog plain;
    defaultFamily = plain.font().family();
    // Taken through QFontInfo because the pin gives a point size (9), while the look stores and
    // applies pixels, as the font-size:Npx checks show.
    defaultPixels = QFontInfo(plain.font()).pixelSize();
}

// The trap comes first so that warnings raised while building the environment and Config are
// caught too. The style sheet is cleared so that a look applied by the previous test does not leak
// into this one.
void TestMainWizardLook::init()
{
    trap.reset(new WarningTrap);
    env.reset(new TestEnv);
    QVERIFY(env->isValid());
    qApp->setStyleSheet(QString());
    imagesDir = AppProps::text(env->appProps(), SettingsKey::imagesDir);
    // makeImage and background save images here, so the folder has to exist.
    QVERIFY(QDir().mkpath(imagesDir));
    config.reset(new Config(env->appProps(), env->debug()));
}

void TestMainWizardLook::cleanup()
{
    // background installs a chooser lambda that captures its own locals by reference. Resetting it
    // here keeps later tests from calling into a dead frame.
    MainWizardLook::setFileChooser(nullptr);
    qApp->setStyleSheet(QString());
    config.reset();
    env.reset();
    trap.reset();
}

bool TestMainWizardLook::writeLook(const QString &def, const QString &cur)
{
    // An empty argument gives an empty section. For example, writeLook(QString(), cur) leaves
    // look_def with no entries.
    return env->writeConfig(QStringLiteral("<look_def>%1</look_def><look_cur>%2</look_cur>").arg(def, cur));
}

QString TestMainWizardLook::makeImage(const QString &name, const QColor &colour)
{
    const QString path = QDir(imagesDir).filePath(name);
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(colour);
    // mkpath lets names with subfolders work, such as "dir/x.png". A failed save only warns, and
    // the path is still returned.
    if (!QDir().mkpath(QFileInfo(path).path()) || !image.save(path, "PNG"))
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

QImage TestMainWizardLook::grabProbe()
{
    QWidget probe;
    // Matches the #MainWizardLook selector that the editor writes into the application style
    // sheet. The attribute lets a plain QWidget paint a style-sheet background.
    probe.setObjectName(QStringLiteral("MainWizardLook"));
    probe.setAttribute(Qt::WA_StyledBackground);
    // At 100 by 100, a centred 40 by 40 image covers pixels 30 to 69. So (50,50) falls on the
    // image and (2,2) falls outside it.
    probe.resize(100, 100);
    return probe.grab().toImage();
}

// Comparing two grabs pixel for pixel shows whether an applied look changed how text renders. The
// second label's font is set directly, so the comparison also covers a widget with a font of its
// own.
QImage TestMainWizardLook::grabText()
{
    QWidget window;
    QLabel plain(QStringLiteral("Status  Daily at 8:30:00 am"), &window);
    QLabel small(QStringLiteral("Home  Work"), &window);
    small.setFont(QFont(QStringLiteral("MS Shell Dlg 2"), 8));
    small.move(0, 40);
    window.resize(300, 80);
    return window.grab().toImage();
}

void TestMainWizardLook::firstOpening()
{
    // Writes a config with no look sections, so the editor has to build both looks from defaults.
    QVERIFY(env->writeConfig());
    const QString cwd = QDir::currentPath();
    MainWizardLook editor(env->appProps(), env->debug(), config.get());

    QCOMPARE(editor.windowTitle(), QString("Quorvane"));
    // The editor must not offer the title bar's context help button.
    QVERIFY(!(editor.windowFlags() & Qt::WindowContextHelpButtonHint));
    const QString style = "#groupBox::title, #groupBox_2::title {\n"
                          "        padding:0 3px;\n"
                          "        margin: 2px;\n"
                          "        background-color:rgba(255,255,255,0);\n"
                          "}\n"
                          "#groupBox, #groupBox_2 {\n"
                          "        background-color:rgba(255,255,255,200);\n"
                          "        border-radius:3px;\n"
                          "        padding-top:1em;\n"
                          "}";
    // The editor's own style sheet is the text that is stored as the default look's "style" entry.
    QCOMPARE(editor.styleSheet(), style);
    // The two looks differ only in background: the default look keeps the palette's window colour,
    // while the current look points at the :/quorvane resource, centred and not repeated.
    QCOMPARE(config->lookDef, (Config::Look{{"font", defaultFamily},
                                            {"size", QString::number(defaultPixels)},
                                            {"bkgd", QApplication::palette().color(QPalette::Window).name()},
                                            {"style", style}}));
    QCOMPARE(config->lookCur, (Config::Look{{"font", defaultFamily},
                                            {"size", QString::number(defaultPixels)},
                                            {"bkgd", ":/quorvane"},
                                            {"vert", "center"},
                                            {"hori", "center"},
                                            {"repe", "no-repeat"}}));
    QVERIFY(child<QRadioButton>(editor, "radio_repe1")->isChecked());
    QVERIFY(child<QRadioButton>(editor, "radio_vert2")->isChecked());
    QVERIFY(child<QRadioButton>(editor, "radio_hori2")->isChecked());
    QCOMPARE(child<QLineEdit>(editor, "lineEdit")->text(), QString(":/quorvane"));
    QCOMPARE(child<QFontComboBox>(editor, "fontComboBox")->currentText(), defaultFamily);
    QCOMPARE(child<QSpinBox>(editor, "spinBox")->value(), defaultPixels);
    // Ticked, because the current font and size equal the default ones.
    QVERIFY(child<QCheckBox>(editor, "checkBox")->isChecked());

    const QString sheet = qApp->styleSheet();
    QVERIFY2(sheet.startsWith("#MainWizardLook {background: url(\":/quorvane\") center center no-repeat;"),
             qPrintable(sheet));
    QVERIFY(sheet.contains(QString("font-size:%1px;").arg(defaultPixels)));
    // The selector the look was applied with is also recorded in the application settings.
    QCOMPARE(AppProps::text(env->appProps(), SettingsKey::bkgd), QString("#MainWizardLook"));
    // Opening the editor must not move the current folder.
    QCOMPARE(QDir::currentPath(), cwd);
}

void TestMainWizardLook::sizeIsAppliedOnlyAboveFive()
{
    QVERIFY(writeLook("<size>20</size>", "<size>20</size>"));
    MainWizardLook editor(env->appProps(), env->debug(), config.get());
    QSpinBox *spin = child<QSpinBox>(editor, "spinBox");
    QVERIFY(qApp->styleSheet().contains("font-size:20px;"));

    // Worked case: select all and type 1, and "1" is stored but the sheet keeps 20px. Typing 2
    // then makes "12", which is above five and gets applied.
    spin->selectAll();
    QTest::keyClick(spin, Qt::Key_1);
    QCOMPARE(config->lookCur.value("size"), QString("1"));
    QVERIFY2(!qApp->styleSheet().contains("font-size:1px;"), qPrintable(qApp->styleSheet()));
    QVERIFY(qApp->styleSheet().contains("font-size:20px;"));

    QTest::keyClick(spin, Qt::Key_2);
    QCOMPARE(config->lookCur.value("size"), QString("12"));
    QVERIFY(qApp->styleSheet().contains("font-size:12px;"));
}

void TestMainWizardLook::radioStoresValue_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // Each row holds four values: the data tag, the button's object name, the look key it sets,
    // and the value it must store.
    const QString rows[][4] = {
        {"None", "radio_repe1", "repe", "no-repeat"},
        {"Both", "radio_repe2", "repe", "repeat-xy"},
        {"Horizontal", "radio_repe3", "repe", "repeat-x"},
        {"Vertical", "radio_repe4", "repe", "repeat-y"},
        {"Top", "radio_vert1", "vert", "top"},
        {"Center (vertical)", "radio_vert2", "vert", "center"},
        {"Bottom", "radio_vert3", "vert", "bottom"},
        {"Left", "radio_hori1", "hori", "left"},
        {"Center (horizontal)", "radio_hori2", "hori", "center"},
        {"Right", "radio_hori3", "hori", "right"},
    };
    for (const auto &row : rows)
        QTest::newRow(qPrintable(row[0])) << row[1] << row[2] << row[3];
}

void TestMainWizardLook::radioStoresValue()
{
    QFETCH(QString, button);
    QFETCH(QString, key);
    QFETCH(QString, value);
    MainWizardLook editor(env->appProps(), env->debug(), config.get());
    editor.show(); // laid out: a click lands on the button's text
    // Presets the key so that a click on a button that is already checked (None, or either Center)
    // still has to write its value.
    config->lookCur.insert(key, "unset");
    QTest::mouseClick(child<QRadioButton>(editor, qPrintable(button)), Qt::LeftButton);
    QCOMPARE(config->lookCur.value(key), value);
    // The sheet lists vertical, then horizontal, then repeat. For example, a click on Bottom gives
    // "url(":/quorvane") bottom center no-repeat;".
    const QString rule = "{background: url(\":/quorvane\") %1 %2 %3;";
    const Config::Look &cur = config->lookCur;
    QVERIFY2(qApp->styleSheet().contains(rule.arg(cur.value("vert"), cur.value("hori"), cur.value("repe"))),
             qPrintable(qApp->styleSheet()));
}

void TestMainWizardLook::radioFromStoredLook_data()
{
    // Kept in the same order as keys in radioFromStoredLook.
    QTest::addColumn<QStringList>("stored"); // repe, vert, hori
    QTest::addColumn<QStringList>("checked");
    QTest::newRow("repeat-xy top left") << QStringList{"repeat-xy", "top", "left"}
                                        << QStringList{"radio_repe2", "radio_vert1", "radio_hori1"};
    QTest::newRow("repeat-x bottom right")
        << QStringList{"repeat-x", "bottom", "right"} << QStringList{"radio_repe3", "radio_vert3", "radio_hori3"};
    QTest::newRow("repeat-y center center")
        << QStringList{"repeat-y", "center", "center"} << QStringList{"radio_repe4", "radio_vert2", "radio_hori2"};
    // Values that match no button leave the form's None, Center, Center.
    QTest::newRow("unknown values") << QStringList{"tiled", "middle", "Left"}
                                    << QStringList{"radio_repe1", "radio_vert2", "radio_hori2"};
}

void TestMainWizardLook::radioFromStoredLook()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, checked);
    const QStringList keys{"repe", "vert", "hori"};
    QString cur;
    // For the row "repeat-x bottom right" this builds
    // "<repe>repeat-x</repe><vert>bottom</vert><hori>right</hori>", and look_def stays empty.
    for (int i = 0; i < keys.size(); ++i)
        cur += QString("<%1>%2</%1>").arg(keys[i], stored[i]);
    QVERIFY(writeLook(QString(), cur));
    MainWizardLook editor(env->appProps(), env->debug(), config.get());
    for (const QString &name : checked)
        QVERIFY2(child<QRadioButton>(editor, qPrintable(name))->isChecked(), qPrintable(name));
    // Checking from the stored look stores nothing.
    for (int i = 0; i < keys.size(); ++i)
        QCOMPARE(config->lookCur.value(keys[i]), stored[i]);
}

void TestMainWizardLook::resetBox_data()
{
    QTest::addColumn<QString>("font"); // the stored current look
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("action");
    // The box ends up checked only when both family and size match the default look. The user's
    // own tick counts as well, because it forces the reset.
    QTest::addColumn<bool>("reset"); // the default look and ":/quorvane" come back
    // The default look: DejaVu Sans at 14 pixels.
    QTest::newRow("default family chosen, size at default") << "DejaVu Serif" << 14 << "family" << true;
    // The family returns to the default but the size stays at 16, so the box stays unchecked and
    // sky.png remains.
    QTest::newRow("default family chosen, other size") << "DejaVu Serif" << 16 << "family" << false;
    QTest::newRow("size back to default, family at default") << "DejaVu Sans" << 16 << "size 14" << true;
    QTest::newRow("box checked by the user") << "DejaVu Serif" << 16 << "check" << true;
    QTest::newRow("box unchecked by the user") << "DejaVu Sans" << 14 << "uncheck" << false;
}

void TestMainWizardLook::resetBox()
{
    QFETCH(QString, font);
    QFETCH(int, size);
    QFETCH(QString, action);
    QFETCH(bool, reset);
    // Saved inside the images folder, and stored in the current look by its full path, so the test
    // can tell later whether the background was reset.
    const QString sky = makeImage("sky.png", Qt::blue);
    QVERIFY(writeLook("<font>DejaVu Sans</font><size>14</size>",
                      QString("<font>%1</font><size>%2</size><bkgd>%3</bkgd>"
                              "<repe>repeat-x</repe><vert>top</vert><hori>left</hori>")
                          .arg(font)
                          .arg(size)
                          .arg(sky)));
    MainWizardLook editor(env->appProps(), env->debug(), config.get());
    editor.show();
    QFontComboBox *fonts = child<QFontComboBox>(editor, "fontComboBox");
    QSpinBox *spin = child<QSpinBox>(editor, "spinBox");
    QCheckBox *box = child<QCheckBox>(editor, "checkBox");
    // For example, "DejaVu Serif" at 14 gives false: the box is checked only when both values
    // equal the default.
    const bool atDefault = font == "DejaVu Sans" && size == 14;
    QCOMPARE(box->isChecked(), atDefault);
    QCOMPARE(config->lookCur.value("bkgd"), sky);
    const Config::Look before = config->lookCur;
    const QString sheetBefore = qApp->styleSheet();

    if (action == "family") {
        fonts->setCurrentIndex(fonts->findText("DejaVu Sans"));
    } else if (action.startsWith("size ")) {
        // For "size 14", mid(5) leaves "14".
        spin->setValue(action.mid(5).toInt());
    } else {
        QTest::mouseClick(box, Qt::LeftButton);
        // A click toggles the box. So "check" starts from an unchecked box (non-default look) and
        // "uncheck" starts from a checked one.
        QCOMPARE(box->isChecked(), action == "check");
    }

    const Config::Look &cur = config->lookCur;
    if (reset) {
        QVERIFY(box->isChecked());
        QCOMPARE(cur.value("font"), QString("DejaVu Sans"));
        QCOMPARE(cur.value("size"), QString("14"));
        QCOMPARE(fonts->currentText(), QString("DejaVu Sans"));
        QCOMPARE(spin->value(), 14);
        QCOMPARE(cur.value("bkgd"), QString(":/quorvane"));
        QCOMPARE(editor.findChild<QLineEdit *>("lineEdit")->text(), QString(":/quorvane"));
        QVERIFY(qApp->styleSheet().contains("url(\":/quorvane\")"));
        QVERIFY(qApp->styleSheet().contains("font-family:DejaVu Sans; font-size:14px;"));
    } else if (action == "uncheck") {
        QVERIFY(!box->isChecked());
        // Unticking does not undo the reset or change anything: the look and the sheet stay as
        // they were.
        QCOMPARE(cur, before);
        QCOMPARE(qApp->styleSheet(), sheetBefore);
    } else {
        QVERIFY(!box->isChecked());
        QCOMPARE(cur.value("bkgd"), sky);
    }
    // Repeat and position are never part of the reset.
    QCOMPARE(cur.value("repe"), QString("repeat-x"));
    QCOMPARE(cur.value("vert"), QString("top"));
    QCOMPARE(cur.value("hori"), QString("left"));
}

void TestMainWizardLook::desktopFonts_data()
{
    // The application's font as a desktop hands it over, not pinned.
    QTest::addColumn<QString>("family"); // empty: the platform's own, family and size
    // An empty family selects platformFont, which is the font saved before the pin.
    QTest::newRow("the platform's font") << QString();
    QTest::newRow("alias Sans Serif") << "Sans Serif";
    QTest::newRow("family not installed") << "Segoe UI";
    QTest::newRow("DejaVu Sans") << "DejaVu Sans";
}

// A first opening under the application's own font: the editor opens at the
// default look and changes nothing on screen, and Reset comes back to it.
void TestMainWizardLook::desktopFonts()
{
    QFETCH(QString, family);
    const QFont pinned = QApplication::font();
    // The guard restores the pin when the function is left, including through a failing QVERIFY or
    // QCOMPARE, so later tests still run under DejaVu Sans.
    const auto restore = qScopeGuard([&] { QApplication::setFont(pinned); });
    QApplication::setFont(family.isEmpty() ? platformFont : QFont(family, 9));
    QVERIFY(env->writeConfig());
    // The main window's look, as it applies it at start.
    config->configLoad(env->configPath());
    config->configReadLook();
    config->configLookDefaults();
    config->configApplyLook(QStringLiteral("#MainWindow"));
    const QImage before = grabText();
    // The family as the windows name it, which the editor keeps.
    const QString named = config->lookCur.value("font");

    MainWizardLook editor(env->appProps(), env->debug(), config.get());
    editor.show();
    QFontComboBox *fonts = child<QFontComboBox>(editor, "fontComboBox");
    QSpinBox *spin = child<QSpinBox>(editor, "spinBox");
    QCheckBox *box = child<QCheckBox>(editor, "checkBox");
    QVERIFY(box->isChecked());
    // Opening the editor must leave the text rendered exactly as the main window already had it.
    QVERIFY(grabText() == before);
    const QString shown = fonts->currentText();
    const int size = spin->value();
    // The stored family stays the name the windows used, even when the combo box displays a
    // different one (see shown).
    QCOMPARE(config->lookCur.value("font"), named);
    QCOMPARE(config->lookCur.value("size"), QString::number(size));

    // Unticked and ticked again by the user: the same look.
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(!box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(box->isChecked());
    QCOMPARE(fonts->currentText(), shown);
    QCOMPARE(spin->value(), size);
    QVERIFY(grabText() == before);

    // Changed, then reset.
    fonts->setCurrentIndex(fonts->findText("DejaVu Serif"));
    spin->setValue(size + 5);
    // Moving away from the default look unticks the box on its own.
    QVERIFY(!box->isChecked());
    QVERIFY(grabText() != before);
    // Ticking again restores the family and size seen at opening, in both the controls and the
    // stored look, and the text renders as before.
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(box->isChecked());
    QCOMPARE(fonts->currentText(), shown);
    QCOMPARE(spin->value(), size);
    QCOMPARE(config->lookCur.value("font"), named);
    QCOMPARE(config->lookCur.value("size"), QString::number(size));
    QVERIFY(grabText() == before);
}

void TestMainWizardLook::background_data()
{
    QTest::addColumn<QString>("how");   // "type" into the line edit, or "browse"
    QTest::addColumn<bool>("inImages"); // the image lies in the images folder, else in the current one
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("stored");
    QTest::newRow("relative name typed") << "type" << true << "sky.png" << true;
    // The apostrophe, parentheses and space in the path test how the name is quoted in the url()
    // of the sheet.
    QTest::newRow("absolute path typed") << "type" << false << "o'brien (2)/it's.png" << true;
    QTest::newRow("chosen under a folder o'brien (2)") << "browse" << false << "o'brien (2)/sky.png" << true;
    // Typed relative names are the images folder's, never the current folder's.
    QTest::newRow("relative name of the current folder typed") << "type" << false << "here.png" << false;
}

void TestMainWizardLook::background()
{
    QFETCH(QString, how);
    QFETCH(bool, inImages);
    QFETCH(QString, name);
    QFETCH(bool, stored);
    // The archive runs move the current folder at any time.
    QTemporaryDir runFolder;
    QVERIFY(runFolder.isValid());
    const QString folder = inImages ? imagesDir : runFolder.path();
    const QString image = QDir(folder).filePath(name);
    QVERIFY(QDir().mkpath(QFileInfo(image).path()));
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(image, "PNG"));
    // Worked rows: in the images folder the bare name is used. For "absolute path typed" the full
    // path into runFolder is used. For the last row the bare "here.png" is typed, which exists
    // only in the current folder.
    const QString text = inImages || !stored ? name : image; // typed or chosen
    // Green becomes the default look's background. The current look is empty, so its bkgd starts
    // as :/quorvane, as the unstored row checks.
    QVERIFY(writeLook("<bkgd>#00ff00</bkgd>", QString()));

    const QString testFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(runFolder.path()));
    const auto back = qScopeGuard([&] { QDir::setCurrent(testFolder); });
    LogCapture log;
    MainWizardLook editor(env->appProps(), env->debug(), config.get());
    editor.show();
    QLineEdit *line = child<QLineEdit>(editor, "lineEdit");
    const QString sheetBefore = qApp->styleSheet();
    if (how == "browse") {
        QStringList asked;
        // Records what the editor asks for and answers with text, as if the user had picked that
        // file.
        MainWizardLook::setFileChooser([&](QWidget *parent, QString caption, QString dir, QString filter) {
            asked << (parent == &editor ? "editor" : "other") << caption << dir << filter;
            return text;
        });
        QTest::mouseClick(child<QPushButton>(editor, "pushButton"), Qt::LeftButton);
        // The chooser opens with the editor as parent and starts in the images folder.
        QCOMPARE(asked, (QStringList{"editor", "Background Image", imagesDir, "All files (*.*)"}));
    } else {
        line->clear();
        QTest::keyClicks(line, text);
    }
    QCOMPARE(line->text(), text);
    // Typing or browsing must leave the current folder where the test put it.
    QCOMPARE(QDir::currentPath(), runFolder.path());

    if (!stored) {
        // A name that does not resolve under the images folder leaves both the stored background
        // and the sheet unchanged.
        QCOMPARE(config->lookCur.value("bkgd"), QString(":/quorvane"));
        QCOMPARE(qApp->styleSheet(), sheetBefore);
        return;
    }
    QCOMPARE(config->lookCur.value("bkgd"), text);
    // Shown, also once the current folder is somewhere else.
    QVERIFY(QDir::setCurrent(QDir::rootPath()));
    // Cleared so that only the messages logged while grabbing the probe are checked.
    log.clear();
    const QImage shown = grabProbe();
    QVERIFY2(!log.contains("Could not parse"), qPrintable(qApp->styleSheet()));
    QVERIFY2(!log.contains("Could not create pixmap"), qPrintable(log.lines().join('\n')));
    // (50,50) falls inside the centred red image. (2,2) lies outside it and shows the green of the
    // default look's bkgd.
    QCOMPARE(shown.pixelColor(50, 50), QColor(Qt::red));
    QCOMPARE(shown.pixelColor(2, 2), QColor(Qt::green));
}

void TestMainWizardLook::okAndCancel_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("warning");
    QTest::newRow("OK saves both looks") << "plain" << QString("OK") << QString();
    // "missing" matches none of the state branches below, so no config file is written before the
    // editor opens.
    QTest::newRow("OK on a first run") << "missing" << QString("OK") << QString();
    QTest::newRow("Cancel writes nothing") << "plain" << QString("Cancel") << QString();
    // Readable, but the save's temporary name no longer fits a file name.
    QTest::newRow("save fails") << "longname" << QString("OK") << QString("%1 could not be saved.");
    QTest::newRow("unparsable file is never saved over")
        << "garbage" << QString("OK") << QString("%1 could not be read. Nothing was saved.");
}

void TestMainWizardLook::okAndCancel()
{
    QFETCH(QString, state);
    QFETCH(QString, button);
    QFETCH(QString, warning);
    QString path = env->configPath();
    if (state == "longname") {
        // The name is 250 characters of 'c' and the config setting points to it, so the file can
        // be read and written but the save step fails.
        path = env->file(QString(250, 'c'));
        AppProps::set(env->appProps(), SettingsKey::config, path);
        QVERIFY(writeFile(path, "<?xml version='1.0' encoding='UTF-8'?><config></config>"));
    } else if (state == "plain") {
        QVERIFY(writeLook("<font>DejaVu Sans</font>", "<size>15</size>"));
    } else if (state == "garbage") {
        // The config element is never closed, so the file cannot be parsed.
        QVERIFY(writeFile(path, "<config><look_cur><size>15</size></look_cur>"));
    }
    // Kept so that every run that does not save can prove the file is byte for byte unchanged.
    const QByteArray before = readFile(path);
    const Config::Look lookBefore = config->lookCur;

    MainWizardLook editor(env->appProps(), env->debug(), config.get());
    QSignalSpy completed(&editor, &MainWizardLook::mainwizardlook_completed);
    bool shownAtCompletion = true;
    // Records whether the editor was still visible when the completion signal fired.
    connect(&editor, &MainWizardLook::mainwizardlook_completed, this, [&] { shownAtCompletion = editor.isVisible(); });
    // A change first: Cancel puts back what was shown before the editor
    // opened, in memory and on screen; OK keeps it and stores it.
    child<QRadioButton>(editor, "radio_vert3")->click();
    const QString sheet = qApp->styleSheet();
    // Vertical is now bottom, while horizontal and repeat keep their defaults of center and
    // no-repeat.
    QVERIFY(sheet.contains(" bottom center no-repeat;"));
    {
        ModalDriver driver;
        // The first answer closes the editor with the row's button. A second OK answers the
        // warning box, when the row expects one.
        driver.answer(button);
        if (!warning.isEmpty())
            driver.answer("OK");
        editor.exec();
        QVERIFY(driver.done());
        const QStringList texts = driver.texts();
        // The first entry belongs to the editor itself. After it must come nothing, or exactly the
        // warning with the config path put in.
        QCOMPARE(texts.mid(1), warning.isEmpty() ? QStringList() : QStringList{warning.arg(path)});
        if (!warning.isEmpty())
            QCOMPARE(driver.seen().at(1).title, QString("Quorvane"));
    }
    if (button == "Cancel") {
        // Cancel returns to the empty sheet that init left before the editor opened.
        QCOMPARE(qApp->styleSheet(), QString());
        QCOMPARE(config->lookCur, lookBefore);
    } else {
        QCOMPARE(qApp->styleSheet(), sheet);
        QCOMPARE(config->lookCur.value("vert"), QString("bottom"));
    }

    const bool saved = button == "OK" && warning.isEmpty();
    // Completion is signalled once, and only when OK led to a save with no warning.
    QCOMPARE(completed.count(), saved ? 1 : 0);
    if (!saved) {
        QCOMPARE(readFile(path), before);
        return;
    }
    QVERIFY(!shownAtCompletion); // accept() ran first
    Config reread(env->appProps(), env->debug());
    // This check treats a false result from configLoad as a clean load of the saved file.
    QVERIFY(!reread.configLoad(path));
    reread.configReadLook();
    QCOMPARE(reread.lookDef, config->lookDef);
    QCOMPARE(reread.lookCur, config->lookCur);
    // The exact key sets that were saved: four entries in the default look and six in the current
    // one.
    QCOMPARE(reread.lookDef.keys(), (QStringList{"bkgd", "font", "size", "style"}));
    QCOMPARE(reread.lookCur.keys(), (QStringList{"bkgd", "font", "hori", "repe", "size", "vert"}));
    if (state == "plain") {
        QCOMPARE(reread.lookCur.value("size"), QString("15"));
        QCOMPARE(reread.admin.value("dbLoc"), env->archivePath()); // the rest of the file stays
    }
}

// QTEST_MAIN creates the application that the widgets need. The moc include is required because
// the Q_OBJECT test class is defined in this source file.
QTEST_MAIN(TestMainWizardLook)
#include "tst_mainwizardlook.moc"
