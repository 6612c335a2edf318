/*
 * Tests the About, Help, new-version and archive-location dialogs. init() routes http and https
 * URLs from QDesktopServices to a LinkCatcher, so no browser opens and each case can read the URLs
 * opened. cleanup() removes those handlers and the archive dialog's chooser hook before it drops
 * the env. Modal dialogs are driven by ModalDriver handlers queued before exec(); the archive
 * cases also compare the config file on disk and the Config's admin map.
 */
#include "appprops.h"
#include "config.h"
#include "dialogabout.h"
#include "dialogarchive.h"
#include "dialoghelp.h"
#include "dialogupgradeversion.h"
#include "modaldriver.h"
#include "testenv.h"
#include "testsupport.h"
#include "warningtrap.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QDomElement>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {
// Receives the links the dialogs open instead of a browser.
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL passed to open(), in order; init() clears it, because the catcher lives for the
    // whole run.
    QList<QUrl> opened;
public slots:
    // A slot, because setUrlHandler names it by the string "open" and calls it with the URL.
    void open(const QUrl &url) { opened << url; }
};

// The href values of the label's rich text, in the order they appear.
QStringList linksOf(QLabel *label)
{
    QStringList links;
    QRegularExpressionMatchIterator it = QRegularExpression("href=\"([^\"]*)\"").globalMatch(label->text());
    while (it.hasNext())
        links << it.next().captured(1);
    return links;
}
}

// Help, About, the new-version notice and the archive location.
class TestInfoDialogs : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void aboutVersionLine_data();
    void aboutVersionLine();
    void links();
    void linksByKeyboard_data();
    void linksByKeyboard();
    void archiveLocation_data();
    void archiveLocation();
    void archiveSaveFails();

private:
    QString storedDbLoc() const;

    std::unique_ptr<TestEnv> env;
    LinkCatcher catcher;
};

void TestInfoDialogs::init()
{
    env.reset(new TestEnv(TestEnv::ArchiveFolder));
    QVERIFY(env->isValid());
    catcher.opened.clear();
    // Both schemes go to the catcher, so a non-https link would still be recorded and caught by
    // the scheme check in links().
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    QDesktopServices::setUrlHandler("http", &catcher, "open");
}

void TestInfoDialogs::cleanup()
{
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
    // Drops the chooser set by archiveLocation, whose lambda captures that case's locals by
    // reference.
    DialogArchive::setDirectoryChooser(nullptr);
    env.reset();
}

void TestInfoDialogs::aboutVersionLine_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("line");
    QTest::newRow("default") << "1.4"
                             << "Version 1.4";
    // An empty version still gives the prefix, with its trailing space.
    QTest::newRow("empty") << ""
                           << "Version ";
}

void TestInfoDialogs::aboutVersionLine()
{
    QFETCH(QString, version);
    QFETCH(QString, line);
    AppProps::set(env->appProps(), "version", version);
    DialogAbout about(env->appProps());
    QCOMPARE(about.findChild<QLabel *>("version")->text(), line);
}

// Every link is https; the product's own are on its site. An About link
// leaves the box open, the notice's link closes it, the help dialog's link
// opens nothing.
void TestInfoDialogs::links()
{
    WarningTrap trap;
    Config config(env->appProps(), env->debug());

    DialogAbout about(env->appProps());
    QStringList aboutLinks = linksOf(about.findChild<QLabel *>("info"));
    QVERIFY(aboutLinks.contains("https://quorvane.example/"));
    QVERIFY(aboutLinks.contains("https://tango.freedesktop.org/"));
    bool aboutOpen = false;
    ModalDriver driver;
    // Every About link is activated inside exec(); the box must still be visible after all of
    // them.
    driver.handle([&](QDialog *) {
        for (const QString &link : aboutLinks)
            emit about.findChild<QLabel *>("info")->linkActivated(link);
        aboutOpen = about.isVisible();
        about.findChild<QPushButton *>("pushButton")->click();
    });
    about.exec();
    QVERIFY(aboutOpen);
    // One open per link, so no link was skipped or opened twice.
    QCOMPARE(catcher.opened.size(), aboutLinks.size());

    DialogUpgradeVersion notice(env->appProps(), env->debug(), &config);
    const QStringList noticeLinks = linksOf(notice.findChild<QLabel *>("label"));
    QCOMPARE(noticeLinks, QStringList{"https://quorvane.example/index.php/main/download"});
    // The notice's link alone ends exec(), without a click on OK.
    driver.handle([&](QDialog *) { emit notice.findChild<QLabel *>("label")->linkActivated(noticeLinks.first()); });
    notice.exec();
    QVERIFY(!notice.isVisible());
    QCOMPARE(catcher.opened.last(), QUrl(noticeLinks.first()));
    // Its OK closes it too.
    driver.handle(
        [&](QDialog *) { notice.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click(); });
    notice.exec();
    QVERIFY(!notice.isVisible());

    DialogHelp help(env->appProps());
    auto *label = help.findChild<QLabel *>("label");
    QCOMPARE(linksOf(label), QStringList{"https://quorvane.example/"});
    const int openedBefore = catcher.opened.size();
    // The help label's link must add nothing to the list of opened URLs.
    emit label->linkActivated(linksOf(label).first());
    QCOMPARE(catcher.opened.size(), openedBefore);
    driver.handle([&](QDialog *) { help.findChild<QPushButton *>("pushButton")->click(); });
    help.exec();
    QVERIFY(!help.isVisible());

    for (const QUrl &url : qAsConst(catcher.opened))
        QCOMPARE(url.scheme(), QString("https"));
    // Every queued handler ran, one per exec().
    QVERIFY(driver.done());
}

void TestInfoDialogs::linksByKeyboard_data()
{
    QTest::addColumn<QString>("dialog");
    // Tab presses counted from Ok, where focus starts; for example, three from Ok on About reach
    // the icons' link.
    QTest::addColumn<int>("tabs"); // from Ok, where the keyboard starts
    QTest::addColumn<QString>("opened");
    QTest::addColumn<bool>("staysOpen");
    QTest::newRow("about, Ok") << "about" << 0 << QString() << false;
    QTest::newRow("about, its first link") << "about" << 1 << "https://quorvane.example/" << true;
    QTest::newRow("about, the icons' link") << "about" << 3 << "https://tango.freedesktop.org/" << true;
    QTest::newRow("new version, OK") << "new version" << 0 << QString() << false;
    QTest::newRow("new version, its link")
        << "new version" << 1 << "https://quorvane.example/index.php/main/download" << false;
}

// The links are reached by Tab and opened by Return, as by a click; Return
// on Ok, where the keyboard starts, closes.
void TestInfoDialogs::linksByKeyboard()
{
    QFETCH(QString, dialog);
    QFETCH(int, tabs);
    QFETCH(QString, opened);
    QFETCH(bool, staysOpen);
    Config config(env->appProps(), env->debug());
    std::unique_ptr<QDialog> shown;
    if (dialog == "about")
        shown.reset(new DialogAbout(env->appProps()));
    else
        shown.reset(new DialogUpgradeVersion(env->appProps(), env->debug(), &config));
    shown->show();
    shown->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(shown.get()));
    // Focus must start on a push button, so the Tab counts above are counted from there.
    QVERIFY(qobject_cast<QPushButton *>(QApplication::focusWidget()));
    for (int i = 0; i < tabs; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // A label entered shows a link once the event loop turned.
        auto *label = qobject_cast<QLabel *>(QApplication::focusWidget());
        // Focus must land on a label with a link selected before the next key goes to it.
        QTRY_VERIFY(label && label->hasSelectedText());
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // At most one URL: the one Return opened, or none when Return pressed Ok.
    QCOMPARE(catcher.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
    QCOMPARE(shown->isVisible(), staysOpen);
}

QString TestInfoDialogs::storedDbLoc() const
{
    QDomDocument doc;
    doc.setContent(TestSupport::readFile(env->configPath()));
    const QDomElement dbLoc = doc.documentElement().firstChildElement("admin").firstChildElement("dbLoc");
    return dbLoc.isNull() ? "<none>" : dbLoc.attribute("value");
}

void TestInfoDialogs::archiveLocation_data()
{
    // %ROOT% is the test's folder, the process's current folder too.
    QTest::addColumn<QString>("pick");  // what Browse picks; "" when not used
    QTest::addColumn<QString>("typed"); // the field's text at OK; "-" keeps it as it is
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("stored"); // dbLoc in the file and the map afterwards
    QTest::addColumn<bool>("warned");    // the typed path is no folder

    const QString archive = "%ROOT%/archive";
    // The ".." and the trailing slash are resolved, so "%ROOT%/other" is what gets stored.
    QTest::newRow("existing folder") << ""
                                     << "%ROOT%/other/../other/" << true << "%ROOT%/other" << false;
    // Resolved against the current folder, which the case sets to the root.
    QTest::newRow("relative path") << ""
                                   << "other" << true << "%ROOT%/other" << false;
    // A missing folder leaves the archive path in place and raises the warning.
    QTest::newRow("missing folder") << ""
                                    << "%ROOT%/missing" << true << archive << true;
    QTest::newRow("a file") << ""
                            << "%ROOT%/other/file" << true << archive << true;
    // Read as the data folder.
    QTest::newRow("empty") << ""
                           << "" << true << "" << false;
    QTest::newRow("picked") << "%ROOT%/picked"
                            << "-" << true << "%ROOT%/picked" << false;
    QTest::newRow("picked, then Cancel") << "%ROOT%/picked"
                                         << "-" << false << archive << false;
    // The typed missing path warns, and what is stored is the earlier pick.
    QTest::newRow("picked, then a missing path typed") << "%ROOT%/picked"
                                                       << "%ROOT%/missing" << true << "%ROOT%/picked" << true;
}

void TestInfoDialogs::archiveLocation()
{
    QFETCH(QString, pick);
    QFETCH(QString, typed);
    QFETCH(bool, ok);
    QFETCH(QString, stored);
    QFETCH(bool, warned);
    // Canonical, so the expected paths compare equal to the paths the dialog resolves through
    // links in the temporary folder.
    const QString root = QDir(env->path()).canonicalPath();
    pick.replace("%ROOT%", root);
    typed.replace("%ROOT%", root);
    stored.replace("%ROOT%", root);
    QVERIFY(QDir().mkpath(root + "/other"));
    QVERIFY(QDir().mkpath(root + "/picked"));
    QVERIFY(TestSupport::writeFile(root + "/other/file", "x"));
    QVERIFY(env->writeConfig());
    // Changed for the relative-path row and put back right after exec(), before the later checks
    // can return early.
    const QString previousCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root));
    WarningTrap trap;

    Config config(env->appProps(), env->debug());
    QCOMPARE(config.configLoad(env->configPath()), false);
    const QByteArray before = TestSupport::readFile(env->configPath());
    const QMap<QString, QString> adminBefore = config.admin;
    QString caption;
    QString start;
    // Records the caption and start folder that Browse passes, and returns the row's pick as if
    // the user had chosen it.
    DialogArchive::setDirectoryChooser([&](QWidget *, const QString &c, const QString &s) {
        caption = c;
        start = s;
        return pick;
    });

    DialogArchive dialog(env->appProps(), env->debug(), &config);
    auto *field = dialog.findChild<QLineEdit *>("lineEdit_loc");
    QCOMPARE(field->text(), env->archivePath());
    bool hiddenAtWarning = false;
    ModalDriver driver;
    driver.handle([&](QDialog *) {
        if (!pick.isEmpty()) {
            dialog.findChild<QPushButton *>("pushButton_browse")->click();
            QCOMPARE(field->text(), pick);
            // Not in effect before OK.
            QCOMPARE(config.admin, adminBefore);
        }
        if (typed != "-")
            field->setText(typed);
        // Ok or Cancel, as the row says, after any Browse and typing.
        dialog.findChild<QDialogButtonBox *>("buttonBox")
            ->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
            ->click();
    });
    // A second handler answers the warning box, records whether the dialog was already hidden, and
    // clicks its first button.
    if (warned)
        driver.handle([&](QDialog *box) {
            hiddenAtWarning = !dialog.isVisible();
            box->findChild<QAbstractButton *>()->click();
        });
    dialog.exec();
    QDir::setCurrent(previousCurrent);
    QVERIFY(driver.done());

    if (!pick.isEmpty()) {
        QCOMPARE(caption, QString("Archive Directory"));
        QCOMPARE(start, env->archivePath());
    }
    QStringList warnings;
    for (const ModalDriver::Seen &seen : driver.seen()) {
        // Only message boxes count as warnings; the dialog itself is also among the dialogs seen.
        if (seen.className == "QMessageBox")
            warnings << seen.text;
    }
    QCOMPARE(warnings, warned ? QStringList{QString("Directory '%1' does not exist; it was not stored.").arg(typed)}
                              : QStringList());
    if (warned)
        QVERIFY(hiddenAtWarning);
    // Cancel must leave both the file's bytes and the admin map as they were before.
    if (!ok) {
        QCOMPARE(TestSupport::readFile(env->configPath()), before);
        QCOMPARE(config.admin, adminBefore);
        return;
    }
    QCOMPARE(storedDbLoc(), stored);
    QCOMPARE(config.admin.value("dbLoc"), stored);
    // An empty dbLoc makes configDbLoc() fall back to the data folder.
    if (stored.isEmpty())
        QCOMPARE(config.configDbLoc(), env->dataPath());
}

// Never a silent close: the user hears that nothing was stored.
void TestInfoDialogs::archiveSaveFails()
{
    // A directory in place of config.xml makes the save fail.
    QVERIFY(QDir().mkpath(env->configPath()));
    Config config(env->appProps(), env->debug());
    config.configLoad(env->configPath());
    const QMap<QString, QString> adminBefore = config.admin;
    WarningTrap trap;

    DialogArchive dialog(env->appProps(), env->debug(), &config);
    ModalDriver driver;
    driver.handle([&](QDialog *) {
        dialog.findChild<QLineEdit *>("lineEdit_loc")->setText(env->archivePath());
        dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    // Queues the answer "OK" for the box that reports the failure.
    driver.answer("OK");
    dialog.exec();
    QVERIFY(driver.done());
    // The last dialog seen must be the failure notice, naming the path that could not be saved.
    QCOMPARE(driver.seen().last().title, QString("Quorvane"));
    QCOMPARE(driver.seen().last().text, QString("%1 could not be saved.").arg(env->configPath()));
    // The map keeps its old values, so nothing is in effect that the file does not hold.
    QCOMPARE(config.admin, adminBefore);
    QVERIFY(QFileInfo(env->configPath()).isDir());
}

QTEST_MAIN(TestInfoDialogs)
#include "tst_infodialogs.moc"
